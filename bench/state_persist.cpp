// Saving a realistic state (50 peers, 500 history records, 500 schedules) beside the bare cost of
// the flushes a crash-safe save must make on this disk: the same bytes written with
// write + fsync + rename + folder fsync. BM_Persist prints that bare time ("bare_ms"), twice it
// ("floor_ms": what making two files' bytes durable would cost, a new file and a copied backup)
// and its own time over each ("vs_bare", "vs_floor"). The bare time is the one measured just
// before it in the same run, so run both or neither; with a disk shared by other work, compare
// several runs.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "models/codec/codec.hpp"
#include "platform/credentials/memory_credential_store.hpp"
#include "state/keelway_state.hpp"

namespace {

namespace state = halcyonbay::state;
namespace models = halcyonbay::models;

double& bare_seconds() {
  static double seconds = 0;
  return seconds;
}

std::filesystem::path bench_dir() {
  static const std::filesystem::path dir = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "hb-bench-XXXXXX").string();
    return std::filesystem::path(::mkdtemp(pattern.data()));
  }();
  return dir;
}

state::KeelwayState& realistic_state() {
  static state::KeelwayState loaded = [] {
    auto store = std::make_shared<halcyonbay::platform::credentials::MemoryCredentialStore>();
    auto s = state::KeelwayState::load(bench_dir() / "data", bench_dir() / "Received", store);
    if (!s) std::abort();
    (void)(*s)->persisted.with_write([](state::PersistedState& p) {
      for (int i = 0; i < 50; ++i) {
        models::PairedDevice peer;
        peer.id = "3d0f9a0e-2f43-4c7a-b1e5-8b8f3e9d1c" + std::to_string(10 + i);
        peer.display_name = "Desktop " + std::to_string(i);
        peer.os = "linux";
        peer.public_key = "3q2+7wAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=";
        peer.fingerprint = "1A:2B:3C:4D:5E:6F:70:81:92:A3";
        peer.address = "192.168.1." + std::to_string(i) + ":49152";
        p.peers.push_back(peer);
      }
      for (int i = 0; i < 500; ++i) {
        models::TransferRecord r;
        r.record_id = "9e8d7c6b-5a49-4382-9170-f6e5d4c3" + std::to_string(1000 + i);
        r.job_id = "job-" + std::to_string(i);
        r.direction = "Sent";
        r.source_name = "Holiday photos " + std::to_string(i);
        r.peer_name = "Desktop 3";
        r.local_path = "/home/ana/Pictures/Holiday " + std::to_string(i);
        r.bytes_transferred = 123456789;
        r.files_transferred = 321;
        r.outcome = "Completed";
        r.detail = "Every file was hashed while copying and durably synced";
        r.finished_at = 1700000000 + i;
        p.history.push_back(r);
        models::ScheduledTransfer t;
        t.id = "job-" + std::to_string(i);
        t.paths = {"/home/ana/Pictures/Holiday " + std::to_string(i)};
        t.peer_id = p.peers[0].id;
        t.peer_name = "Desktop 0";
        t.destination_name = "Halcyonbay Received";
        t.source_name = "Holiday " + std::to_string(i);
        t.file_count = 321;
        t.total_bytes = 123456789;
        t.status = "Completed";
        t.detail = "Sent and verified";
        p.schedules.push_back(t);
      }
    });
    return std::move(*s);
  }();
  return loaded;
}

void BM_BareDurableWrite(benchmark::State& run) {
  const std::string bytes = models::codec::to_json_pretty(*realistic_state()->persisted.snapshot());
  const auto dir = bench_dir() / "bare";
  std::filesystem::create_directories(dir);
  const auto target = dir / "state.json";
  const auto temporary = dir / ".state.json.tmp";
  auto start = std::chrono::steady_clock::now();
  for (auto _ : run) {
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) std::abort();
    ::fsync(fd);
    ::close(fd);
    ::rename(temporary.c_str(), target.c_str());
    int folder = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    ::fsync(folder);
    ::close(folder);
  }
  std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  bare_seconds() = elapsed.count() / double(run.iterations());
  run.SetBytesProcessed(std::int64_t(run.iterations() * bytes.size()));
  run.counters["bytes"] = double(bytes.size());
}

void BM_Persist(benchmark::State& run) {
  state::KeelwayState& s = realistic_state();
  auto start = std::chrono::steady_clock::now();
  for (auto _ : run) {
    if (!s.persist()) std::abort();
  }
  std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  const double per_save = elapsed.count() / double(run.iterations());
  if (bare_seconds() > 0) {
    run.counters["bare_ms"] = bare_seconds() * 1e3;
    run.counters["floor_ms"] = 2 * bare_seconds() * 1e3;
    run.counters["vs_bare"] = per_save / bare_seconds();
    run.counters["vs_floor"] = per_save / (2 * bare_seconds());
  }
}

// The serialising a save does: into one buffer whose capacity is kept from save to save.
void BM_SerialiseOnly(benchmark::State& run) {
  const state::PersistedState p = *realistic_state()->persisted.snapshot();
  std::string text;
  for (auto _ : run) {
    text.clear();
    models::codec::append_json_pretty(p, text);
    benchmark::DoNotOptimize(text.data());
  }
}

BENCHMARK(BM_BareDurableWrite)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_Persist)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_SerialiseOnly)->Unit(benchmark::kMillisecond);

}  // namespace
