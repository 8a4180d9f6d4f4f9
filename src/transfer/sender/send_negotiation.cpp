/*
 * Takes one send attempt from its stored schedule entry to an agreement with the receiver on what
 * still has to travel. A single Negotiation object connects, scans the chosen paths, announces the
 * totals, exchanges renames and manifest batches, then reads back the preflight report, the
 * checkpoint totals and the inventory of saved files. Its steps share the session, the entry's
 * snapshot and a result that each step extends, so a later step relies on what earlier ones filled
 * in. Their order is also the order of messages on the connection, and the peer's version decides
 * which of them take place. The first step to fail ends the run with its own sentence.
 */
#include "transfer/sender/send_negotiation.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "common/format.hpp"
#include "common/log.hpp"
#include "models/codec/codec.hpp"
#include "models/event_payloads.hpp"
#include "platform/async/detached_work.hpp"
#include "transfer/connection/control.hpp"
#include "preflight/blocked_prefix.hpp"
#include "scheduler/markers.hpp"
#include "scheduler/store.hpp"
#include "transfer/connection/connect_transfer.hpp"
#include "transfer/connection/control_batch.hpp"
#include "transfer/connection/rename_batches.hpp"
#include "transfer/sender/preflight_batches.hpp"
#include "transfer/shared/destination_safe_names.hpp"
#include "transfer/shared/human_bytes.hpp"
#include "transfer/shared/preflight_event.hpp"
#include "transfer/shared/save_reuse.hpp"

namespace halcyonbay::transfer {

namespace {

namespace tc = models::transfer_control;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kConnecting = "Reconnecting securely — saved progress is kept";
constexpr std::string_view kDeciding = "Waiting for the recipient's incoming-transfer policy";
constexpr std::string_view kChecking =
    "Checking receiver space, write access, filenames, and conflicts before any files move";
constexpr std::string_view kConnected = "Connected — checking the receiver's saved files";

// What this device's schedule entry says of the job; the defaults without one.
struct ScheduleSnapshot {
  // The two counts serve only as totals in the progress figures; the totals announced to the
  // receiver are counted from the scan.
  std::uint64_t file_count = 0;
  std::uint64_t total_bytes = 0;
  // A job without an entry therefore runs as KeepBoth and still has to pass that policy's version
  // gate.
  models::ConflictPolicy policy = models::ConflictPolicy::KeepBoth;
  // Absent or "default" asks nothing of the peer's version, and neither does an absent or empty
  // path below.
  std::optional<std::string> destination_id;
  std::optional<std::string> destination_path;
};

// Copies the fields once inside with_read, so a change to the entry while the negotiation runs
// does not reach this attempt.
Result<ScheduleSnapshot> snapshot_of(const state::KeelwayState& state, std::string_view job_id) {
  return state->persisted.with_read([&](const state::PersistedState& persisted) {
    ScheduleSnapshot snapshot;
    if (const auto* own = scheduler::find_own(persisted, job_id)) {
      snapshot = {own->file_count, own->total_bytes, own->conflict_policy,
                  own->remote_destination_id, own->remote_destination_path};
    }
    return snapshot;
  });
}

// Every version gate here fails through this, so each of their sentences carries the preflight
// prefix.
Error blocked(std::string_view text) {
  return fail(format("{}{}", preflight::kBlockedPrefix, text));
}

// KeepBoth is refused on version 5 and passes on 6; SkipIdentical is refused on 7 and passes on 8.
// Other policies pass on every version.
Status check_policy_version(models::ConflictPolicy policy, std::uint16_t version) {
  if (policy == models::ConflictPolicy::KeepBoth && version < 6)
    return blocked(NEEDS_SAFETY_CHECKS);
  if (policy == models::ConflictPolicy::SkipIdentical && version < 8)
    return blocked(NEEDS_SKIP_IDENTICAL);
  return {};
}

// The destination is looked at before the subfolder: with both set, version 8 fails on the
// destination, version 9 on the subfolder, and version 10 passes.
Status check_destination_version(const ScheduleSnapshot& snapshot, std::uint16_t version) {
  if (snapshot.destination_id && *snapshot.destination_id != "default" && version < 9)
    return blocked(NEEDS_APPROVED_DESTINATION);
  if (snapshot.destination_path && !snapshot.destination_path->empty() && version < 10)
    return blocked(NEEDS_APPROVED_SUBFOLDER);
  return {};
}

// The peer's system, compared ignoring ASCII letter case.
bool is_windows(std::string_view os) {
  constexpr std::string_view kWindows = "windows";
  // Both ends are given, so the lengths must match too: "WINDOWS" is accepted, "Windows 11" and an
  // empty string are not. Only the peer's letters are lowered, because kWindows is already lower
  // case.
  return std::equal(os.begin(), os.end(), kWindows.begin(), kWindows.end(), [](char a, char b) {
    return (a >= 'A' && a <= 'Z' ? char(a - 'A' + 'a') : a) == b;
  });
}

// The disk a scan of `paths` names when it stops: the one chosen folder or file, or the folder the
// first of several was chosen in.
std::string selection_disk(const std::vector<std::string>& paths) {
  if (paths.empty()) return {};
  if (paths.size() == 1) return paths.front();
  // For /a/b/x and /c/y this gives /a/b: only the first path counts, wherever the others lie.
  return std::filesystem::path(paths.front()).parent_path().string();
}

// One heartbeat of the scan: the count so far to the page, KeepAlive to the receiver.
asio::awaitable<Status> scan_tick(SendSession& session, const ProgressFigures& figures,
                                  const std::atomic<std::uint64_t>& scanned,
                                  std::uint64_t elapsed_seconds) {
  // Relaxed order is enough, since the count is only displayed and guards no other data.
  const std::string text =
      format("Checking source: {} items scanned · {}s elapsed · saved files will not be resent",
             scanned.load(std::memory_order_relaxed), elapsed_seconds);
  // The figures stay at their starting values during the scan; progress shows only in the text.
  session.status("Preparing", text, text, figures);
  const models::TransferControl heartbeat = tc::KeepAlive{};
  // The outcome of this write is the tick's own result, so a heartbeat that fails to go out is
  // reported to the waiting code.
  co_return co_await session.write(heartbeat);
}

// Scans the selection on the blocking pool while the receiver hears a heartbeat every second.
// A cancel of the job, or this wait ending for any reason, stops the scan at its next item.
asio::awaitable<Result<SourceScan>> scan_with_heartbeat(SendSession& session,
                                                        const ProgressFigures& figures) {
  // Shared ownership, because the scan may still be running on the pool after this coroutine has
  // been dropped.
  auto scanned = std::make_shared<std::atomic<std::uint64_t>>(0);
  // For the same reason the scan captures its paths, cancel flag, counter and gate by value and
  // never refers to the session.
  auto scan = [paths = session.request.paths, cancelled = session.request.control.cancelled,
               scanned, gate = session.timings.source_disk](const platform::async::WorkStop& stop) {
    if (gate)
      for (const auto& chosen : paths)
        gate(chosen);
    return scan_sources_reporting(paths, [&]() -> Status {
      // `stop` covers a wait that was abandoned, `*cancelled` a cancel of the job; both end the
      // scan with the same sentence.
      if (stop || *cancelled) return fail(std::string(TRANSFER_CANCELLED));
      // Counted after the stop check, so the item at which the scan stops is not included.
      scanned->fetch_add(1, std::memory_order_relaxed);
      return {};
    });
  };
  platform::async::DetachedWork<Result<SourceScan>> work(session.runtime, std::move(scan));
  const std::atomic<std::uint64_t>& count = *scanned;
  // References will do here, unlike in the scan: ticks run within the wait below, while this frame
  // and its `scanned` pointer still exist.
  auto tick = [&session, &figures, &count](std::uint64_t elapsed) {
    return scan_tick(session, figures, count, elapsed);
  };
  platform::async::DiskWatch disk =
      session.source_disk(selection_disk(session.request.paths), session.request.source_name);
  co_return co_await platform::async::wait_with_ticks(work, session.timings.heartbeat,
                                                      std::move(disk), tick);
}

// The negotiation's state between its steps.
class Negotiation {
 public:
  explicit Negotiation(SendSession& session) : session_(session) {}

  asio::awaitable<Result<Negotiated>> run();

 private:
  // Shows one text in both places, always against start_figures_; the receiver's own checkpoint
  // figures first appear in take_resume_inventory.
  void status(std::string_view status, std::string text) const {
    session_.status(status, text, text, start_figures_);
  }
  // The receiver's next answer; its heartbeat texts are shown with `status`.
  asio::awaitable<Result<models::TransferControl>> answer(std::string_view status) {
    // The relay owns a copy of the status word, so it does not depend on the caller's view while
    // the answer is awaited.
    ProgressRelay relay = [this, status = std::string(status)](const std::string& text) {
      this->status(status, text);
    };
    co_return co_await session_.answer(std::move(relay));
  }

  asio::awaitable<Status> announce();
  asio::awaitable<Status> await_decision();
  asio::awaitable<Status> send_renames();
  asio::awaitable<Status> send_manifest();
  asio::awaitable<Status> take_preflight_result();
  asio::awaitable<Status> take_resume_state();
  asio::awaitable<Status> take_resume_inventory();

  // Held by reference, so the session must outlive the negotiation.
  SendSession& session_;
  ScheduleSnapshot snapshot_;
  ProgressFigures start_figures_;
  // Entries, renames and totals are complete before announce; the checkpoint and the matched files
  // come from the last two steps.
  Negotiated result_;
};

// Meant for one run per object, since success moves result_ out.
asio::awaitable<Result<Negotiated>> Negotiation::run() {
  auto snapshot = snapshot_of(session_.state, session_.request.job_id);
  if (!snapshot) co_return snapshot.take_error();
  snapshot_ = std::move(*snapshot);
  result_.policy = snapshot_.policy;
  const auto& control = session_.request.control;
  // The counters may already hold an earlier attempt's progress, so the page continues from there
  // instead of dropping to zero.
  start_figures_ = {control.bytes_done->load(), snapshot_.total_bytes, control.files_done->load(),
                    snapshot_.file_count};

  status("Connecting", std::string(kConnecting));
  auto opened =
      co_await connect_transfer(session_.state, session_.request.device, session_.timings.connect);
  if (!opened) co_return opened.take_error();
  session_.open(std::move(*opened));
  const std::uint16_t version = session_.peer_version();
  // Placed ahead of the scan, so a peer too old for the policy is refused without reading a large
  // selection first.
  if (Status gate = check_policy_version(snapshot_.policy, version); !gate)
    co_return gate.take_error();

  if (!session_.request.paths.empty()) result_.ledger_root = session_.request.paths.front();
  const auto scan_started = Clock::now();
  auto scan = co_await scan_with_heartbeat(session_, start_figures_);
  if (!scan) co_return scan.take_error();
  result_.entries = std::move(scan->entries);
  // Has to come before announce, which sends the number of renames and, to older peers, the
  // renames themselves.
  result_.renames = destination_safe_names(result_.entries, is_windows(session_.request.device.os));

  for (const auto& entry : result_.entries) {
    // Folders stay in the entries but are not counted: one folder holding two files gives a total
    // of 2.
    if (!entry.directory) ++result_.total_files;
    result_.total_bytes += entry.size;
  }
  // A selection of nothing but folders ends here, before the receiver is told of the job.
  if (result_.total_files == 0) co_return fail(std::string(NO_FILES_SELECTED));
  log::info(
      "transfer", "Resume preparation: scanned {} files in {} ms", result_.total_files,
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - scan_started).count());
  if (Status gate = check_destination_version(snapshot_, version); !gate)
    co_return gate.take_error();

  if (Status step = co_await announce(); !step) co_return step.take_error();
  // Version 12 waits for a decision and then sends rename batches, version 11 sends the batches at
  // once, and older peers had their renames inside Start.
  if (version >= 12) {
    if (Status step = co_await await_decision(); !step) co_return step.take_error();
  }
  if (version >= 11) {
    if (Status step = co_await send_renames(); !step) co_return step.take_error();
  }
  if (Status step = co_await send_manifest(); !step) co_return step.take_error();
  if (Status step = co_await take_preflight_result(); !step) co_return step.take_error();
  if (Status step = co_await take_resume_state(); !step) co_return step.take_error();
  if (Status step = co_await take_resume_inventory(); !step) co_return step.take_error();
  co_return std::move(result_);
}

asio::awaitable<Status> Negotiation::announce() {
  const std::uint16_t version = session_.peer_version();
  models::TransferStart start;
  start.job_id = session_.request.job_id;
  start.source_name = session_.request.source_name;
  start.total_files = result_.total_files;
  start.total_bytes = result_.total_bytes;
  start.scheduled = session_.request.scheduled;
  start.schedule_id = session_.request.schedule_id;
  start.protocol_version = PROTOCOL_VERSION;
  start.destination_id = snapshot_.destination_id;
  start.destination_path = snapshot_.destination_path;
  // Set for every version; from version 11 on it tells the receiver how many renames the later
  // batches bring.
  start.rename_count = result_.renames.size();
  if (version < 11) {
    start.renames = result_.renames;
    // Older receivers take the renames inside Start, which must fit one batch.
    const models::TransferControl announcement = start;
    // Measured on the encoded message, because that is what has to fit; a size exactly at the
    // limit still goes out.
    if (encode_control(announcement).size() > BATCH_LIMIT_BYTES)
      co_return blocked(NEEDS_RENAME_ENTRIES);
    co_return co_await session_.write(announcement);
  }
  const models::TransferControl announcement = std::move(start);
  co_return co_await session_.write(announcement);
}

asio::awaitable<Status> Negotiation::await_decision() {
  status("Waiting", std::string(kDeciding));
  auto answered = co_await answer("Waiting");
  if (!answered) co_return answered.take_error();
  const auto* decision = std::get_if<tc::IncomingApproval>(&*answered);
  if (!decision) co_return fail("The receiver returned an invalid incoming-transfer decision");
  if (decision->accepted) co_return Status{};
  // An undecided recipient gives a retryable error, while a refusal carries a different marker, so
  // the scheduler can tell the two apart. Acceptance is tested first and wins over `pending`.
  if (decision->pending) co_return fail(scheduler::retryable_error(decision->message));
  co_return fail(scheduler::recipient_declined_error(decision->message));
}

// Batches go out back to back with no answer read between them, unlike the manifest's.
asio::awaitable<Status> Negotiation::send_renames() {
  auto batches = rename_batches(result_.renames);
  if (!batches) co_return batches.take_error();
  for (auto& batch : *batches) {
    const models::TransferControl control = std::move(batch);
    if (Status written = co_await session_.write(control); !written) co_return written;
  }
  co_return Status{};
}

asio::awaitable<Status> Negotiation::send_manifest() {
  status("Checking", std::string(kChecking));
  auto batches = preflight_batches(result_.entries);
  if (!batches) co_return batches.take_error();
  for (auto& batch : *batches) {
    const models::TransferControl control = std::move(batch);
    if (Status written = co_await session_.write(control); !written) co_return written;
    // One acknowledgement is awaited per batch, so no more than one is ever outstanding. Skipping
    // this read would leave the acknowledgement to be taken for the preflight result.
    auto answered = co_await answer("Checking");
    if (!answered) co_return answered.take_error();
    if (!std::holds_alternative<tc::PreflightBatchAck>(*answered))
      co_return fail("Invalid preflight acknowledgement");
  }
  co_return Status{};
}

asio::awaitable<Status> Negotiation::take_preflight_result() {
  auto answered = co_await answer("Checking");
  if (!answered) co_return answered.take_error();
  const auto* report = std::get_if<preflight::PreflightReport>(&*answered);
  if (!report) co_return fail("Invalid preflight result");
  // The report goes to the page whether the checks passed or not. A failed emit is ignored, as it
  // must not decide the fate of the transfer.
  if (!report->issues.empty()) {
    (void)session_.events.emit(models::event_name::PreflightResult,
                               preflight_event(*report, session_.request.job_id));
    co_return fail(preflight::blocked_by_issues(report->issues));
  }
  status("Checking",
         format("Pre-transfer checks passed · {} free · {} existing files will not be overwritten",
                human_bytes(report->available_bytes), report->existing_files));
  (void)session_.events.emit(models::event_name::PreflightResult,
                             preflight_event(*report, session_.request.job_id));
  status("Checking", std::string(kConnected));
  co_return Status{};
}

asio::awaitable<Status> Negotiation::take_resume_state() {
  auto answered = co_await answer("Checking");
  if (!answered) co_return answered.take_error();
  const auto* resume = std::get_if<tc::ResumeState>(&*answered);
  if (!resume) co_return fail("The receiver did not provide a valid resume checkpoint");
  // Reused figures are part of the done figures, which must lie within the manifest. With 10 files
  // in total, 11 done is refused, and so is 4 done with 5 reused.
  if (resume->bytes_done > result_.total_bytes || resume->files_done > result_.total_files ||
      resume->reused.bytes > resume->bytes_done || resume->reused.files > resume->files_done)
    co_return fail("The receiver returned checkpoint totals outside this transfer manifest");
  result_.resume = *resume;
  // Saved before the counters move, so a failed save leaves them as they were.
  if (Status saved = save_reuse(session_.state, session_.request.job_id, resume->reused); !saved)
    co_return saved;
  const auto& control = session_.request.control;
  // The receiver's checkpoint replaces the local counts even when it is lower, and these are the
  // values the job's frame later stores on the entry.
  control.bytes_done->store(resume->bytes_done, std::memory_order_relaxed);
  control.files_done->store(resume->files_done, std::memory_order_relaxed);
  co_return Status{};
}

asio::awaitable<Status> Negotiation::take_resume_inventory() {
  PathSizes manifest;
  for (const auto& entry : result_.entries)
    if (!entry.directory) manifest.emplace(entry.relative_path, entry.size);
  // Kept outside the loop, so that accept_resume_batch gets one running figure for the whole
  // inventory instead of a fresh one per batch.
  std::uint64_t budget_used = 0;
  const ProgressFigures resumed{result_.resume.bytes_done, result_.total_bytes,
                                result_.resume.files_done, result_.total_files};
  for (;;) {
    auto answered = co_await answer("Checking");
    if (!answered) co_return answered.take_error();
    auto* batch = std::get_if<tc::ResumeEntries>(&*answered);
    if (!batch) co_return fail("The receiver returned an invalid checkpoint inventory");
    // The batch marked done may carry entries too, so the loop ends only after they are accepted.
    // At least one batch is expected, even when nothing was saved.
    const bool done = batch->done;
    if (Status accepted =
            accept_resume_batch(manifest, result_.matched, budget_used, std::move(batch->entries));
        !accepted)
      co_return accepted;
    session_.status("Checking", "Matching saved files",
                    format("Matched {} already-saved files — their data will not be resent",
                           result_.matched.size()),
                    resumed);
    if (done) break;
  }

  std::uint64_t matched_bytes = 0;
  for (const auto& [path, size] : result_.matched) {
    // Compared before adding, because an unsigned sum would wrap unnoticed: with 5 left below the
    // maximum, a size of 5 passes and 6 is refused.
    if (size > std::numeric_limits<std::uint64_t>::max() - matched_bytes)
      co_return fail("The receiver checkpoint byte total overflowed");
    matched_bytes += size;
  }
  // File counts must agree exactly, but bytes may fall short: 3 matched files of 100 bytes fit a
  // checkpoint of 3 files and 340 bytes, the other 40 lying outside complete files.
  if (result_.matched.size() != result_.resume.files_done ||
      matched_bytes > result_.resume.bytes_done)
    co_return fail("The receiver returned checkpoint inventory inconsistent with its saved totals");
  co_return Status{};
}

}  // namespace

// The object lives in this coroutine's frame, which keeps `this` valid for the steps and relays
// while they are suspended.
asio::awaitable<Result<Negotiated>> negotiate(SendSession& session) {
  Negotiation negotiation(session);
  co_return co_await negotiation.run();
}

}  // namespace halcyonbay::transfer
