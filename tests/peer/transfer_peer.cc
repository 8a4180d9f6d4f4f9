// One device of a two-process transfer, for tests and benchmarks that must kill a side or measure
// it alone. Each device keeps its data folder, its received files and its identity key (in a
// file store, so a restarted process is the same device) below one folder DIR. Sharing is turned
// on in memory only and nothing is ever announced; the receiver listens on loopback alone.
//
//   hb_transfer_peer pair DIR_A DIR_B          each device trusts the other
//   hb_transfer_peer receive DIR [PORT]        serves connections until one completes
//   hb_transfer_peer send DIR PORT JOB PATH... one attempt of the job to the paired device
//   hb_transfer_peer copy DIR DEST PATH...     one local copy into DEST, keeping both on a clash
//
// A send or a copy is cancelled, as the user's Cancel does, once a line arrives on standard input.
// Output lines (see line_event_sink.hpp for the event lines):
//   paired a=ID b=ID
//   listening port=P
//   session ok | session error message=TEXT    how each received connection ended
//   outcome ok files=F bytes=B seconds=S       | outcome error message=TEXT seconds=S
//   cancelling seconds=S                       the job was told to cancel
// Exit status: 0 done, 1 the attempt failed, 2 bad usage, 3 the device could not be loaded.

#include <asio/co_spawn.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/redirect_error.hpp>
#include <asio/strand.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/use_future.hpp>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "network/connection_dispatcher.hpp"
#include "peer/line_event_sink.hpp"
#include "platform/async/runtime.hpp"
#include "state/keelway_state.hpp"
#include "support/device_states.hpp"
#include "support/file_credential_store.hpp"
#include "transfer/local_copy/local_copy.hpp"
#include "transfer/sender/send_job.hpp"

using namespace halcyonbay;
using test_peer::print_line;
namespace stdfs = std::filesystem;

namespace {

std::optional<state::KeelwayState> load_device(const stdfs::path& dir) {
  auto store = std::make_shared<test_support::FileCredentialStore>(dir / "keys");
  auto loaded = state::KeelwayState::load(dir / "data", dir / "Received", store);
  if (!loaded) {
    std::fprintf(stderr, "%s\n", loaded.error().message.c_str());
    return std::nullopt;
  }
  return std::move(*loaded);
}

int pair(const stdfs::path& a_dir, const stdfs::path& b_dir) {
  auto a = load_device(a_dir);
  auto b = load_device(b_dir);
  if (!a || !b) return 3;
  const auto a_identity = a->identity();
  const auto b_identity = b->identity();
  if (!a_identity || !b_identity) return 3;
  // The address is set by each send; loopback keeps a stray dial on this machine.
  Status a_trusts = a->add_peer(test_support::paired_record(*b_identity, "127.0.0.1:9"));
  Status b_trusts = b->add_peer(test_support::paired_record(*a_identity, "127.0.0.1:9"));
  if (!a_trusts || !b_trusts) return 3;
  print_line("paired a=" + a_identity->device_id + " b=" + b_identity->device_id);
  return 0;
}

// Serves connections one after another, each to its end, until one completes.
asio::awaitable<void> serve(asio::ip::tcp::acceptor& acceptor, state::KeelwayState state,
                            EventSink& events) {
  while (true) {
    std::error_code error;
    auto socket = co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, error));
    if (error) co_return;
    auto peer = socket.remote_endpoint(error);
    Status ended = co_await network::handle_connection(std::move(socket), peer, state, events);
    if (ended) {
      print_line("session ok");
      co_return;
    }
    print_line("session error message=" + ended.error().message);
  }
}

int receive(const stdfs::path& dir, std::uint16_t port) {
  auto state = load_device(dir);
  if (!state) return 3;
  if (!(*state)->network_safety.enable(60)) return 3;
  platform::async::Runtime runtime;
  test_peer::LineEventSink events;
  asio::ip::tcp::acceptor acceptor(runtime.context(), {asio::ip::address_v4::loopback(), port});
  print_line("listening port=" + std::to_string(acceptor.local_endpoint().port()));
  asio::co_spawn(asio::make_strand(runtime.context()), serve(acceptor, *state, events),
                 asio::use_future)
      .get();
  return 0;
}

// Cancels every job of `state` once a line arrives on standard input, as the user's Cancel does.
void cancel_on_input(state::KeelwayState state, std::chrono::steady_clock::time_point began) {
  std::thread([state = std::move(state), began] {
    std::string line;
    if (!std::getline(std::cin, line)) return;
    const std::chrono::duration<double> at = std::chrono::steady_clock::now() - began;
    print_line("cancelling seconds=" + std::to_string(at.count()));
    (void)state->jobs.with_read([](const std::map<std::string, state::JobControl>& jobs) {
      for (const auto& [id, control] : jobs)
        control.cancelled->store(true);
    });
  }).detach();
}

// The job's last line and exit status.
int outcome(const std::optional<Result<models::TransferResult>>& result,
            std::chrono::steady_clock::time_point began) {
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - began;
  const std::string seconds = " seconds=" + std::to_string(took.count());
  if (!result || !*result) {
    print_line("outcome error message=" +
               (result ? result->error().message : std::string("the job was abandoned")) + seconds);
    return 1;
  }
  print_line("outcome ok files=" + std::to_string((*result)->files_transferred) +
             " bytes=" + std::to_string((*result)->bytes_transferred) + seconds);
  return 0;
}

asio::awaitable<std::optional<Result<models::TransferResult>>> send_job(
    platform::async::Runtime& runtime, EventSink& events, state::KeelwayState state,
    std::string peer_id, std::vector<std::string> paths, std::string job_id) {
  co_return co_await transfer::send_paths_with_options(runtime, events, state, std::move(peer_id),
                                                       std::move(paths), std::move(job_id), false,
                                                       std::nullopt);
}

int send(const stdfs::path& dir, std::uint16_t port, std::string job_id,
         std::vector<std::string> paths) {
  auto state = load_device(dir);
  if (!state) return 3;
  auto peers = (*state)->persisted.snapshot();
  if (!peers || peers->peers.size() != 1) {
    std::fprintf(stderr, "the device must be paired with exactly one other\n");
    return 3;
  }
  auto receiver = peers->peers.front();
  receiver.address = "127.0.0.1:" + std::to_string(port);
  if (!state->add_peer(receiver) || !(*state)->network_safety.enable(60)) return 3;

  platform::async::Runtime runtime;
  test_peer::LineEventSink events;
  const auto began = std::chrono::steady_clock::now();
  cancel_on_input(*state, began);
  auto result = asio::co_spawn(asio::make_strand(runtime.context()),
                               send_job(runtime, events, *state, receiver.id, std::move(paths),
                                        std::move(job_id)),
                               asio::use_future)
                    .get();
  return outcome(result, began);
}

asio::awaitable<std::optional<Result<models::TransferResult>>> copy_job(
    platform::async::Runtime& runtime, EventSink& events, state::KeelwayState state,
    transfer::LocalCopyOptions options) {
  co_return co_await transfer::copy_paths_locally_with_options(runtime, events, std::move(state),
                                                               std::move(options));
}

int copy_locally(const stdfs::path& dir, std::string destination, std::vector<std::string> paths) {
  auto state = load_device(dir);
  if (!state) return 3;
  platform::async::Runtime runtime;
  test_peer::LineEventSink events;
  transfer::LocalCopyOptions options;
  options.paths = std::move(paths);
  options.destination = std::move(destination);
  const auto began = std::chrono::steady_clock::now();
  cancel_on_input(*state, began);
  auto result = asio::co_spawn(asio::make_strand(runtime.context()),
                               copy_job(runtime, events, *state, std::move(options)),
                               asio::use_future)
                    .get();
  return outcome(result, began);
}

int usage(const char* self) {
  std::fprintf(stderr,
               "usage: %s pair DIR_A DIR_B\n"
               "       %s receive DIR [PORT]\n"
               "       %s send DIR PORT JOB PATH...\n"
               "       %s copy DIR DEST PATH...\n",
               self, self, self, self);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 3 && args[0] == "pair") return pair(args[1], args[2]);
  if ((args.size() == 2 || args.size() == 3) && args[0] == "receive")
    return receive(args[1], args.size() == 3 ? std::uint16_t(std::stoul(args[2])) : 0);
  if (args.size() >= 5 && args[0] == "send")
    return send(args[1], std::uint16_t(std::stoul(args[2])), args[3],
                std::vector<std::string>(args.begin() + 4, args.end()));
  if (args.size() >= 4 && args[0] == "copy")
    return copy_locally(args[1], args[2], std::vector<std::string>(args.begin() + 3, args.end()));
  return usage(argv[0]);
}
