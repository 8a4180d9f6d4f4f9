// Two devices over loopback: Ana asks, Ben answers through his real connection dispatcher.

#include <gtest/gtest.h>

#include <asio/detached.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <filesystem>
#include <string>
#include <vector>

#include "common/format.hpp"
#include "destination_fixture.hpp"
#include "destinations/approved_destinations.hpp"
#include "destinations/listing.hpp"
#include "destinations/message_fit.hpp"
#include "destinations/pending_requests.hpp"
#include "destinations/request.hpp"
#include "models/codec/codec.hpp"
#include "models/event_payloads.hpp"
#include "network/connection_dispatcher.hpp"
#include "scheduler/markers.hpp"
#include "state/clock.hpp"
#include "support/device_states.hpp"
#include "support/recording_event_sink.hpp"
#include "support/run_async.hpp"

namespace halcyonbay::destinations {
namespace {

namespace fs = std::filesystem;
namespace rq = models::destination_request;
namespace rs = models::destination_response;
using asio::awaitable;
using asio::ip::tcp;
using models::ApprovedDestination;
using models::DestinationFolderEntry;
using models::DestinationFolderListing;
using models::DestinationResponse;
using namespace std::chrono_literals;

// Taken from the scheduler's constant, so a change of wording there needs no change here.
const std::string kSharingOff(scheduler::SHARING_OFF_MESSAGE);

// The answer as its JSON, or the error.
std::string shown(const Result<DestinationResponse>& answer) {
  // Success and failure both become text, so one comparison covers either, and a mismatch prints
  // the real answer or the real error.
  return answer ? models::codec::to_json(*answer) : answer.error().message;
}
// For the expected side of a comparison. Both sides go through the same codec, so equal text means
// equal encoded answers.
std::string shown(const DestinationResponse& answer) {
  return models::codec::to_json(answer);
}

// Serves one accepted connection as Ben's sharing session does, and notes how it ended.
awaitable<void> serve_one(tcp::socket socket, state::KeelwayState state, EventSink& events,
                          network::ConnectionServices services, std::vector<std::string>& ended) {
  // Read before the socket is moved into the handler, as a moved-from socket has no remote
  // endpoint.
  const tcp::endpoint peer = socket.remote_endpoint();
  // An awaitable does not start until it is awaited, so no part of the connection is handled
  // outside the guard below.
  auto handled = network::handle_connection(std::move(socket), peer, state, events, services);
  auto result = co_await state->network_safety.guard(std::move(handled));
  ended.push_back(result ? "answered" : result.error().message);
}

// Accepts until the acceptor is cancelled.
awaitable<void> serve_all(tcp::acceptor& acceptor, state::KeelwayState state, EventSink& events,
                          network::ConnectionServices services, std::vector<std::string>& ended) {
  for (;;) {
    std::error_code error;
    tcp::socket socket =
        co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, error));
    // Cancelling the acceptor completes the waiting accept with an error, which ends this loop.
    // Any other accept error ends it too.
    if (error) co_return;
    // Runs on its own, so a slow connection does not hold up the next accept. The events and the
    // list of endings are passed by reference and must outlive it.
    asio::co_spawn(acceptor.get_executor(),
                   serve_one(std::move(socket), state, events, services, ended), asio::detached);
  }
}

// A responder that has gone silent after the tag.
awaitable<Status> never_answer(tcp::socket&, tcp::endpoint, state::KeelwayState, EventSink&) {
  // An hour is far beyond any deadline in these tests, so it is the caller's deadline that ends
  // this wait. The socket is never read, so the asker hanging up goes unnoticed.
  asio::steady_timer never(co_await asio::this_coro::executor, 1h);
  co_await never.async_wait(asio::use_awaitable);
  co_return Status{};
}

class DestinationRequests : public ::testing::Test {
 protected:
  DestinationRequests() {
    // After pairing, each device has a record of the other. Ana's record of Ben then gets the port
    // that the system chose for his listener, since port 0 was asked for.
    test_support::pair(ana, ben);
    auto record = *ana.peer(ben_id);
    record.address = format("127.0.0.1:{}", acceptor.local_endpoint().port());
    // The record edited above is a copy, so it has to be stored again to take effect.
    ana.trust(record);
    (void)(*ana.state)->network_safety.enable(60);
    (void)(*ben.state)->network_safety.enable(60);
    fs::create_directories(ben.dir / "Received");
  }

  // Ana's request to Ben, with Ben's listener up for as long as it takes.
  Result<DestinationResponse> ask(models::DestinationRequest request,
                                  RequestDeadlines deadlines = {}) {
    // Empty until the coroutine has finished, as there is no answer to start with.
    std::optional<Result<DestinationResponse>> answer;
    test_support::run_async(context, [&]() -> awaitable<void> {
      // The listener starts before the request and shares its context, so both devices run inside
      // this one call.
      asio::co_spawn(context, serve_all(acceptor, *ben.state, ben_events, services, ended),
                     asio::detached);
      answer = co_await destinations::request(*ana.state, ben_id, std::move(request), deadlines);
      // A waiting accept counts as work and would keep the context running, so the listeners are
      // stopped once the answer is in. They are cancelled, not closed: the next ask() accepts on
      // the same port.
      acceptor.cancel();
      if (also_listening) also_listening->cancel();
    });
    return std::move(*answer);
  }

  // The answer, which must be of the expected kind.
  template <class T>
  T answer_of(models::DestinationRequest request) {
    // An error or an answer of another kind is recorded as a failure, and an empty T is returned.
    // Later checks may then fail as well, but nothing reads a value that is not there.
    auto answer = ask(std::move(request));
    if (!answer) ADD_FAILURE() << answer.error().message;
    if (answer && !std::holds_alternative<T>(*answer))
      ADD_FAILURE() << models::codec::to_json(*answer);
    return answer && std::holds_alternative<T>(*answer) ? std::get<T>(*answer) : T{};
  }

  // Changes Ben's record of Ana, because the device that receives decides what the asker may do.
  // The rest of the record, her key included, is kept.
  void configure_ana_on_ben(bool folder_access, models::ConnectionMode mode) {
    ben.trust([&] {
      auto record = *ben.peer(ana_id);
      record.allow_folder_access = folder_access;
      record.connection_mode = mode;
      return record;
    }());
  }

  // Members are initialised in the order they are declared: the ids need the devices, and the
  // acceptor needs the context.
  test_support::Device ana{"ana"}, ben{"ben"};
  const std::string ana_id = ana.identity().device_id;
  const std::string ben_id = ben.identity().device_id;
  asio::io_context context;
  tcp::acceptor acceptor{context, tcp::endpoint(asio::ip::address_v4::loopback(), 0)};
  // Copied into the listener when ask() starts it, so a test must make its changes before asking.
  network::ConnectionServices services = network::ConnectionServices::standard();
  ::test_support::RecordingEventSink ben_events;
  std::vector<std::string> ended;           // how each of Ben's connections ended
  tcp::acceptor* also_listening = nullptr;  // another listener that ends with Ana's request
};

TEST_F(DestinationRequests, ListBrowseApproveAndRevoke) {
  configure_ana_on_ben(true, models::ConnectionMode::Both);
  fs::create_directories(ben.dir / "Received" / "Inbox" / "2024");

  // What Ana may send into: Ben's receive folder, browsable because Ana may choose folders.
  const ApprovedDestination receive_folder{"default", "Default receive folder", true, true, true,
                                           {}};
  // The fifth field follows Ana's folder access: true here, but false in the fallback test below,
  // which never grants it.
  EXPECT_EQ(answer_of<std::vector<ApprovedDestination>>(rq::List{}), std::vector{receive_folder});
  EXPECT_EQ(answer_of<DestinationFolderListing>(rq::ListChildren{"default", "Inbox"}),
            (DestinationFolderListing{"default", "Inbox", {{"2024", "Inbox/2024"}}, false}));

  // Ana asks for a folder of her own; Ben's user is told and approves one, browsable.
  EXPECT_EQ(shown(ask(rq::RequestApproval{"a1"})),
            shown(DestinationResponse{rs::ApprovalRequested{}}));
  const auto told = ben_events.events();
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0].name, "destination-approval-requested");
  auto payload = models::codec::from_json<models::DestinationApprovalRequested>(told[0].payload);
  ASSERT_TRUE(payload.ok());
  // The id comes from the event Ben's user gets, not from Ana's "a1": Ben files the request under
  // an id of his own.
  const std::string request_id = payload->request_id;
  EXPECT_EQ(payload->peer_name, ana.identity().display_name);
  EXPECT_EQ(payload->peer_id, ana_id);

  // Taking the request uses it up and tells whom to approve, so the folder is tied to the device
  // that asked.
  auto taken = take_request(*ben.state, request_id);
  ASSERT_TRUE(taken.ok()) << taken.error().message;
  EXPECT_EQ(taken->peer_id, ana_id);
  auto approved = add(*ben.state, ben.dir / "For Ana", taken->peer_id, true);
  ASSERT_TRUE(approved.ok()) << approved.error().message;
  // A second device on the same folder, so that revoking has someone to leave behind. It is Ana's
  // record under another id, which is enough because access is kept by id.
  auto other = ana.as_peer();
  other.id = "another-device";
  ben.trust(other);
  ASSERT_TRUE(set_peer_access(*ben.state, approved->id, other.id, true).ok());
  fs::create_directories(ben.dir / "For Ana" / "Drafts");

  const auto listed = answer_of<std::vector<ApprovedDestination>>(rq::List{});
  // The receive folder comes first, then the stored one.
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[1], (ApprovedDestination{approved->id, "For Ana", true, false, true, {}}))
      << "Ana never learns which other devices may use it";
  EXPECT_EQ(answer_of<DestinationFolderListing>(rq::ListChildren{approved->id, ""}).entries,
            (std::vector<DestinationFolderEntry>{{"Drafts", "Drafts"}}));

  // Revoking removes Ana alone.
  EXPECT_EQ(shown(ask(rq::Revoke{approved->id})), shown(DestinationResponse{rs::Revoked{}}));
  // The folder stays stored, as another device may still use it; only Ana's id has left its list.
  const auto stored = (*ben.state)->persisted.snapshot()->approved_destinations;
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].allowed_peer_ids, std::vector<std::string>{"another-device"});
  EXPECT_EQ(answer_of<std::vector<ApprovedDestination>>(rq::List{}).size(), 1u);

  // One connection for each request: three lists, two listings of children, one approval request
  // and one revocation make seven.
  EXPECT_EQ(ended, std::vector<std::string>(7, "answered"));
  // Each side now knows where the other was reached.
  EXPECT_EQ(ana.peer(ben_id)->address, format("127.0.0.1:{}", acceptor.local_endpoint().port()));
  // Ben keeps the host Ana came from with port 0, since the port of an outgoing connection is not
  // one she listens on.
  EXPECT_EQ(ben.peer(ana_id)->address, "127.0.0.1:0");
}

TEST_F(DestinationRequests, At64PendingRequestsTheNextWaitsForOneToExpire) {
  // The dispatcher uses the real clock, so these expiries are set from it. Ten minutes is long
  // enough that none runs out during the test.
  const std::int64_t later = state::now_unix() + 600;
  (void)(*ben.state)->pending_destination_requests.with_write([&](auto& requests) {
    for (int i = 0; i < 64; ++i)
      requests[format("r{}", i)] = {format("peer-{}", i), "Another device", later};
  });

  EXPECT_EQ(shown(ask(rq::RequestApproval{"a1"})),
            shown(DestinationResponse{rs::Rejected{std::string(TOO_MANY_REQUESTS)}}));
  EXPECT_TRUE(ben_events.events().empty());

  (void)(*ben.state)->pending_destination_requests.with_write([](auto& requests) {
    // Long past, so the next request finds it expired and clears it: 64 less one, plus the new
    // one, is 64 again.
    requests["r7"].expires_at = 0;
  });
  EXPECT_EQ(shown(ask(rq::RequestApproval{"a2"})),
            shown(DestinationResponse{rs::ApprovalRequested{}}));
  const auto pending = *(*ben.state)->pending_destination_requests.snapshot();
  EXPECT_EQ(pending.size(), 64u);
  EXPECT_FALSE(pending.contains("r7"));
  // One event for two requests: the rejected one did not reach the user.
  EXPECT_EQ(ben_events.names(), std::vector<std::string>{"destination-approval-requested"});
}

TEST_F(DestinationRequests, AHugeFolderIsListedInOneMessageMarkedTruncated) {
  configure_ana_on_ben(true, models::ConnectionMode::Both);
  test_support::TempDir big("listing", testing::scratch_base());
  // Five digits and 95 letters make every name 100 bytes, so a listing at the entry limit would be
  // too large for one answer.
  for (int i = 0; i < 10'000; ++i)
    fs::create_directory(big / format("{}{}", 10'000 + i, std::string(95, 'x')));
  auto shared = add(*ben.state, big.path(), ana_id, true);
  ASSERT_TRUE(shared.ok()) << shared.error().message;

  const auto listing = answer_of<DestinationFolderListing>(rq::ListChildren{shared->id, ""});

  EXPECT_TRUE(listing.truncated);
  EXPECT_GT(listing.entries.size(), 200u);
  // Fewer than the entry limit shows that the size of the message made the cut. The lower bound of
  // 200 catches a cut that goes much too far.
  EXPECT_LT(listing.entries.size(), MAX_LISTING_ENTRIES);
  EXPECT_LE(models::codec::to_json(DestinationResponse{listing}).size(), MAX_ANSWER_BYTES);
  EXPECT_EQ(listing.entries.front().name.size(), 100u);
}

TEST_F(DestinationRequests, RefusalsLeaveTheAskerWithAConnectionError) {
  // Folder access is on, so the connection mode is the only ground for refusal.
  configure_ana_on_ben(true, models::ConnectionMode::SendOnly);
  for (models::DestinationRequest request :
       {models::DestinationRequest{rq::List{}},
        models::DestinationRequest{rq::ListChildren{"default", ""}}}) {
    auto answer = ask(request);
    ASSERT_FALSE(answer.ok());
    // Ana sees just a failed connection that may be tried again. The actual reason stays on Ben's
    // side, in the list of endings.
    EXPECT_TRUE(answer.error().message.starts_with(scheduler::RETRYABLE_MARKER))
        << answer.error().message;
  }
  const std::string send_only =
      "This connection is configured for sending only on the receiving device";
  EXPECT_EQ(ended, (std::vector<std::string>{send_only, send_only}));
}

TEST_F(DestinationRequests, NothingIsSentToADisabledDeviceOrWithSharingOff) {
  auto record = *ana.peer(ben_id);
  record.enabled = false;
  ana.trust(record);
  auto disabled = ask(rq::List{});
  ASSERT_FALSE(disabled.ok());
  EXPECT_EQ(disabled.error().message, "The paired device is unavailable or temporarily disabled");

  // Enabled again, so that in the second half sharing being off is the only thing in the way.
  record.enabled = true;
  ana.trust(record);
  (*ana.state)->network_safety.disable("off");
  auto off = ask(rq::List{});
  ASSERT_FALSE(off.ok());
  EXPECT_EQ(off.error().message, kSharingOff);
  EXPECT_TRUE(ended.empty()) << "no connection was made";
}

TEST_F(DestinationRequests, ARekeyedResponderIsRefusedBeforeAnaRevealsHerself) {
  auto record = *ana.peer(ben_id);
  // Ana now expects a key that Ben does not have, which looks to her just as if he had changed
  // his.
  record.public_key = test_support::Device("impostor").public_key_text();
  ana.trust(record);

  auto answer = ask(rq::List{});
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error().message,
            "The other device's identity no longer matches the paired device. Pair it again "
            "before transferring.");
  // A connection was made, unlike with sharing off: the key can be compared only once the other
  // side has been reached.
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_NE(ended[0], "answered");
  EXPECT_EQ(ben.peer(ana_id)->address, "192.0.2.10:40000") << "Ben never learned who asked";
}

// Someone copied Ben's announcement: discovery saw "Ben" at Eve's listener. Ana refuses Eve's key
// and goes on to Ben's stored address, where only Ben's own answer is final.
TEST_F(DestinationRequests, AnotherKeyWhereDiscoverySawBenFallsBackToHisStoredAddress) {
  const std::string at_ben = format("127.0.0.1:{}", acceptor.local_endpoint().port());
  // Binding and then closing yields a port on which nobody listens, so connecting to it is refused
  // at once.
  tcp::acceptor closed(context, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  const std::string at_nobody = format("127.0.0.1:{}", closed.local_endpoint().port());
  closed.close();
  struct Case {
    std::string stored;
    std::string answer;  // the answer's JSON or the error
    std::vector<std::string> ben_ended;
  };
  // In the first case the stored address leads to the real Ben and his answer counts. In the
  // second it leads nowhere, and the error of that last attempt is what Ana gets.
  const Case cases[] = {
      {at_ben,
       shown(DestinationResponse{std::vector<ApprovedDestination>{
           {"default", "Default receive folder", true, true, false, {}}}}),
       {"answered"}},
      {at_nobody, "Connection refused", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    test_support::Device eve("eve");
    // Eve knows Ana, so a failed connection cannot be put down to Eve turning away a stranger.
    eve.trust(ana.as_peer());
    (void)(*eve.state)->network_safety.enable(60);
    tcp::acceptor impostor(context, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    ::test_support::RecordingEventSink eve_events;
    std::vector<std::string> eve_ended;
    // Only queued here; it runs once ask() runs the context. It refers to locals of this round, so
    // it has to end within the round, which also_listening sees to.
    asio::co_spawn(context, serve_all(impostor, *eve.state, eve_events, services, eve_ended),
                   asio::detached);
    also_listening = &impostor;
    auto record = *ana.peer(ben_id);
    record.address = c.stored;
    ana.trust(record);
    (void)(*ana.state)->discovered_devices.with_write([&](auto& devices) {
      models::DiscoveredDevice seen;
      // Filed under Ben's id but with Eve's address, which is what a copied announcement leads to.
      seen.id = ben_id;
      seen.address = format("127.0.0.1:{}", impostor.local_endpoint().port());
      devices[ben_id] = seen;
    });
    // The list grows with every connection, so the first case's ending must not be counted in the
    // second.
    ended.clear();

    EXPECT_EQ(shown(ask(rq::List{})), c.answer);
    // The impostor acceptor is destroyed at the end of this round, and a later ask() would cancel
    // through a dangling pointer.
    also_listening = nullptr;

    // Exactly one: Ana did try the discovered address first, and did not come back to it.
    ASSERT_EQ(eve_ended.size(), 1u);
    EXPECT_NE(eve_ended[0], "answered") << "Eve never learns what Ana asked";
    EXPECT_EQ(ended, c.ben_ended);
    EXPECT_EQ(ana.peer(ben_id)->address, c.stored) << "only where Ben proved himself is kept";
  }
}

TEST_F(DestinationRequests, ASilentResponderTimesOutRetryably) {
  services.receive_destination_request = never_answer;
  services.deadlines.destination_request = 400ms;  // ends Ben's side of the test soon after
  // Ana's 200 ms run out before Ben's 400 ms, so it is her own timeout that she reports.
  // Connecting has a separate, longer limit that loopback does not reach.
  auto answer = ask(rq::List{}, RequestDeadlines{.connect = 4s, .exchange = 200ms});
  ASSERT_FALSE(answer.ok());
  // Only Ana's message is marked retryable; Ben's side notes the same sentence without the mark.
  EXPECT_EQ(answer.error().message, scheduler::retryable_error("Destination request timed out"));
  EXPECT_EQ(ended, std::vector<std::string>{"Destination request timed out"});
}

TEST_F(DestinationRequests, AnUnreachableDeviceFailsWithTheConnectError) {
  auto record = *ana.peer(ben_id);
  // Holds a free port just long enough to learn its number; once closed, nothing answers there.
  tcp::acceptor closed(context, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  record.address = format("127.0.0.1:{}", closed.local_endpoint().port());
  closed.close();
  ana.trust(record);
  auto answer = ask(rq::List{});
  ASSERT_FALSE(answer.ok());
  // The connect error is passed on as it is, without the retryable mark that a timeout gets.
  EXPECT_EQ(answer.error().message, "Connection refused");
}

}  // namespace
}  // namespace halcyonbay::destinations
