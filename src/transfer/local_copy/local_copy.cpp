#include "transfer/local_copy/local_copy.hpp"

#include <algorithm>
#include <asio/this_coro.hpp>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "common/format.hpp"
#include "common/log.hpp"
#include "common/version.hpp"
#include "ledger/writer.hpp"
#include "models/codec/codec.hpp"
#include "models/event_payloads.hpp"
#include "models/transfer_record.hpp"
#include "platform/crypto/uuid.hpp"
#include "platform/fs/folders.hpp"
#include "platform/fs/metadata.hpp"
#include "platform/fs/resolve.hpp"
#include "platform/unicode/utf8.hpp"
#include "power/transfer_lease.hpp"
#include "preflight/blocked_prefix.hpp"
#include "preflight/free_space.hpp"
#include "preflight/preflight.hpp"
#include "state/clock.hpp"
#include "transfer/connection/job_wait.hpp"
#include "transfer/local_copy/local_file_copy.hpp"
#include "transfer/shared/destination_paths.hpp"
#include "transfer/shared/hash_with_heartbeat.hpp"
#include "transfer/shared/preflight_event.hpp"
#include "transfer/shared/progress.hpp"
#include "transfer/shared/selection_summary.hpp"
#include "transfer/shared/source_scan.hpp"

namespace halcyonbay::transfer {

namespace fs = platform::fs;
using std::filesystem::path;

namespace {

constexpr std::string_view kLocal = models::transfer_direction::Local;
// The free-space check runs before an entry while the count of finished files is a multiple of
// this: a statistics call per file would cost more than it tells.
constexpr std::uint64_t kSpaceCheckEvery = 16;
// One trip to the blocking pool copies entries until one needs the job's task (a comparison, a
// pause part-way through a file) or until this much time or this many entries have gone by, so
// that a pause, a cancel and the progress shown never lag far behind.
constexpr auto kRunTime = std::chrono::milliseconds(20);
constexpr std::size_t kRunEntries = 256;

std::string text_of(const path& p) {
  return platform::unicode::path_to_utf8_lossy(p.native());
}

Error folder_failed(std::string_view step, const path& folder, std::string_view reason) {
  return fail(format("Could not {} {}: {}", step, text_of(folder), reason));
}

// Everything the copy phase needs, made on the blocking pool before any byte moves.
struct Plan {
  SourceScan scan;
  std::unique_ptr<preflight::Preflight> preflight;
  std::uint64_t planned_files = 0;
  std::uint64_t planned_bytes = 0;
};

models::TransferEntry entry_of(const SourceEntry& source) {
  return models::TransferEntry{source.relative_path, source.size, source.directory};
}

// True when `inner` is `outer` or lies below it, compared by whole components.
bool is_within(const path& inner, const path& outer) {
  auto [stop, rest] = std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end());
  // A trailing separator of `outer` shows up as one empty last component.
  return stop == outer.end() || (std::next(stop) == outer.end() && stop->empty());
}

Result<Plan> plan_copy(const LocalCopyOptions& options) {
  Plan plan;
  auto scan = scan_sources_with_report(options.paths);
  if (!scan) return scan.take_error();
  plan.scan = std::move(*scan);
  for (const auto& entry : plan.scan.entries) {
    if (!entry.directory) ++plan.planned_files;
    plan.planned_bytes += entry.size;
  }

  const path destination(options.destination);
  if (auto made = fs::create_folders(destination); !made)
    return folder_failed("create the destination folder", destination, made.error().message);
  auto resolved = fs::canonical(destination);
  if (!resolved)
    return folder_failed("resolve the destination folder", destination, resolved.error().message);
  for (const auto& selected : options.paths) {
    auto meta = fs::metadata(selected);
    if (!meta || !meta->is_folder()) continue;
    auto folder = fs::canonical(selected);
    if (!folder)
      return folder_failed("resolve the selected folder", selected, folder.error().message);
    if (is_within(*resolved, *folder))
      return fail(format("{}{}", preflight::kBlockedPrefix, DESTINATION_INSIDE_SOURCE));
  }

  auto checks = preflight::Preflight::create(
      destination, false, {}, preflight::MAX_MANIFEST_PREFIXES, preflight::FolderRole::destination);
  if (!checks) return checks.take_error();
  plan.preflight = std::make_unique<preflight::Preflight>(std::move(*checks));
  for (const auto& entry : plan.scan.entries)
    plan.preflight->add(entry_of(entry));
  (void)plan.preflight->finish(plan.planned_files, plan.planned_bytes, 0);
  return plan;
}

struct Counters {
  std::uint64_t bytes_done = 0;
  std::uint64_t files_done = 0;
  std::uint64_t reused_bytes = 0;
  std::uint64_t reused_files = 0;
};

// A file copy under way. `digest` is set once the file is committed; until then the copy waits
// for the job's pause to end.
struct Copying {
  std::unique_ptr<LocalFileCopy> copy;
  std::optional<std::string> digest;
};
// What the first step of an entry found: a folder made or merged, a file of the same size to
// compare (skip-identical), or a copy under way.
struct FolderMade {};
struct CompareWith {
  path existing;
};
using EntryStep = std::variant<FolderMade, CompareWith, Copying>;

// The copy phase of one job. Its members are touched only by the job's task, or by the job's
// blocking work while the task waits for it.
class LocalCopyJob {
 public:
  LocalCopyJob(platform::async::Runtime& runtime, EventSink& events,
               const state::KeelwayState& state, const LocalCopyOptions& options, Plan& plan,
               const ProgressLabels& labels, const state::JobControl& control,
               PayloadProgressReporter& reporter, ledger::LedgerWriter& ledger)
      : runtime_(runtime),
        events_(events),
        state_(state),
        options_(options),
        plan_(plan),
        labels_(labels),
        control_(control),
        reporter_(reporter),
        ledger_(ledger) {}

  asio::awaitable<Status> run();
  // What the user has been told: counts only entries whose ledger lines are written.
  Counters counters() const {
    Counters told = counters_;
    told.files_done = control_.files_done->load(std::memory_order_relaxed);
    return told;
  }

  void status_event(std::string status, std::string current_file, std::string message) {
    emit_progress(
        events_, state_->power_manager.get(), labels_,
        {std::move(status), std::move(current_file), counters_.bytes_done, plan_.planned_bytes,
         counters_.files_done, plan_.planned_files, std::move(message)});
  }

 private:
  // Entries copied in one run of the blocking pool, and the step of the entry at `next` when it
  // needs the job's task to finish.
  struct Run {
    std::size_t next = 0;
    std::optional<EntryStep> open_step;
  };
  Result<Run> copy_run(std::size_t first);
  asio::awaitable<Status> finish_entry(const SourceEntry& entry, EntryStep step);
  Result<EntryStep> begin_entry(const SourceEntry& entry);
  Result<Copying> start_copy(const SourceEntry& entry, path final_path);
  Status continue_copy(Copying& copying, const SourceEntry& entry);
  asio::awaitable<Result<std::optional<std::string>>> identical_digest(const SourceEntry& entry,
                                                                       const path& existing);
  static ledger::LedgerEntry ledger_line(const SourceEntry& entry, std::string sha256,
                                         std::string_view outcome, const path& local_path);
  // Writes the lines of entries just done, then tells the user they are done: no file is shown
  // as done before its line is in the log.
  void publish(std::vector<ledger::LedgerEntry> lines);

  platform::async::Runtime& runtime_;
  EventSink& events_;
  const state::KeelwayState& state_;
  const LocalCopyOptions& options_;
  Plan& plan_;
  const ProgressLabels& labels_;
  const state::JobControl& control_;
  PayloadProgressReporter& reporter_;
  ledger::LedgerWriter& ledger_;
  Counters counters_;  // files_done counts entries done, published or not
  path made_folder_;   // the folder the last file went into, known to exist
};

asio::awaitable<Status> LocalCopyJob::run() {
  status_event("Transferring", "Preparing", "Copying locally with safe temporary files");
  const auto& entries = plan_.scan.entries;
  for (std::size_t next = 0; next < entries.size();) {
    if (Status waited = co_await wait_for_job(control_); !waited) co_return waited;
    auto run = co_await runtime_.run_blocking([&] { return copy_run(next); });
    if (!run) co_return run.take_error();
    next = run->next;
    if (run->open_step) {
      if (Status finished = co_await finish_entry(entries[next], std::move(*run->open_step));
          !finished) {
        co_return finished;
      }
      ++next;
    }
  }
  co_return Status{};
}

Result<LocalCopyJob::Run> LocalCopyJob::copy_run(std::size_t first) {
  const auto& entries = plan_.scan.entries;
  const auto until = std::chrono::steady_clock::now() + kRunTime;
  std::vector<ledger::LedgerEntry> lines;
  Run run{first, std::nullopt};
  Status failed;
  for (; run.next < entries.size(); ++run.next) {
    if (run.next > first &&
        (is_cancelled(control_) || is_paused(control_) || run.next - first >= kRunEntries ||
         std::chrono::steady_clock::now() >= until)) {
      break;
    }
    const SourceEntry& entry = entries[run.next];
    auto step = begin_entry(entry);
    if (!step) {
      failed = step.take_error();
      break;
    }
    if (std::holds_alternative<FolderMade>(*step)) continue;
    auto* copying = std::get_if<Copying>(&*step);
    if (copying && copying->digest) {
      lines.push_back(ledger_line(entry, std::move(*copying->digest), "Transferred",
                                  copying->copy->final_path()));
      continue;
    }
    run.open_step = std::move(*step);
    break;
  }
  publish(std::move(lines));
  if (!failed) return failed.take_error();
  return run;
}

asio::awaitable<Status> LocalCopyJob::finish_entry(const SourceEntry& entry, EntryStep step) {
  if (auto* compare = std::get_if<CompareWith>(&step)) {
    auto digest = co_await identical_digest(entry, compare->existing);
    if (!digest) co_return digest.take_error();
    if (*digest) {
      counters_.bytes_done += entry.size;
      counters_.reused_bytes += entry.size;
      ++counters_.files_done;
      ++counters_.reused_files;
      control_.bytes_done->store(counters_.bytes_done, std::memory_order_relaxed);
      publish({ledger_line(entry, std::move(**digest), "AlreadyIdentical", compare->existing)});
      co_return Status{};
    }
    // Same name, other content: copied beside it under a keep-both name.
    path existing = std::move(compare->existing);
    auto started =
        co_await runtime_.run_blocking([&] { return start_copy(entry, std::move(existing)); });
    if (!started) co_return started.take_error();
    step.emplace<Copying>(std::move(*started));
  }

  auto& copying = std::get<Copying>(step);
  while (!copying.digest) {
    if (Status waited = co_await wait_for_job(control_); !waited) co_return waited;
    auto continued = co_await runtime_.run_blocking([&] { return continue_copy(copying, entry); });
    if (!continued) co_return continued;
  }
  publish(
      {ledger_line(entry, std::move(*copying.digest), "Transferred", copying.copy->final_path())});
  co_return Status{};
}

Result<EntryStep> LocalCopyJob::begin_entry(const SourceEntry& entry) {
  HB_TRY(plan_.preflight->validate_entry(entry_of(entry)));
  if (counters_.files_done % kSpaceCheckEvery == 0) {
    std::uint64_t remaining =
        plan_.planned_bytes > counters_.bytes_done ? plan_.planned_bytes - counters_.bytes_done : 0;
    HB_TRY(preflight::check_remaining_space(options_.destination, remaining));
  }
  auto final_path = safe_destination(options_.destination, entry.relative_path);
  if (!final_path) return final_path.take_error();

  if (entry.directory) {
    // An existing folder is merged into; folders never get keep-both names.
    if (auto made = fs::create_folders(*final_path); !made)
      return folder_failed("create the folder", *final_path, made.error().message);
    made_folder_ = std::move(*final_path);
    return EntryStep(FolderMade{});
  }
  if (options_.conflict_policy == models::ConflictPolicy::SkipIdentical) {
    auto existing = fs::metadata(*final_path);
    if (existing && existing->is_file() && existing->size == entry.size)
      return EntryStep(CompareWith{std::move(*final_path)});
  }
  auto copying = start_copy(entry, std::move(*final_path));
  if (!copying) return copying.take_error();
  return EntryStep(std::move(*copying));
}

Result<Copying> LocalCopyJob::start_copy(const SourceEntry& entry, path final_path) {
  final_path = available_destination(final_path);
  // Files of one folder come one after another: the folder is made (or found) once for them all.
  if (final_path.parent_path() != made_folder_) {
    if (auto made = fs::create_folders(final_path.parent_path()); !made)
      return folder_failed("create the folder", final_path.parent_path(), made.error().message);
    made_folder_ = final_path.parent_path();
  }
  auto started = LocalFileCopy::start(entry.source_path, std::move(final_path), entry.relative_path,
                                      entry.size);
  if (!started) return started.take_error();
  Copying copying{std::make_unique<LocalFileCopy>(std::move(*started)), std::nullopt};
  reporter_.set_context(entry.relative_path, "Transferring", "Writing locally");
  HB_TRY(continue_copy(copying, entry));
  return copying;
}

Status LocalCopyJob::continue_copy(Copying& copying, const SourceEntry& entry) {
  auto pumped = copying.copy->pump(control_, [&](std::size_t block) {
    counters_.bytes_done += block;
    control_.bytes_done->store(counters_.bytes_done, std::memory_order_relaxed);
    reporter_.add_payload(counters_.bytes_done,
                          control_.files_done->load(std::memory_order_relaxed), block);
  });
  if (!pumped) return pumped.take_error();
  if (*pumped == LocalFileCopy::Pumped::paused) return {};

  emit_pending_payload(reporter_.shared());
  auto digest = copying.copy->make_durable(options_.verify_destination, [&] {
    status_event("Checking", entry.relative_path,
                 "Re-reading the durable destination before commit");
  });
  if (!digest) return digest.take_error();
  HB_TRY(copying.copy->commit());
  ++counters_.files_done;
  copying.digest = std::move(*digest);
  return {};
}

// The source's digest when the file at its name holds the same bytes; none otherwise.
asio::awaitable<Result<std::optional<std::string>>> LocalCopyJob::identical_digest(
    const SourceEntry& entry, const path& existing) {
  auto on_tick = [this](const std::string& text) { status_event("Checking", "", text); };
  // A selected link to a file travels under its own name but is read through: what is hashed is
  // its target, as for a link inside a selected folder. The file at the destination must be a
  // regular file itself.
  path source_file = entry.source_path;
  if (auto resolved = fs::canonical(source_file)) source_file = std::move(*resolved);
  auto source = co_await hash_with_heartbeat(runtime_, source_file, entry.size, control_.cancelled,
                                             Heartbeat{}, on_tick);
  if (!source) co_return source.take_error();
  auto there = co_await hash_with_heartbeat(runtime_, existing, entry.size, control_.cancelled,
                                            Heartbeat{}, on_tick);
  if (!there) co_return there.take_error();
  if (*source != *there) co_return std::optional<std::string>();
  co_return std::optional<std::string>(std::move(*source));
}

ledger::LedgerEntry LocalCopyJob::ledger_line(const SourceEntry& entry, std::string sha256,
                                              std::string_view outcome, const path& local_path) {
  ledger::LedgerEntry line;
  line.path = entry.relative_path;
  line.size = entry.size;
  line.sha256 = std::move(sha256);
  line.outcome = std::string(outcome);
  line.local_path = text_of(local_path);
  line.at = state::now_unix();
  return line;
}

void LocalCopyJob::publish(std::vector<ledger::LedgerEntry> lines) {
  ledger_.record_all(std::move(lines));
  control_.files_done->store(counters_.files_done, std::memory_order_relaxed);
  reporter_.add_payload(counters_.bytes_done, counters_.files_done, 0);
}

ledger::LedgerHeader ledger_header(const std::string& job_id, const ProgressLabels& labels,
                                   const Plan& plan, const std::string& destination) {
  ledger::LedgerHeader header;
  header.job_id = job_id;
  header.direction = std::string(kLocal);
  header.source_name = labels.source_name;
  header.peer_name = labels.peer_name;
  header.started_at = state::now_unix();
  header.planned_files = plan.planned_files;
  header.planned_bytes = plan.planned_bytes;
  header.root = text_of(path(destination));
  header.app_version = std::string(version());
  return header;
}

models::TransferRecord history_record(const std::string& job_id, const ProgressLabels& labels,
                                      const LocalCopyOptions& options, const Plan& plan,
                                      const Counters& counters, std::string_view outcome,
                                      std::string detail) {
  models::TransferRecord record;
  // Without a random source the id stays empty, and add_history gives it one.
  if (auto id = platform::crypto::new_uuid_v4()) record.record_id = std::move(*id);
  record.reused = {counters.reused_bytes, counters.reused_files};
  record.job_id = job_id;
  record.direction = std::string(kLocal);
  record.source_name = labels.source_name;
  record.peer_name = labels.peer_name;
  record.local_path = options.destination;
  record.bytes_transferred = counters.bytes_done;
  record.files_transferred = counters.files_done;
  record.planned_bytes = plan.planned_bytes;
  record.planned_files = plan.planned_files;
  record.outcome = std::string(outcome);
  record.detail = std::move(detail);
  record.finished_at = state::now_unix();
  record.scheduled = options.scheduled;
  return record;
}

// A copy its checks refused before any byte moved: it keeps its history record like any other
// outcome, so that Activity shows what stopped it. The refusal is the news; a record that cannot
// be kept is only a diagnostic.
Error refused(const state::KeelwayState& state, const ProgressLabels& labels,
              const LocalCopyOptions& options, const Plan& plan, Error error) {
  if (!options.record_history) return error;
  if (Status added =
          state.add_history(history_record(labels.job_id, labels, options, plan, Counters{},
                                           models::transfer_outcome::Failed, error.message));
      !added) {
    log::warn("transfer", "{}{}", HISTORY_NOT_SAVED, added.error().message);
  }
  return error;
}

Status register_job(const state::KeelwayState& state, const std::string& job_id,
                    const state::JobControl& control) {
  return state->jobs.with_write(
      [&](std::map<std::string, state::JobControl>& jobs) { jobs[job_id] = control; });
}

Status forget_job(const state::KeelwayState& state, const std::string& job_id) {
  return state->jobs.with_write(
      [&](std::map<std::string, state::JobControl>& jobs) { jobs.erase(job_id); });
}

}  // namespace

std::string local_folder_name(const std::string& destination) {
  path folder(destination);
  std::string name = text_of(folder.filename());
  if (name.empty()) name = text_of(folder.parent_path().filename());
  return name.empty() ? std::string("Local folder") : name;
}

asio::awaitable<Result<models::TransferResult>> copy_paths_locally_with_options(
    platform::async::Runtime& runtime, EventSink& events, state::KeelwayState state,
    LocalCopyOptions options) {
  if (options.job_id.empty()) {
    auto id = platform::crypto::new_uuid_v4();
    if (!id) co_return id.take_error();
    options.job_id = std::move(*id);
  }
  const std::string job_id = options.job_id;
  const state::JobControl control;
  power::TransferLease lease = power::begin(state->power_manager, job_id, kLocal, control);
  if (state->power_manager) state->power_manager->progress(job_id, kLocal, "Preparing");

  const ProgressLabels labels{job_id, std::string(kLocal), source_label(options.paths),
                              local_folder_name(options.destination)};
  auto planned = co_await runtime.run_blocking([&] { return plan_copy(options); });
  if (!planned) {
    const Plan none{};
    co_return refused(state, labels, options, none, planned.take_error());
  }
  Plan& plan = *planned;
  const preflight::PreflightReport& report = plan.preflight->report();
  (void)events.emit(models::event_name::PreflightResult, preflight_event(report, job_id));
  if (!report.issues.empty())
    co_return refused(state, labels, options, plan,
                      fail(preflight::blocked_by_issues(report.issues)));

  if (Status registered = register_job(state, job_id, control); !registered)
    co_return registered.take_error();

  PayloadProgressReporter reporter(co_await asio::this_coro::executor, events, labels,
                                   plan.planned_bytes, plan.planned_files);
  auto ledger = ledger::LedgerWriter::open_with(
      state->state_path.parent_path(), ledger_header(job_id, labels, plan, options.destination),
      false);
  LocalCopyJob job(runtime, events, state, options, plan, labels, control, reporter, ledger);
  Status copied = co_await job.run();
  reporter.stop();

  std::string_view outcome = models::transfer_outcome::Completed;
  if (!copied) {
    outcome = copied.error().message == TRANSFER_CANCELLED ? models::transfer_outcome::Cancelled
                                                           : models::transfer_outcome::Failed;
  }
  // Files committed and verified stay what they are when their records cannot be kept (a full
  // data folder): the copy still completes, and its message says which record is missing and why.
  std::string completion(options.verify_destination ? LOCAL_COPY_VERIFIED_MESSAGE
                                                    : LOCAL_COPY_HASHED_MESSAGE);
  auto logged = std::move(ledger).finish(outcome, copied.ok() && options.verify_destination);
  if (auto missing = logged.sentence(); copied && missing)
    completion = format("{} · {}", completion, *missing);
  if (Status forgotten = forget_job(state, job_id); !forgotten) co_return forgotten.take_error();

  if (options.record_history) {
    std::string detail = copied ? completion : copied.error().message;
    if (Status added = state.add_history(history_record(
            job_id, labels, options, plan, job.counters(), outcome, std::move(detail)));
        !added) {
      // A failed copy's own sentence is the news; the record it could not keep is a diagnostic.
      if (copied) {
        completion = format("{} · {}{}", completion, HISTORY_NOT_SAVED, added.error().message);
      } else {
        log::warn("transfer", "{}{}", HISTORY_NOT_SAVED, added.error().message);
      }
    }
  }
  if (!copied) co_return copied.take_error();

  emit_progress(events, state->power_manager.get(), labels,
                {"Completed", "Complete", plan.planned_bytes, plan.planned_bytes,
                 plan.planned_files, plan.planned_files, completion});
  models::TransferResult result;
  result.reused = {job.counters().reused_bytes, job.counters().reused_files};
  result.job_id = job_id;
  result.completed = true;
  result.bytes_transferred = plan.planned_bytes;
  result.files_transferred = plan.planned_files;
  result.message = std::move(completion);
  co_return result;
}

asio::awaitable<Result<models::TransferResult>> copy_paths_locally(
    platform::async::Runtime& runtime, EventSink& events, state::KeelwayState state,
    std::vector<std::string> paths, std::string destination,
    std::optional<models::ConflictPolicy> conflict_policy, std::optional<bool> verify_destination) {
  LocalCopyOptions options;
  options.paths = std::move(paths);
  options.destination = std::move(destination);
  options.conflict_policy = conflict_policy.value_or(models::ConflictPolicy::KeepBoth);
  options.verify_destination = verify_destination.value_or(false);
  options.scheduled = false;
  options.record_history = true;
  co_return co_await copy_paths_locally_with_options(runtime, events, std::move(state),
                                                     std::move(options));
}

}  // namespace halcyonbay::transfer
