#include "common/version.hpp"

namespace halcyonbay {

std::string_view version() { return "0.1.0"; }

}  // namespace halcyonbay
