// The ledger writer beside a plain buffered write of the same bytes to the same folder. One
// iteration is one whole log: open, 1,000 entries (each flushed, as the writer must), trailer and
// sync. "plain_buffered" writes the same lines through an 8 KiB buffer and syncs once;
// "plain_per_line" also writes each line out at once, which is what the writer's per-entry flush
// costs. The "vs_plain" counter is the writer's throughput over the plain buffered one measured
// just before it (run all three, in order).

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "ledger/location.hpp"
#include "ledger/records.hpp"
#include "ledger/writer.hpp"
#include "models/codec/codec.hpp"

namespace {

namespace ledger = halcyonbay::ledger;
constexpr int kEntries = 1000;

struct Folder {
  std::filesystem::path path;
  Folder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "hb-bench-ledger-XXXXXX");
    path = ::mkdtemp(pattern.data());
  }
  ~Folder() { std::filesystem::remove_all(path); }
};

ledger::LedgerHeader header() {
  return {.job_id = "3f2b8c1e-0000-4000-8000-000000000001",
          .direction = "Received",
          .source_name = "Holiday photos",
          .peer_name = "Studio Mac",
          .started_at = 1'760'000'000,
          .planned_files = kEntries,
          .planned_bytes = 4'000'000'000,
          .root = "/home/ana/Halcyonbay Received/Holiday photos",
          .app_version = "0.15.1"};
}

ledger::LedgerEntry entry(int i) {
  std::string path =
      "2025/Iceland/Day " + std::to_string(i % 14) + "/IMG_" + std::to_string(4000 + i) + ".HEIC";
  return {.path = path,
          .size = 2'400'000 + static_cast<std::uint64_t>(i) * 37,
          .sha256 = std::string("9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08"),
          .outcome = "Transferred",
          .local_path = "/home/ana/Halcyonbay Received/Holiday photos/" + path,
          .original_path = std::nullopt,
          .at = 1'760'000'100 + i};
}

// The exact bytes one log holds, for the plain writers.
std::vector<std::string> lines() {
  std::vector<std::string> out;
  out.push_back(halcyonbay::models::codec::to_json(ledger::LedgerRecord(header())) + "\n");
  for (int i = 0; i < kEntries; ++i) {
    out.push_back(halcyonbay::models::codec::to_json(ledger::LedgerRecord(entry(i))) + "\n");
  }
  ledger::LedgerTrailer trailer{.outcome = "Completed",
                                .verified = true,
                                .files = kEntries,
                                .bytes = 0,
                                .finished_at = 1'760'000'200,
                                .log_error = std::nullopt};
  out.push_back(halcyonbay::models::codec::to_json(ledger::LedgerRecord(trailer)) + "\n");
  return out;
}

std::size_t total_bytes(const std::vector<std::string>& all) {
  std::size_t n = 0;
  for (const auto& l : all)
    n += l.size();
  return n;
}

double plain_rate = 0;

template <class Body>
double run(benchmark::State& state, std::size_t bytes, Body body) {
  auto start = std::chrono::steady_clock::now();
  for (auto _ : state)
    body();
  std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.counters["entries_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kEntries / elapsed.count());
  return static_cast<double>(state.iterations() * bytes) / elapsed.count();
}

void BM_plain_buffered(benchmark::State& state) {
  Folder folder;
  auto all = lines();
  auto path = folder.path / "plain.jsonl";
  plain_rate = run(state, total_bytes(all), [&] {
    std::FILE* file = std::fopen(path.c_str(), "w");
    std::setvbuf(file, nullptr, _IOFBF, 8192);
    for (const auto& l : all)
      std::fwrite(l.data(), 1, l.size(), file);
    std::fflush(file);
    ::fdatasync(::fileno(file));
    std::fclose(file);
  });
}
BENCHMARK(BM_plain_buffered)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_plain_per_line(benchmark::State& state) {
  Folder folder;
  auto all = lines();
  auto path = folder.path / "plain.jsonl";
  run(state, total_bytes(all), [&] {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    for (const auto& l : all)
      benchmark::DoNotOptimize(::write(fd, l.data(), l.size()));
    ::fdatasync(fd);
    ::close(fd);
  });
}
BENCHMARK(BM_plain_per_line)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ledger_writer(benchmark::State& state) {
  Folder folder;
  auto all = lines();
  std::vector<ledger::LedgerEntry> entries;
  for (int i = 0; i < kEntries; ++i)
    entries.push_back(entry(i));
  double rate = run(state, total_bytes(all), [&] {
    auto writer = ledger::LedgerWriter::open_with(folder.path, header(), true);
    for (const auto& e : entries)
      writer.record(e);
    benchmark::DoNotOptimize(std::move(writer).finish("Completed", true));
  });
  if (plain_rate > 0) state.counters["vs_plain"] = rate / plain_rate;
}
BENCHMARK(BM_ledger_writer)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
