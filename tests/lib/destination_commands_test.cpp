// Approved destinations through the command table: this device's own folders, and a paired
// device's (Ben's) over loopback, with Ben's real connection dispatcher answering.

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>
#include <future>
#include <mutex>
#include <thread>

#include "common/format.hpp"
#include "destinations/approved_destinations.hpp"
#include "destinations/request.hpp"
#include "lib/command_fixture.hpp"
#include "models/codec/codec.hpp"
#include "models/destination_messages.hpp"
#include "network/connection_dispatcher.hpp"
#include "network/frames.hpp"
#include "platform/crypto/bytes.hpp"
#include "safety/network_safety.hpp"
#include "scheduler/markers.hpp"
#include "support/recording_event_sink.hpp"
#include "transfer/connection/authenticated_session.hpp"

namespace halcyonbay::lib {
namespace {

namespace fs = std::filesystem;
namespace rs = models::destination_response;
using asio::awaitable;
using asio::ip::tcp;
using testing::Answer;
using testing::error;
using testing::ok;
using testing::parsed;

// Ben's side: accepts on loopback and hands each connection to his connection dispatcher, on a
// thread of its own, until stopped.
class Listener {
 public:
  // The acceptor is already bound by its member initializer, so port() is valid as soon as
  // construction ends. The accept loop is queued before the thread starts, and run() picks it up
  // from there.
  Listener(state::KeelwayState state, network::ConnectionServices services)
      : state_(std::move(state)), services_(std::move(services)) {
    asio::co_spawn(context_, serve_all(), asio::detached);
    thread_ = std::thread([this] { context_.run(); });
  }
  // Stops the context without waiting for sessions that are still suspended. The join has to
  // finish before the members go, because the thread runs on context_, and destroying a
  // std::thread that is still joinable ends the process.
  ~Listener() {
    asio::post(context_, [this] { acceptor_.close(); });
    work_.reset();
    context_.stop();
    thread_.join();
  }

  // Gives the port the system picked at bind time, which reach() writes into Ana's record of Ben.
  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }
  // Counts accepted connections, whatever became of them afterwards. The test thread reads this
  // while the listener thread adds to it, hence the atomic.
  std::size_t connections() const { return connections_.load(); }
  ::test_support::RecordingEventSink events;

 private:
  // Takes the socket by value so that this coroutine's frame owns it. The handler runs under the
  // guard of Ben's network safety, and its status is dropped because the tests judge by the answer
  // Ana gets and by Ben's state.
  awaitable<void> serve_one(tcp::socket socket) {
    // Read before the socket is moved into the handler, since a moved-from socket no longer has a
    // remote endpoint.
    const tcp::endpoint peer = socket.remote_endpoint();
    auto handled = network::handle_connection(std::move(socket), peer, state_, events, services_);
    (void)co_await state_->network_safety.guard(std::move(handled));
  }
  // Accept errors arrive in `error` instead of being thrown, so a closed acceptor ends the loop
  // quietly.
  awaitable<void> serve_all() {
    for (;;) {
      std::error_code error;
      tcp::socket socket =
          co_await acceptor_.async_accept(asio::redirect_error(asio::use_awaitable, error));
      if (error) co_return;
      // Counted before the connection is served, so once a caller holds its answer the count
      // already includes it.
      ++connections_;
      // Spawned rather than awaited, so a session in progress does not hold up the next accept.
      asio::co_spawn(context_, serve_one(std::move(socket)), asio::detached);
    }
  }

  state::KeelwayState state_;
  network::ConnectionServices services_;
  // Declared after state_ and services_, and so destroyed before them: coroutine frames still
  // suspended in the context go while the state, services and events they refer to are alive.
  asio::io_context context_;
  // Keeps run() from returning when nothing is pending, until the destructor resets it.
  asio::executor_work_guard<asio::io_context::executor_type> work_{context_.get_executor()};
  // Port 0 asks the system for a free port, so one listener after another can open without
  // agreeing on a number.
  tcp::acceptor acceptor_{context_, tcp::endpoint(asio::ip::address_v4::loopback(), 0)};
  std::atomic<std::size_t> connections_{0};
  std::thread thread_;
};

// Two paired devices: `device`, from the base fixture, plays Ana, and `ben` is the one she asks.
// Sharing stays off and Ben's address unset until a test calls reach(), which lets a test check
// the refusals that come before it.
class DestinationCommands : public testing::CommandFixture {
 protected:
  DestinationCommands() {
    test_support::pair(device, ben);
    auto record = *ben.peer(ana_id);
    // Ben's own record of Ana decides whether she may see his folders; with this off he refuses
    // her, as AFailedRequestLosesItsLeadingMarker relies on.
    record.allow_folder_access = true;
    ben.trust(record);
    // Gives the browse test one folder with exactly one subfolder to list.
    fs::create_directories(ben.dir / "Received" / "Inbox" / "2024");
    fs::create_directories(device.dir / "Received");
  }

  // Ana's record of Ben points at `listener`; both share.
  void reach(const Listener& listener) {
    // Edits a copy of the record and stores it again through trust(). Every new Listener has its
    // own port, so this must be repeated for each one.
    auto record = *device.peer(ben_id);
    record.address = format("127.0.0.1:{}", listener.port());
    device.trust(record);
    // Both sides need sharing on, Ana's to send and Ben's to answer. A failed assertion here
    // leaves only this helper, not the calling test.
    ASSERT_TRUE((*device.state)->network_safety.enable(60));
    ASSERT_TRUE((*ben.state)->network_safety.enable(60));
  }

  // `rest` is spliced in as it stands before the closing brace, so it must begin with a comma:
  // `,"destinationId":"d1"` gives an object with peerId and destinationId, and an empty one gives
  // peerId alone.
  std::string peer_args(std::string rest = "") const {
    return format(R"({"peerId":"{}"{}})", ben_id, rest);
  }

  test_support::Device ben{"ben"};
  const std::string ana_id = device.identity().device_id;
  // Follows `ben` because it is initialized from him, and members are initialized in the order
  // they are declared.
  const std::string ben_id = ben.identity().device_id;
};

TEST_F(DestinationCommands, ListBrowseRequestAndRevokeOnAPairedDevice) {
  Listener listener(*ben.state, network::ConnectionServices::standard());
  reach(listener);

  // Compared as exact text, which also shows that Ben's answer carries no path of his disk.
  EXPECT_EQ(call("get_remote_destinations", peer_args()),
            ok(R"([{"id":"default","name":"Default receive folder","enabled":true,)"
               R"("isDefault":true,"browseEnabled":true,"allowedPeerIds":[]}])"));
  // An entry's relativePath counts from the destination, not from the folder being browsed: inside
  // "Inbox" the child "2024" comes back as "Inbox/2024".
  EXPECT_EQ(call("get_remote_destination_children",
                 peer_args(R"(,"destinationId":"default","relativePath":"Inbox")")),
            ok(R"({"destinationId":"default","relativePath":"Inbox",)"
               R"("entries":[{"name":"2024","relativePath":"Inbox/2024"}],"truncated":false})"));

  // Asking twice leaves one request on Ben's side; his user is told of it each time.
  EXPECT_EQ(call("request_remote_destination", peer_args()), ok("null"));
  EXPECT_EQ(call("request_remote_destination", peer_args()), ok("null"));
  const auto told = listener.events.events();
  ASSERT_EQ(told.size(), 2u);
  EXPECT_EQ(told[0].name, "destination-approval-requested");
  // The repeated event equals the first one in full, so Ben's page is told of the same request
  // again and not of a new one.
  EXPECT_EQ(told[1], told[0]);
  EXPECT_EQ((*ben.state)->pending_destination_requests.snapshot()->size(), 1u);

  // Ben approves a folder for Ana; she lists it, then gives it up again.
  auto approved = destinations::add(*ben.state, ben.dir / "For Ana", ana_id, true);
  ASSERT_TRUE(approved);
  // Two entries: the default folder and the one just approved for Ana.
  EXPECT_EQ(
      parsed<std::vector<models::ApprovedDestination>>(call("get_remote_destinations", peer_args()))
          .size(),
      2u);
  // Forgetting from Ana's side takes her id off Ben's folder; the folder's entry itself stays in
  // his list, now with nobody allowed.
  EXPECT_EQ(call("forget_remote_destination",
                 peer_args(format(R"(,"destinationId":"{}")", approved->id))),
            ok("null"));
  EXPECT_TRUE(
      (*ben.state)->persisted.snapshot()->approved_destinations[0].allowed_peer_ids.empty());
  // Only "default" itself is refused here; any other spelling is the other device's to judge.
  EXPECT_EQ(call("forget_remote_destination", peer_args(R"(,"destinationId":"Default")")),
            ok("null"));
  // One connection per command: two lists, one browse, two approval requests and two forgets make
  // seven.
  EXPECT_EQ(listener.connections(), 7u);
}

TEST_F(DestinationCommands, TheDefaultFolderIsNeverForgottenAndNothingLeavesWithSharingOff) {
  Listener listener(*ben.state, network::ConnectionServices::standard());
  // The peer "nobody" is not paired and sharing is off, yet the answer is about the default
  // folder, so that check comes before both of the others.
  EXPECT_EQ(call("forget_remote_destination", R"({"peerId":"nobody","destinationId":"default"})"),
            error("The recipient's default folder cannot be forgotten; choose another device or "
                  "disable the device connection"));
  const std::string off(scheduler::SHARING_OFF_MESSAGE);
  // The fixture leaves sharing off and reach() is not called, so these four well-formed calls have
  // to stop at the sharing check.
  const std::pair<const char*, std::string> calls[] = {
      {"get_remote_destinations", peer_args()},
      {"get_remote_destination_children",
       peer_args(R"(,"destinationId":"default","relativePath":"")")},
      {"request_remote_destination", peer_args()},
      {"forget_remote_destination", peer_args(R"(,"destinationId":"d1")")},
  };
  for (const auto& [name, args] : calls)
    EXPECT_EQ(call(name, args), error(off)) << name;
  EXPECT_EQ(listener.connections(), 0u);
}

// Ben refuses by closing the connection; Ana's request ends with a retryable frame error, which
// the page sees without its marker.
TEST_F(DestinationCommands, AFailedRequestLosesItsLeadingMarker) {
  // Takes back the folder access the fixture granted, which makes Ben refuse the request.
  auto record = *ben.peer(ana_id);
  record.allow_folder_access = false;
  ben.trust(record);
  Listener listener(*ben.state, network::ConnectionServices::standard());
  reach(listener);

  models::DestinationRequest browse = models::destination_request::ListChildren{"default", "Inbox"};
  std::promise<Result<models::DestinationResponse>> direct;
  // Runs the request beneath the command table to obtain the error with its marker still on. The
  // lambda refers to locals of this test, and the get() below holds the test here until the answer
  // is set.
  runtime.spawn([&]() -> awaitable<void> {
    auto answer = co_await destinations::request(*device.state, ben_id, browse);
    direct.set_value(std::move(answer));
  });
  auto raw = direct.get_future().get();
  ASSERT_FALSE(raw);
  ASSERT_TRUE(raw.error().message.starts_with(scheduler::RETRYABLE_MARKER)) << raw.error().message;

  // Same peer, folder and path as the direct request, so the two errors can differ in the marker
  // alone.
  const Answer answer = call("get_remote_destination_children",
                             peer_args(R"(,"destinationId":"default","relativePath":"Inbox")"));
  // The expected text is the raw error with as many characters cut from its front as the marker
  // has, so the rest must come through unchanged.
  EXPECT_EQ(answer, error(raw.error().message.substr(scheduler::RETRYABLE_MARKER.size())));
}

// A responder of Ben's key that answers every request with one fixed response.
awaitable<Status> answer_fixed(tcp::socket& stream, tcp::endpoint peer, state::KeelwayState state,
                               models::DestinationResponse response) {
  // Runs the responder's half of the handshake first, because the transport it yields is needed to
  // read the request and to encrypt the reply.
  auto asker = co_await transfer::authenticated_responder(stream, state, peer);
  if (!asker) co_return asker.take_error();
  // Waits for the request before answering, but does not look at what it asks; a failed read ends
  // the session with that error.
  auto request = co_await network::read_encrypted(stream, asker->transport);
  if (!request) co_return request.take_error();
  // Held in a local of the coroutine so that the text lasts until the awaited write is done.
  const std::string json = models::codec::to_json(response);
  co_return co_await network::write_encrypted(stream, asker->transport,
                                              platform::crypto::as_bytes(json));
}

// Wraps one response as a handler that can stand in for a service of the dispatcher.
network::ConnectionHandler answering_with(models::DestinationResponse response) {
  return [response](tcp::socket& stream, tcp::endpoint peer, state::KeelwayState state,
                    EventSink&) -> awaitable<Status> {
    // The lambda is no coroutine itself: it passes the response by value into answer_fixed, whose
    // frame keeps its own copy and so does not depend on the lambda's captures while suspended.
    return answer_fixed(stream, peer, std::move(state), response);
  };
}

TEST_F(DestinationCommands, AnAnswerOfTheWrongKindIsRefusedWithTheCommandsOwnSentence) {
  struct Case {
    models::DestinationResponse response;
    const char* command;
    std::string args;
    Answer answer;
  };
  const rs::Rejected full{"Too many requests are waiting here."};
  // The same refusal is tried against all four commands: three replace it with their own sentence
  // and one passes it on. The last two cases send a valid answer that belongs to a different
  // command.
  const std::vector<Case> cases = {
      {full, "get_remote_destinations", peer_args(),
       error("The receiving device returned an invalid destination list")},
      {full, "get_remote_destination_children",
       peer_args(R"(,"destinationId":"default","relativePath":"")"),
       error("The receiving device returned an invalid folder list")},
      {full, "forget_remote_destination", peer_args(R"(,"destinationId":"d1")"),
       error("The receiving device returned an invalid revoke response")},
      // Only an approval request hears the refusal itself.
      {full, "request_remote_destination", peer_args(), error(full.message)},
      {rs::Revoked{}, "request_remote_destination", peer_args(),
       error("The receiving device returned an invalid approval response")},
      {rs::ApprovalRequested{}, "get_remote_destinations", peer_args(),
       error("The receiving device returned an invalid destination list")},
  };
  for (const auto& c : cases) {
    auto services = network::ConnectionServices::standard();
    // Replaces the destination handler alone; the other services stay standard, so the dispatcher
    // still has to route the connection here.
    services.receive_destination_request = answering_with(c.response);
    // Lives for one case. Its destructor joins the thread before the next case starts a listener
    // with another answer on another port.
    Listener listener(*ben.state, services);
    reach(listener);
    EXPECT_EQ(call(c.command, c.args), c.answer) << c.command;
  }
}

TEST_F(DestinationCommands, ManagesThisDevicesOwnFolders) {
  // Writes the folder straight into the state, because adding one through the commands would open
  // a dialog.
  ASSERT_TRUE((*device.state)->persisted.with_write([&](state::PersistedState& s) {
    fs::create_directories(device.dir / "Shared" / "Sub");
    s.approved_destinations.push_back({.id = "shared",
                                       .name = "Shared",
                                       .path = (device.dir / "Shared").string(),
                                       .enabled = true,
                                       .allowed_peer_ids = {},
                                       .browse_enabled = false,
                                       .created_at = 1});
  }));
  // One folder is stored but two are listed: the default entry is put in front when the list is
  // made.
  auto listed = parsed<std::vector<models::ApprovedDestination>>(call("get_approved_destinations"));
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].id, "default");
  EXPECT_EQ(listed[1].id, "shared");

  // Each change flips what was stored above: browsing from off to on, the allowed devices from
  // none to Ben, and enabled from true to false. A command that did nothing would therefore show.
  const std::pair<const char*, std::string> changes[] = {
      {"set_approved_destination_browse", R"({"id":"shared","enabled":true})"},
      {"set_destination_peer_access",
       format(R"({"id":"shared","peerId":"{}","allowed":true})", ben_id)},
      {"set_approved_destination_enabled", R"({"id":"shared","enabled":false})"},
  };
  for (const auto& [name, args] : changes)
    EXPECT_EQ(call(name, args), ok("null")) << name;
  // Index 0 is the shared folder here, unlike in the list, since the default entry is not among
  // the stored ones.
  auto stored = (*device.state)->persisted.snapshot()->approved_destinations.at(0);
  EXPECT_TRUE(stored.browse_enabled);
  EXPECT_EQ(stored.allowed_peer_ids, std::vector<std::string>{ben_id});
  EXPECT_FALSE(stored.enabled);
  EXPECT_NE(device.dir.read("data/state.json").find(ben_id), std::string::npos);

  // The default folder is never stored, so it cannot be switched or forgotten.
  EXPECT_FALSE(call("set_approved_destination_enabled", R"({"id":"default","enabled":false})").ok);
  EXPECT_FALSE(call("forget_approved_destination", R"({"id":"default"})").ok);

  // Its own subfolders are listed for this device, browse switch or not.
  EXPECT_EQ(call("set_approved_destination_enabled", R"({"id":"shared","enabled":true})"),
            ok("null"));
  EXPECT_EQ(call("set_approved_destination_browse", R"({"id":"shared","enabled":false})"),
            ok("null"));
  // An empty relativePath names the approved folder itself.
  EXPECT_EQ(
      call("get_local_destination_children", R"({"destinationId":"shared","relativePath":""})"),
      ok(R"({"destinationId":"shared","relativePath":"",)"
         R"("entries":[{"name":"Sub","relativePath":"Sub"}],"truncated":false})"));

  EXPECT_EQ(call("forget_approved_destination", R"({"id":"shared"})"), ok("null"));
  EXPECT_TRUE((*device.state)->persisted.snapshot()->approved_destinations.empty());
  // Forgetting drops the approval and leaves the folder and its contents on disk.
  EXPECT_TRUE(fs::exists(device.dir / "Shared" / "Sub"));

  // Denying is answered the same for an id that names no request, so a repeated click does no
  // harm.
  EXPECT_EQ(call("deny_destination_request", R"({"requestId":"r1"})"), ok("null"));
  EXPECT_EQ(call("deny_destination_request", R"({"requestId":"r1"})"), ok("null"));
  // None of the changes above sends the page an event; it learns the outcome from the answers.
  EXPECT_TRUE(app.events().empty());
}

}  // namespace
}  // namespace halcyonbay::lib
