// Runs one verified local copy and exits: the child that the crash test kills at random moments,
// and that the full-disk test runs on a data folder of its own which it fills once the state is
// loaded. It prints "job {id}" first, then, for a completed copy, its message.
//
//   hb_local_copy_crash_helper [--fill-data-folder] DATA_DIR DESTINATION SOURCE...

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/event_sink.hpp"
#include "platform/async/runtime.hpp"
#include "platform/credentials/memory_credential_store.hpp"
#include "platform/crypto/uuid.hpp"
#include "platform/fs/file.hpp"
#include "platform/fs/rename.hpp"
#include "state/keelway_state.hpp"
#include "transfer/local_copy/local_copy.hpp"

using namespace halcyonbay;

namespace {

// Writes one file until the file system holding `folder` has no room left. Only a small one is
// filled: a folder that still takes 64 MiB is not the test's, and is left as it was.
bool fill(const std::filesystem::path& folder) {
  const auto path = folder / "filler";
  auto filler = platform::fs::File::create_new(path);
  if (!filler) return false;
  const std::string block(64 * 1024, 'x');
  for (int written = 0; written < 1024; ++written) {
    if (!filler->write_all(block)) return true;
  }
  (void)platform::fs::remove_file(path);
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  const bool fill_data = argc > 1 && std::strcmp(argv[1], "--fill-data-folder") == 0;
  if (fill_data) {
    --argc;
    ++argv;
  }
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s [--fill-data-folder] DATA_DIR DESTINATION SOURCE...\n",
                 argv[0]);
    return 2;
  }
  auto store = std::make_shared<platform::credentials::MemoryCredentialStore>();
  auto state = state::KeelwayState::load(argv[1], argv[2], store);
  if (!state) {
    std::fprintf(stderr, "%s\n", state.error().message.c_str());
    return 3;
  }
  if (fill_data && !fill(argv[1])) {
    std::fprintf(stderr, "could not fill %s\n", argv[1]);
    return 4;
  }
  transfer::LocalCopyOptions options;
  options.destination = argv[2];
  for (int i = 3; i < argc; ++i)
    options.paths.emplace_back(argv[i]);
  options.verify_destination = true;
  auto job_id = platform::crypto::new_uuid_v4();
  if (!job_id) return 5;
  options.job_id = *job_id;
  std::printf("job %s\n", options.job_id.c_str());
  std::fflush(stdout);

  platform::async::Runtime runtime;
  NullEventSink events;
  auto future = asio::co_spawn(
      runtime.context(),
      [&]() -> asio::awaitable<std::optional<Result<models::TransferResult>>> {
        co_return co_await transfer::copy_paths_locally_with_options(runtime, events, *state,
                                                                     options);
      },
      asio::use_future);
  auto result = std::move(*future.get());
  if (!result) {
    std::fprintf(stderr, "%s\n", result.error().message.c_str());
    return 1;
  }
  std::printf("%s\n", result->message.c_str());
  return 0;
}
