// The verified local copy beside what the disk itself allows, measured in one run:
//   1. one 2 GiB file: the copy (hashed while writing, and with the optional read-back) beside
//      `cp` + `sync`. The read-back hashes every byte a second time after the file is durable, so
//      its floor is the time of writing and hashing the file once (the longer of the baseline's
//      time and one pass: the two overlap) plus one more pass, printed beside it. A pass is the
//      file read from memory and hashed: a reader that must not crash on a file cut short or on
//      a read error cannot hash the page cache in place (a mapping faults), so every pass pays
//      for one copy out of it. SHA-256 over a buffer that stays in the CPU's cache is shown too;
//   2. 10,000 files of 4 KiB: files per second beside a bare loop of write, fsync, rename and
//      folder fsync per file (the two syncs per file that a crash-safe commit needs). The files
//      go in four parts, the bare loop and the copy taking turns (bare, copy, copy, bare, ...), so
//      that a disk whose speed drifts during the run weighs on both alike.
// Usage: bench_local_copy [FOLDER [BIG_FILE_MIB [SMALL_FILES]]]; FOLDER defaults to the current
// folder (put it on the disk being measured). Everything made is removed afterwards.

#include "transfer/local_copy/local_copy.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/event_sink.hpp"
#include "disk_baselines.hpp"
#include "models/event_payloads.hpp"
#include "platform/async/runtime.hpp"
#include "platform/credentials/memory_credential_store.hpp"
#include "platform/crypto/sha256.hpp"
#include "state/keelway_state.hpp"

using namespace halcyonbay;
namespace stdfs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace halcyonbay::bench;

namespace {

// Notes when the copy phase began (its first progress event) and when the first read-back began
// (its "Checking" event), so that set-up, copy and read-back can be told apart.
class PhaseClock final : public EventSink {
 public:
  Status emit(std::string_view event, std::string payload) override {
    if (event != models::event_name::TransferProgress) return {};
    const auto now = Clock::now();
    if (!copying) copying = now;
    if (!reading_back && payload.find(R"("status":"Checking")") != std::string::npos)
      reading_back = now;
    return {};
  }
  std::optional<Clock::time_point> copying, reading_back;
};

// Seconds of one copy: in all, and of its set-up (scan and checks) and its read-back.
struct Timing {
  double total = 0, setup = 0, read_back = 0;
};

class Copier {
 public:
  explicit Copier(const stdfs::path& data) : state_(load(data)) {}

  Timing copy(std::vector<std::string> paths, const stdfs::path& destination, bool verify) {
    transfer::LocalCopyOptions options;
    options.paths = std::move(paths);
    options.destination = destination.string();
    options.verify_destination = verify;
    options.record_history = false;
    PhaseClock events;
    auto start = Clock::now();
    auto future = asio::co_spawn(
        runtime_.context(),
        [&]() -> asio::awaitable<std::optional<Result<models::TransferResult>>> {
          co_return co_await transfer::copy_paths_locally_with_options(runtime_, events, state_,
                                                                       options);
        },
        asio::use_future);
    auto result = std::move(*future.get());
    const auto end = Clock::now();
    if (!result) die(result.error().message);
    auto seconds = [](Clock::time_point from, Clock::time_point to) {
      return std::chrono::duration<double>(to - from).count();
    };
    return {seconds(start, end), seconds(start, events.copying.value_or(start)),
            events.reading_back ? seconds(*events.reading_back, end) : 0.0};
  }

 private:
  static state::KeelwayState load(const stdfs::path& data) {
    auto state = state::KeelwayState::load(
        data, data / "Received", std::make_shared<platform::credentials::MemoryCredentialStore>());
    if (!state) die(state.error().message);
    return std::move(*state);
  }

  state::KeelwayState state_;
  platform::async::Runtime runtime_;
};

// Seconds one SHA-256 pass over `bytes` takes on this machine, hashing a buffer in 1 MiB blocks.
double sha256_seconds(std::uint64_t bytes) {
  std::vector<std::uint8_t> block(1 << 20, 0x5a);
  platform::crypto::Sha256 sha;
  auto start = Clock::now();
  for (std::uint64_t done = 0; done < bytes; done += block.size())
    sha.update(platform::crypto::ByteView(block.data(), block.size()));
  (void)sha.finish();
  return seconds_since(start);
}

// Seconds one pass over `file` takes once it is in memory: read in 1 MiB blocks and hashed, the
// faster of two passes (the first also brings whatever had left memory back).
double cached_pass_seconds(const stdfs::path& file) {
  std::vector<std::uint8_t> block(1 << 20);
  double best = 0;
  for (int pass = 0; pass < 2; ++pass) {
    const int fd = ::open(file.c_str(), O_RDONLY);
    if (fd < 0) die("cannot open " + file.string());
    platform::crypto::Sha256 sha;
    auto start = Clock::now();
    for (;;) {
      const ssize_t got = ::read(fd, block.data(), block.size());
      if (got < 0) die("cannot read " + file.string());
      if (got == 0) break;
      sha.update(platform::crypto::ByteView(block.data(), static_cast<std::size_t>(got)));
    }
    (void)sha.finish();
    const double seconds = seconds_since(start);
    ::close(fd);
    if (pass == 0 || seconds < best) best = seconds;
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  const stdfs::path base = argc > 1 ? stdfs::path(argv[1]) : stdfs::current_path();
  const std::uint64_t big_mib = argc > 2 ? std::stoull(argv[2]) : 2048;
  const int small_count = argc > 3 ? std::stoi(argv[3]) : 10'000;
  const stdfs::path root = scratch_folder(base);
  Copier copier(root / "data");

  // 1. One large file.
  const std::uint64_t big_bytes = big_mib << 20;
  stdfs::create_directories(root / "big");
  write_file(root / "big/large.bin", big_bytes, 1);
  run_shell("sync");
  const double mib = static_cast<double>(big_mib);

  auto start = Clock::now();
  run_shell("cp " + quoted(root / "big/large.bin") + " " + quoted(root / "cp.bin") + " && sync");
  const double cp_seconds = seconds_since(start);
  stdfs::remove(root / "cp.bin");
  run_shell("sync");

  const Timing verified = copier.copy({(root / "big/large.bin").string()}, root / "out-v", true);
  stdfs::remove_all(root / "out-v");
  run_shell("sync");
  const Timing hashed = copier.copy({(root / "big/large.bin").string()}, root / "out-h", false);
  stdfs::remove_all(root / "out-h");
  const double pass_seconds = cached_pass_seconds(root / "big/large.bin");
  stdfs::remove_all(root / "big");
  run_shell("sync");

  const double hash_seconds = sha256_seconds(big_bytes);

  std::printf("One %llu MiB file\n", static_cast<unsigned long long>(big_mib));
  std::printf("  cp + sync                         %8.1f MiB/s  (%.2f s)\n", mib / cp_seconds,
              cp_seconds);
  std::printf(
      "  local copy, verified (read-back)  %8.1f MiB/s  (%.2f s)  %5.1f%% of cp + sync"
      "  (read-back %.2f s)\n",
      mib / verified.total, verified.total, 100 * cp_seconds / verified.total, verified.read_back);
  std::printf("  local copy, hashed while writing  %8.1f MiB/s  (%.2f s)  %5.1f%% of cp + sync\n",
              mib / hashed.total, hashed.total, 100 * cp_seconds / hashed.total);
  // The copy hashes while the disk writes, so its pass costs the longer of the two; the read-back
  // cannot start before the file is durable, so its pass adds in full.
  const double floor_seconds = std::max(cp_seconds, pass_seconds) + pass_seconds;
  std::printf("  SHA-256 alone                     %8.1f MiB/s  (%.2f s)\n", mib / hash_seconds,
              hash_seconds);
  std::printf(
      "  one pass (read from memory, hash) %8.1f MiB/s  (%.2f s); read-back floor %5.1f%%"
      "  (verified at %5.1f%% of the floor)\n",
      mib / pass_seconds, pass_seconds, 100 * cp_seconds / floor_seconds,
      100 * floor_seconds / verified.total);

  // 2. Many small files, in parts whose bare loop and copy take turns.
  const std::size_t small_size = 4096;
  constexpr int kParts = 4;
  for (int part = 0; part < kParts; ++part) {
    const stdfs::path folder = root / "small" / ("Files-" + std::to_string(part));
    stdfs::create_directories(folder);
    for (int i = part * small_count / kParts; i < (part + 1) * small_count / kParts; ++i)
      write_file(folder / ("file-" + std::to_string(i) + ".txt"), small_size, std::uint8_t(i));
  }
  run_shell("sync");
  double bare = 0;
  Timing small;
  for (int part = 0; part < kParts; ++part) {
    const std::string name = std::to_string(part);
    const int count = (part + 1) * small_count / kParts - part * small_count / kParts;
    auto bare_part = [&] {
      bare += bare_commit_loop(root / ("bare-" + name), count, small_size);
      run_shell("sync");
    };
    auto copy_part = [&] {
      const Timing timing = copier.copy({(root / "small" / ("Files-" + name)).string()},
                                        root / ("out-s-" + name), false);
      small.total += timing.total;
      small.setup += timing.setup;
      run_shell("sync");
    };
    // Bare first in parts 0 and 3, the copy first in parts 1 and 2.
    if (part == 0 || part == kParts - 1) {
      bare_part();
      copy_part();
    } else {
      copy_part();
      bare_part();
    }
  }

  std::printf("%d files of %zu bytes\n", small_count, small_size);
  std::printf("  bare write+fsync+rename+dir fsync %8.0f files/s  (%.2f s)\n", small_count / bare,
              bare);
  std::printf(
      "  local copy                        %8.0f files/s  (%.2f s)  %5.1f%% of the bound"
      "  (set-up %.2f s)\n",
      small_count / small.total, small.total, 100 * bare / small.total, small.setup);

  stdfs::remove_all(root);
  return 0;
}
