// Encrypted messages streamed over one loopback TCP connection beside the in-memory transport
// encryption rate measured in the same run ("vs_encrypt" is the stream's rate over it; the
// in-memory benchmark must run first, so filter both or neither), and whole authenticated
// handshakes between two paired devices over loopback.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/deferred.hpp>
#include <asio/experimental/parallel_group.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/use_future.hpp>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "network/frames.hpp"
#include "platform/credentials/memory_credential_store.hpp"
#include "platform/crypto/base64.hpp"
#include "platform/noise/handshake.hpp"
#include "state/keelway_state.hpp"
#include "support/transport_pair.hpp"
#include "transfer/authenticated_session.hpp"

namespace {

namespace noise = halcyonbay::platform::noise;
namespace network = halcyonbay::network;
using asio::ip::tcp;
using halcyonbay::platform::crypto::Bytes;
using halcyonbay::test_support::transport_pair;

constexpr std::size_t kMessagesPerIteration = 16;
double encrypt_bytes_per_second = 0;

template <class Body>
double run_timed(benchmark::State& state, std::size_t bytes_per_iteration, Body body) {
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state)
    body();
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  state.SetBytesProcessed(std::int64_t(state.iterations() * bytes_per_iteration));
  return double(state.iterations() * bytes_per_iteration) / elapsed.count();
}

void BM_TransportEncryptInMemory(benchmark::State& state) {
  auto transports = transport_pair();
  Bytes plaintext(noise::kMaxPlaintextLen, 0x5a), out(noise::kMaxMessageLen);
  encrypt_bytes_per_second = run_timed(state, plaintext.size(), [&] {
    benchmark::DoNotOptimize(transports.initiator.encrypt_into(plaintext, out));
  });
}
BENCHMARK(BM_TransportEncryptInMemory)->UseRealTime();

void BM_EncryptedStreamOverLoopback(benchmark::State& state) {
  auto transports = transport_pair();
  asio::io_context reader_context, writer_context;
  tcp::acceptor acceptor(reader_context, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  tcp::socket writer(writer_context), reader(reader_context);
  writer.connect(acceptor.local_endpoint());
  acceptor.accept(reader);
  writer.set_option(tcp::no_delay(true));
  reader.set_option(tcp::no_delay(true));

  // The writer streams until the reader closes its end.
  std::thread writer_thread([&] {
    const Bytes plaintext(noise::kMaxPlaintextLen, 0x5a);
    asio::co_spawn(
        writer_context,
        [&]() -> asio::awaitable<void> {
          for (;;) {
            auto sent = co_await network::write_encrypted(writer, transports.initiator, plaintext);
            if (!sent) co_return;
          }
        },
        asio::detached);
    writer_context.run();
  });

  bool failed = false;
  const double rate = run_timed(state, kMessagesPerIteration * noise::kMaxPlaintextLen, [&] {
    auto done = asio::co_spawn(
        reader_context,
        [&]() -> asio::awaitable<void> {
          for (std::size_t i = 0; i < kMessagesPerIteration; ++i) {
            auto message = co_await network::read_encrypted(reader, transports.responder);
            if (!message || message->size() != noise::kMaxPlaintextLen) failed = true;
          }
        },
        asio::use_future);
    reader_context.restart();
    reader_context.run();
    done.get();
  });
  reader.close();
  writer_thread.join();
  if (failed) state.SkipWithError("a message did not arrive whole");
  if (encrypt_bytes_per_second > 0) state.counters["vs_encrypt"] = rate / encrypt_bytes_per_second;
}
BENCHMARK(BM_EncryptedStreamOverLoopback)->UseRealTime();

// A device in a fresh data folder with its key in memory.
halcyonbay::state::KeelwayState make_device(const std::filesystem::path& root, const char* name) {
  auto store = std::make_shared<halcyonbay::platform::credentials::MemoryCredentialStore>();
  auto loaded =
      halcyonbay::state::KeelwayState::load(root / name / "data", root / name / "Received", store);
  if (!loaded) throw std::runtime_error(loaded.error().message);
  return std::move(*loaded);
}

halcyonbay::models::PairedDevice as_peer(const halcyonbay::state::KeelwayState& device) {
  auto identity = *device.identity();
  halcyonbay::models::PairedDevice peer;
  peer.id = identity.device_id;
  peer.display_name = identity.display_name;
  peer.os = identity.os;
  peer.public_key = halcyonbay::platform::crypto::base64_encode(identity.public_key);
  peer.address = "127.0.0.1:0";
  return peer;
}

void BM_AuthenticatedHandshakeOverLoopback(benchmark::State& state) {
  char pattern[] = "/tmp/halcyonbay-bench-XXXXXX";
  const std::filesystem::path root = ::mkdtemp(pattern);
  {
    auto initiator_state = make_device(root, "a");
    auto responder_state = make_device(root, "b");
    const auto responder_record = as_peer(responder_state);
    (void)initiator_state->persisted.with_write(
        [&](auto& s) { s.peers.push_back(responder_record); });
    (void)responder_state->persisted.with_write(
        [&](auto& s) { s.peers.push_back(as_peer(initiator_state)); });

    asio::io_context context;
    tcp::acceptor acceptor(context, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    bool failed = false;
    for (auto _ : state) {
      asio::co_spawn(
          context,
          [&]() -> asio::awaitable<void> {
            tcp::socket client(context);
            co_await client.async_connect(acceptor.local_endpoint(), asio::use_awaitable);
            tcp::socket server = co_await acceptor.async_accept(asio::use_awaitable);
            const auto peer = server.remote_endpoint();
            auto [order, e1, initiated, e2, responded] =
                co_await asio::experimental::make_parallel_group(
                    asio::co_spawn(
                        context,
                        [&]() -> asio::awaitable<bool> {
                          auto t = co_await halcyonbay::transfer::authenticated_initiator(
                              client, initiator_state, responder_record);
                          co_return t.ok();
                        },
                        asio::experimental::deferred),
                    asio::co_spawn(
                        context,
                        [&]() -> asio::awaitable<bool> {
                          auto t = co_await halcyonbay::transfer::authenticated_responder(
                              server, responder_state, peer);
                          co_return t.ok();
                        },
                        asio::experimental::deferred))
                    .async_wait(asio::experimental::wait_for_all(), asio::use_awaitable);
            if (!initiated || !responded) failed = true;
          },
          asio::detached);
      context.restart();
      context.run();
    }
    if (failed) state.SkipWithError("a handshake failed");
    state.counters["handshakes_per_second"] =
        benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
  }
  std::filesystem::remove_all(root);
}
BENCHMARK(BM_AuthenticatedHandshakeOverLoopback)->UseRealTime();

}  // namespace
