// The schedule run loop's own cost, and picking the next entry from a long list.
//
// BM_BarePersist saves a state of 500 finished entries and 500 history records once per
// iteration. BM_RunLoopPerEntry runs one due entry through the loop's step (pick, mark running,
// no-op work, finish with its history record) on that same state; a run must make three saves
// (the start, the finish and the history record), so it prints the bare save time measured just
// before it ("save_ms") and its own time over three of them ("vs_saves"; the goal is 2 or less).
// Run both or neither. BM_NextReady picks from 5,000 entries, beside BM_ScanOnly, a bare pass
// over the same list under the same lock.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "common/event_sink.hpp"
#include "platform/async/runtime.hpp"
#include "platform/credentials/memory_credential_store.hpp"
#include "scheduler/readiness.hpp"
#include "scheduler/run_loop.hpp"
#include "state/clock.hpp"
#include "state/keelway_state.hpp"
#include "support/run_async.hpp"

namespace {

namespace hb = halcyonbay;
namespace state = halcyonbay::state;
namespace models = halcyonbay::models;
namespace scheduler = halcyonbay::scheduler;

// Holds the mean seconds of one bare save, handed from BM_BarePersist to BM_RunLoopPerEntry. Zero
// means nothing was measured yet, and the reader then leaves out the counters that depend on it.
double& save_seconds() {
  static double seconds = 0;
  return seconds;
}

std::filesystem::path bench_dir() {
  static const std::filesystem::path dir = [] {
    // mkdtemp overwrites the six X's in place, so it needs a mutable buffer rather than a path's
    // constant text. The static initialiser runs once, so every state of this process lands under
    // the same folder.
    std::string pattern = (std::filesystem::temp_directory_path() / "hb-bench-XXXXXX").string();
    return std::filesystem::path(::mkdtemp(pattern.data()));
  }();
  return dir;
}

models::ScheduledTransfer entry(int i, std::string status, std::int64_t due) {
  models::ScheduledTransfer t;
  // The sum always has twelve digits for the small indexes used here, so it fills the last group
  // of a UUID: i = 7 gives 100000000007. Distinct indexes give distinct ids.
  t.id = "3d0f9a0e-2f43-4c7a-b1e5-" + std::to_string(100000000000 + i);
  t.paths = {"/home/ana/Pictures/Holiday " + std::to_string(i)};
  t.peer_name = "Backups";
  t.destination = "/media/backup/Pictures";
  t.destination_name = "Backups";
  t.source_name = "Holiday " + std::to_string(i);
  t.file_count = 321;
  t.total_bytes = 123456789;
  // Both progress fields compare `status`, so they must be set before it is moved into the entry
  // below.
  t.transferred_bytes = status == "Completed" ? t.total_bytes : 0;
  t.transferred_files = status == "Completed" ? t.file_count : 0;
  t.due_at = due;
  t.created_at = due;
  t.next_attempt_at = due;
  t.status = std::move(status);
  t.detail = "Every file was hashed while copying and durably synced";
  return t;
}

models::TransferRecord record(int i) {
  models::TransferRecord r;
  r.record_id = "9e8d7c6b-5a49-4382-9170-" + std::to_string(100000000000 + i);
  r.job_id = "job-" + std::to_string(i);
  r.direction = "Local";
  r.source_name = "Holiday photos " + std::to_string(i);
  r.peer_name = "Backups";
  r.local_path = "/media/backup/Pictures";
  r.bytes_transferred = 123456789;
  r.files_transferred = 321;
  r.outcome = "Completed";
  r.detail = "Every file was hashed while copying and durably synced";
  r.finished_at = 1700000000 + i;
  return r;
}

// A loaded state in its own folder holding `schedules` and 500 history records.
state::KeelwayState loaded_state(const std::string& name,
                                 std::vector<models::ScheduledTransfer> schedules) {
  auto store = std::make_shared<hb::platform::credentials::MemoryCredentialStore>();
  auto s = state::KeelwayState::load(bench_dir() / name, bench_dir() / "Received", store);
  if (!s) std::abort();
  (void)(*s)->persisted.with_write([&](state::PersistedState& p) {
    // Replaces the list in memory only. Nothing is saved here, so the first write of this content
    // happens in whichever benchmark saves first.
    p.schedules = std::move(schedules);
    for (int i = 0; i < 500; ++i)
      p.history.push_back(record(i));
  });
  return std::move(*s);
}

// Shared by BM_BarePersist and BM_RunLoopPerEntry, so both save nearly the same amount of data. It
// is built on the first call, which each benchmark makes before it starts its clock.
state::KeelwayState& finished_state() {
  static state::KeelwayState loaded = [] {
    std::vector<models::ScheduledTransfer> schedules;
    for (int i = 0; i < 500; ++i)
      schedules.push_back(entry(i, "Completed", 1700000000 + i));
    return loaded_state("finished", std::move(schedules));
  }();
  return loaded;
}

void BM_BarePersist(benchmark::State& run) {
  state::KeelwayState& s = finished_state();
  auto start = std::chrono::steady_clock::now();
  for (auto _ : run) {
    // A failed save could return early and look fast, so it ends the program instead of entering
    // the mean.
    if (!s.persist()) std::abort();
  }
  std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  // The library may call this function several times with growing iteration counts. Each call
  // overwrites the value, so the last one stands: 300 saves in 3 s store 0.01.
  save_seconds() = elapsed.count() / double(run.iterations());
}

// Stands in for the copy service and reports success without touching a file, so the loop's own
// bookkeeping is what remains to be timed. The job id is passed back so that the result names the
// job it was given.
asio::awaitable<hb::Result<models::TransferResult>> no_op(hb::platform::async::Runtime&,
                                                          hb::EventSink&, state::KeelwayState,
                                                          hb::transfer::LocalCopyOptions options) {
  models::TransferResult result;
  result.job_id = std::move(options.job_id);
  result.completed = true;
  result.message = "Every file was hashed while copying and durably synced";
  co_return result;
}

// The runtime, sink and services are held by reference across the suspension, so the caller must
// keep them alive until the coroutine ends.
asio::awaitable<void> pick_and_run(hb::platform::async::Runtime& runtime, hb::EventSink& events,
                                   state::KeelwayState state,
                                   const scheduler::RunServices& services) {
  auto picked = scheduler::next_ready(state);
  // The first test catches a failed pick, the second a pick that found nothing due. Either would
  // leave an iteration with no run to measure.
  if (!picked || !*picked) std::abort();
  co_await scheduler::run_one(runtime, events, state, services, std::move(**picked));
}

void BM_RunLoopPerEntry(benchmark::State& run) {
  state::KeelwayState& s = finished_state();
  hb::NullEventSink events;
  hb::platform::async::Runtime runtime{hb::platform::async::Runtime::Options{1, 1}};
  scheduler::RunServices services;
  services.copy = no_op;
  asio::io_context io;
  // Starts above the indexes 0 to 499 of the finished entries, so no pushed entry shares an id
  // with them or with an earlier iteration.
  int next = 1000;
  std::chrono::duration<double> running{0};
  for (auto _ : run) {
    run.PauseTiming();
    // The list keeps its size: each run's entry is taken out again, untimed.
    (void)s->persisted.with_write([&](state::PersistedState& p) {
      p.schedules.push_back(entry(next++, "Waiting", 1700000000));
    });
    run.ResumeTiming();
    // A separate clock covers just the run itself, because the counters below need a time that
    // leaves out the pushing and removing of entries.
    const auto start = std::chrono::steady_clock::now();
    hb::test_support::run_async(io, [&] { return pick_and_run(runtime, events, s, services); });
    running += std::chrono::steady_clock::now() - start;
    run.PauseTiming();
    (void)s->persisted.with_write([](state::PersistedState& p) { p.schedules.pop_back(); });
    run.ResumeTiming();
  }
  // With 0.036 s per entry and 0.01 s per save, this reports about 27.8 entries per second, a
  // "save_ms" of 10 and a "vs_saves" of 0.036 / 0.03 = 1.2.
  const double per_entry = running.count() / double(run.iterations());
  run.counters["entries_per_s"] = 1.0 / per_entry;
  if (save_seconds() > 0) {
    run.counters["save_ms"] = save_seconds() * 1e3;
    run.counters["vs_saves"] = per_entry / (3 * save_seconds());
  }
}

// Builds 5,000 entries, 1,000 of each of five kinds, interleaved so that a scan meets them all
// throughout. Due times are relative to the moment of building.
state::KeelwayState& long_list_state() {
  static state::KeelwayState loaded = [] {
    const std::int64_t now = state::now_unix();
    std::vector<models::ScheduledTransfer> schedules;
    for (int i = 0; i < 5000; ++i) {
      switch (i % 5) {
        case 0:
          schedules.push_back(entry(i, "Completed", now - 5000 + i));
          break;
        case 1:
          // Not yet due: the nearest, i = 1, is 601 seconds ahead. A process running longer than
          // that would see these entries start to come due.
          schedules.push_back(entry(i, "Waiting", now + 600 + i));
          break;
        case 2:
          schedules.push_back(entry(i, "Blocked", now - 100));
          break;
        case 3: {
          auto mirror = entry(i, "Scheduled", now - 100);
          mirror.direction = "Incoming";
          schedules.push_back(std::move(mirror));
          break;
        }
        default:
          // Overdue by between 4,996 seconds (i = 4) and 1 second (i = 4999), so the earliest due
          // time of this kind sits near the front of the list.
          schedules.push_back(entry(i, "Scheduled", now - 5000 + i));
          break;
      }
    }
    return loaded_state("long", std::move(schedules));
  }();
  return loaded;
}

void BM_NextReady(benchmark::State& run) {
  state::KeelwayState& s = long_list_state();
  for (auto _ : run) {
    auto picked = scheduler::next_ready(s);
    benchmark::DoNotOptimize(picked);
  }
  // Counts list entries rather than picks, so the rate compares directly with BM_ScanOnly. The
  // 5000 must match the list's length in long_list_state.
  run.SetItemsProcessed(std::int64_t(run.iterations()) * 5000);
}

void BM_ScanOnly(benchmark::State& run) {
  state::KeelwayState& s = long_list_state();
  for (auto _ : run) {
    // Reads the status length of each entry, the least work that still visits the whole list.
    // "Waiting" and "Blocked" have seven letters, so the count is 2,000; returning it keeps the
    // compiler from dropping the loop.
    auto due = s->persisted.with_read([](const state::PersistedState& p) {
      std::size_t count = 0;
      for (const auto& e : p.schedules)
        count += e.status.size() == 7 ? 1 : 0;
      return count;
    });
    benchmark::DoNotOptimize(due);
  }
  run.SetItemsProcessed(std::int64_t(run.iterations()) * 5000);
}

// Registered before BM_RunLoopPerEntry because benchmarks run in this order and the second needs
// the first one's save time. Real time is used since a save spends much of its time waiting for
// the disk, which CPU time would miss.
BENCHMARK(BM_BarePersist)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();
BENCHMARK(BM_RunLoopPerEntry)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();
BENCHMARK(BM_NextReady)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ScanOnly)->Unit(benchmark::kMicrosecond);

}  // namespace
