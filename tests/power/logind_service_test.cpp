// Keep-awake against a logind on a private bus standing in for the system bus
// (tests/power/with-fake-logind.sh), and without one.

#include <gtest/gtest.h>
#include <systemd/sd-bus.h>

#include <chrono>
#include <thread>

#include "lib/command_fixture.hpp"
#include "platform/power/idle_inhibitor.hpp"
#include "power/power_manager.hpp"
#include "power/transfer_lease.hpp"

namespace halcyonbay::power {
namespace {

// Holds the four strings of a ListInhibitors entry and leaves out uid and pid, which differ from
// run to run. The defaulted equality lets a test compare a whole entry at once.
struct Inhibitor {
  std::string what, who, why, mode;
  friend bool operator==(const Inhibitor&, const Inhibitor&) = default;
};

// The fake logind's list of inhibitors, read over the same bus.
std::vector<Inhibitor> list_inhibitors() {
  sd_bus* bus = nullptr;
  std::vector<Inhibitor> out;
  // A failed connection or call gives the same empty list as a manager with no inhibitors, so a
  // wait for 0 proves a release only after an earlier wait has seen 1.
  if (sd_bus_open_system(&bus) < 0) return out;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  // The order of the two conditions matters: reply is still null unless the call succeeded, so the
  // array may be entered only after it.
  if (sd_bus_call_method(bus, "org.freedesktop.login1", "/org/freedesktop/login1",
                         "org.freedesktop.login1.Manager", "ListInhibitors", &error, &reply,
                         "") >= 0 &&
      sd_bus_message_enter_container(reply, 'a', "(ssssuu)") >= 0) {
    // These pointers lead into reply's own memory. The strings are copied into out inside the
    // loop, before the message is released below.
    const char *what, *who, *why, *mode;
    std::uint32_t uid, pid;
    // The read returns 0 at the end of the array and a negative number on an error; either ends
    // the loop.
    while (sd_bus_message_read(reply, "(ssssuu)", &what, &who, &why, &mode, &uid, &pid) > 0)
      out.push_back({what, who, why, mode});
  }
  sd_bus_error_free(&error);
  sd_bus_message_unref(reply);
  sd_bus_flush_close_unref(bus);
  return out;
}

// logind notices a closed descriptor on its own time: wait until the list has `count` entries.
std::size_t inhibitors_settling_at(std::size_t count) {
  // The steady clock keeps the limit at 60 seconds even if the wall clock is set meanwhile.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  std::size_t now = list_inhibitors().size();
  while (now != count && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    now = list_inhibitors().size();
  }
  // Returns the last count seen, also after a timeout, so that a failed expectation prints the
  // number and not just false.
  return now;
}

TEST(LogindService_FakeLogind, HoldsOneIdleInhibitorWhileDataMoves) {
  auto power = PowerManager::make(true);
  // Network transfers count only while a sharing session runs, and this tick announces one.
  power->tick(true);
  state::JobControl job;
  // The optionals let the test end each lease at a chosen moment with reset() instead of at the
  // end of the scope.
  auto send = std::make_optional(power->begin("s", "Sent", job));
  auto receive = std::make_optional(power->begin("r", "Received"));
  power->progress("s", "Sent", "Transferring");
  power->progress("r", "Received", "Transferring");
  EXPECT_EQ(power->status(), (PowerStatus{true, true, std::nullopt}));
  // This must be an ASSERT: front() below has no defined result on an empty list.
  ASSERT_EQ(inhibitors_settling_at(1), 1u) << "one inhibitor for two sessions";
  EXPECT_EQ(list_inhibitors().front(),
            (Inhibitor{"idle", "Halcyonbay", "Halcyonbay active file transfer", "block"}));

  // The receive ends first because a running receive would keep the inhibitor held while the send
  // is paused.
  receive.reset();
  job.paused->store(true);
  power->tick(true);
  EXPECT_EQ(inhibitors_settling_at(0), 0u) << "released when the only transfer pauses";
  job.paused->store(false);
  power->tick(true);
  EXPECT_EQ(inhibitors_settling_at(1), 1u);
  power->tick(false);
  EXPECT_EQ(inhibitors_settling_at(0), 0u) << "released when sharing turns off";
  power->tick(true);
  EXPECT_EQ(inhibitors_settling_at(1), 1u);
  send.reset();
  EXPECT_EQ(inhibitors_settling_at(0), 0u) << "released when the transfer ends";
}

class LogindService_Commands : public lib::testing::CommandFixture {};

// The commands reach the real manager: keep-awake is saved, and a paused local copy's job no
// longer keeps the machine awake.
TEST_F(LogindService_Commands, KeepAwakeAndPauseGoThroughTheManager) {
  using lib::testing::ok;
  EXPECT_EQ(call("set_keep_awake", R"({"enabled":true})"),
            ok(R"({"enabled":true,"active":false,"error":null})"));
  // The same job goes into the jobs table and into the power session. Both reach its flags through
  // shared pointers, so a command that looks up "job-1" changes what the manager watches.
  auto& inner = **device.state;
  state::JobControl job;
  ASSERT_TRUE(inner.jobs.with_write([&](auto& jobs) { jobs["job-1"] = job; }));
  auto lease = begin(inner.power_manager, "job-1", "Local", job);
  inner.power_manager->progress("job-1", "Local", "Transferring");
  EXPECT_EQ(call("get_power_status"), ok(R"({"enabled":true,"active":true,"error":null})"));
  EXPECT_EQ(inhibitors_settling_at(1), 1u);
  // The test makes no tick of its own here, so the release has to follow from the command within
  // the wait.
  EXPECT_EQ(call("set_transfer_paused", R"({"jobId":"job-1","paused":true})"), ok("null"));
  EXPECT_EQ(inhibitors_settling_at(0), 0u);
  EXPECT_EQ(call("set_transfer_paused", R"({"jobId":"job-1","paused":false})"), ok("null"));
  EXPECT_EQ(inhibitors_settling_at(1), 1u);
  // The lease is still alive at this point: the cancel itself frees the inhibitor, not the end of
  // the session.
  EXPECT_EQ(call("cancel_transfer", R"({"jobId":"job-1"})"), ok("null"));
  EXPECT_EQ(inhibitors_settling_at(0), 0u);
  EXPECT_EQ(call("cancel_transfer", R"({"jobId":"gone"})"),
            lib::testing::error("That transfer is no longer active"));
}

// A bus without logind, and no bus at all: the status says why, nothing crashes.
TEST(LogindService_NoLogind, TheStatusCarriesTheError) {
  auto power = PowerManager::make(true);
  auto copy = power->begin("c", "Local");
  // This stage creates the need for an inhibitor, and with it the failing attempt. A local copy
  // needs no sharing session, hence no tick.
  power->progress("c", "Local", "Preparing");
  const PowerStatus status = power->status();
  EXPECT_FALSE(status.active);
  ASSERT_TRUE(status.error.has_value());
  // rfind from position 0 is a prefix test. The reason in the brackets is left open because it
  // differs between a bus without logind and no bus.
  EXPECT_EQ(status.error->rfind("Could not reach the system power manager (", 0), 0u)
      << *status.error;
}

TEST(IdleInhibitor, ANonexistentBusIsUnreachable) {
  platform::power::IdleInhibitRequest request;
  // Overrides the system bus with a socket path that does not exist, so connecting fails with
  // ENOENT, whose text appears in the brackets below.
  request.bus_address = "unix:path=/nonexistent/halcyonbay-no-bus";
  auto held = platform::power::inhibit_idle(request);
  ASSERT_FALSE(held);
  EXPECT_EQ(held.error().message,
            "Could not reach the system power manager (No such file or directory)");
}

}  // namespace
}  // namespace halcyonbay::power
