/*
 * Pins down the edge cases of the small helpers beneath the state: rounding and clamping of time,
 * which status texts count as finished, sharing between copies of a job's control cells, and the
 * exact second at which pending entries expire. The functions are given fixed times where the
 * boundary matters.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "state/clock.hpp"
#include "state/registries.hpp"

namespace halcyonbay::state {
namespace {

using std::chrono::system_clock;

TEST(Clock, CountsWholeSecondsAndReadsZeroBefore1970) {
  EXPECT_EQ(unix_seconds(system_clock::time_point(std::chrono::milliseconds(1999))), 1);
  EXPECT_EQ(unix_seconds(system_clock::time_point(std::chrono::seconds(-5))), 0);
  EXPECT_GT(now_unix(), 1'600'000'000);
}

// The match is exact and case-sensitive, so "completed" and an empty status count as unfinished.
TEST(Clock, OnlyTheFourFinalStatusesAreFinished) {
  for (const char* status : {"Failed", "Declined", "Completed", "Cancelled"}) {
    EXPECT_TRUE(schedule_is_finished(status)) << status;
  }
  for (const char* status : {"completed", "Running", "Waiting", "Scheduled", "Blocked", ""}) {
    EXPECT_FALSE(schedule_is_finished(status)) << status;
  }
}

TEST(JobControl, CopiesShareTheirCells) {
  JobControl job;
  JobControl copy = job;
  copy.paused->store(true);
  copy.bytes_done->fetch_add(10);
  EXPECT_TRUE(job.paused->load());
  EXPECT_EQ(job.bytes_done->load(), 10u);
  // A newly built control gets its own cells, untouched by the writes above.
  JobControl other;
  EXPECT_FALSE(other.paused->load());
  EXPECT_FALSE(other.cancelled->load());
  EXPECT_EQ(other.files_done->load(), 0u);
}

// At time 100 a pairing goes only if its expiry is below 100, a request already if it equals 100.
TEST(Registries, APairingExpiringNowStaysAndARequestExpiringNowGoes) {
  std::map<std::string, PendingPairing> pairings{
      {"past", {{}, "sas", 99}}, {"now", {{}, "sas", 100}}, {"later", {{}, "sas", 101}}};
  remove_expired_pairings(pairings, 100);
  EXPECT_EQ(pairings.size(), 2u);
  EXPECT_TRUE(pairings.contains("now"));

  std::map<std::string, PendingDestinationRequest> requests{
      {"past", {"p", "P", 99}}, {"now", {"p", "P", 100}}, {"later", {"p", "P", 101}}};
  remove_expired_destination_requests(requests, 100);
  EXPECT_EQ(requests.size(), 1u);
  EXPECT_TRUE(requests.contains("later"));
}

}  // namespace
}  // namespace halcyonbay::state
