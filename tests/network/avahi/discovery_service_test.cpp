// One installation of the two-process discovery test, run twice at once by with-netns-avahi.sh
// inside its isolated namespace: it announces and browses through the avahi-daemon there, pairs
// with the other process over the namespace's address, and checks that each then recognises the
// other by its token. The processes meet through files in a shared folder. The wrapper sets
//   HB_DNSSD_ROLE ("ana" shows the code, "ben" types it), HB_DNSSD_DATA, HB_DNSSD_MEETING;
// without them (or outside the namespace) the test skips.

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/use_future.hpp>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "models/codec/codec.hpp"
#include "models/command_results.hpp"
#include "models/event_payloads.hpp"
#include "network/connection_tag.hpp"
#include "network/discovery_addresses.hpp"
#include "network/mdns.hpp"
#include "network/pairing.hpp"
#include "network/pairing_code.hpp"
#include "network/pairing_pending.hpp"
#include "network/session_services.hpp"
#include "network/sharing_session.hpp"
#include "network/testing/test_device.hpp"
#include "platform/async/deadline.hpp"
#include "platform/async/runtime.hpp"
#include "platform/credentials/memory_credential_store.hpp"
#include "safety/network_safety.hpp"
#include "state/keelway_state.hpp"

namespace hb = halcyonbay;
namespace fs = std::filesystem;
using asio::ip::tcp;

namespace {

// Limits a single phase, not the whole test: most waits below start their own deadline, so a run
// with several slow phases can take longer than this.
constexpr auto kPhaseLimit = std::chrono::seconds(40);

// Throws because gtest's ASSERT macros work only in functions returning void, while the helpers
// here return values. GoogleTest reports the escaped exception as a failure of the test.
[[noreturn]] void die(const std::string& what) {
  throw std::runtime_error(what);
}

// Takes the result by value and moves its content out, so callers can use the value in the same
// expression. A failure ends the test with the step's name in front of the error message.
template <class T>
T require(hb::Result<T> result, const std::string& what) {
  if (!result) die(what + ": " + result.error().message);
  return std::move(result).value();
}
// The overload for calls that give back only success or failure.
void require(hb::Status status, const std::string& what) {
  if (!status) die(what + ": " + status.error().message);
}

// The namespace's only address; anything else means this is not the isolated network.
void refuse_real_networks() {
  const auto addresses = require(hb::network::local_addresses(), "listing addresses");
  // An empty list is refused as well; otherwise the loop below would have nothing to object to.
  if (addresses.empty()) die("not inside the test namespace");
  for (const auto& address : addresses) {
    // Compares the first three parts only, so the address that the second test adds to the same
    // range would pass too. A single address outside that range stops the run before anything is
    // announced.
    if (address.octets[0] != 10 || address.octets[1] != 77 || address.octets[2] != 0) {
      die("refusing to run beside the real network address " + address.to_string());
    }
  }
}

// Writes under a temporary name and renames afterwards, because await_file takes the mere
// existence of the final name as the signal to read. Written in place, the file could be read
// while still empty.
void write_file(const fs::path& path, const std::string& text) {
  const fs::path partial = path.string() + ".partial";
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // the rename.
  std::ofstream(partial) << text;
  fs::rename(partial, path);
}

// Waits for the other process's file and returns its content.
std::string await_file(const fs::path& path) {
  // Uses the steady clock, which a change of the system time does not move.
  const auto deadline = std::chrono::steady_clock::now() + kPhaseLimit;
  while (!fs::exists(path)) {
    if (std::chrono::steady_clock::now() > deadline) die("gave up waiting for " + path.string());
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // Reading once is enough, since write_file makes the file appear under this name with its full
  // content.
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Waits until the list of discovered devices shows an entry `accept` likes.
hb::models::DiscoveredDevice await_device(
    const hb::state::KeelwayState& state,
    const std::function<bool(const hb::models::DiscoveredDevice&)>& accept,
    const std::string& what) {
  const auto deadline = std::chrono::steady_clock::now() + kPhaseLimit;
  for (;;) {
    // Takes a new snapshot on each pass. The returned map lives as long as this loop, and the
    // match is returned by value, so the caller keeps no reference into it.
    for (const auto& [id, device] : require(state->discovered_devices.snapshot(), "devices")) {
      if (accept(device)) return device;
    }
    if (std::chrono::steady_clock::now() > deadline) die("never discovered " + what);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

// Keeps the payload of "pairing-confirmation-required", and whether a session reported itself off.
class PairingEvents final : public hb::EventSink {
 public:
  // Runs on the runtime's threads while the test thread polls the getters below, hence the lock in
  // each of them.
  hb::Status emit(std::string_view event, std::string payload) override {
    std::lock_guard lock(mutex_);
    // A later confirmation request replaces the earlier one; a run of the pairing test expects a
    // single request.
    if (event == hb::models::event_name::PairingConfirmationRequired) pairing_ = payload;
    // Searches the raw text, so it depends on the compact form of the payload: with a space after
    // the colon it would not match.
    if (event == hb::models::event_name::NetworkStatusChanged &&
        payload.find(R"("enabled":false)") != std::string::npos) {
      // Stays set once seen. A later status with sharing on does not clear it, so use a new
      // PairingEvents for each session to be observed.
      reported_off_ = true;
    }
    return {};
  }
  // Returns a copy made under the lock, because a reference could be overwritten by the next event
  // while the caller reads it.
  std::optional<std::string> pairing() {
    std::lock_guard lock(mutex_);
    return pairing_;
  }
  // A session's stop reports the status once everything it clears is cleared.
  bool reported_off() {
    std::lock_guard lock(mutex_);
    return reported_off_;
  }

 private:
  // Guards both fields below.
  std::mutex mutex_;
  std::optional<std::string> pairing_;
  bool reported_off_ = false;
};

// The listener's pairing path: tag, gate, responder.
asio::awaitable<void> serve(tcp::acceptor& acceptor, hb::state::KeelwayState state,
                            hb::EventSink& events) {
  // Handles one connection at a time and has no exit of its own; it ends when the accept fails or
  // the runtime stops. The coroutine keeps its own copy of the state but only references to the
  // acceptor and the events, so both must outlive it.
  for (;;) {
    tcp::socket stream = co_await acceptor.async_accept(asio::use_awaitable);
    // Taken before anything is read, because both the gate and the responder need to know who is
    // calling.
    const tcp::endpoint peer = stream.remote_endpoint();
    auto tag = co_await hb::network::read_tag(stream);
    // Leaving the iteration destroys the socket, which closes the connection without an answer.
    if (!tag || *tag != hb::network::PAIRING_TAG) continue;
    // The gate comes before the pairing exchange, so a refused address costs no more than reading
    // its tag.
    if (!hb::network::pairing_gate(state, peer.address())) continue;
    // The time limit keeps a peer that goes silent in the middle of pairing from blocking the next
    // accept.
    auto paired = co_await hb::platform::async::with_deadline(
        hb::network::pair_as_responder(stream, peer, state, events), std::chrono::seconds(10),
        "Pairing timed out");
    // A failed pairing is only printed, and the loop goes on. The test notices through its own
    // wait, which then runs out, so this line helps to explain such a timeout.
    if (!paired) std::cerr << "responder: " << paired.error().message << std::endl;
  }
}

// Begins a new sharing session and starts discovery for it. It is used twice, and the second call
// must come after the earlier discovery has been shut down.
std::unique_ptr<hb::network::Discovery> start_discovery(const hb::state::KeelwayState& state,
                                                        hb::EventSink& events, std::uint16_t port) {
  // Ends the current session, if there is one, so that the enable below starts a new one instead
  // of meeting one that is still on.
  state->network_safety.disable("restarting");
  const auto status = require(state->network_safety.enable(60), "enabling sharing");
  // Discovery gets the generation that enable has just returned, which ties it to this session and
  // not to the one before.
  return require(hb::network::start_mdns(state, events, port, status.generation),
                 "starting discovery");
}

}  // namespace

TEST(DiscoveryService_Avahi, TwoInstallationsFindPairAndRecogniseEachOther) {
  const char* role_text = std::getenv("HB_DNSSD_ROLE");
  const char* data_text = std::getenv("HB_DNSSD_DATA");
  const char* meeting_text = std::getenv("HB_DNSSD_MEETING");
  // The skip comes before anything touches the network or the disk, so an ordinary test run is
  // unaffected.
  if (role_text == nullptr || data_text == nullptr || meeting_text == nullptr ||
      std::getenv("HB_NETNS") == nullptr) {
    GTEST_SKIP() << "runs only inside with-netns-avahi.sh";
  }
  const std::string role = role_text;
  const fs::path data_dir = data_text;
  const fs::path meeting = meeting_text;
  // Any role other than "ana" acts as the typing side here and in the choices below.
  const std::string other = role == "ana" ? "ben" : "ana";
  refuse_real_networks();

  auto store = std::make_shared<hb::platform::credentials::MemoryCredentialStore>();
  hb::state::PersistedState initial;
  // Fixed ids let each process know which id to look for in step 3 without exchanging them first.
  initial.device_id = role == "ana" ? "a0000000-0000-4000-8000-00000000000a"
                                    : "b0000000-0000-4000-8000-00000000000b";
  initial.display_name = role == "ana" ? "Ana's laptop" : "Ben's desktop";
  initial.receive_folder = (data_dir / "Received").string();
  fs::create_directories(data_dir / "data");
  // The state is written to disk and loaded back, so the installation starts with the id and name
  // chosen above. The temporary stream closes at the end of this statement, before load opens the
  // file.
  std::ofstream(data_dir / "data" / "state.json") << hb::models::codec::to_json_pretty(initial);
  const auto state = require(
      hb::state::KeelwayState::load(data_dir / "data", data_dir / "Received", store), "loading");
  const std::string own_id = require(state.identity(), "identity").device_id;

  hb::platform::async::Runtime runtime;
  // Port 0 lets the system pick a free port. Both processes share one namespace, so a fixed port
  // would fail in the second one.
  tcp::acceptor acceptor(runtime.context(), tcp::endpoint(asio::ip::address_v4::any(), 0));
  const std::uint16_t port = acceptor.local_endpoint().port();
  // Records the chosen port in the state, as the second test also finds the port there and expects
  // 0 after a stop.
  require(state->listen_port.with_write([&](std::uint16_t& value) { value = port; }), "port");
  PairingEvents events;
  // Accepting starts before discovery announces the port, so a peer that reacts at once finds a
  // listener. Both roles run this, although only the side showing the code is dialled.
  runtime.spawn([&acceptor, state, &events] { return serve(acceptor, state, events); });

  // 1. Strangers: each lists the other anonymously.
  auto discovery = start_discovery(state, events, port);
  // Before pairing, the other side can be listed only under the placeholder name, since neither
  // process holds anything that identifies the other.
  const auto stranger = await_device(
      state,
      [](const auto& device) { return device.display_name == hb::models::UNKNOWN_DEVICE_NAME; },
      "the other process");
  std::cout << role << " found a nearby device at " << stranger.address << std::endl;

  // 2. Pairing over the namespace: Ana shows a code, Ben dials the address discovery gave him.
  std::string pending_id, sas;
  if (role == "ana") {
    // The code exists in the state before its file appears, and the other side dials only after
    // reading that file, so the responder cannot be asked about a code it does not know yet.
    write_file(meeting / "code", require(hb::network::create_pairing_code(state), "code").code);
    const auto deadline = std::chrono::steady_clock::now() + kPhaseLimit;
    // The responder runs on the runtime, so this thread learns of the result only through the
    // event that serve's pairing emits.
    while (!events.pairing()) {
      if (std::chrono::steady_clock::now() > deadline) die("nobody paired");
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    auto pending =
        require(hb::models::codec::from_json<hb::models::PairingResult>(*events.pairing()),
                "reading the pairing event");
    pending_id = *pending.pending_id;
    sas = *pending.sas;
  } else {
    const std::string code = await_file(meeting / "code");
    // Runs the dialling side on the runtime and blocks this thread until it is done, which is why
    // the lambda may capture locals by reference. The optional is there because co_spawn needs a
    // result type it can default-construct for the case where the coroutine throws.
    auto paired =
        asio::co_spawn(
            runtime.executor(),
            [&]() -> asio::awaitable<std::optional<hb::Result<hb::models::PairingResult>>> {
              co_return co_await hb::network::pair_with(state, stranger.address, code);
            },
            asio::use_future)
            .get();
    // Two layers are opened here: the optional, which is filled whenever the coroutine returned,
    // and the result inside it, whose error would stop the test.
    auto result = require(std::move(*paired), "pairing");
    pending_id = *result.pending_id;
    sas = *result.sas;
  }
  // The two files stand in for the people who would compare the codes on both screens. Each side
  // writes before it waits; the other way round both would wait for each other.
  write_file(meeting / (role + ".sas"), sas);
  if (await_file(meeting / (other + ".sas")) != sas) die("the two verification codes differ");
  require(hb::network::confirm_pairing(state, events, pending_id, sas), "confirming");
  // A meeting point: neither side goes on until both have confirmed. Without it, one could restart
  // discovery while the other has not stored the pairing yet.
  write_file(meeting / (role + ".paired"), "yes");
  await_file(meeting / (other + ".paired"));

  // 3. A new session carries the new peer's token: each recognises the other by name.
  discovery->shutdown();
  discovery = start_discovery(state, events, port);
  const std::string other_id = other == "ana" ? "a0000000-0000-4000-8000-00000000000a"
                                              : "b0000000-0000-4000-8000-00000000000b";
  // Matches by id, which is known here only once the other side is recognised; the old anonymous
  // entry does not satisfy it.
  const auto known = await_device(
      state, [&](const auto& device) { return device.id == other_id; }, "the paired device");
  const std::string expected_name = other == "ana" ? "Ana's laptop" : "Ben's desktop";
  // The name and system are checked apart from the id, so a correct match with wrong details fails
  // with those details in the message.
  if (known.display_name != expected_name || known.os != "linux") {
    die("the paired device shows as " + known.display_name + " / " + known.os);
  }
  std::cout << role << " recognised " << known.display_name << " at " << known.address << std::endl;
  write_file(meeting / (role + ".done"), "yes");
  await_file(meeting / (other + ".done"));  // stay announced until the other has seen us
  // Guards against a process that has discovered its own announcement.
  EXPECT_NE(known.id, own_id);
  // Announcing stops first, then accepting, then the runtime. The acceptor and the events are
  // declared after the runtime and so are destroyed before it, while serve refers to both; the
  // work must therefore be stopped before the function returns.
  discovery->shutdown();
  acceptor.close();
  runtime.shutdown();
}

// With a sharing session running on the namespace's avahi-daemon, a new address on the interface
// ends the session with the address-changed reason and takes discovery down with it.
TEST(DiscoveryService_AvahiAddressChange, AnAddedAddressEndsTheSharingSession) {
  if (std::getenv("HB_DNSSD_ADDRESS_CHANGE") == nullptr || std::getenv("HB_NETNS") == nullptr) {
    GTEST_SKIP() << "runs only inside with-netns-avahi.sh";
  }
  refuse_real_networks();
  hb::network::testing::TestDevice device("Ana's laptop");
  const hb::state::KeelwayState& state = device.state;
  PairingEvents events;
  hb::platform::async::Runtime runtime;

  // Starts from the standard services and replaces discovery alone, so the rest of the session
  // runs as it normally would.
  hb::network::SessionServices services = hb::network::SessionServices::standard();
  // Starts mDNS on the port and generation that the session supplies, and passes a start failure
  // on as the result. The parameters hide the locals of the same name, so the lambda captures
  // nothing.
  services.start_discovery = [](const hb::state::KeelwayState& state, hb::EventSink& events,
                                std::uint16_t port, std::uint64_t generation,
                                asio::any_io_executor) -> hb::Result<hb::network::DiscoveryHandle> {
    auto started = hb::network::start_mdns(state, events, port, generation);
    if (!started) return started.take_error();
    // Shared ownership makes the lambda below copyable, which a captured unique_ptr would prevent.
    // The capture also keeps discovery alive for as long as the handle holds the function.
    std::shared_ptr<hb::network::Discovery> discovery = std::move(started).value();
    return hb::network::DiscoveryHandle{[discovery] { discovery->shutdown(); }};
  };
  // Waits for sharing to be fully on before the address changes; services is captured by reference
  // and stays in scope until the test ends.
  auto started =
      asio::co_spawn(
          runtime.executor(),
          [&]() -> asio::awaitable<std::optional<hb::Result<hb::safety::NetworkStatus>>> {
            co_return co_await hb::network::set_sharing(state, events, true, 60, services);
          },
          asio::use_future)
          .get();
  ASSERT_TRUE(*started) << started->error().message;
  // Without this check, sharing that never came on would make the later check for a disabled
  // session meaningless.
  ASSERT_TRUE(state->network_safety.enabled());

  // Adds a second address in the range the namespace already uses. The command has to succeed, or
  // the wait below would only run into its limit.
  ASSERT_EQ(std::system("ip address add 10.77.0.2/24 dev v0"), 0);
  // One deadline covers both waits below, so the time spent on the first is missing from the
  // second.
  const auto deadline = std::chrono::steady_clock::now() + kPhaseLimit;
  // The reason is polled because the address change is noticed in the background.
  while (state->network_safety.status().reason != hb::safety::REASON_ADDRESSES_CHANGED &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // Checked again after the loop, which also ends when the time runs out.
  EXPECT_EQ(state->network_safety.status().reason, hb::safety::REASON_ADDRESSES_CHANGED);
  EXPECT_FALSE(state->network_safety.enabled());
  // The stop sequence runs to its end, which it reports: listener port back to 0, discovery gone.
  while (!events.reported_off() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(events.reported_off()) << "the stop never reported the session off";
  // Read only after the session has reported itself off. The reason is visible earlier, while the
  // port and the device list may still be waiting to be cleared.
  EXPECT_EQ(require(state->listen_port.snapshot(), "port"), 0);
  EXPECT_TRUE(require(state->discovered_devices.snapshot(), "devices").empty());
  // Takes the added address away again. The checks before it are EXPECTs, which carry on after a
  // failure, so a failed one does not skip this step.
  EXPECT_EQ(std::system("ip address del 10.77.0.2/24 dev v0"), 0);
  runtime.shutdown();
}
