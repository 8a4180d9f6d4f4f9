/*
 * Checks how a raw host name becomes the name to display, on fixed samples and on this machine.
 */
#include "platform/host/host_name.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/unicode/utf8.hpp"

namespace halcyonbay::platform::host {
namespace {

TEST(DisplayNameFromHostName, TrimsRepairsAndFallsBack) {
  // The \xFC escape has a literal of its own because the c of "che" is a hex digit and would be
  // read into it.
  const struct {
    std::string raw;
    std::string expected;
  } cases[] = {
      {"studio-mac", "studio-mac"},
      {"  build-box\n", "build-box"},
      {"", "Linux computer"},
      {" \t ", "Linux computer"},
      {std::string("k\xFC") + "che",
       "k\xEF\xBF\xBD" + std::string("che")},  // a Latin-1 host name becomes valid text
  };
  for (const auto& c : cases)
    EXPECT_EQ(display_name_from_host_name(c.raw), c.expected) << c.raw;
}

TEST(HostName, IsTheMachinesNameAsText) {
  // Zeroed and offered one byte short, so the name always ends in a NUL.
  char raw[256] = {};
  ASSERT_EQ(gethostname(raw, sizeof raw - 1), 0);
  const std::string name = host_name();
  EXPECT_EQ(name, display_name_from_host_name(raw));
  EXPECT_FALSE(name.empty());
  EXPECT_TRUE(unicode::is_valid_utf8(name));
}

}  // namespace
}  // namespace halcyonbay::platform::host
