/*
 * Runs local copies to their end from a plain, blocking test body and gives the means to check
 * them. A test writes patterned files, names their paths and a destination in the options, and
 * calls copy, which waits for the coroutine on the runtime. Digests and sorted file lists then
 * show what reached the disk, while the history and the running jobs are read from the same state
 * the copy worked on.
 */
#pragma once

// A loaded application state, a runtime and a source and a destination folder for local copies.

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/async/runtime.hpp"
#include "platform/crypto/hex.hpp"
#include "platform/crypto/sha256.hpp"
#include "state/state_fixture.hpp"
#include "support/recording_event_sink.hpp"
#include "support/temp_dir.hpp"
#include "transfer/local_copy/local_copy.hpp"

namespace halcyonbay::transfer::testing {

namespace stdfs = std::filesystem;

inline std::string file_sha256(const stdfs::path& path) {
  std::ifstream in(path, std::ios::binary);
  platform::crypto::Sha256 sha;
  std::vector<char> buffer(1 << 20);
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    auto got = static_cast<std::size_t>(in.gcount());
    // The last read usually comes up short and fails the stream, yet its bytes still count, so the
    // hash takes what gcount reports.
    sha.update({reinterpret_cast<const std::uint8_t*>(buffer.data()), got});
  }
  auto digest = sha.finish();
  return platform::crypto::to_hex(digest);
}

// Writes `size` bytes of a pattern that differs by `seed`, without holding it all in memory.
inline void write_pattern(const stdfs::path& path, std::uint64_t size, std::uint8_t seed) {
  stdfs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  std::vector<char> block(1 << 20);
  // The shifted term changes every 2,048 bytes; without it the block would repeat every 256.
  for (std::size_t i = 0; i < block.size(); ++i)
    block[i] = char((i * 31 + seed * 7) ^ (i >> 11));
  // A size of 2.5 MiB goes out as two whole blocks and a half one, so the content repeats every 1
  // MiB.
  while (size > 0) {
    auto n = std::min<std::uint64_t>(size, block.size());
    out.write(block.data(), static_cast<std::streamsize>(n));
    size -= n;
  }
}

// Every regular file below `root`, by its path relative to `root`.
inline std::vector<std::string> files_below(const stdfs::path& root) {
  std::vector<std::string> out;
  for (const auto& entry : stdfs::recursive_directory_iterator(root))
    if (entry.is_regular_file()) out.push_back(stdfs::relative(entry.path(), root).string());
  // Directory iteration has no fixed order; sorting lets tests compare whole lists.
  std::sort(out.begin(), out.end());
  return out;
}

class LocalCopyFixture {
 public:
  LocalCopyFixture() : state(states.loaded()) {}

  Result<models::TransferResult> copy(LocalCopyOptions options) { return copy(options, events); }
  // With the events going to `sink` instead.
  Result<models::TransferResult> copy(LocalCopyOptions options, EventSink& sink) {
    // The lambda captures by reference, which holds because get() below blocks until the coroutine
    // ends. The optional gives the future a default-constructible value.
    auto future = asio::co_spawn(
        runtime.context(),
        [&]() -> asio::awaitable<std::optional<Result<models::TransferResult>>> {
          co_return co_await copy_paths_locally_with_options(runtime, sink, state,
                                                             std::move(options));
        },
        asio::use_future);
    return std::move(*future.get());
  }

  LocalCopyOptions options(std::vector<std::string> paths, const stdfs::path& destination) const {
    LocalCopyOptions o;
    o.paths = std::move(paths);
    o.destination = destination.string();
    return o;
  }

  std::vector<models::TransferRecord> history() const {
    return state->persisted.snapshot()->history;
  }
  std::size_t running_jobs() const { return state->jobs.snapshot()->size(); }
  stdfs::path ledger_folder() const { return states.data_dir() / "transfer-ledgers"; }

  // Declared before `state`, which the constructor initialises from it. The runtime comes after
  // both and the events, so it is destroyed before them.
  state::testing::StateFixture states;
  state::KeelwayState state;
  ::test_support::RecordingEventSink events;
  platform::async::Runtime runtime;
  test_support::TempDir source{"copy-source"};
  test_support::TempDir target{"copy-target"};
};

}  // namespace halcyonbay::transfer::testing
