#include "transfer/local_copy/local_copy.hpp"

#include <algorithm>
#include <atomic>
#include <asio/this_coro.hpp>
#include <chrono>
#include <functional>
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
#include "platform/async/stall_watch.hpp"
#include "platform/crypto/uuid.hpp"
#include "power/transfer_lease.hpp"
#include "preflight/blocked_prefix.hpp"
#include "preflight/preflight.hpp"
#include "state/clock.hpp"
#include "transfer/connection/job_wait.hpp"
#include "transfer/local_copy/copy_record.hpp"
#include "transfer/local_copy/copy_work.hpp"
#include "transfer/local_copy/destination_folder.hpp"
#include "transfer/shared/blocking_task.hpp"
#include "transfer/shared/preflight_event.hpp"
#include "transfer/shared/progress.hpp"
#include "transfer/shared/selection_summary.hpp"

namespace halcyonbay::transfer {

using std::filesystem::path;

namespace {

constexpr std::string_view kLocal = models::transfer_direction::Local;

// What the history record of a copy counts.
struct Counters {
  std::uint64_t bytes_done = 0;
  std::uint64_t files_done = 0;
  std::uint64_t reused_bytes = 0;
  std::uint64_t reused_files = 0;
};

// What the history keeps of the plan.
struct Planned {
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
};

// Waits for disk work on the blocking pool by the rule for every wait on a disk: the wait ends
// with the work's value, with the disk's sentence once the work made no progress for the wait on
// a disk, or at once with "Transfer cancelled" once the job is cancelled, whatever the disk does.
// `let_go` hears of every wait that ends without the work's success: the work may still run.
template <class T>
asio::awaitable<T> wait_on_disk(std::shared_ptr<BlockingTask<T>> task,
                                const state::JobControl& control,
                                const std::function<void()>& let_go) {
  while (true) {
    auto done = co_await task->wait_until(std::chrono::steady_clock::now() + LOCAL_PAUSE_STEP);
    if (done) {
      if (!done->ok()) let_go();
      co_return std::move(*done);
    }
    if (is_cancelled(control)) {
      let_go();
      co_return T(fail(std::string(TRANSFER_CANCELLED)));
    }
  }
}

// Starts `work(steps)` on the blocking pool, its steps watched by the copy's rule for a wait on
// `disk` (a folder on it; empty: a disk the work cannot tell).
template <class T, class F>
std::shared_ptr<BlockingTask<T>> start_on_disk(platform::async::Runtime& runtime,
                                               const LocalCopyOptions& options, std::string disk,
                                               F work) {
  auto steps = std::make_shared<platform::async::WorkProgress>();
  std::function<T()> call = [work = std::move(work), steps] { return work(*steps); };
  return BlockingTask<T>::start(
      runtime, std::move(call), nullptr,
      WorkSteps{steps, options.disk_wait.limit, std::move(disk), options.disk_wait.clock});
}

// One call of the copy's record (copy_record.hpp), `call(record, turn)`, in a trip on the data
// disk: waited for as any other disk work of the copy. Once a call was let go (the job was
// cancelled, the disk stopped), the calls after it still run in their turn, but are not waited
// for: they wait for that one, and its disk has had its time.
template <class T, class F>
asio::awaitable<T> record_trip(platform::async::Runtime& runtime, const LocalCopyOptions& options,
                               const state::JobControl& control,
                               const std::shared_ptr<CopyRecord>& record, F call) {
  auto returned = std::make_shared<std::atomic<bool>>(false);
  auto work = [record, turn = record->take_turn(), call = std::move(call),
               returned](platform::async::WorkProgress& steps) {
    T done = call(*record, turn);
    steps.step();
    returned->store(true);
    return done;
  };
  auto task =
      start_on_disk<T>(runtime, options, copy_path_text(record->data_folder()), std::move(work));
  if (record->let_go) co_return T(fail(*record->let_go));
  const std::function<void()> nothing_held = [] {};
  T done = co_await wait_on_disk(std::move(task), control, nothing_held);
  if (!done.ok() && !returned->load()) record->let_go = done.error().message;
  co_return done;
}

// Scans the selection, makes the destination folder, then checks it, each on the blocking pool.
asio::awaitable<Result<Plan>> plan_copy(platform::async::Runtime& runtime,
                                        const LocalCopyOptions& options,
                                        const state::JobControl& control) {
  const std::function<void()> nothing_held = [] {};
  auto scan = [paths = options.paths](platform::async::WorkProgress& steps) {
    return scan_for_copy(paths, steps);
  };
  // A hung source may be any selected item's disk: the sentence names none.
  auto scanning = start_on_disk<Result<Plan>>(runtime, options, {}, std::move(scan));
  auto scanned = co_await wait_on_disk(std::move(scanning), control, nothing_held);
  if (!scanned) co_return scanned;
  auto make = [destination = path(options.destination),
               gate = options.disk_wait.gate](platform::async::WorkProgress& steps) {
    auto made = DestinationFolder::make(destination, gate);
    steps.step();
    return made;
  };
  auto making = start_on_disk<Result<std::shared_ptr<DestinationFolder>>>(
      runtime, options, options.destination, std::move(make));
  auto made = co_await wait_on_disk(std::move(making), control, nothing_held);
  if (!made) co_return made.take_error();
  scanned->folder = std::move(*made);
  auto check = [plan = std::make_shared<Plan>(std::move(*scanned)),
                options](platform::async::WorkProgress& steps) {
    return check_destination(std::move(*plan), options, steps);
  };
  auto checking =
      start_on_disk<Result<Plan>>(runtime, options, options.destination, std::move(check));
  co_return co_await wait_on_disk(std::move(checking), control, nothing_held);
}

// The copy phase of one job: its task hands the disk work to the blocking pool trip by trip
// (copy_work.hpp), has the ledger lines of the files done written and tells the user.
class LocalCopyJob {
 public:
  LocalCopyJob(platform::async::Runtime& runtime, EventSink& events,
               const state::KeelwayState& state, const ProgressLabels& labels,
               LocalCopyOptions options, Plan plan, state::JobControl control,
               std::shared_ptr<PayloadProgressReporter> reporter, std::shared_ptr<CopyRecord> record)
      : runtime_(runtime),
        events_(events),
        state_(state),
        labels_(labels),
        work_(std::make_shared<LocalCopyWork>(
            std::move(options), std::move(plan), std::move(control), std::move(reporter),
            [this](const SourceEntry& entry) {
              status_event("Checking", entry.relative_path,
                           "Re-reading the durable destination before commit");
            })),
        control_(work_->control),
        record_(std::move(record)) {}
  // Whatever work of it still runs says nothing more (a job dropped unfinished as the runtime
  // ends).
  ~LocalCopyJob() {
    if (work_) work_->let_go();
  }
  LocalCopyJob(const LocalCopyJob&) = delete;
  LocalCopyJob& operator=(const LocalCopyJob&) = delete;

  // Opens the ledger log with `header`, then copies every entry. Whatever work of it still runs
  // then says nothing more, and its state is let go of on the blocking pool, where the temporary
  // file of a copy under way is removed without holding up this task, whatever its disk does.
  asio::awaitable<Status> run(ledger::LedgerHeader header) {
    auto open = [header = std::move(header)](CopyRecord& record, std::uint64_t turn) {
      record.open(turn, header);
      return Status{};
    };
    Status copied = co_await record_trip<Status>(runtime_, work_->options, control_, record_,
                                                 std::move(open));
    if (copied) copied = co_await copy_entries();
    if (copied) work_->plan.folder->keep();
    work_->let_go();
    // Dropped inside the call, so that the pool counts its thread busy while it is.
    runtime_.post_blocking([work = std::move(work_)]() mutable noexcept { work.reset(); });
    co_return copied;
  }
  // What the user has been told: counts only entries whose ledger lines are written.
  Counters counters() const {
    return Counters{control_.bytes_done->load(std::memory_order_relaxed), files_told_,
                    reused_bytes_, reused_files_};
  }

  // Also said by the work, while the job waits for it (LocalCopyWork::tell).
  void status_event(std::string status, std::string current_file, std::string message) {
    emit_progress(events_, state_->power_manager.get(), labels_,
                  {std::move(status), std::move(current_file),
                   control_.bytes_done->load(std::memory_order_relaxed), work_->plan.planned_bytes,
                   control_.files_done->load(std::memory_order_relaxed), work_->plan.planned_files,
                   std::move(message)});
  }

 private:
  // One trip of `work(steps)` on the destination's disk; the files it committed are told, also
  // when the job let it go.
  template <class T, class F>
  asio::awaitable<T> trip(F work) {
    auto task =
        start_on_disk<T>(runtime_, work_->options, work_->options.destination, std::move(work));
    const std::function<void()> let_go = [work = work_] { work->let_go(); };
    T done = co_await wait_on_disk(std::move(task), control_, let_go);
    Status published = co_await publish(work_->take_committed());
    if (!published && done.ok()) co_return T(published.take_error());
    co_return done;
  }
  asio::awaitable<Status> copy_entries();
  asio::awaitable<Status> finish_entry(const SourceEntry& entry);
  // Has the lines of entries just done written, then tells the user they are done: no file is
  // shown as done before its line is in the log.
  asio::awaitable<Status> publish(std::vector<ledger::LedgerEntry> lines);

  platform::async::Runtime& runtime_;
  EventSink& events_;
  const state::KeelwayState& state_;
  const ProgressLabels& labels_;
  std::shared_ptr<LocalCopyWork> work_;
  const state::JobControl control_;
  const std::shared_ptr<CopyRecord> record_;
  std::uint64_t files_told_ = 0;  // entries whose ledger lines are written
  std::uint64_t reused_bytes_ = 0;
  std::uint64_t reused_files_ = 0;
};

asio::awaitable<Status> LocalCopyJob::copy_entries() {
  status_event("Transferring", "Preparing", "Copying locally with safe temporary files");
  const auto& entries = work_->plan.scan.entries;
  for (std::size_t next = 0; next < entries.size();) {
    if (Status waited = co_await wait_for_job(control_); !waited) co_return waited;
    auto copy_run = [work = work_, next](platform::async::WorkProgress& steps) {
      return work->copy_run(next, steps);
    };
    auto ran_to = co_await trip<Result<std::size_t>>(std::move(copy_run));
    if (!ran_to) co_return ran_to.take_error();
    next = *ran_to;
    if (work_->open_step) {
      if (Status finished = co_await finish_entry(entries[next]); !finished) co_return finished;
      ++next;
    }
  }
  co_return Status{};
}

asio::awaitable<Status> LocalCopyJob::finish_entry(const SourceEntry& entry) {
  if (auto* compare = std::get_if<CompareWith>(&*work_->open_step)) {
    const path existing = compare->existing;
    status_event("Checking", entry.relative_path, "Comparing SHA-256 on disk");
    auto identical = [work = work_, entry, existing](platform::async::WorkProgress& steps) {
      return work->identical_digest(entry, existing, steps);
    };
    auto digest = co_await trip<Result<std::optional<std::string>>>(std::move(identical));
    if (!digest) co_return digest.take_error();
    if (*digest) {
      work_->open_step.reset();
      work_->bytes_done += entry.size;
      ++work_->files_done;
      reused_bytes_ += entry.size;
      ++reused_files_;
      control_.bytes_done->store(work_->bytes_done, std::memory_order_relaxed);
      std::vector<ledger::LedgerEntry> line;
      line.push_back(
          LocalCopyWork::ledger_line(entry, std::move(**digest), "AlreadyIdentical", existing));
      Status published = co_await publish(std::move(line));
      co_return published;
    }
    // Same name, other content: copied beside it under a keep-both name.
    auto start = [work = work_, entry, existing](platform::async::WorkProgress& steps) {
      return work->start_copy(entry, existing, steps);
    };
    HB_CO_TRY(co_await trip<Status>(std::move(start)));
  }

  while (!std::get<Copying>(*work_->open_step).digest) {
    if (Status waited = co_await wait_for_job(control_); !waited) co_return waited;
    auto go_on = [work = work_, entry](platform::async::WorkProgress& steps) {
      return work->continue_copy(entry, steps);
    };
    HB_CO_TRY(co_await trip<Status>(std::move(go_on)));
  }
  work_->open_step.reset();  // committed, and its line told
  co_return Status{};
}

asio::awaitable<Status> LocalCopyJob::publish(std::vector<ledger::LedgerEntry> lines) {
  if (lines.empty()) co_return Status{};
  const std::size_t count = lines.size();
  auto write = [lines = std::move(lines)](CopyRecord& record, std::uint64_t turn) {
    record.record(turn, lines);
    return Status{};
  };
  Status written =
      co_await record_trip<Status>(runtime_, work_->options, control_, record_, std::move(write));
  if (!written) co_return written;
  files_told_ += count;
  control_.files_done->store(files_told_, std::memory_order_relaxed);
  work_->reporter->add_payload(control_.bytes_done->load(std::memory_order_relaxed), files_told_,
                               0);
  co_return Status{};
}

ledger::LedgerHeader ledger_header(const std::string& job_id, const ProgressLabels& labels,
                                   const Planned& plan, const std::string& destination) {
  ledger::LedgerHeader header;
  header.job_id = job_id;
  header.direction = std::string(kLocal);
  header.source_name = labels.source_name;
  header.peer_name = labels.peer_name;
  header.started_at = state::now_unix();
  header.planned_files = plan.files;
  header.planned_bytes = plan.bytes;
  header.root = copy_path_text(path(destination));
  header.app_version = std::string(version());
  return header;
}

models::TransferRecord history_record(const std::string& job_id, const ProgressLabels& labels,
                                      const LocalCopyOptions& options, const Planned& plan,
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
  record.planned_bytes = plan.bytes;
  record.planned_files = plan.files;
  record.outcome = std::string(outcome);
  record.detail = std::move(detail);
  record.finished_at = state::now_unix();
  record.scheduled = options.scheduled;
  return record;
}

Status forget_job(const state::KeelwayState& state, const std::string& job_id) {
  return state->jobs.with_write(
      [&](std::map<std::string, state::JobControl>& jobs) { jobs.erase(job_id); });
}

// The history record of a copy, kept in a trip on the data disk.
asio::awaitable<Status> keep_history(platform::async::Runtime& runtime,
                                     const LocalCopyOptions& options,
                                     const state::JobControl& control,
                                     const std::shared_ptr<CopyRecord>& record,
                                     models::TransferRecord history) {
  auto add = [history = std::move(history)](CopyRecord& kept, std::uint64_t turn) {
    return kept.add_history(turn, history);
  };
  co_return co_await record_trip<Status>(runtime, options, control, record, std::move(add));
}

// A copy that ended before any byte moved: its checks refused it, the user cancelled it, or a disk
// stopped. It keeps its history record like any other outcome, so that Activity shows what
// stopped it, and its job is forgotten. That is the news; a record that cannot be kept is only a
// diagnostic.
asio::awaitable<Error> refused(platform::async::Runtime& runtime, const state::KeelwayState& state,
                               const ProgressLabels& labels, const LocalCopyOptions& options,
                               const state::JobControl& control,
                               const std::shared_ptr<CopyRecord>& record, const Planned& plan,
                               Error error) {
  if (options.record_history) {
    const std::string_view outcome = error.message == TRANSFER_CANCELLED
                                         ? models::transfer_outcome::Cancelled
                                         : models::transfer_outcome::Failed;
    Status added = co_await keep_history(
        runtime, options, control, record,
        history_record(labels.job_id, labels, options, plan, Counters{}, outcome, error.message));
    if (!added) log::warn("transfer", "{}{}", HISTORY_NOT_SAVED, added.error().message);
  }
  // Reachable by Cancel until then, as its record may wait on its disk.
  if (Status forgotten = forget_job(state, labels.job_id); !forgotten)
    co_return forgotten.take_error();
  co_return error;
}

Status register_job(const state::KeelwayState& state, const std::string& job_id,
                    const state::JobControl& control) {
  return state->jobs.with_write(
      [&](std::map<std::string, state::JobControl>& jobs) { jobs[job_id] = control; });
}

}  // namespace

std::string local_folder_name(const std::string& destination) {
  path folder(destination);
  std::string name = copy_path_text(folder.filename());
  if (name.empty()) name = copy_path_text(folder.parent_path().filename());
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
  const ProgressLabels labels{job_id, std::string(kLocal), source_label(options.paths),
                              local_folder_name(options.destination)};
  // Reachable by Pause and Cancel, and shown, from its first moment: planning waits on disks too.
  if (Status registered = register_job(state, job_id, control); !registered)
    co_return registered.take_error();
  emit_progress(events, state->power_manager.get(), labels,
                {"Preparing", "Preparing", 0, 0, 0, 0, "Checking the selection and the destination"});

  // Its ledger log and history record, on the app's data disk.
  auto record = std::make_shared<CopyRecord>(state, options.disk_wait.gate);

  auto planned = co_await plan_copy(runtime, options, control);
  if (!planned) {
    Error error = co_await refused(runtime, state, labels, options, control, record, Planned{},
                                   planned.take_error());
    co_return error;
  }
  const Planned plan{planned->planned_files, planned->planned_bytes};
  const preflight::PreflightReport& report = planned->preflight->report();
  (void)events.emit(models::event_name::PreflightResult, preflight_event(report, job_id));
  if (!report.issues.empty()) {
    Error blocked = fail(preflight::blocked_by_issues(report.issues));
    // The folder it made goes with the plan, where its disk may keep the pool's thread.
    runtime.post_blocking(
        [held = std::make_shared<Plan>(std::move(*planned))]() mutable noexcept { held.reset(); });
    Error error = co_await refused(runtime, state, labels, options, control, record, plan,
                                   std::move(blocked));
    co_return error;
  }

  auto reporter = std::make_shared<PayloadProgressReporter>(co_await asio::this_coro::executor,
                                                            events, labels, plan.bytes, plan.files);
  LocalCopyJob job(runtime, events, state, labels, options, std::move(*planned), control, reporter,
                   record);
  Status copied = co_await job.run(ledger_header(job_id, labels, plan, options.destination));
  reporter->stop();

  std::string_view outcome = models::transfer_outcome::Completed;
  if (!copied) {
    outcome = copied.error().message == TRANSFER_CANCELLED ? models::transfer_outcome::Cancelled
                                                           : models::transfer_outcome::Failed;
  }
  // Files committed and verified stay what they are when their records cannot be kept (a full
  // data folder): the copy still completes, and its message says which record is missing and why.
  std::string completion(options.verify_destination ? LOCAL_COPY_VERIFIED_MESSAGE
                                                    : LOCAL_COPY_HASHED_MESSAGE);
  // A log its disk did not let finish is not whole, as for any other problem with it.
  auto finish = [outcome = std::string(outcome), verified = copied.ok() && options.verify_destination](
                    CopyRecord& kept, std::uint64_t turn) {
    return Result<ledger::LedgerWriter::Finished>(kept.finish(turn, outcome, verified));
  };
  auto finished = co_await record_trip<Result<ledger::LedgerWriter::Finished>>(
      runtime, options, control, record, std::move(finish));
  ledger::LedgerWriter::Finished logged;
  if (finished) {
    logged = std::move(*finished);
  } else {
    logged.problem = finished.error().message;
  }
  if (auto missing = logged.sentence(); copied && missing)
    completion = format("{} · {}", completion, *missing);

  if (options.record_history) {
    std::string detail = copied ? completion : copied.error().message;
    Status added = co_await keep_history(
        runtime, options, control, record,
        history_record(job_id, labels, options, plan, job.counters(), outcome, std::move(detail)));
    if (!added) {
      // A failed copy's own sentence is the news; the record it could not keep is a diagnostic.
      if (copied) {
        completion = format("{} · {}{}", completion, HISTORY_NOT_SAVED, added.error().message);
      } else {
        log::warn("transfer", "{}{}", HISTORY_NOT_SAVED, added.error().message);
      }
    }
  }
  // Reachable by Cancel until then, as its records may wait on their disk.
  if (Status forgotten = forget_job(state, job_id); !forgotten) co_return forgotten.take_error();
  if (!copied) co_return copied.take_error();

  emit_progress(
      events, state->power_manager.get(), labels,
      {"Completed", "Complete", plan.bytes, plan.bytes, plan.files, plan.files, completion});
  models::TransferResult result;
  result.reused = {job.counters().reused_bytes, job.counters().reused_files};
  result.job_id = job_id;
  result.completed = true;
  result.bytes_transferred = plan.bytes;
  result.files_transferred = plan.files;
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
