// A transfer between two processes over loopback beside what the disk itself allows, measured in
// one run. Each side is the test peer (tests/peer/), one device with its own data folder; both
// run on this disk. Wall time runs from the sender's job start to its Complete; the received
// content is checked afterwards. Per side: CPU time and peak memory.
//   1. one 2 GiB file beside `dd conv=fsync` of the same bytes; goal: at least 50% of its
//      throughput;
//   2. 10,000 files of 4 KiB beside a bare loop of write, fsync, rename and folder fsync per file,
//      run before and after the transfer (and `dd conv=fsync` of the same bytes); goal: at least
//      35% of the loop.
// Usage: bench_transfer_two_process [FOLDER [BIG_FILE_MIB [SMALL_FILES]]]; FOLDER defaults to the
// current folder. Everything made is removed afterwards.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "disk_baselines.hpp"
#include "support/peer_process.hpp"

using namespace halcyonbay;
using namespace halcyonbay::bench;
using namespace std::chrono_literals;
namespace stdfs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

// `dd conv=fsync` of `source` into `folder`: the seconds it took.
double dd_seconds(const stdfs::path& source, const stdfs::path& folder) {
  const auto start = Clock::now();
  run_shell("dd if=" + quoted(source) + " of=" + quoted(folder / "dd.bin") +
            " bs=4M conv=fsync status=none");
  const double seconds = seconds_since(start);
  stdfs::remove(folder / "dd.bin");
  run_shell("sync");
  return seconds;
}

struct Side {
  double cpu_seconds = 0;
  long peak_kib = 0;
};
struct Run {
  double seconds = 0;
  Side sender, receiver;
};

void pair(const stdfs::path& root) {
  test_support::PeerProcess pairing(
      {HB_TRANSFER_PEER, "pair", (root / "sender").string(), (root / "receiver").string()});
  if (!pairing.wait_for("paired ", 60s) || !pairing.wait().exited_ok()) die("pairing failed");
}

// Sends `path` as job `job` from the sender device to the receiver device.
Run transfer(const stdfs::path& root, const stdfs::path& path, const std::string& job) {
  test_support::PeerProcess receiver({HB_TRANSFER_PEER, "receive", (root / "receiver").string()});
  auto listening = receiver.wait_for("listening ", 60s);
  if (!listening) die("the receiver did not start");
  const std::string port = *test_support::line_field(*listening, "port");
  test_support::PeerProcess sender(
      {HB_TRANSFER_PEER, "send", (root / "sender").string(), port, job, path.string()});
  auto outcome = sender.wait_for("outcome ", 3600s);
  if (!outcome || !outcome->starts_with("outcome ok"))
    die("the transfer failed: " + outcome.value_or("no outcome"));
  if (!receiver.wait_for("session ok", 60s)) die("the receiver did not complete");
  Run run;
  run.seconds = std::stod(*test_support::line_field(*outcome, "seconds"));
  const auto sent = sender.wait();
  const auto received = receiver.wait();
  run.sender = {sent.cpu_seconds, sent.peak_kib};
  run.receiver = {received.cpu_seconds, received.peak_kib};
  return run;
}

// Fails unless every file below `source` arrived below `arrived` with the same bytes.
void check_arrived(const stdfs::path& source, const stdfs::path& arrived) {
  if (std::system(("diff -r -q " + quoted(source) + " " + quoted(arrived)).c_str()) != 0)
    die("the received tree differs from its source");
}

void print_sides(const Run& run) {
  std::printf("  sender   CPU %6.2f s  peak memory %7.1f MiB\n", run.sender.cpu_seconds,
              double(run.sender.peak_kib) / 1024);
  std::printf("  receiver CPU %6.2f s  peak memory %7.1f MiB\n", run.receiver.cpu_seconds,
              double(run.receiver.peak_kib) / 1024);
}

}  // namespace

int main(int argc, char** argv) {
  const stdfs::path base = argc > 1 ? stdfs::path(argv[1]) : stdfs::current_path();
  const std::uint64_t big_mib = argc > 2 ? std::stoull(argv[2]) : 2048;
  const int small_count = argc > 3 ? std::stoi(argv[3]) : 10'000;
  const stdfs::path root = scratch_folder(base);
  std::printf("load average before: %s\n", load_average().c_str());
  pair(root);

  // 1. One large file.
  const std::uint64_t big_bytes = big_mib << 20;
  stdfs::create_directories(root / "big/Large");
  write_file(root / "big/Large/large.bin", big_bytes, 1);
  run_shell("sync");
  const double mib = double(big_mib);
  const double dd_big = dd_seconds(root / "big/Large/large.bin", root);
  const Run big = transfer(root, root / "big/Large", "bench-large-file");
  check_arrived(root / "big/Large", root / "receiver/Received/Large");
  stdfs::remove_all(root / "receiver/Received/Large");
  stdfs::remove_all(root / "big");
  run_shell("sync");

  std::printf("One %llu MiB file\n", static_cast<unsigned long long>(big_mib));
  std::printf("  dd conv=fsync      %8.1f MiB/s  (%.2f s)\n", mib / dd_big, dd_big);
  std::printf("  two-process send   %8.1f MiB/s  (%.2f s)  %5.1f%% of dd conv=fsync (goal 50%%)\n",
              mib / big.seconds, big.seconds, 100 * dd_big / big.seconds);
  print_sides(big);

  // 2. Many small files.
  const std::size_t small_size = 4096;
  stdfs::create_directories(root / "small/Files");
  for (int i = 0; i < small_count; ++i)
    write_file(root / "small/Files" / ("file-" + std::to_string(i) + ".txt"), small_size,
               std::uint8_t(i));
  write_file(root / "small.bin", std::uint64_t(small_count) * small_size, 2);
  run_shell("sync");
  const double dd_small = dd_seconds(root / "small.bin", root);
  stdfs::remove(root / "small.bin");
  // The bare loop runs before and after the transfer and counts as the mean of the two: this
  // shared disk drifts over a run. Its files stay until the end: on a file system without a
  // journal, new files skip the inodes freed in the last half minute one by one, so deleting
  // 10,000 files just before the next measurement would slow its every file down.
  const double bare_before = bare_commit_loop(root / "bare-before", small_count, small_size);
  run_shell("sync");
  const Run small = transfer(root, root / "small/Files", "bench-small-files");
  check_arrived(root / "small/Files", root / "receiver/Received/Files");
  run_shell("sync");
  const double bare_after = bare_commit_loop(root / "bare-after", small_count, small_size);
  const double bare = (bare_before + bare_after) / 2;

  std::printf("%d files of %zu bytes\n", small_count, small_size);
  std::printf("  dd conv=fsync, same bytes          %8.2f s\n", dd_small);
  std::printf(
      "  bare write+fsync+rename+dir fsync  %8.0f files/s  (%.2f s; before %.2f s, after %.2f "
      "s)\n",
      small_count / bare, bare, bare_before, bare_after);
  std::printf(
      "  two-process send                   %8.0f files/s  (%.2f s)  %5.1f%% of the bare "
      "loop (goal 35%%)\n",
      small_count / small.seconds, small.seconds, 100 * bare / small.seconds);
  print_sides(small);
  std::printf("load average after: %s\n", load_average().c_str());

  stdfs::remove_all(root);
  return 0;
}
