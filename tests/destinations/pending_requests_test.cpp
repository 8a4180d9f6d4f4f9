#include "destinations/pending_requests.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "destination_fixture.hpp"
#include "destinations/answer_request.hpp"
#include "models/codec/codec.hpp"
#include "models/event_payloads.hpp"
#include "support/recording_event_sink.hpp"

namespace halcyonbay::destinations {
namespace {

namespace rq = models::destination_request;
namespace rs = models::destination_response;
using models::DestinationResponse;
using testing::paired;

constexpr std::int64_t kNow = 1'760'000'000;

class PendingRequests : public ::testing::Test, protected testing::DestinationFixture {
 protected:
  PendingRequests() {
    add_peer(laptop);
    add_peer(late);
  }

  std::map<std::string, state::PendingDestinationRequest> pending() {
    return *state()->pending_destination_requests.snapshot();
  }
  void put(std::string id, std::string peer, std::int64_t expires_at) {
    (void)state()->pending_destination_requests.with_write([&](auto& requests) {
      requests[id] = state::PendingDestinationRequest{peer, "Name of " + peer, expires_at};
    });
  }
  DestinationResponse ask(const models::PairedDevice& asker, std::int64_t now = kNow) {
    const models::DestinationRequest request = rq::RequestApproval{"ignored-by-the-responder"};
    auto answer = answer_request(state(), events, asker, request, now);
    EXPECT_TRUE(answer.ok()) << answer.error().message;
    return answer.ok() ? *answer : DestinationResponse{};
  }

  ::test_support::RecordingEventSink events;
  const models::PairedDevice laptop = paired("laptop", "Ana's laptop");
  const models::PairedDevice late = paired("late");
};

// A device that asks again while its request waits (its user pressed again, maybe because this
// user closed the request unanswered) keeps that one request, its id and its expiry, and brings it
// back to this user: they are told of it again, exactly as the first time.
TEST_F(PendingRequests, AskingAgainKeepsOneRequestAndTellsTheUserAgain) {
  EXPECT_EQ(ask(laptop), DestinationResponse{rs::ApprovalRequested{}});
  EXPECT_EQ(ask(laptop, kNow + 100), DestinationResponse{rs::ApprovalRequested{}});
  // In its last second, still the same request.
  EXPECT_EQ(ask(laptop, kNow + 599), DestinationResponse{rs::ApprovalRequested{}});

  const auto requests = pending();
  ASSERT_EQ(requests.size(), 1u);
  const auto& [id, request] = *requests.begin();
  EXPECT_NE(id, "ignored-by-the-responder");
  EXPECT_EQ(request.peer_id, "laptop");
  EXPECT_EQ(request.peer_name, "Ana's laptop");
  EXPECT_EQ(request.expires_at, kNow + 600) << "the first request keeps its expiry";
  const auto recorded = events.events();
  ASSERT_EQ(recorded.size(), 3u);
  EXPECT_EQ(recorded[0].name, "destination-approval-requested");
  EXPECT_EQ(recorded[0].payload, R"({"peerName":"Ana's laptop","requestId":")" + id +
                                     R"(","peerId":"laptop","expiresAt":1760000600})");
  EXPECT_EQ(recorded[1], recorded[0]);
  EXPECT_EQ(recorded[2], recorded[0]);

  // Another device's request is its own.
  EXPECT_EQ(ask(late, kNow + 100), DestinationResponse{rs::ApprovalRequested{}});
  ASSERT_EQ(events.events().size(), 4u);
  auto told = models::codec::from_json<models::DestinationApprovalRequested>(events.events()[3].payload);
  ASSERT_TRUE(told.ok());
  EXPECT_NE(told->request_id, id);
  EXPECT_EQ(told->peer_id, "late");
  EXPECT_EQ(told->expires_at, kNow + 700);
  EXPECT_EQ(pending().size(), 2u);
}

TEST_F(PendingRequests, AtMost64WaitUntilOneExpires) {
  for (int i = 0; i < 64; ++i)
    put("r" + std::to_string(i), "peer" + std::to_string(i), kNow + 10 + i);
  EXPECT_EQ(ask(late),
            DestinationResponse{rs::Rejected{
                "Too many destination approval requests are pending. Review or dismiss an "
                "existing request first."}});
  EXPECT_TRUE(events.events().empty());
  EXPECT_EQ(pending().size(), 64u);

  // "r0" expires in the very second of the next request: it is gone, and room is made.
  EXPECT_EQ(ask(late, kNow + 10), DestinationResponse{rs::ApprovalRequested{}});
  EXPECT_EQ(pending().size(), 64u);
  EXPECT_FALSE(pending().contains("r0"));
  EXPECT_EQ(events.events().size(), 1u);
}

TEST_F(PendingRequests, AnExpiredRequestOfTheSameDeviceIsReplaced) {
  put("old", "laptop", kNow);
  ASSERT_EQ(ask(laptop), DestinationResponse{rs::ApprovalRequested{}});
  EXPECT_FALSE(pending().contains("old"));
  EXPECT_EQ(pending().size(), 1u);
  EXPECT_EQ(events.events().size(), 1u);
}

// The responder records a device's request after it has authenticated the device. Forgotten
// meanwhile, or once the request is recorded, the device leaves no request behind that the user
// could still approve.
TEST_F(PendingRequests, ARequestRecordedAsItsDeviceIsForgottenNeverOutlivesIt) {
  for (const bool forgotten_first : {true, false}) {
    SCOPED_TRACE(forgotten_first ? "forgotten between its authentication and its request"
                                 : "forgotten after its request");
    if (forgotten_first) {
      ASSERT_TRUE(state().remove_peer(laptop.id));
      const models::DestinationRequest request = rq::RequestApproval{"r"};
      auto answer = answer_request(state(), events, laptop, request, kNow);
      ASSERT_FALSE(answer.ok());
      EXPECT_EQ(answer.error().message, NO_LONGER_PAIRED);
      EXPECT_TRUE(events.events().empty());
    } else {
      add_peer(laptop);
      ASSERT_EQ(ask(laptop), DestinationResponse{rs::ApprovalRequested{}});
      ASSERT_EQ(pending().size(), 1u);
      ASSERT_TRUE(state().remove_peer(laptop.id));
    }
    EXPECT_TRUE(pending().empty());
  }
}

// The same, as it happens: the request is recorded on the responder's thread while the user
// forgets the device on another. Each round holds the requests' lock as both begin, so that each
// goes as far as it can without it (the recording past its check that the device is paired, the
// forgetting past its removal of the device) and either may take it first: a request recorded
// after the device's requests were dropped would be left behind.
TEST_F(PendingRequests, ARequestRecordedAsItsDeviceIsForgottenConcurrentlyNeverOutlivesIt) {
  constexpr int kRounds = 100;
  for (int round = 0; round < kRounds; ++round) {
    add_peer(laptop);
    std::atomic<int> begun = 0;
    std::thread recording;
    std::thread forgetting;
    ASSERT_TRUE(state()->pending_destination_requests.with_write([&](auto&) {
      recording = std::thread([&] {
        ++begun;
        auto recorded = record_request_at(state(), laptop, kNow);
        EXPECT_TRUE(recorded.ok() || recorded.error().message == NO_LONGER_PAIRED)
            << recorded.error().message;
      });
      forgetting = std::thread([&] {
        ++begun;
        EXPECT_TRUE(state().remove_peer(laptop.id).ok());
      });
      // Room for both to reach the lock; rounds where they do not are only orders the test
      // above covers.
      for (int turn = 0; begun < 2 || turn < 100; ++turn)
        std::this_thread::yield();
    }).ok());
    recording.join();
    forgetting.join();
    ASSERT_TRUE(pending().empty()) << "a request outlived its device in round " << round;
  }
}

TEST_F(PendingRequests, TakingARequestUsesItUpWithinItsLifetime) {
  put("r1", "laptop", kNow);
  put("r2", "desktop", kNow);

  auto taken = take_request_at(state(), "r1", kNow);  // valid in its last second
  ASSERT_TRUE(taken.ok());
  EXPECT_EQ(taken->peer_id, "laptop");
  for (auto [id, now] :
       {std::pair{"r1", kNow}, std::pair{"r2", kNow + 1}, std::pair{"nope", kNow}}) {
    auto refused = take_request_at(state(), id, now);
    ASSERT_FALSE(refused.ok()) << id;
    EXPECT_EQ(refused.error().message, "This destination request expired");
  }
  EXPECT_TRUE(pending().empty()) << "an expired request is gone once taken";
}

TEST_F(PendingRequests, DenyingDropsTheRequestAndAnUnknownIdIsNoError) {
  put("r1", "laptop", kNow);
  ASSERT_TRUE(deny_request(state(), "nope").ok());
  EXPECT_EQ(pending().size(), 1u);
  ASSERT_TRUE(deny_request(state(), "r1").ok());
  EXPECT_TRUE(pending().empty());
}

}  // namespace
}  // namespace halcyonbay::destinations
