/*
 * Tests how a device decides on the transfers its paired peers offer. A test usually makes an
 * offer with `attempt`, which leaves a request and a waiting mirror entry, then answers it with
 * `respond`, changes the policy with `set_policy` or ties an acceptance to its files with
 * `bind_manifest`. It then compares the live state, the saved state and the events told. All calls
 * in a test work on the same state, so their order matters: each sees what the earlier ones left.
 */
#include "approvals/approvals.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "common/format.hpp"
#include "models/codec/codec.hpp"
#include "models/kept_text.hpp"
#include "scheduler/testing/schedule_fixture.hpp"

namespace halcyonbay::approvals {
namespace {

using models::IncomingPolicy;
using scheduler::testing::paired;

// The text names the fixture's own peer, so it fits only the mirrors of requests made by Ben.
const std::string kWaitingForPermission =
    "Waiting for your permission to receive from Ben's desktop";
const std::string kDeclinedDetail =
    "Declined by this device before transfer. No file payload was received.";
const std::string kBlockedDetail =
    "Blocked by this device before transfer. No file payload was received.";

// Two starts with the same job id and file count are equal in every field, so repeating one plays
// a sender's retry. Another count plays a changed summary: `start_of("job-1")` has 3 files, and
// `start_of("job-1", 4)` after it makes the request ask again.
models::TransferStart start_of(std::string job_id, std::uint64_t files = 3) {
  models::TransferStart start;
  start.job_id = std::move(job_id);
  start.source_name = "Holiday photos";
  start.total_files = files;
  start.total_bytes = 3000;
  start.scheduled = false;
  start.protocol_version = 12;
  return start;
}

class Approvals : public ::testing::Test, protected scheduler::testing::ScheduleFixture {
 protected:
  // Tests begin with asking turned on, so a first attempt waits for an answer unless the test
  // changes the policy.
  Approvals() { set_peer_policy(IncomingPolicy::AskEveryTime); }

  // The policy is held twice: in the persisted peers, and in the fixture's `peer`, which the tests
  // hand to `evaluate`. Both are changed here so that they agree; `set_policy`, called by some
  // tests, is given only the id and leaves the local copy as it was.
  void set_peer_policy(IncomingPolicy policy) {
    change([&](state::PersistedState& s) {
      for (auto& p : s.peers)
        if (p.id == peer.id) p.incoming_policy = policy;
    });
    peer.incoming_policy = policy;
  }

  IncomingDecision attempt(const models::TransferStart& start) {
    auto decision = evaluate(state(), events, peer, start, "Default receive folder");
    // The message is streamed only when the expectation fails, so `error()` is not touched on a
    // success. After a failure a default decision is returned and the test goes on; tests that
    // expect an error call `evaluate` themselves.
    EXPECT_TRUE(decision.ok()) << decision.error().message;
    return decision.ok() ? *decision : IncomingDecision{};
  }

  std::vector<models::IncomingTransferRequest> requests() const {
    return persisted().incoming_transfer_requests;
  }
  // Ids are looked up by job because a renewed request gets a new one: an id taken before a
  // renewal no longer answers the request.
  std::string request_id_of(std::string_view job_id) const {
    for (const auto& r : requests())
      if (r.job_id == job_id) return r.id;
    return "";
  }
  // Only records with the outcome "Declined" are returned, in stored order. A test that cares
  // about records with other outcomes has to look at the whole history.
  std::vector<models::TransferRecord> declined_history() const {
    std::vector<models::TransferRecord> out;
    for (const auto& record : persisted().history)
      if (record.outcome == "Declined") out.push_back(record);
    return out;
  }
};

TEST_F(Approvals, AskEveryTimeRecordsOneRequestAndOneWaitingMirror) {
  EXPECT_EQ(attempt(start_of("job-1")), IncomingDecision::pending());

  // `list` gives the requests that still wait for an answer, while `requests()` gives all that are
  // stored, approved and declined ones included.
  const auto pending = *list(state());
  // An ASSERT rather than an EXPECT, because the lines below index the vector and would read past
  // its end if it were empty.
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0].job_id, "job-1");
  EXPECT_EQ(pending[0].peer_id, peer.id);
  EXPECT_EQ(pending[0].peer_name, "Ben's desktop");
  EXPECT_EQ(pending[0].destination_name, "Default receive folder");
  EXPECT_EQ(pending[0].status, "Pending");
  const auto mirror = entry("job-1");
  EXPECT_EQ(mirror.direction, "Incoming");
  EXPECT_EQ(mirror.kind, "Queued");
  EXPECT_EQ(mirror.status, "Waiting");
  EXPECT_EQ(mirror.detail, kWaitingForPermission);
  EXPECT_EQ(mirror.peer_id, peer.id);
  EXPECT_EQ(saved().incoming_transfer_requests, requests());
  const auto told = events.events();
  ASSERT_EQ(told.size(), 2u);
  EXPECT_EQ(told[0].name, "incoming-transfer-requested");
  // The event carries the whole request as JSON, equal to what `list` returns, so a listener need
  // not fetch it.
  EXPECT_EQ(told[0].payload, models::codec::to_json(pending[0]));
  EXPECT_EQ(told[1].name, "schedules-changed");

  // The sender's retries of the same job change nothing, save nothing and tell no one.
  const std::string file = device.dir.read("data/state.json");
  EXPECT_EQ(attempt(start_of("job-1")), IncomingDecision::pending());
  EXPECT_EQ(requests().size(), 1u);
  EXPECT_EQ(events.events().size(), 2u);
  EXPECT_EQ(device.dir.read("data/state.json"), file);
}

// A sender's long source name is kept bounded in the request, and its retries still find it.
TEST_F(Approvals, ALongSourceNameIsKeptBoundedAndItsRetriesChangeNothing) {
  auto start = start_of("job-1");
  start.source_name = std::string(60'000, 'n');
  EXPECT_EQ(attempt(start), IncomingDecision::pending());
  ASSERT_EQ(requests().size(), 1u);
  EXPECT_EQ(requests()[0].source_name, models::kept_text(start.source_name));
  EXPECT_LE(requests()[0].source_name.size(), models::MAX_KEPT_TEXT_BYTES);

  const std::string file = device.dir.read("data/state.json");
  // The retry brings all 60,000 bytes again while the request holds the shortened name. The
  // comparison therefore has to shorten the new name too: against the raw one, each retry would
  // look like a changed summary and renew the request.
  EXPECT_EQ(attempt(start), IncomingDecision::pending());
  EXPECT_EQ(requests().size(), 1u);
  EXPECT_EQ(device.dir.read("data/state.json"), file);
}

TEST_F(Approvals, AcceptOnceLetsTheNextAttemptOfThatJobIn) {
  attempt(start_of("job-1"));
  // Drops the events of the first attempt, so that the names compared below are those of the
  // answer alone.
  events.clear();
  ASSERT_TRUE(respond(state(), events, request_id_of("job-1"), "accept-once").ok());

  EXPECT_EQ(entry("job-1").detail, "Approved once; waiting for Ben's desktop to reconnect");
  EXPECT_EQ(entry("job-1").status, "Waiting");
  EXPECT_EQ(events.names(),
            (std::vector<std::string>{"incoming-transfer-decided", "schedules-changed"}));
  // Payloads are JSON text, so a bare id arrives as a JSON string, with its quotes.
  EXPECT_EQ(events.events()[0].payload, "\"" + request_id_of("job-1") + "\"");
  EXPECT_EQ(attempt(start_of("job-1")), IncomingDecision::allowed());
  EXPECT_TRUE(list(state())->empty());

  // Another job of the same device asks again.
  EXPECT_EQ(attempt(start_of("job-2")), IncomingDecision::pending());
  EXPECT_EQ(list(state())->size(), 1u);
}

TEST_F(Approvals, AnAcceptanceCoversTheFirstManifestItSeesAndNoOther) {
  attempt(start_of("job-1"));
  ASSERT_TRUE(respond(state(), events, request_id_of("job-1"), "accept-once").ok());
  // The start is the same in each call, which leaves the digest as the only thing that differs. An
  // error also returns false, but it fails the expectation above first, so it cannot pass for "not
  // covered".
  auto bind = [&](std::string_view digest) {
    auto covered =
        bind_manifest(state(), events, peer, start_of("job-1"), "Default receive folder", digest);
    EXPECT_TRUE(covered.ok()) << covered.error().message;
    return covered.ok() && *covered;
  };
  events.clear();

  // The first manifest after the acceptance is bound to it, and saved; the same again is covered.
  EXPECT_TRUE(bind("digest-a"));
  EXPECT_EQ(saved().incoming_transfer_requests[0].manifest_digest, "digest-a");
  EXPECT_TRUE(bind("digest-a"));
  // Binding the digest changes the saved request but tells no one, the first time as well as on
  // the repeat.
  EXPECT_TRUE(events.events().empty());

  // Other files under the same job and summary wait for the user again.
  EXPECT_FALSE(bind("digest-b"));
  const auto pending = *list(state());
  ASSERT_EQ(pending.size(), 1u);
  // The request keeps the digest that made it ask again, so the next acceptance is already tied to
  // these files.
  EXPECT_EQ(pending[0].manifest_digest, "digest-b");
  EXPECT_EQ(saved().incoming_transfer_requests, requests());
  EXPECT_EQ(entry("job-1").status, "Waiting");
  EXPECT_EQ(entry("job-1").detail, kWaitingForPermission);
  EXPECT_EQ(events.names(),
            (std::vector<std::string>{"incoming-transfer-requested", "schedules-changed"}));
  // The refused manifest took the approval back, so even the unchanged start, allowed until then,
  // has to wait.
  EXPECT_EQ(attempt(start_of("job-1")), IncomingDecision::pending());

  // Accepted again, it covers those files.
  ASSERT_TRUE(respond(state(), events, request_id_of("job-1"), "accept-once").ok());
  EXPECT_TRUE(bind("digest-b"));
  // A request holds one digest at a time. The second acceptance was for "digest-b", so "digest-a"
  // is no longer covered, although it was under the first.
  EXPECT_FALSE(bind("digest-a"));
}

TEST_F(Approvals, ABindingGoesWithTheSummaryItWasMadeFor) {
  attempt(start_of("job-1"));
  ASSERT_TRUE(respond(state(), events, request_id_of("job-1"), "accept-once").ok());
  // The star matters: it checks that the manifest is covered, not merely that the call succeeded.
  ASSERT_TRUE(*bind_manifest(state(), events, peer, start_of("job-1"), "folder", "digest-a"));

  // A renewed request is answered for whatever manifest comes after it.
  EXPECT_EQ(attempt(start_of("job-1", 4)), IncomingDecision::pending());
  // A new summary clears the digest, whereas a renewal by other files stores the digest of those
  // files.
  EXPECT_FALSE(requests()[0].manifest_digest.has_value());

  // Nothing covers a job whose request is pending, declined or gone.
  EXPECT_FALSE(*bind_manifest(state(), events, peer, start_of("job-1", 4), "folder", "digest-a"));
  EXPECT_FALSE(*bind_manifest(state(), events, peer, start_of("job-2"), "folder", "digest-a"));
  // Asking about "job-2", which has no request, must not create one: `bind_manifest` only works on
  // requests that `evaluate` has made.
  EXPECT_EQ(requests().size(), 1u);
  EXPECT_EQ(requests()[0].status, "Pending");
}

// Whatever made the request ask again (another summary, or other files under an acceptance), it
// is a new question: the answer to the old one is told so and changes nothing.
TEST_F(Approvals, ARenewedRequestIsAskedUnderANewId) {
  struct Case {
    const char* name;
    bool accepted_first;  // renewed by another manifest after an acceptance, else by the summary
  };
  // Both cases run on the same state, so each uses a job of its own, and `back()` picks the
  // request made last rather than one left by the case before.
  for (const Case c : {Case{"another summary", false}, Case{"other files", true}}) {
    const std::string job = std::string("job ") + c.name;
    attempt(start_of(job));
    // Taken before the renewal: this is the id that a user still looking at the old question would
    // answer with.
    const std::string shown = request_id_of(job);
    if (c.accepted_first) {
      ASSERT_TRUE(respond(state(), events, shown, "accept-once").ok());
      ASSERT_TRUE(*bind_manifest(state(), events, peer, start_of(job), "folder", "digest-a"));
      EXPECT_FALSE(*bind_manifest(state(), events, peer, start_of(job), "folder", "digest-b"));
    } else {
      EXPECT_EQ(attempt(start_of(job, 20)), IncomingDecision::pending());
    }
    const std::string asked = request_id_of(job);
    EXPECT_NE(asked, shown) << c.name;
    EXPECT_EQ(saved().incoming_transfer_requests.back().previous_id, shown) << c.name;

    events.clear();
    // Each action is refused alike, "decline" included. The old id gets `REQUEST_CHANGED`, unlike
    // an id that was never known, which gets the message for a request no longer pending.
    for (const char* action : {"accept-once", "decline", "always-allow"}) {
      auto late = respond(state(), events, shown, action);
      ASSERT_FALSE(late.ok()) << c.name;
      EXPECT_EQ(late.error().message, REQUEST_CHANGED) << c.name;
    }
    EXPECT_TRUE(events.events().empty()) << c.name;
    EXPECT_EQ(requests().back().status, "Pending") << c.name;
    // The refused answers left the renewed request untouched, so its new id can still be answered.
    ASSERT_TRUE(respond(state(), events, asked, "accept-once").ok()) << c.name;
  }
}

TEST_F(Approvals, AlwaysAllowChangesThePolicyAndSettlesTheDevicesOtherRequests) {
  attempt(start_of("job-1"));
  attempt(start_of("job-2"));
  ASSERT_TRUE(respond(state(), events, request_id_of("job-1"), "always-allow").ok());

  // The answer to one job changes the policy of the device itself, in the live state and in the
  // saved one.
  EXPECT_EQ(persisted().peers[0].incoming_policy, IncomingPolicy::AlwaysAllow);
  EXPECT_EQ(saved().peers[0].incoming_policy, IncomingPolicy::AlwaysAllow);
  for (const auto& r : requests())
    EXPECT_EQ(r.status, "Approved") << r.job_id;
  EXPECT_EQ(entry("job-1").detail, "Always allowed; waiting for Ben's desktop to reconnect");
  EXPECT_EQ(entry("job-2").detail, kWaitingForPermission) << "only the answered job's mirror";
}

TEST_F(Approvals, DeclineFinishesTheMirrorAndLeavesOneRecord) {
  attempt(start_of("job-1"));
  // The count is made non-zero first, so the 0 expected below can only come from the decline
  // resetting it.
  change([](state::PersistedState& s) {
    s.schedules.back().transferred_bytes = 10;  // whatever it showed, nothing was received
  });
  ASSERT_TRUE(respond(state(), events, request_id_of("job-1"), "decline").ok());

  const auto mirror = entry("job-1");
  EXPECT_EQ(mirror.status, "Declined");
  EXPECT_EQ(mirror.detail, kDeclinedDetail);
  EXPECT_EQ(mirror.transferred_bytes, 0u);
  EXPECT_TRUE(mirror.finished_at.has_value());
  const auto records = declined_history();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].job_id, "job-1");
  EXPECT_EQ(records[0].direction, "Received");
  EXPECT_EQ(records[0].peer_id, peer.id);
  EXPECT_EQ(records[0].detail, kDeclinedDetail);
  // The planned figures are those of the offer, 3 files and 3000 bytes from `start_of`, even
  // though nothing was received.
  EXPECT_EQ(records[0].planned_files, 3u);
  EXPECT_EQ(records[0].planned_bytes, 3000u);
  EXPECT_FALSE(records[0].scheduled) << "a queued send";
  EXPECT_FALSE(records[0].record_id.empty());
  EXPECT_EQ(saved().history.size(), 1u);

  // The same job is refused; changed, it asks again.
  EXPECT_EQ(attempt(start_of("job-1")),
            IncomingDecision::refused("The recipient declined this transfer"));
  // The decline holds for the summary it was given for. With 4 files instead of 3 the same job
  // becomes pending again, with the new count in its request.
  EXPECT_EQ(attempt(start_of("job-1", 4)), IncomingDecision::pending());
  EXPECT_EQ(requests()[0].status, "Pending");
  EXPECT_EQ(requests()[0].file_count, 4u);
  EXPECT_EQ(entry("job-1").status, "Declined") << "a finished mirror stays";
}

TEST_F(Approvals, ADeclinedJobAlreadyInTheHistoryGetsNoSecondRecord) {
  attempt(start_of("job-1"));
  change([](state::PersistedState& s) {
    // No `peer_id` is set, so the record is recognised without one. Its outcome is "Failed": a
    // record need not be a decline to keep a second one out, and for that reason the whole history
    // is counted below.
    models::TransferRecord earlier;
    earlier.record_id = "r0";
    earlier.job_id = "job-1";
    earlier.direction = "Received";
    earlier.peer_name = "Ben's desktop";
    earlier.outcome = "Failed";
    s.history.push_back(earlier);
  });
  ASSERT_TRUE(respond(state(), events, request_id_of("job-1"), "decline").ok());
  EXPECT_EQ(persisted().history.size(), 1u);
}

TEST_F(Approvals, RespondRefusesStaleAmbiguousAndUnknownAnswers) {
  attempt(start_of("job-1"));
  attempt(start_of("job-2"));
  const std::string first = request_id_of("job-1");
  ASSERT_TRUE(respond(state(), events, first, "accept-once").ok());
  change([](state::PersistedState& s) {
    // Copies the request of "job-2", the last one added, so that two entries share one id.
    // `push_back` accepts a reference into its own vector even when it has to grow.
    s.incoming_transfer_requests.push_back(s.incoming_transfer_requests.back());
  });
  events.clear();

  // The first id was accepted already and the second never existed, and both get the same message.
  // The id of "job-2" now matches two entries, so `respond` refuses to choose between them.
  const struct {
    std::string id, action, error;
  } cases[] = {
      {first, "accept-once", "That incoming transfer request is no longer pending"},
      {"nope", "decline", "That incoming transfer request is no longer pending"},
      {request_id_of("job-2"), "decline",
       "That incoming transfer request is ambiguous. Dismiss the old requests and ask the sender "
       "to retry."},
  };
  for (const auto& c : cases) {
    auto refused = respond(state(), events, c.id, c.action);
    ASSERT_FALSE(refused.ok()) << c.id;
    EXPECT_EQ(refused.error().message, c.error);
  }
  // With the copy gone the id is unambiguous again, so the unknown action is the only reason left
  // for a refusal.
  change([](state::PersistedState& s) { s.incoming_transfer_requests.pop_back(); });
  auto unknown = respond(state(), events, request_id_of("job-2"), "maybe");
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error().message, "Choose Accept once, Always allow, or Decline");
  EXPECT_EQ(requests()[1].status, "Pending");
  EXPECT_TRUE(events.events().empty());
}

TEST_F(Approvals, TurningBlockOnDeclinesWhatWaits) {
  attempt(start_of("job-1"));
  attempt(start_of("job-2"));
  events.clear();

  // Only the policy is changed here, and no request is answered by id, yet both waiting jobs must
  // end as declined.
  ASSERT_TRUE(set_policy(state(), events, peer.id, IncomingPolicy::Block).ok());

  for (const char* job : {"job-1", "job-2"}) {
    EXPECT_EQ(entry(job).status, "Declined");
    EXPECT_EQ(entry(job).detail, kBlockedDetail);
  }
  for (const auto& r : requests())
    EXPECT_EQ(r.status, "Declined");
  const auto records = declined_history();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].job_id, "job-2") << "stored in entry order, newest first";
  EXPECT_EQ(records[1].job_id, "job-1");
  // Both records come from a single call, and each still needs an id of its own.
  EXPECT_NE(records[0].record_id, records[1].record_id);
  // The two declined jobs bring no events of their own: the policy change is told once for the
  // device, however many requests it settled.
  EXPECT_EQ(events.names(),
            (std::vector<std::string>{"incoming-policy-changed", "devices-changed"}));
  EXPECT_EQ(events.events()[0].payload, "\"ben-id\"");
}

TEST_F(Approvals, PolicyChangesSettleOnlyThatDevice) {
  attempt(start_of("job-1"));
  auto other = paired("cy-id", "Cy's laptop");
  other.incoming_policy = IncomingPolicy::AskEveryTime;
  device.trust(other);
  // `attempt` speaks only for Ben, so the offer of the other device goes to `evaluate` directly.
  ASSERT_TRUE(evaluate(state(), events, other, start_of("job-9"), "Default receive folder").ok());

  ASSERT_TRUE(set_policy(state(), events, peer.id, IncomingPolicy::AskEveryTime).ok());
  EXPECT_EQ(list(state())->size(), 2u) << "ask-every-time changes only the policy";

  ASSERT_TRUE(set_policy(state(), events, peer.id, IncomingPolicy::AlwaysAllow).ok());
  // Allowing does not finish the mirror: it stays waiting until the sender comes back. An
  // "always-allow" answer rewrites only the mirror of the answered job, with another text, while
  // the policy change reaches a waiting job that nobody answered.
  EXPECT_EQ(entry("job-1").status, "Waiting");
  EXPECT_EQ(entry("job-1").detail,
            "Incoming transfer allowed; waiting for the sender to reconnect");
  const auto pending = *list(state());
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0].peer_id, "cy-id");

  // An id that matches no paired device is an error, not a silent success.
  auto gone = set_policy(state(), events, "ghost", IncomingPolicy::Block);
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.error().message, "That paired device no longer exists");
}

TEST_F(Approvals, ARefusedSendOnlyAttemptLeavesOnlyItsRecord) {
  // The direction counts apart from the policy: even with `AlwaysAllow` the attempt ends as a
  // declined record. Only the local `peer` is changed, which is the one passed to the call.
  peer.incoming_policy = IncomingPolicy::AlwaysAllow;
  peer.connection_mode = models::ConnectionMode::SendOnly;
  ASSERT_TRUE(record_direction_refusal(state(), events, peer, start_of("job-1")).ok());
  const auto records = declined_history();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].detail,
            "This connection is set to send only, so the transfer was refused. No file payload "
            "was received.");
  EXPECT_EQ(records[0].peer_name, "Ben's desktop");
  EXPECT_FALSE(records[0].local_path.has_value());
  EXPECT_TRUE(requests().empty());
  EXPECT_TRUE(schedules().empty());
  // A new history record is told through "schedules-changed" too, although there is no schedule
  // entry at all.
  EXPECT_EQ(events.names(), std::vector<std::string>{"schedules-changed"});
}

TEST_F(Approvals, FinishingAReceiveDropsItsRequests) {
  attempt(start_of("job-1"));
  attempt(start_of("job-2"));
  ASSERT_TRUE(respond(state(), events, request_id_of("job-1"), "accept-once").ok());
  // `finish` takes out the request of the finished job, here an approved one; the pending request
  // of the same device for another job has to stay.
  ASSERT_TRUE(finish(state(), peer.id, "job-1").ok());
  ASSERT_EQ(saved().incoming_transfer_requests.size(), 1u);
  EXPECT_EQ(saved().incoming_transfer_requests[0].job_id, "job-2");
}

TEST_F(Approvals, AMirrorMadeAgainAfterPruningIsSavedAndShown) {
  attempt(start_of("job-1"));
  // Only the mirror goes while the request stays pending, so the next attempt finds a request
  // without its entry.
  change([](state::PersistedState& s) { s.schedules.clear(); });  // as pruning would
  events.clear();

  EXPECT_EQ(attempt(start_of("job-1")), IncomingDecision::pending());

  EXPECT_EQ(entry("job-1").status, "Waiting");
  EXPECT_EQ(saved().schedules.size(), 1u);
  // The request itself is not new, so "incoming-transfer-requested" is not told a second time;
  // only the restored mirror is.
  EXPECT_EQ(events.names(), std::vector<std::string>{"schedules-changed"});
}

TEST_F(Approvals, AJobIdThatIsNotTheSendersOwnIsRefused) {
  // The id "mine" now belongs to one of this device's own sends. A peer offering the same id is
  // refused, as are an empty id and one of 129 characters, and the outgoing entry stays the only
  // one.
  put({scheduler::testing::outgoing("mine", peer.id)});
  for (const std::string& id : {std::string("mine"), std::string(), std::string(129, 'x')}) {
    auto decision = evaluate(state(), events, peer, start_of(id), "Default receive folder");
    EXPECT_FALSE(decision.ok()) << id;
  }
  EXPECT_TRUE(requests().empty());
  EXPECT_EQ(schedules().size(), 1u);
}

TEST_F(Approvals, AFailedSaveIsReportedAndTellsNoOne) {
  break_saves();
  // Called directly, because `attempt` would count the expected error as a failure of the test.
  auto decision = evaluate(state(), events, peer, start_of("job-1"), "Default receive folder");
  ASSERT_FALSE(decision.ok());
  EXPECT_TRUE(events.events().empty());
  EXPECT_EQ(requests().size(), 1u) << "kept in memory for the next save";
  mend_saves();
}

// Requests of another device and of Ben, all pending unless changed, each with its mirror.
class FullRequestList : public Approvals {
 protected:
  // Writes past `evaluate`, so no room is made while filling and a device can be brought to
  // exactly its share. The numbers give the age: "ben-0" is the oldest of Ben's requests.
  void fill(std::size_t others, std::size_t bens) {
    change([&](state::PersistedState& s) {
      auto add = [&](std::string peer_id, std::string job) {
        models::IncomingTransferRequest r;
        r.id = "req-" + job;
        r.job_id = job;
        r.peer_id = peer_id;
        r.status = "Pending";
        s.incoming_transfer_requests.push_back(r);
        s.schedules.push_back(scheduler::testing::mirror(job, peer_id, "Waiting"));
      };
      // The other device's are older, so that its oldest is the oldest of all.
      for (std::size_t i = 0; i < others; ++i)
        add("cy-id", format("cy-{}", i));
      for (std::size_t i = 0; i < bens; ++i)
        add(peer.id, format("ben-{}", i));
      state::prune_schedules(s);  // of each device only its newest mirrors stay
    });
  }
  // Sets the status without going through `respond`, so the mirror keeps its text and no event is
  // told.
  void approve(std::string_view job) {
    change([&](state::PersistedState& s) {
      for (auto& r : s.incoming_transfer_requests)
        if (r.job_id == job) r.status = "Approved";
    });
  }
  bool has_request(std::string_view job) const { return !request_id_of(job).empty(); }
  bool has_mirror(std::string_view job) const {
    const auto all = schedules();
    return std::any_of(all.begin(), all.end(), [&](const auto& e) { return e.id == job; });
  }
  // Counts Ben's requests whatever their status, since decided ones take up the share as well.
  std::size_t bens() const {
    const auto all = requests();
    return static_cast<std::size_t>(
        std::count_if(all.begin(), all.end(), [&](const auto& r) { return r.peer_id == peer.id; }));
  }
};

TEST_F(FullRequestList, EachDeviceMakesRoomOnlyFromItsOwnShare) {
  const std::size_t share = MAX_REQUESTS_PER_DEVICE;
  struct Case {
    const char* name;
    std::size_t others, bens;
    const char* approved;  // a decided request, or none
    const char* gone;      // the request that made room, or none
  };
  // In the second case "ben-7" goes although "ben-0" is older, because it is decided. In the third
  // "cy-3" is decided too, but it is not Ben's, so his oldest pending request goes instead. In the
  // last case Ben has one less than his share, so the new request just fits.
  const Case cases[] = {
      {"Ben's own oldest", share, share, nullptr, "ben-0"},
      {"Ben's own decided one first", 0, share, "ben-7", "ben-7"},
      {"never another device's decided one", share, share, "cy-3", "ben-0"},
      {"room to spare: nothing goes", share, share - 1, "cy-0", nullptr},
  };
  for (const auto& c : cases) {
    // The cases share one fixture, so what the case before left is cleared first.
    change([](state::PersistedState& s) {
      s.incoming_transfer_requests.clear();
      s.schedules.clear();
    });
    fill(c.others, c.bens);
    if (c.approved != nullptr) approve(c.approved);
    // Noted before the attempt, because `fill` has already pruned the older mirrors: not each of
    // the other device's requests need have one, and only those present now can be expected to
    // stay.
    std::vector<std::string> cy_mirrors;
    for (const auto& e : schedules())
      if (e.peer_id == "cy-id") cy_mirrors.push_back(e.id);
    attempt(start_of("job-new"));

    EXPECT_TRUE(has_request("job-new")) << c.name;
    EXPECT_EQ(bens(), std::min(c.bens + 1, share)) << c.name;
    if (c.gone != nullptr) {
      EXPECT_FALSE(has_request(c.gone)) << c.name;
      EXPECT_FALSE(has_mirror(c.gone)) << c.name;
    }
    for (std::size_t i = 0; i < c.others; ++i) {
      // An ASSERT, so that the first lost request ends the test instead of each of a whole share
      // being reported.
      ASSERT_TRUE(has_request(format("cy-{}", i))) << c.name << ": cy-" << i;
    }
    for (const auto& cy : cy_mirrors)
      ASSERT_TRUE(has_mirror(cy)) << c.name << ": " << cy;
  }
}

}  // namespace
}  // namespace halcyonbay::approvals
