#pragma once

// The real sender against the real receiver: two paired devices in one process, the receiver's
// listener serving every connection through the dispatcher, and, when a test wants it, a loopback
// proxy between them that cuts a connection where it is told. A send goes either straight to the
// send job, attempt by attempt, or through a queued entry and the schedule run loop.

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/deferred.hpp>
#include <asio/experimental/parallel_group.hpp>
#include <asio/read.hpp>
#include <asio/redirect_error.hpp>
#include <asio/write.hpp>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/format.hpp"
#include "scheduler/run_loop.hpp"
#include "scheduler/schedule_store.hpp"
#include "state/state_fixture.hpp"
#include "transfer/sender/send_job.hpp"
#include "transfer/testing/two_devices.hpp"

namespace halcyonbay::transfer::testing {

// How long a test waits for a state it expects. The bound only catches a hang: it lies well
// beyond the longest wait the system allows itself (a disk's DISK_WAIT_LIMIT, a connection's
// deadlines), so a slow machine never reaches it before the transfer settles.
inline constexpr std::chrono::minutes kPatience{3};

// How each connection on the receiving side ended.
struct SessionLog {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Status> ended;

  void add(Status status) {
    std::lock_guard lock(mutex);
    ended.push_back(std::move(status));
    changed.notify_all();
  }
  // Waits until `count` connections have ended; false when they had not within kPatience.
  [[nodiscard]] bool wait_for(std::size_t count) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, kPatience, [&] { return ended.size() >= count; });
  }
  std::size_t size() {
    std::lock_guard lock(mutex);
    return ended.size();
  }
};

inline asio::awaitable<void> serve_and_note(asio::ip::tcp::socket socket, state::KeelwayState state,
                                            EventSink& events, SessionLog& log) {
  std::error_code ignored;
  auto peer = socket.remote_endpoint(ignored);
  log.add(co_await network::handle_connection(std::move(socket), peer, state, events));
}

// Serves every connection, each in a task of its own, until the acceptor is closed.
inline asio::awaitable<void> serve_all(asio::ip::tcp::acceptor& acceptor, state::KeelwayState state,
                                       EventSink& events, SessionLog& log) {
  auto executor = co_await asio::this_coro::executor;
  while (true) {
    std::error_code error;
    auto socket = co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, error));
    if (error) co_return;
    asio::co_spawn(asio::make_strand(executor),
                   serve_and_note(std::move(socket), state, events, log), asio::detached);
  }
}

// Where a proxied connection is cut, whichever comes first: once so many bytes came from the
// sender, once so many bytes came from the receiver, or at the receiver's first frame of so many
// payload bytes (that frame is dropped). An empty Cut leaves the connection alone.
struct Cut {
  std::optional<std::uint64_t> sender_bytes;
  std::optional<std::uint64_t> receiver_bytes;
  std::optional<std::size_t> receiver_frame;
};

// A proxy for one connection at a time, between the sender and the receiver's listener.
class CuttingProxy {
 public:
  CuttingProxy(asio::io_context& context, asio::ip::tcp::endpoint target)
      : acceptor_(context, {asio::ip::address_v4::loopback(), 0}), target_(target) {}

  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }
  // Bytes forwarded from the sender to the receiver, over every connection and over the last.
  std::uint64_t sender_bytes() const { return sender_total_; }
  std::uint64_t last_sender_bytes() const { return sender_last_; }
  // Whether the last connection was cut by the proxy rather than ended by one of its sides.
  bool last_cut() const { return cut_made_; }
  // Cuts the connection being served when its sender next sends something, which is dropped.
  void cut_at_next_sender_bytes() { cut_asked_ = true; }

  // Serves the next connection with `cut`; returns once both directions stopped.
  asio::awaitable<void> serve_one(Cut cut) {
    auto executor = co_await asio::this_coro::executor;
    sender_last_ = 0;
    cut_made_ = false;
    std::error_code error;
    auto client = co_await acceptor_.async_accept(asio::redirect_error(asio::use_awaitable, error));
    if (error) co_return;
    asio::ip::tcp::socket server(executor);
    co_await server.async_connect(target_, asio::redirect_error(asio::use_awaitable, error));
    if (error) co_return;
    // Both sides turn Nagle's algorithm off; so does the proxy, which would otherwise hold each
    // small frame back until the previous one is acknowledged.
    client.set_option(asio::ip::tcp::no_delay(true), error);
    server.set_option(asio::ip::tcp::no_delay(true), error);
    if (error) co_return;
    co_await asio::experimental::make_parallel_group(
        asio::co_spawn(executor, upstream(client, server, cut), asio::experimental::deferred),
        asio::co_spawn(executor, downstream(server, client, cut), asio::experimental::deferred))
        .async_wait(asio::experimental::wait_for_all(), asio::use_awaitable);
  }

 private:
  void close_both(asio::ip::tcp::socket& a, asio::ip::tcp::socket& b, bool cutting) {
    if (cutting && a.is_open()) cut_made_ = true;
    std::error_code ignored;
    a.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    b.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    a.close(ignored);
    b.close(ignored);
  }

  asio::awaitable<void> upstream(asio::ip::tcp::socket& from, asio::ip::tcp::socket& to, Cut cut) {
    std::vector<std::uint8_t> buffer(65'536);
    std::uint64_t forwarded = 0;
    bool cutting = false;
    while (true) {
      std::error_code error;
      std::size_t got = co_await from.async_read_some(
          asio::buffer(buffer), asio::redirect_error(asio::use_awaitable, error));
      if (error) break;
      if (cut_asked_.exchange(false)) {
        cutting = true;
        break;
      }
      if (cut.sender_bytes && forwarded + got >= *cut.sender_bytes) {
        got = static_cast<std::size_t>(*cut.sender_bytes - forwarded);
        cutting = true;
      }
      co_await asio::async_write(to, asio::buffer(buffer.data(), got),
                                 asio::redirect_error(asio::use_awaitable, error));
      forwarded += got;
      sender_last_ += got;
      sender_total_ += got;
      if (error || cutting) break;
    }
    close_both(from, to, cutting);
  }

  asio::awaitable<void> downstream(asio::ip::tcp::socket& from, asio::ip::tcp::socket& to,
                                   Cut cut) {
    std::vector<std::uint8_t> frame;
    std::uint64_t forwarded = 0;
    bool cutting = false;
    while (true) {
      std::error_code error;
      std::uint8_t header[4];
      co_await asio::async_read(from, asio::buffer(header),
                                asio::redirect_error(asio::use_awaitable, error));
      if (error) break;
      const std::size_t length = std::size_t(header[0]) << 24 | std::size_t(header[1]) << 16 |
                                 std::size_t(header[2]) << 8 | header[3];
      frame.assign(header, header + 4);
      frame.resize(4 + length);
      co_await asio::async_read(from, asio::buffer(frame.data() + 4, length),
                                asio::redirect_error(asio::use_awaitable, error));
      if (error) break;
      if (cut.receiver_frame && length == *cut.receiver_frame) {
        cutting = true;
        break;
      }
      std::size_t sending = frame.size();
      if (cut.receiver_bytes && forwarded + sending >= *cut.receiver_bytes) {
        sending = static_cast<std::size_t>(*cut.receiver_bytes - forwarded);
        cutting = true;
      }
      co_await asio::async_write(to, asio::buffer(frame.data(), sending),
                                 asio::redirect_error(asio::use_awaitable, error));
      forwarded += sending;
      if (error || cutting) break;
    }
    close_both(from, to, cutting);
  }

  asio::ip::tcp::acceptor acceptor_;
  asio::ip::tcp::endpoint target_;
  std::uint64_t sender_total_ = 0;
  std::uint64_t sender_last_ = 0;
  bool cut_made_ = false;
  std::atomic<bool> cut_asked_ = false;  // asked from the test's thread
};

class EndToEnd : public TwoDevices {
 public:
  EndToEnd() {
    EXPECT_TRUE((*sender.state)->network_safety.enable(60).ok());
    asio::co_spawn(asio::make_strand(runtime.context()),
                   serve_all(acceptor, *receiver.state, receiver_events, sessions), asio::detached);
  }
  ~EndToEnd() {
    std::error_code ignored;
    acceptor.close(ignored);
  }

  // Points the sender at `port` on loopback (the receiver's listener, or a proxy in front of it).
  void dial_port(std::uint16_t port) {
    auto record = receiver_as_seen();
    record.address = format("127.0.0.1:{}", port);
    sender.trust(record);
  }

  // One attempt of the real send job; waits until the receiving side has ended it as well. With
  // `as_schedule` the job announces itself as a schedule of that id, which the receiver mirrors.
  Result<models::TransferResult> send(std::vector<std::string> paths, std::string job_id,
                                      bool as_schedule = false) {
    const std::size_t before = sessions.size();
    auto sent =
        asio::co_spawn(asio::make_strand(runtime.context()),
                       run_send(std::move(paths), std::move(job_id), as_schedule), asio::use_future)
            .get();
    EXPECT_TRUE(sessions.wait_for(before + 1)) << "the receiving side did not end the connection";
    return std::move(*sent);
  }

  // A send queued as the user's Send does, run once by the schedule run loop's step: the sender's
  // history record, ledger and entry status come from the real loop. Returns the entry as it
  // ended, once the receiving side has ended as well.
  Result<models::ScheduledTransfer> send_queued(std::vector<std::string> paths) {
    scheduler::NewQueuedSend request;
    request.paths = std::move(paths);
    request.peer_id = receiver.identity().device_id;
    auto entry = scheduler::enqueue(sender_events, *sender.state, std::move(request));
    if (!entry) return entry.take_error();
    const std::size_t before = sessions.size();
    asio::co_spawn(asio::make_strand(runtime.context()), run_entry(*entry), asio::use_future).get();
    EXPECT_TRUE(sessions.wait_for(before + 1)) << "the receiving side did not end the connection";
    for (const auto& stored : state::testing::persisted_of(*sender.state).schedules)
      if (stored.id == entry->id) return stored;
    return fail("The queued entry is gone");
  }

  SessionLog sessions;
  SendTimings timings;

 private:
  asio::awaitable<std::optional<Result<models::TransferResult>>> run_send(
      std::vector<std::string> paths, std::string job_id, bool as_schedule) {
    std::optional<std::string> schedule_id;
    if (as_schedule) schedule_id = job_id;
    co_return co_await send_paths_with_options(
        runtime, sender_events, *sender.state, receiver.identity().device_id, std::move(paths),
        std::move(job_id), false, std::move(schedule_id), timings);
  }
  asio::awaitable<void> run_entry(models::ScheduledTransfer entry) {
    const auto services = scheduler::RunServices::standard();
    co_await scheduler::run_one(runtime, sender_events, *sender.state, services, std::move(entry));
  }
};

}  // namespace halcyonbay::transfer::testing
