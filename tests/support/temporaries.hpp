#pragma once

// Whether a path names one of the hidden files a receive or copy writes before it commits.

#include <filesystem>

#include "preflight/temporary_names.hpp"

namespace halcyonbay::test_support {

inline bool is_temporary(const std::filesystem::path& path) {
  return path.filename().string().starts_with(preflight::TEMPORARY_NAME_PREFIX);
}

}  // namespace halcyonbay::test_support
