// How many of a paired device's transfers get into a sharing session whose 32 slots strangers
// crowd, as the strangers' addresses and rate grow. The paired device is a Wi-Fi hop away: its
// traffic crosses a loopback relay that holds every byte 15 ms each way. The strangers dial from
// loopback addresses in a process of their own (tests/peer/, `hb_stranger_crowd`), each
// connection going as far as message 2 of the handshake and then saying nothing; the paired
// device makes one single-attempt transfer of a small file per iteration, through the real
// listener, dispatcher and receiver.
//
// The arguments are the strangers' addresses and dials per second; "got_in" is the share of
// attempts that completed, "vs_baseline" that share over the one with no strangers in the same
// run (which runs first: filter it in whenever another runs), "stranger_dials_per_s" the rate
// the strangers reached meanwhile.

#include <benchmark/benchmark.h>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "network/sharing_session.hpp"
#include "platform/async/runtime.hpp"
#include "support/delaying_proxy.hpp"
#include "support/device_states.hpp"
#include "support/loopback_sharing.hpp"
#include "support/peer_process.hpp"
#include "support/recording_event_sink.hpp"
#include "support/temp_dir.hpp"
#include "transfer/sender/send_job.hpp"

namespace {

using namespace halcyonbay;
using namespace std::chrono_literals;
namespace support = halcyonbay::test_support;
using support::send_one;
using support::share;

constexpr auto kOneWay = 15ms;
std::optional<double> baseline;

// A number of an output line "crowd dialled=D exchanged=N" of the strangers.
std::uint64_t field(const std::string& line, std::string_view key) {
  return std::stoull(support::line_field(line, key).value_or("0"));
}

// Ben shares with no discovery and a steady address set; Ana is paired with him and reaches him
// across the relay.
struct Devices {
  Devices() {
    support::pair(ana, ben);
    auto on = asio::co_spawn(runtime.executor(), share(*ben.state, ben_events, true, services),
                             asio::use_future)
                  .get();
    if (!*on) throw std::runtime_error(on->error().message);
    port = *(*ben.state)->listen_port.snapshot();
    far = std::make_unique<support::DelayingProxy>(
        asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), port), kOneWay);
    ana.trust(ben.as_peer("127.0.0.1:" + std::to_string(far->port())));
    if (!(*ana.state)->network_safety.enable(60)) throw std::runtime_error("cannot share");
  }
  ~Devices() {
    far.reset();
    (void)asio::co_spawn(runtime.executor(), share(*ben.state, ben_events, false, services),
                         asio::use_future)
        .get();
  }

  // One attempt of a job sending one small file.
  bool send(int attempt) {
    const std::string name = "note-" + std::to_string(attempt) + ".txt";
    source.write(name, "sent while strangers crowd in " + std::to_string(attempt));
    auto sent = asio::co_spawn(runtime.executor(),
                               send_one(runtime, ana_events, *ana.state, ben.identity().device_id,
                                        (source / name).string(), "job-" + name),
                               asio::use_future)
                    .get();
    return sent->ok();
  }

  platform::async::Runtime runtime{{.workers = 2, .blocking_threads = 4}};
  support::Device ana{"bench-ana"}, ben{"bench-ben"};
  support::TempDir source{"bench-source"};
  ::test_support::RecordingEventSink ana_events, ben_events;
  network::SessionServices services = support::loopback_sharing_services();
  std::uint16_t port = 0;
  std::unique_ptr<support::DelayingProxy> far;
};

void BM_PairedSendsAmongStrangers(benchmark::State& state) {
  const auto addresses = state.range(0);
  const auto rate = state.range(1);
  Devices devices;
  std::unique_ptr<support::PeerProcess> strangers;
  std::optional<std::string> crowded;
  if (rate > 0) {
    strangers = std::make_unique<support::PeerProcess>(
        std::vector<std::string>{HB_STRANGER_CROWD, std::to_string(devices.port), "127.0.0.10",
                                 std::to_string(addresses), std::to_string(rate)});
    // Every slot held, and every address has dialled twice, before the paired device comes.
    crowded = strangers->wait_for("crowd ", 60s, [&](const std::string& line) {
      return field(line, "exchanged") >= 32 &&
             field(line, "dialled") >= 2 * std::uint64_t(addresses);
    });
    if (!crowded) {
      state.SkipWithError("the strangers did not get past the first exchange");
      return;
    }
  }
  int attempts = 0, got_in = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    if (devices.send(attempts++)) ++got_in;
  }
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  const double share_in = double(got_in) / double(attempts);
  if (rate == 0) baseline = share_in;
  state.counters["got_in"] = share_in;
  if (baseline && *baseline > 0) state.counters["vs_baseline"] = share_in / *baseline;
  if (strangers) {
    // What the strangers really dialled meanwhile, to within the 16 of an output line.
    std::uint64_t after = field(*crowded, "dialled");
    for (const auto& line : strangers->lines()) {
      if (line.starts_with("crowd ")) after = field(line, "dialled");
    }
    state.counters["stranger_dials_per_s"] =
        double(after - field(*crowded, "dialled")) / elapsed.count();
  }
}
BENCHMARK(BM_PairedSendsAmongStrangers)
    ->ArgNames({"addresses", "dials_per_s"})
    ->Args({0, 0})
    ->ArgsProduct({{12, 32, 64, 128}, {60, 250, 1000}})
    ->Iterations(40)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
