/*
 * Supplies the version from a string literal, so the view stays valid.
 */
#include "common/version.hpp"

namespace halcyonbay {

std::string_view version() { return "0.15.1"; }

}  // namespace halcyonbay
