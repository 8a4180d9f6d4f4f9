/*
 * Pins down how a status text carries its meaning in a leading marker or prefix, or as one exact
 * sentence. Each function that builds, classifies or strips such a text is run against literal
 * expectations. Marker and prefix count only at the start of a text, so the order in which they
 * stand decides the result.
 */
#include "scheduler/markers.hpp"

#include <gtest/gtest.h>

#include <string>

namespace halcyonbay::scheduler {
namespace {

const std::string R(RETRYABLE_MARKER);
const std::string D(RECIPIENT_DECLINED_MARKER);
const std::string B(PREFLIGHT_BLOCKED_PREFIX);
const std::string OFF(SHARING_OFF_MESSAGE);

TEST(Markers, TextsHaveTheirFixedLengths) {
  EXPECT_EQ(RETRYABLE_MARKER.size(), 29u);
  EXPECT_EQ(RECIPIENT_DECLINED_MARKER.size(), 38u);
  EXPECT_EQ(PREFLIGHT_BLOCKED_PREFIX.size(), 36u);
  EXPECT_EQ(SHARING_OFF_MESSAGE.size(), 98u);
}

TEST(Markers, IsRetryable) {
  struct Case {
    std::string text;
    bool retryable;
  };
  // The sharing-off sentence must match as a whole, so one trailing space or a lowercase first
  // letter breaks it. The marker only has to lead: alone it is enough, but its first 28 of 29
  // characters are not.
  const Case cases[] = {
      {OFF, true},
      {OFF + " ", false},
      {"network sharing is off. Enable a trusted-network session on both devices; queued progress "
       "is kept.",
       false},
      {R + "Connection reset", true},
      {R, true},
      {" " + R + "Connection reset", false},
      {R.substr(0, 28), false},
      {"", false},
      {B + "Disk full", false},
      {D + "No", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(is_retryable(c.text), c.retryable) << c.text;
}

TEST(Markers, MakersCleanThePeersTextOnce) {
  struct Case {
    const char* name;
    std::string (*make)(std::string_view);
    std::string input;
    std::string expected;
  };
  // One marker at most comes off first, then one prefix. R + B + "Disk full" loses both before B
  // is put back. B + R + "Disk full" has no leading marker, so only B is exchanged and R stays
  // inside.
  const Case cases[] = {
      {"retryable", [](std::string_view m) { return retryable_error(m); }, "Timed out",
       R + "Timed out"},
      {"blocked: marker then prefix", remote_blocked_error, R + B + "Disk full", B + "Disk full"},
      {"blocked: prefix then marker keeps the marker", remote_blocked_error, B + R + "Disk full",
       B + R + "Disk full"},
      {"blocked: plain", remote_blocked_error, "Disk full", B + "Disk full"},
      {"blocked: marker alone", remote_blocked_error, R, B},
      {"permanent keeps a declined marker", remote_permanent_error, D + "No thanks",
       "Remote device rejected the transfer: " + D + "No thanks"},
      {"permanent: marker and prefix", remote_permanent_error, R + B + "Locked",
       "Remote device rejected the transfer: Locked"},
      {"declined: empty", recipient_declined_error, "", D},
      {"declined: cleaned", recipient_declined_error, R + "Busy", D + "Busy"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.make(c.input), c.expected) << c.name;
}

// Of two markers only the first goes, and the blocked prefix is not treated as a marker, so it
// stays in the shown text.
TEST(Markers, DisplayRemovesOneMarker) {
  EXPECT_EQ(strip_marker_for_display(R + D + "Declined"), D + "Declined");
  EXPECT_EQ(strip_marker_for_display(D + "Declined"), "Declined");
  EXPECT_EQ(strip_marker_for_display(B + "Disk full"), B + "Disk full");
  EXPECT_EQ(strip_marker_for_display("plain"), "plain");
}

TEST(Markers, ClassifiersLookOnlyAtTheStart) {
  EXPECT_TRUE(is_blocked(B + "x"));
  EXPECT_FALSE(is_blocked("x" + B));
  EXPECT_TRUE(is_recipient_declined(D + "x"));
  EXPECT_FALSE(is_recipient_declined(R + D + "x"));
}

}  // namespace
}  // namespace halcyonbay::scheduler
