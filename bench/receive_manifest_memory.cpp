// The memory one receive session takes for the largest manifest a sender may send, beside the
// bytes of its paths. A scripted sender sends the manifest over loopback to the real receive
// session of this process (its disk work on the runtime's pool), made batch by batch so that the
// sender itself holds next to nothing, reads the preflight result and cancels. Printed: the
// manifest's entries and path bytes, and how far the resident memory of the process rose above
// what it was before the receive (VmHWM over VmRSS).
//
// Usage: bench_receive_manifest_memory [long|many]
//   long: paths of 4,000 bytes up to the path-byte limit (the fewest, largest entries);
//   many: the most entries the limits let through, paths sharing the path-byte limit.
// One shape per run, since the peak of a process only grows. The receive folder lies in the
// system's temporary folder and stays empty.

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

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

}  // namespace

int main(int argc, char** argv) {
  const std::string which = argc > 1 ? argv[1] : "long";
  const ManifestLimits limits;
  Shape shape;
  if (which == "long") {
    shape.path_bytes = 4'000;
    shape.entries = limits.path_bytes / shape.path_bytes;
  } else if (which == "many") {
    shape.entries = limits.entries;
    shape.path_bytes = limits.path_bytes / limits.entries;
  } else {
    std::fprintf(stderr, "usage: %s [long|many]\n", argv[0]);
    return 2;
  }

  testing::ReceiveHarness harness;
  models::TransferStart start = testing::ReceiveHarness::start_of({});
  start.total_files = shape.entries;

  const long before_kib = status_kib("VmRSS");
  preflight::PreflightReport report;
  std::string failure;
  (void)harness.receive(start, [&](testing::FakeSender& sender) {
    return send_manifest(sender, shape, report, failure);
  });
  const long peak_kib = status_kib("VmHWM");
  if (!failure.empty()) {
    std::fprintf(stderr, "the receiver did not take the manifest: %s\n", failure.c_str());
    return 1;
  }

  const double path_mib = double(shape.entries * shape.path_bytes) / (1 << 20);
  const double grown_mib = double(peak_kib - before_kib) / 1024;
  std::printf("manifest: %llu entries of %zu-byte paths, %.1f MiB of paths (%zu issues)\n",
              static_cast<unsigned long long>(shape.entries), shape.path_bytes, path_mib,
              report.issues.size());
  std::printf(
      "receive session: peak resident memory %.1f MiB above the %.1f MiB before, %.2f "
      "bytes per path byte\n",
      grown_mib, double(before_kib) / 1024, grown_mib / path_mib);
  return 0;
}
