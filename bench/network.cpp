// Encrypted messages streamed over one loopback TCP connection beside the in-memory transport
// encryption rate measured in the same run, and whole authenticated handshakes between two paired
// devices over loopback. Every stream benchmark prints "vs_encrypt", its rate over the in-memory
// one (which must run first: filter it in whenever a stream benchmark runs).
//
// The streams: the same frames with no encryption at all (what the connection alone carries on
// this machine, the bound of the others); encrypted frames read through a FrameReader; encrypted
// frames read with read_encrypted, one frame per call; and encrypted frames written four to a
// call (one gather write) and read through a FrameReader. The argument is the size asked for both
// socket buffers (SO_SNDBUF, SO_RCVBUF); 0 leaves the system's self-tuning buffers.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <array>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/deferred.hpp>
#include <asio/experimental/parallel_group.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/use_future.hpp>
#include <asio/write.hpp>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "network/frame_reader.hpp"
#include "network/frames.hpp"
#include "platform/credentials/memory_credential_store.hpp"
#include "platform/crypto/base64.hpp"
#include "platform/noise/handshake.hpp"
#include "state/keelway_state.hpp"
#include "support/transport_pair.hpp"
#include "transfer/connection/authenticated_session.hpp"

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

enum class Stream { plain_frames, encrypted_buffered, encrypted_unbuffered, encrypted_batched };

constexpr std::size_t kMessagesPerWrite = 4;

// The writer: `writer` streams frames until the reader closes its end.
asio::awaitable<void> stream_frames(tcp::socket& writer, noise::Transport& transport, Stream kind) {
  const Bytes plaintext(noise::kMaxPlaintextLen, 0x5a);
  if (kind == Stream::plain_frames) {
    // The frame an encrypted message makes, written as it is: no cipher, no allocation.
    Bytes frame(4 + noise::kMaxMessageLen, 0x5a);
    frame[0] = 0, frame[1] = 0, frame[2] = 0xff, frame[3] = 0xff;
    for (;;) {
      std::error_code error;
      co_await asio::async_write(writer, asio::buffer(frame),
                                 asio::redirect_error(asio::use_awaitable, error));
      if (error) co_return;
    }
  }
  if (kind == Stream::encrypted_batched) {
    std::array<halcyonbay::platform::crypto::ByteView, kMessagesPerWrite> batch;
    batch.fill(plaintext);
    for (;;) {
      auto sent = co_await network::write_encrypted(
          writer, transport, std::span<const halcyonbay::platform::crypto::ByteView>(batch));
      if (!sent) co_return;
    }
  }
  for (;;) {
    auto sent = co_await network::write_encrypted(writer, transport, plaintext);
    if (!sent) co_return;
  }
}

// The reader: one iteration's messages, each checked for its full length.
asio::awaitable<void> receive_frames(tcp::socket& reader, network::FrameReader& frames,
                                     noise::Transport& transport, Stream kind, bool& failed) {
  for (std::size_t i = 0; i < kMessagesPerIteration; ++i) {
    std::size_t size = 0;
    if (kind == Stream::plain_frames) {
      auto frame = co_await frames.read_frame();
      if (frame) size = frame->size() - noise::kTagLen;
    } else if (kind != Stream::encrypted_unbuffered) {
      auto message = co_await frames.read_encrypted(transport);
      if (message) size = message->size();
    } else {
      auto message = co_await network::read_encrypted(reader, transport);
      if (message) size = message->size();
    }
    if (size != noise::kMaxPlaintextLen) failed = true;
  }
}

void stream_over_loopback(benchmark::State& state, Stream kind) {
  auto transports = transport_pair();
  asio::io_context reader_context, writer_context;
  tcp::acceptor acceptor(reader_context, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  tcp::socket writer(writer_context), reader(reader_context);
  if (const int size = int(state.range(0)); size > 0) {
    // Set before connecting, so the window scale the handshake agrees on can use them.
    writer.open(tcp::v4());
    writer.set_option(asio::socket_base::send_buffer_size(size));
    acceptor.set_option(asio::socket_base::receive_buffer_size(size));
  }
  writer.connect(acceptor.local_endpoint());
  acceptor.accept(reader);
  writer.set_option(tcp::no_delay(true));
  reader.set_option(tcp::no_delay(true));

  // Writer and reader each run on a thread of their own, as the two ends of a real transfer do.
  std::thread writer_thread([&] {
    asio::co_spawn(writer_context, stream_frames(writer, transports.initiator, kind),
                   asio::detached);
    writer_context.run();
  });

  network::FrameReader frames(reader);
  bool failed = false;
  const double rate = run_timed(state, kMessagesPerIteration * noise::kMaxPlaintextLen, [&] {
    auto done = asio::co_spawn(reader_context,
                               receive_frames(reader, frames, transports.responder, kind, failed),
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

void BM_PlainFramesOverLoopback(benchmark::State& state) {
  stream_over_loopback(state, Stream::plain_frames);
}
void BM_EncryptedStreamOverLoopback(benchmark::State& state) {
  stream_over_loopback(state, Stream::encrypted_buffered);
}
void BM_EncryptedStreamOverLoopbackUnbuffered(benchmark::State& state) {
  stream_over_loopback(state, Stream::encrypted_unbuffered);
}
// The writer hands over four messages per call, written with one gather write.
void BM_EncryptedStreamOverLoopbackBatched(benchmark::State& state) {
  stream_over_loopback(state, Stream::encrypted_batched);
}
BENCHMARK(BM_PlainFramesOverLoopback)->Arg(0)->Arg(1 << 20)->UseRealTime();
BENCHMARK(BM_EncryptedStreamOverLoopback)->Arg(0)->Arg(1 << 20)->UseRealTime();
BENCHMARK(BM_EncryptedStreamOverLoopbackUnbuffered)->Arg(0)->Arg(1 << 20)->UseRealTime();
BENCHMARK(BM_EncryptedStreamOverLoopbackBatched)->Arg(0)->Arg(1 << 20)->UseRealTime();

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
