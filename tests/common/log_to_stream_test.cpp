/*
 * Logs to a temporary file and reads it back to check the line layout, the cut-off by level and
 * the parsing of level names.
 */
#include "common/log_to_stream.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace halcyonbay::log {
namespace {

// Logs one record of each level while the guard lives and one after it. That last one must be
// missing from the text, and the stream is closed only once the guard no longer uses it.
std::string written_at(Level most_verbose) {
  std::FILE* stream = std::tmpfile();
  {
    auto guard = to_stream(stream, most_verbose);
    error("state", "Recovered state from {}", "a.bak");
    warn("network", "Accept failed: {}", "too many open files");
    info("transfer", "Resume preparation: checked {} saved entries", 3);
  }
  info("transfer", "after the guard");
  // After writing, the stream position equals the number of bytes written, so it has to be read
  // before rewinding.
  std::string text(static_cast<std::size_t>(std::ftell(stream)), '\0');
  std::rewind(stream);
  text.resize(std::fread(text.data(), 1, text.size(), stream));
  std::fclose(stream);
  return text;
}

TEST(LogToStream, WritesOneLinePerRecordDownToTheChosenLevel) {
  const std::string error_line = "halcyonbay: error state: Recovered state from a.bak\n";
  const std::string warning_line =
      "halcyonbay: warning network: Accept failed: too many open files\n";
  const std::string info_line =
      "halcyonbay: info transfer: Resume preparation: checked 3 saved entries\n";
  EXPECT_EQ(written_at(Level::error), error_line);
  EXPECT_EQ(written_at(Level::warning), error_line + warning_line);
  EXPECT_EQ(written_at(Level::info), error_line + warning_line + info_line);
}

// A null or empty setting gives the fallback. An unknown name, including one in the wrong case,
// gives nullopt, so a caller can tell a mistyped level from an unset one.
TEST(LogToStream, ReadsTheLevelFromASetting) {
  EXPECT_EQ(level_named(nullptr, Level::warning), Level::warning);
  EXPECT_EQ(level_named("", Level::warning), Level::warning);
  EXPECT_EQ(level_named("info", Level::warning), Level::info);
  EXPECT_EQ(level_named("error", Level::warning), Level::error);
  EXPECT_EQ(level_named("debug", Level::warning), std::nullopt);
  EXPECT_EQ(level_named("INFO", Level::warning), std::nullopt);
}

}  // namespace
}  // namespace halcyonbay::log
