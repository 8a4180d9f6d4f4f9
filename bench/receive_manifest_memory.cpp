// The memory receive sessions take for the largest manifests senders may send, beside the bytes
// of their paths. A scripted sender sends the manifest over loopback to the real receive session
// of this process (its disk work on the runtime's pool), made batch by batch so that the sender
// itself holds next to nothing, reads the preflight result and cancels. Printed: the manifest's
// entries and path bytes, and how far the resident memory of the process rose above what it was
// before the receive (VmHWM over VmRSS).
//
// Usage: bench_receive_manifest_memory [long|many] [worst]
//   long: paths of 4,000 bytes up to the path-byte limit (the fewest, largest entries);
//   many: the most entries the limits let through, paths sharing the path-byte limit.
//   worst: the worst case the receive bounds let in: as many receives at once, each from a device
//     of its own, as the total of all devices' holdings has full shares for, each with the most
//     renames a sender may announce (names of nothing it sends, 1,000,000 short ones up to the
//     rename limit) beside that manifest.
// One shape per run, since the peak of a process only grows. The receive folders lie in the
// system's temporary folder and stay empty.

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "transfer/connection/rename_batches.hpp"
#include "transfer/receiver/receive_slot.hpp"
#include "transfer/testing/receive_harness.hpp"

using namespace halcyonbay;
using namespace halcyonbay::transfer;
namespace tc = models::transfer_control;

namespace {

// A figure of /proc/self/status in KiB ("VmRSS", "VmHWM").
long status_kib(const std::string& key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key + ":", 0) == 0) return std::stol(line.substr(key.size() + 1));
  }
  return -1;
}

struct Shape {
  std::uint64_t entries = 0;
  std::size_t path_bytes = 0;  // of each path
};

// Path `index` of `bytes` bytes: folders of 200-byte names, then a unique file name.
std::string path_of(std::uint64_t index, std::size_t bytes) {
  std::string path;
  const std::string file = "f" + std::to_string(index);
  while (path.size() + 201 + file.size() < bytes) {
    path += std::string(200, 'd');
    path += '/';
  }
  path += file;
  path.resize(std::max(path.size(), bytes), 'x');
  return path;
}

// The manifest in batches of the control budget, each acknowledged, then the preflight result,
// then Cancel.
asio::awaitable<void> send_manifest(testing::FakeSender& sender, Shape shape,
                                    preflight::PreflightReport& report, std::string& failure) {
  constexpr std::size_t kBudget = 49'152 - 128;
  std::uint64_t next = 0;
  while (true) {
    tc::PreflightEntries batch;
    std::size_t estimate = 0;
    while (next < shape.entries && batch.entries.size() < 256) {
      std::string path = path_of(next, shape.path_bytes);
      const std::size_t cost = path.size() + 48;
      if (estimate + cost > kBudget && !batch.entries.empty()) break;
      estimate += cost;
      batch.entries.push_back(testing::file(std::move(path), 0));
      ++next;
    }
    batch.done = next == shape.entries;
    const bool done = batch.done;
    models::TransferControl control = std::move(batch);
    if (Status sent = co_await sender.send(std::move(control)); !sent) {
      failure = sent.error().message;
      co_return;
    }
    auto ack = co_await sender.next(std::chrono::minutes(10));
    if (!ack || !std::holds_alternative<tc::PreflightBatchAck>(*ack)) {
      failure = ack ? models::codec::to_json(*ack) : ack.error().message;
      co_return;
    }
    if (done) break;
  }
  auto result = co_await sender.next(std::chrono::minutes(10));
  if (!result || !std::holds_alternative<preflight::PreflightReport>(*result)) {
    failure = result ? models::codec::to_json(*result) : result.error().message;
    co_return;
  }
  report = std::get<preflight::PreflightReport>(*result);
  const models::TransferControl cancel = tc::Cancel{};
  (void)co_await sender.send(cancel);
  (void)co_await sender.drain();
}

// The most renames a sender may announce, of names as short as the count lets the rename limit
// fill: the most strings for the bytes counted, and the most held.
std::vector<models::DestinationRename> most_renames() {
  const std::uint64_t count = RenameInventory::MAX_ANNOUNCED;
  // The inventory counts 32 bytes for each rename beside its names.
  const std::uint64_t names = RenameInventory::MAX_COUNTED_BYTES / count - 32;
  std::vector<models::DestinationRename> renames;
  renames.reserve(count);
  for (std::uint64_t i = 0; i < count; ++i) {
    std::string source = "r" + std::to_string(i);
    source.resize(names / 2, ':');
    std::string destination = source;
    destination.back() = '-';
    destination.resize(names - source.size(), '-');
    renames.push_back({std::move(source), std::move(destination)});
  }
  return renames;
}

// One receive of `shape`'s manifest, with `renames`, as a device of its own.
struct Receive {
  testing::ReceiveHarness harness;
  preflight::PreflightReport report;
  std::string failure;

  void run(Shape shape, std::vector<models::DestinationRename> renames, std::string device) {
    harness.sender.id = std::move(device);
    models::TransferStart start = testing::ReceiveHarness::start_of({});
    start.total_files = shape.entries;
    start.rename_count = renames.size();
    start.renames = std::move(renames);
    (void)harness.receive(std::move(start), [&](testing::FakeSender& sender) {
      return send_manifest(sender, shape, report, failure);
    });
  }
};

}  // namespace

int main(int argc, char** argv) {
  const std::string which = argc > 1 ? argv[1] : "long";
  const bool worst = argc > 2 && std::string(argv[2]) == "worst";
  const ManifestLimits limits;
  Shape shape;
  if (which == "long") {
    shape.path_bytes = 4'000;
    shape.entries = limits.path_bytes / shape.path_bytes;
  } else if (which == "many") {
    shape.entries = limits.entries;
    shape.path_bytes = limits.path_bytes / limits.entries;
  } else {
    std::fprintf(stderr, "usage: %s [long|many] [worst]\n", argv[0]);
    return 2;
  }
  const std::size_t sessions = worst ? RECEIVE_BYTES_TOTAL / RECEIVE_BYTES_PER_PEER : 1;

  std::vector<std::unique_ptr<Receive>> receives;
  for (std::size_t i = 0; i < sessions; ++i)
    receives.push_back(std::make_unique<Receive>());
  const long before_kib = status_kib("VmRSS");
  std::vector<std::thread> running;
  std::uint64_t rename_held = 0;  // as a receive session counts them, each receive's
  for (std::size_t i = 0; i < sessions; ++i) {
    std::vector<models::DestinationRename> renames;
    if (worst) renames = most_renames();
    rename_held = 0;
    for (const auto& rename : renames)
      rename_held += rename.source.size() + rename.destination.size() + HELD_PER_RENAME;
    running.emplace_back([&receive = *receives[i], shape, renames = std::move(renames), i]() mutable {
      receive.run(shape, std::move(renames), "device-" + std::to_string(i));
    });
  }
  for (auto& thread : running)
    thread.join();
  const long peak_kib = status_kib("VmHWM");
  for (const auto& receive : receives) {
    if (!receive->failure.empty()) {
      std::fprintf(stderr, "the receiver did not take the manifest: %s\n",
                   receive->failure.c_str());
      return 1;
    }
  }

  constexpr double kMiB = 1 << 20;
  const double path_mib = double(shape.entries * shape.path_bytes) / kMiB;
  const double manifest_held_mib = double(shape.entries * (shape.path_bytes + HELD_PER_ENTRY)) / kMiB;
  const double held_mib = double(sessions) * (manifest_held_mib + double(rename_held) / kMiB);
  const double grown_mib = double(peak_kib - before_kib) / 1024;
  std::printf("manifest: %llu entries of %zu-byte paths, %.1f MiB of paths (%zu issues)\n",
              static_cast<unsigned long long>(shape.entries), shape.path_bytes, path_mib,
              receives.front()->report.issues.size());
  if (worst) {
    std::printf("renames: %llu, %.1f MiB as held, per receive\n",
                static_cast<unsigned long long>(RenameInventory::MAX_ANNOUNCED),
                double(rename_held) / kMiB);
  }
  std::printf(
      "%zu receive session(s) at once: peak resident memory %.1f MiB above the %.1f MiB before, "
      "%.2f bytes per byte held (%.1f MiB held; a device's share %.1f MiB, all devices' %.1f "
      "MiB)\n",
      sessions, grown_mib, double(before_kib) / 1024, grown_mib / held_mib, held_mib,
      double(RECEIVE_BYTES_PER_PEER) / kMiB, double(RECEIVE_BYTES_TOTAL) / kMiB);
  return 0;
}
