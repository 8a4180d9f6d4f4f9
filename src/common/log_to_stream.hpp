#pragma once

// A sink that writes each record as one line ("halcyonbay: warning network: …") to a stream,
// for the application's standard error, where the desktop session's journal keeps it.

#include <cstdio>
#include <optional>
#include <string_view>

#include "common/log.hpp"

namespace halcyonbay::log {

// Writes records of `most_verbose` and every more serious level to `stream`.
SinkGuard to_stream(std::FILE* stream, Level most_verbose);

// The most verbose level a setting names ("error", "warning" or "info"); nothing for any other
// text, and the default when the setting is absent.
std::optional<Level> level_named(const char* setting, Level fallback);

}  // namespace halcyonbay::log
