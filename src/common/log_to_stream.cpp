#include "common/log_to_stream.hpp"

#include <string>

namespace halcyonbay::log {

SinkGuard to_stream(std::FILE* stream, Level most_verbose) {
  return install([stream, most_verbose](const Record& record) {
    // Levels are declared from the most serious down.
    if (static_cast<int>(record.level) > static_cast<int>(most_verbose)) return;
    std::string line =
        format("halcyonbay: {} {}: {}\n", to_string(record.level), record.target, record.message);
    // One write per line, so that lines from several threads never interleave.
    std::fwrite(line.data(), 1, line.size(), stream);
    std::fflush(stream);
  });
}

std::optional<Level> level_named(const char* setting, Level fallback) {
  if (setting == nullptr || *setting == '\0') return fallback;
  for (Level level : {Level::error, Level::warning, Level::info}) {
    if (to_string(level) == setting) return level;
  }
  return std::nullopt;
}

}  // namespace halcyonbay::log
