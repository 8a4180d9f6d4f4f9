// Cancellation receipts on the sending side: which cancellations still need one, recording the
// acknowledgement, and the loop delivering them to a peer that is away at first, over loopback.

#include "cancellations/receipt_loop.hpp"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include "cancellations/incoming.hpp"
#include "common/log.hpp"
#include "scheduler/schedule_store.hpp"
#include "scheduler/testing/schedule_fixture.hpp"
#include "scheduler/testing/sharing_devices.hpp"
#include "support/run_async.hpp"

namespace halcyonbay::cancellations {
namespace {

using namespace std::chrono_literals;
using scheduler::testing::mirror;
using scheduler::testing::outgoing;
using scheduler::testing::ScheduleFixture;

// All but two entries fail one condition each, so the result shows what pending() filters on:
// already acknowledged, a peer that is not stored, no peer at all, a status other than Cancelled,
// and an entry mirroring another device's schedule. Switching a peer off does not unpair it, so
// its cancellation still waits for a receipt.
TEST(PendingReceipts, AreTheUnacknowledgedCancellationsToPairedDevices) {
  state::PersistedState s;
  s.peers = {scheduler::testing::paired("ben-id", "Ben"), scheduler::testing::paired("off", "Off")};
  s.peers[1].enabled = false;
  s.schedules = {outgoing("acked", "ben-id", "Cancelled"),
                 outgoing("pending", "ben-id", "Cancelled"),
                 outgoing("disabled-peer", "off", "Cancelled"),
                 outgoing("forgotten-peer", "gone", "Cancelled"),
                 outgoing("local", std::nullopt, "Cancelled"),
                 outgoing("failed", "ben-id", "Failed"),
                 mirror("incoming", "ben-id", "Cancelled")};
  // A key holds the peer id first and the job id second, so acknowledging a job for one peer says
  // nothing about the same id at another.
  s.acknowledged_cancellations = {{"ben-id", "acked"}};
  std::vector<std::string> ids;
  for (const auto& e : pending(s))
    ids.push_back(e.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"pending", "disabled-peer"}));
}

// The key must stay out of the state when saving fails. If it were kept, pending() would drop the
// cancellation and the receiver might never hear of it.
TEST(Acknowledge, AFailedSaveLeavesTheReceiptPending) {
  ScheduleFixture f;
  const models::CancellationKey key{"ben-id", "job"};
  f.break_saves();
  EXPECT_FALSE(acknowledge(f.state(), key));
  EXPECT_FALSE(f.persisted().acknowledged_cancellations.contains(key));
  f.mend_saves();
  ASSERT_TRUE(acknowledge(f.state(), key));
  EXPECT_TRUE(f.saved().acknowledged_cancellations.contains(key));
}

// Counts matching records, not occurrences: a message that contains the text twice adds one.
std::size_t count(const log::Capture& capture, std::string_view part) {
  std::size_t n = 0;
  for (const auto& record : capture.records())
    if (record.message.find(part) != std::string::npos) ++n;
  return n;
}

// Stands for a receive that makes no progress. Nothing signals the Notify, so this can end only by
// being cancelled from outside.
asio::awaitable<Status> receive_forever(platform::async::Notify* never) {
  co_await never->wait();
  co_return Status{};
}

// The state and the ids are taken by value so that they live in the coroutine frame after the
// spawning statement ends. The two pointers refer to locals of the test, and the outcome stays
// empty until the guard returns.
asio::awaitable<void> guard_a_receive(state::KeelwayState state, std::string peer_id,
                                      std::string job_id, platform::async::Notify* never,
                                      std::optional<Status>* outcome) {
  outcome->emplace(co_await guard_incoming(std::move(state), std::move(peer_id), std::move(job_id),
                                           receive_forever(never)));
}

// Notes the attempt before failing, so calls lists refused sends as well as accepted ones.
asio::awaitable<Status> refuse(std::vector<std::string>* calls, models::ScheduledTransfer entry) {
  calls->push_back(entry.id);
  co_return fail(scheduler::retryable_error("Could not reach it"));
}
asio::awaitable<Status> accept(std::vector<std::string>* calls, models::ScheduledTransfer entry) {
  calls->push_back(entry.id);
  co_return Status{};
}

// One pass over three cancellations for two peers. The first peer refuses ben-1, so ben-2 is not
// tried in this pass, while cleo-1 still goes out: one peer's failure must not hold up another's
// receipts.
TEST(DeliverPending, AnOfflinePeerCostsOneAttemptAPassAndAnAnswerIsRecorded) {
  ScheduleFixture f;
  f.change([](state::PersistedState& s) {
    s.peers.push_back(scheduler::testing::paired("cleo-id", "Cleo"));
  });
  f.put({outgoing("ben-1", f.peer.id, "Cancelled"), outgoing("ben-2", f.peer.id, "Cancelled"),
         outgoing("cleo-1", "cleo-id", "Cancelled")});
  ASSERT_TRUE(f.state()->network_safety.enable(60));
  std::vector<std::string> calls;
  // The lambda is no coroutine itself; it hands back the awaitable of a function that owns its
  // entry by value, so no frame depends on the lambda's parameters.
  ReceiptSender send = [&](state::KeelwayState, models::ScheduledTransfer entry,
                           models::ScheduleMessage message) {
    EXPECT_EQ(std::get<models::schedule_message::Cancel>(message).id, entry.id);
    return entry.peer_id == "cleo-id" ? accept(&calls, std::move(entry))
                                      : refuse(&calls, std::move(entry));
  };
  test_support::run_async([&] { return deliver_pending(f.state(), f.events, send); });
  EXPECT_EQ(calls, (std::vector<std::string>{"ben-1", "cleo-1"}));
  EXPECT_EQ(f.saved().acknowledged_cancellations,
            (std::set<models::CancellationKey>{{"cleo-id", "cleo-1"}}));
  // Two sends but one acknowledgement, and so a single event for the pass.
  EXPECT_EQ(f.changed_events(), 1u);

  // Sharing off: nothing is sent.
  calls.clear();
  // ben-1 and ben-2 are still unacknowledged here, so an empty call list is due to sharing being
  // off and not to a lack of work.
  f.state()->network_safety.disable("off");
  test_support::run_async([&] { return deliver_pending(f.state(), f.events, send); });
  EXPECT_TRUE(calls.empty());
}

TEST(ReceiptLoop, DeliversACancellationOnceThePeerIsBack) {
  scheduler::testing::SharingDevices pair;
  pair.share();
  auto& ana = pair.ana;
  auto& ben = pair.ben;
  log::Capture capture;

  // Ben mirrors Ana's two entries and is receiving the first.
  (void)ben.state()->persisted.with_write([&](state::PersistedState& s) {
    // One mirror is running and the other still waits for its time, so the cancellations have to
    // end both kinds.
    s.schedules = {mirror("job-1", pair.ana_id(), "Running"), mirror("job-2", pair.ana_id())};
  });
  std::optional<Status> guarded;
  platform::async::Notify never;
  asio::co_spawn(pair.runtime.executor(),
                 guard_a_receive(ben.state(), pair.ana_id(), "job-1", &never, &guarded),
                 asio::detached);

  // Ana knows Ben at a port where nobody listens for now.
  std::uint16_t closed_port = 0;
  {
    // Port 0 lets the system choose a free port. The acceptor closes at the end of the block,
    // after which connecting to that port finds no listener.
    asio::io_context io;
    asio::ip::tcp::acceptor probe(io, {asio::ip::address_v4::loopback(), 0});
    closed_port = probe.local_endpoint().port();
  }
  (void)ana.state()->persisted.with_write([&](state::PersistedState& s) {
    s.peers.back().address = format("127.0.0.1:{}", closed_port);
    s.schedules = {outgoing("job-1", pair.ben_id()), outgoing("job-2", pair.ben_id())};
  });
  // Cancelling succeeds locally although the peer cannot be reached; only the receipt is left to
  // deliver.
  ASSERT_TRUE(scheduler::cancel(ana.events, ana.state(), "job-1"));
  ASSERT_TRUE(scheduler::cancel(ana.events, ana.state(), "job-2"));

  asio::co_spawn(pair.runtime.executor(), run(ana.state(), ana.events, 100ms), asio::detached);
  const std::string pending_text = "Cancellation remains pending until the receiver confirms it";
  // Three records show that the loop goes on trying after a failed attempt instead of giving up at
  // the first.
  ASSERT_TRUE(ana.events.wait_until([&] { return count(capture, pending_text) >= 3; }));
  EXPECT_TRUE(ana.persisted().acknowledged_cancellations.empty());
  EXPECT_EQ(ben.persisted().schedules[1].status, "Scheduled");

  // Ben is reachable again.
  (void)ana.state()->persisted.with_write([&](state::PersistedState& s) {
    // The address has to be stored before the notify, or the pass it wakes could still dial the
    // closed port.
    s.peers.back().address = format("127.0.0.1:{}", ben.port());
  });
  ana.state()->cancellation_wakeup.notify_one();
  ASSERT_TRUE(ana.events.wait_until(
      [&] { return ana.persisted().acknowledged_cancellations.size() == 2; }));
  // The acknowledgement follows the receiver's answer, so its state can be read here without
  // another wait.
  const auto on_ben = ben.persisted();
  for (const auto& m : on_ben.schedules) {
    EXPECT_EQ(m.status, "Cancelled") << m.id;
    EXPECT_TRUE(on_ben.incoming_cancellations.contains(pair.ana_id(), m.id)) << m.id;
  }
  EXPECT_EQ(on_ben.history.size(), 2u);
  // The guarded receive ends although its Notify was never signalled, so the cancellation of job-1
  // stopped it. Waiting for the outcome also keeps the locals it points to alive until it has been
  // written.
  ASSERT_TRUE(ben.events.wait_until([&] { return guarded.has_value(); }));
  EXPECT_EQ(guarded->error().message, "Transfer cancelled by sender");

  // Acknowledged receipts are never sent again.
  const std::size_t attempts = count(capture, pending_text);
  ana.state()->cancellation_wakeup.notify_one();
  ana.state()->cancellation_wakeup.notify_one();
  // This wait is meant to time out. A receipt delivered again and recorded again would change the
  // history size within the 300 ms, which is three times the interval given to run().
  EXPECT_FALSE(ana.events.wait_until([&] { return ben.persisted().history.size() != 2; }, 300ms));
  EXPECT_EQ(count(capture, pending_text), attempts);
}

}  // namespace
}  // namespace halcyonbay::cancellations
