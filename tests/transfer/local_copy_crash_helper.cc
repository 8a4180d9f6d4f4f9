// Runs one verified local copy and exits: the child that the crash test kills at random moments.
//
//   hb_local_copy_crash_helper DATA_DIR DESTINATION SOURCE...

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/event_sink.hpp"
#include "platform/async/runtime.hpp"
#include "platform/credentials/memory_credential_store.hpp"
#include "state/keelway_state.hpp"
#include "transfer/local_copy.hpp"

using namespace halcyonbay;

// Exit status tells the parent process which stage failed: 2 for a wrong command line, 3 when the
// state cannot be loaded, 1 when the copy reports an error, 0 when it succeeds.
int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s DATA_DIR DESTINATION SOURCE...\n", argv[0]);
    return 2;
  }
  auto store = std::make_shared<platform::credentials::MemoryCredentialStore>();
  auto state = state::KeelwayState::load(argv[1], argv[2], store);
  if (!state) {
    std::fprintf(stderr, "%s\n", state.error().message.c_str());
    return 3;
  }
  transfer::LocalCopyOptions options;
  options.destination = argv[2];
  // Sources start at the third argument; the check on argc above means that there is at least one.
  for (int i = 3; i < argc; ++i)
    options.paths.emplace_back(argv[i]);
  options.verify_destination = true;

  platform::async::Runtime runtime;
  NullEventSink events;
  // The coroutine works on references to main's locals, so main has to stay in this scope until it
  // has finished; the future's get() below provides that wait.
  auto future = asio::co_spawn(
      runtime.context(),
      [&]() -> asio::awaitable<std::optional<Result<models::TransferResult>>> {
        co_return co_await transfer::copy_paths_locally_with_options(runtime, events, *state,
                                                                     options);
      },
      asio::use_future);
  // Blocks until the coroutine ends, and rethrows an exception that escaped it.
  auto result = std::move(*future.get());
  if (!result) {
    std::fprintf(stderr, "%s\n", result.error().message.c_str());
    return 1;
  }
  return 0;
}
