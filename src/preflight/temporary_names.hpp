#pragma once

// The names this system gives its own files beside a user's files: temporary files
// ".keelwaycourier-{}.part" that become final names on commit, and write probes. No incoming name
// may take one of them, and only they are ever deleted on the system's own initiative.

#include <string_view>

namespace halcyonbay::preflight {

inline constexpr std::string_view TEMPORARY_NAME_PREFIX = ".keelwaycourier-";
inline constexpr std::string_view TEMPORARY_NAME_SUFFIX = ".part";

// True for a name that starts with the prefix, its ASCII letters compared without regard to case
// (a case-insensitive file system would take such a name for one of ours).
constexpr bool is_reserved_temporary_name(std::string_view name) {
  if (name.size() < TEMPORARY_NAME_PREFIX.size()) return false;
  for (std::size_t i = 0; i < TEMPORARY_NAME_PREFIX.size(); ++i) {
    char c = name[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != TEMPORARY_NAME_PREFIX[i]) return false;
  }
  return true;
}

// True for a temporary data file of ours: the prefix and the ".part" suffix, exactly.
constexpr bool is_temporary_file_name(std::string_view name) {
  return name.size() > TEMPORARY_NAME_PREFIX.size() + TEMPORARY_NAME_SUFFIX.size() &&
         name.starts_with(TEMPORARY_NAME_PREFIX) && name.ends_with(TEMPORARY_NAME_SUFFIX);
}

}  // namespace halcyonbay::preflight
