/*
 * Runs one incoming transfer over its connection, from the manifest to the final check.
 * run_receive_job opens the receive folder, takes the manifest in batches, digests it and has it
 * admitted, then reports the preflight result and what is already saved; serve_entries handles the
 * sender's controls from there until Finish or Cancel. Opening, checking, digesting, verifying and
 * logging run as BlockingTasks on the pool while the coroutine waits on their step counters. Such
 * work may outlast the wait, so its closures hold shared pointers and copies, not the job itself.
 */
#include "transfer/receiver/receive_job.hpp"

#include <asio/this_coro.hpp>
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "common/format.hpp"
#include "ledger/writer.hpp"
#include "models/codec/codec.hpp"
#include "models/event_payloads.hpp"
#include "models/transfer_record.hpp"
#include "platform/fs/resolve.hpp"
#include "preflight/blocked_prefix.hpp"
#include "scheduler/incoming_mirrors.hpp"
#include "transfer/connection/control.hpp"
#include "transfer/connection/peer_heartbeat.hpp"
#include "transfer/receiver/checkpoint_recheck.hpp"
#include "transfer/receiver/manifest_digest.hpp"
#include "transfer/receiver/own_disk_wait.hpp"
#include "transfer/receiver/receive_entry.hpp"
#include "transfer/receiver/receive_file.hpp"
#include "transfer/receiver/receive_history.hpp"
#include "transfer/receiver/receive_inventory.hpp"
#include "transfer/receiver/receive_ledger.hpp"
#include "transfer/receiver/received_renames.hpp"
#include "transfer/receiver/stop_disk_work.hpp"
#include "transfer/shared/blocking_task.hpp"
#include "transfer/shared/destination_safe_names.hpp"
#include "transfer/shared/human_bytes.hpp"
#include "transfer/shared/preflight_event.hpp"

namespace halcyonbay::transfer {

namespace tc = models::transfer_control;
using std::filesystem::path;

namespace {

// The report names at most this many renames; renamed_file_count still gives the full number.
constexpr std::size_t kReportedRenames = 20;

// A separator is added only once there is text before it, so {"a", "b"} gives one separator and
// {"", "a"} gives just "a".
std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (const auto& part : parts) {
    if (!out.empty()) out += separator;
    out += part;
  }
  return out;
}

// Waits for `task`, whose progress is `work`, as for any of the receive's own disk work
// (wait_on_own_disk), emitting `message` to the page and writing it to the peer every second (the
// first tick after `first_tick`). A failed heartbeat ends the wait with its error.
template <class T>
asio::awaitable<T> wait_reporting(ReceiveJob& job, std::shared_ptr<BlockingTask<T>> task,
                                  const OwnDiskWork& work,
                                  std::chrono::steady_clock::duration first_tick,
                                  std::string current_file, std::function<std::string()> message) {
  OwnDiskWait said;
  said.first_tick = first_tick;
  // The heartbeat may refer to the job because it belongs to the wait, not to the pool work, which
  // can outlast the job.
  said.heartbeat = [&job, current_file = std::move(current_file), message = std::move(message)] {
    std::string text = message();
    job.emit("Checking", current_file, text);
    return text;
  };
  co_return co_await wait_on_own_disk(job, std::move(task), work, std::move(said));
}

// Running state of the manifest while its batches come in. The preflight is shared because work on
// the pool may still use it after the job has stopped waiting.
struct ManifestCheck {
  std::shared_ptr<preflight::Preflight> preflight;
  std::uint64_t received = 0;    // manifest entries so far
  std::uint64_t path_bytes = 0;  // of their paths together
};

// Why a manifest batch is refused before it is checked; empty when it may be checked.
std::string beyond_limits(const ManifestLimits& limits, const tc::PreflightEntries& batch,
                          ManifestCheck& check) {
  // The totals grow before they are tested, so they include this batch: with a limit of 100
  // entries and 90 received, a batch of 10 passes and one of 11 makes 101 and is refused.
  check.received += batch.entries.size();
  for (const auto& entry : batch.entries)
    check.path_bytes += entry.path.size();
  if (batch.entries.size() > limits.batch_entries || check.received > limits.entries) {
    return preflight::blocked(
        "Selection exceeds the safety manifest limit; send it in smaller jobs");
  }
  if (check.path_bytes > limits.path_bytes) {
    return preflight::blocked(format(
        "Selection exceeds the safety manifest limit of {} in file and folder paths; send it in "
        "smaller jobs",
        human_bytes(limits.path_bytes)));
  }
  return {};
}

// Reads the manifest batch by batch, checking each on the blocking pool and acknowledging it.
asio::awaitable<Status> check_manifest(ReceiveJob& job, ManifestCheck& check) {
  // Since when the sender has had its turn: from the acknowledgement of its last batch.
  auto waiting_since = std::chrono::steady_clock::now();
  // Works in lock-step: a batch is read, checked and acknowledged before the next one is read,
  // until a batch says it is the last.
  while (true) {
    // Built anew for each read because it copies waiting_since, which moves on with each batch.
    WaitCheck idle = [&job, waiting_since] { return given_way(job.slot, waiting_since); };
    auto control = co_await read_control(job.connection, idle);
    if (!control) co_return control.take_error();
    if (std::holds_alternative<tc::Cancel>(*control))
      co_return fail(std::string(CANCELLED_BY_SENDER));
    auto* batch = std::get_if<tc::PreflightEntries>(&*control);
    if (batch == nullptr)
      co_return fail(preflight::blocked("Expected a pre-transfer file manifest"));

    // Remembered before beyond_limits adds this batch, so that the difference below is the batch's
    // own share. With 1,000 path bytes before and 1,300 after, the slot is asked to hold 300 more,
    // plus HELD_PER_ENTRY for each entry.
    const std::uint64_t held = check.path_bytes;
    if (std::string refusal = beyond_limits(job.limits, *batch, check); !refusal.empty()) {
      co_return fail(std::move(refusal));
    }
    // The manifest is kept until the job ends: it counts against what this device, and all
    // devices together, may hold.
    HB_CO_TRY(job.slot.hold(check.path_bytes - held + batch->entries.size() * HELD_PER_ENTRY));

    const bool done = batch->done;
    auto work = std::make_shared<OwnDiskWork>(job.services.disk);
    auto steps = work->steps();
    // Takes the entries over and shares the preflight, so that the work needs neither `control`
    // nor this coroutine's frame if the wait ends first.
    auto add = [preflight = check.preflight, entries = std::move(batch->entries),
                steps]() -> Status {
      for (const auto& entry : entries) {
        preflight->add(entry);
        // One step per entry lets the wait see movement inside a long batch instead of taking it
        // for a stall.
        steps->step();
      }
      return {};
    };
    auto adding = BlockingTask<Status>::start(job.runtime, std::move(add), job.disk_work,
                                              WorkSteps{steps, std::nullopt});
    const std::uint64_t received = check.received;
    std::function<std::string()> message = [received] {
      return format("Pre-transfer safety checks: {} items received for checking", received);
    };
    Status added = co_await wait_reporting(job, std::move(adding), *work, std::chrono::seconds(1),
                                           "Checking receive folder", std::move(message));
    // A refused entry, a failed heartbeat or a disk that stood still ends the manifest here, with
    // the batch not acknowledged.
    if (!added) co_return added;
    // Restarted after the check, so that the time this device spent on the batch is not held
    // against the sender.
    waiting_since = std::chrono::steady_clock::now();
    const models::TransferControl ack = tc::PreflightBatchAck{};
    HB_CO_TRY(co_await write_control(job.connection, ack));
    // Tested after the acknowledgement is written, so the last batch is acknowledged like the
    // others.
    if (done) co_return Status{};
  }
}

// The digest of the approved manifest, made on the blocking pool.
asio::awaitable<Result<std::string>> digest_manifest(ReceiveJob& job, const ManifestCheck& check) {
  // Reads the approved manifest on a pool thread, which needs it to be complete: check_manifest
  // has returned by then, and nothing adds entries after it.
  auto digest = [preflight = check.preflight]() -> Result<std::string> {
    return manifest_digest(preflight->approved());
  };
  // Work of the processor alone: only a wait for a free worker can stand still.
  auto work = std::make_shared<OwnDiskWork>(job.services.disk);
  auto steps = work->steps();
  auto digesting = BlockingTask<Result<std::string>>::start(
      job.runtime, std::move(digest), job.disk_work, WorkSteps{steps, std::nullopt});
  const std::uint64_t received = check.received;
  std::function<std::string()> message = [received] {
    return format("Pre-transfer safety checks: {} items received for checking", received);
  };
  co_return co_await wait_reporting(job, std::move(digesting), *work, std::chrono::seconds(1),
                                    "Checking receive folder", std::move(message));
}

// What finish_preflight brings back from the pool: the report, shown to the page and sent to the
// peer, and the saved totals, which become the job's bytes_done and files_done.
struct FinishedPreflight {
  preflight::PreflightReport report;
  SavedProgress saved;
};

// The last preflight step: what is already saved for this manifest, then the report. The
// checkpoint is read where it is: the job's task only waits meanwhile.
asio::awaitable<Result<FinishedPreflight>> finish_preflight(ReceiveJob& job,
                                                            const ManifestCheck& check) {
  const auto& renames = job.start.renames;
  // Copies no more than the vector has: of 25 renames the first 20 are listed, of 3 all 3.
  std::vector<models::DestinationRename> shown(
      renames.begin(), renames.begin() + std::min(renames.size(), kReportedRenames));
  auto work = std::make_shared<OwnDiskWork>(job.services.disk);
  auto steps = work->steps();
  auto finish = [preflight = check.preflight, disk = job.disk, files = job.start.total_files,
                 bytes = job.start.total_bytes, renamed = renames.size(), shown = std::move(shown),
                 steps]() mutable -> Result<FinishedPreflight> {
    FinishedPreflight finished;
    // The saved totals are worked out first because finish takes the saved bytes along with the
    // announced ones. Its callback counts a step each time it is called, which keeps the wait
    // informed.
    finished.saved = saved_progress_totals(disk->checkpoint, preflight->approved());
    finished.report =
        preflight->finish(files, bytes, finished.saved.bytes, [&steps] { steps->step(); });
    finished.report.renamed_file_count = renamed;
    finished.report.renamed_files = std::move(shown);
    return finished;
  };
  auto finishing = BlockingTask<Result<FinishedPreflight>>::start(
      job.runtime, std::move(finish), job.disk_work, WorkSteps{steps, std::nullopt});
  const std::uint64_t received = check.received;
  std::function<std::string()> message = [received] {
    return format("Checking free space and write access for {} items; originals are unchanged",
                  received);
  };
  co_return co_await wait_reporting(job, std::move(finishing), *work, std::chrono::seconds(1),
                                    "Checking receive folder", std::move(message));
}

// Tells the sender what is already saved: the totals, then every file it need not send again.
asio::awaitable<Status> send_resume_state(ReceiveJob& job) {
  const models::ReuseStats reuse = checkpoint_reuse(job.disk->checkpoint, &job.approved());
  // Saved before the sender hears of them; if saving fails, no resume state is sent and the
  // receive ends with that error.
  HB_CO_TRY(job.services.save_reuse(job.state, job.start.job_id, reuse, job.peer.id));
  const models::TransferControl state = tc::ResumeState{
      job.bytes_done, job.files_done,
      job.bytes_done != 0 ? format("Resuming from {} already received", human_bytes(job.bytes_done))
                          : std::string("New secure transfer"),
      reuse};
  HB_CO_TRY(co_await write_control(job.connection, state));
  auto inventory = resume_inventory(job.disk->checkpoint, job.approved());
  if (!inventory) co_return inventory.take_error();
  for (auto& batch : *inventory) {
    const models::TransferControl control = std::move(batch);
    HB_CO_TRY(co_await write_control(job.connection, control));
  }
  co_return Status{};
}

// After Finish: every file of the manifest must be committed and unchanged. The manifest and the
// checkpoint are read where they are: nothing changes them while the job waits here.
asio::awaitable<Status> verify_all(ReceiveJob& job) {
  // Its flag goes into the step check, which the verification asks before each manifest entry and
  // hands on to the hashing, so that the work can be ended partway through.
  StopDiskWork stop;
  auto work = std::make_shared<OwnDiskWork>(job.services.disk);
  auto steps = work->steps();
  // Shares ownership of the preflight and of the checkpoint's holder, so both stay alive for a
  // verification that the job no longer waits for.
  auto verify = [preflight = job.preflight, disk = job.disk, check = stop_check(stop.flag(), steps),
                 steps, held = job.services.own_disk_work]() -> Status {
    // The hook is optional. When set, it is told which piece of work is starting, on the pool
    // thread and before that piece touches the disk.
    if (held) held(ReceiveServices::OwnDiskPiece::final_check, *steps);
    return verify_committed_manifest_checked(preflight->approved(), disk->checkpoint, check);
  };
  auto verifying = BlockingTask<Status>::start(job.runtime, std::move(verify), job.disk_work,
                                               WorkSteps{steps, std::nullopt});
  std::function<std::string()> message = [] {
    return std::string("Confirming all received files before issuing the save receipt");
  };
  // A first tick of zero gives the message at once, where the preflight steps wait a second before
  // their first one.
  co_return co_await wait_reporting(job, std::move(verifying), *work, std::chrono::seconds(0),
                                    "Final safety check", std::move(message));
}

// The sender's Cancel: the receive is recorded as cancelled, its unfinished data removed.
asio::awaitable<Result<ReceiveOutcome>> cancel_receive(ReceiveJob& job) {
  auto disk = job.disk;
  // The log first, so that the record and the notice can say when it could not be kept: as not
  // written when its disk stood still, the sender, gone, told nothing.
  auto work = std::make_shared<OwnDiskWork>(job.services.disk);
  // Captures `work` itself and not only its steps, because sync_of takes the shared pointer. The
  // rest is copied, since the log may still be being written when the job has gone on.
  auto log = [disk, state = job.state, start = job.start, peer = job.peer, root = job.receive_root,
              work, held = job.services.own_disk_work]() -> Result<std::optional<std::string>> {
    if (held) held(ReceiveServices::OwnDiskPiece::logging, *work->steps());
    return write_receive_ledger(state, start, peer, root, disk->checkpoint,
                                rename_lookup(start.renames), models::transfer_outcome::Cancelled,
                                false, work->steps().get(), OwnDiskWork::sync_of(work));
  };
  auto logging = BlockingTask<Result<std::optional<std::string>>>::start(
      job.runtime, std::move(log), job.disk_work, WorkSteps{work->steps(), std::nullopt});
  OwnDiskWait unheard;  // the sender has gone
  auto logged = co_await wait_on_own_disk(job, std::move(logging), *work, std::move(unheard));
  // An error is turned into a text for the record instead of being returned, so a log that could
  // not be written does not stop the cancellation. A result that did arrive is passed on as it is.
  const std::optional<std::string> log_missing =
      logged ? std::move(*logged)
             : format("{}: {}", ledger::LEDGER_NOT_WRITTEN,
                      scheduler::clean_remote_message(logged.error().message));
  models::TransferRecord record =
      cancelled_receive_record(job.state, job.events, job.start, job.peer, job.receive_root,
                               job.bytes_done, job.files_done, log_missing);
  // Stays empty for a transfer without a schedule; add_receive_history then makes the history
  // record alone.
  RecordChange mirror;
  if (job.start.schedule_id) {
    // The counts and ids are copied as they stand now, because the change may be made later.
    // `events` is held as a plain pointer, so it has to outlive the pool work.
    mirror = [events = &job.events, state = job.state, id = *job.start.schedule_id,
              bytes = job.bytes_done, files = job.files_done, peer = job.peer.id] {
      return scheduler::mark_incoming_cancelled(*events, state, id, bytes, files, peer);
    };
  }
  // A disk that stood still counts as success here, so the receive still ends as cancelled. Only a
  // change that itself fails returns an error at this point.
  HB_CO_TRY(co_await add_receive_history(job, std::move(record), std::move(mirror)));
  // What it leaves is removed on the blocking pool without the receive waiting, whatever the disk
  // does: counted with the job's disk work, it keeps the checkpoint's lock until it returned, so
  // that an attempt meanwhile hears that the receive still saves.
  auto close = [disk, remove = job.services.remove_cancelled]() -> Status {
    remove(disk->journal.path(), disk->checkpoint);
    return {};
  };
  (void)BlockingTask<Status>::start(job.runtime, std::move(close), job.disk_work);
  co_return ReceiveOutcome::cancelled;
}

// Serves the sender's controls, entry by entry, until Finish or Cancel.
asio::awaitable<Result<ReceiveOutcome>> serve_entries(ReceiveJob& job,
                                                      const preflight::Preflight& preflight,
                                                      PayloadProgressReporter& reporter) {
  // One receiver serves the whole loop because it keeps state between rounds: a control read ahead
  // while one file was being finished is picked up on the next round.
  EntryReceiver entries(job, preflight, reporter);
  // Since when the sender has sent nothing but heartbeats and pauses.
  auto waiting_since = std::chrono::steady_clock::now();
  while (true) {
    // A control that was already taken off the connection has to be handled first; reading the
    // connection before it would take the sender's controls out of order.
    std::optional<Result<models::TransferControl>> next = entries.take_read_ahead();
    if (!next) {
      WaitCheck idle = [&job, waiting_since] { return given_way(job.slot, waiting_since); };
      next = co_await read_control(job.connection, idle);
    }
    Result<models::TransferControl>& control = *next;
    if (!control) co_return control.take_error();
    // Heartbeats and pauses do not count as progress, so they alone cannot extend the sender's
    // turn.
    const bool moved_on = !std::holds_alternative<tc::SenderPaused>(*control) &&
                          !std::holds_alternative<tc::KeepAlive>(*control);

    // Stays `next` for controls that carry no entry, such as a pause, so that the loop goes on.
    Result<EntryOutcome> outcome = EntryOutcome::next;
    if (auto* entry = std::get_if<models::TransferEntry>(&*control)) {
      models::TransferEntry item = std::move(*entry);
      if (item.directory) {
        outcome = co_await entries.folder(std::move(item));
      } else {
        outcome = co_await entries.file(std::move(item));
      }
    } else if (auto* compare = std::get_if<tc::CompareEntry>(&*control)) {
      tc::CompareEntry request = std::move(*compare);
      outcome = co_await entries.compare(std::move(request));
    } else if (std::holds_alternative<tc::Finish>(*control)) {
      // Progress still held by the reporter goes out first, so that it does not appear after the
      // final check's messages. The pause and cancel branches do the same before theirs.
      emit_pending_payload(reporter.shared());
      // Finish is only the sender's claim; the receive counts as completed once the files on disk
      // have been checked against the manifest.
      HB_CO_TRY(co_await verify_all(job));
      co_return ReceiveOutcome::completed;
    } else if (auto* paused = std::get_if<tc::SenderPaused>(&*control)) {
      emit_pending_payload(reporter.shared());
      if (paused->paused) {
        job.emit("Paused", "Sender control", "Paused by sender — saved progress is kept");
      } else {
        job.emit("Checking", "Sender control", "Sender resumed — waiting for file data");
      }
    } else if (std::holds_alternative<tc::Cancel>(*control)) {
      emit_pending_payload(reporter.shared());
      co_return co_await cancel_receive(job);
    } else if (!std::holds_alternative<tc::KeepAlive>(*control)) {
      // Reached by controls of another stage, such as a manifest batch. A KeepAlive does not come
      // here: it drops through to the turn check below.
      co_return fail("Unexpected transfer message");
    }
    if (!outcome) co_return outcome.take_error();
    // The sender can also cancel in the middle of an entry; that ends the receive the same way as
    // a Cancel read by this loop.
    if (*outcome == EntryOutcome::sender_cancelled) co_return co_await cancel_receive(job);
    // After an entry the clock restarts, so the time spent receiving and saving it is not counted.
    // After heartbeats it stays: with heartbeats 5 and 10 seconds after the last file, the second
    // one is judged on 10 seconds of waiting.
    if (moved_on) {
      waiting_since = std::chrono::steady_clock::now();
    } else if (auto ended = given_way(job.slot, waiting_since)) {
      co_return fail(std::move(*ended));
    }
  }
}

}  // namespace

// Replaces paths in and below the data folder, so that a text meant for another device does not
// show where this one keeps its data. With the folder "/data", the path in "Could not open
// /data/jobs/a.part." is replaced whole and the sentence keeps its full stop.
std::string without_data_paths(std::string text, const std::filesystem::path& data_folder) {
  const std::string folder = checkpoint_text(data_folder);
  // An empty folder name would be found at every position, so the text is returned unchanged.
  if (folder.empty()) return text;
  // Every name this application makes below its data folder is of these characters alone.
  auto in_name = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '-' || c == '/';
  };
  std::size_t from = 0;
  for (std::size_t at; (at = text.find(folder, from)) != std::string::npos;) {
    std::size_t end = at + folder.size();
    if (end < text.size() && text[end] != '/' && in_name(text[end])) {
      from = at + 1;  // "/data" is no part of "/data2"
      continue;
    }
    while (end < text.size() && in_name(text[end]))
      ++end;
    // A full stop after the path ends the sentence; no name made there ends with one.
    while (end > at + folder.size() && text[end - 1] == '.')
      --end;
    text.replace(at, end - at, RECEIVING_DEVICE_DATA);
    // The search goes on behind the replacement, so the inserted text is not searched again and
    // the loop moves forward on every round.
    from = at + RECEIVING_DEVICE_DATA.size();
  }
  return text;
}

// Until the whole manifest has been read there is no preflight; a static empty manifest is
// returned then, so that the reference stays valid for the caller.
const preflight::ApprovedManifest& ReceiveJob::approved() const {
  static const preflight::ApprovedManifest none;
  return preflight ? preflight->approved() : none;
}

ProgressLabels ReceiveJob::labels() const {
  return ProgressLabels{start.job_id, std::string(models::transfer_direction::Received),
                        start.source_name, peer.display_name};
}

// Reads bytes_done and files_done at the moment of the call, so they have to be up to date before
// it.
void ReceiveJob::emit(std::string status, std::string current_file, std::string message) const {
  emit_progress(
      events, state->power_manager.get(), labels(),
      ProgressStatus{std::move(status), std::move(current_file), bytes_done, start.total_bytes,
                     files_done, start.total_files, std::move(message)});
}

// Rewords a text for the sender: the receive folder's path becomes destination_name first, then
// paths in this device's data folder are replaced.
std::string ReceiveJob::for_peer(std::string text) const {
  // The folder as given and as resolved (the preflight resolves links on the way).
  std::vector<std::string> roots{checkpoint_text(receive_root)};
  // If the folder cannot be resolved, only its given form is replaced.
  if (auto resolved = platform::fs::canonical(receive_root); resolved) {
    roots.push_back(checkpoint_text(*resolved));
  }
  for (const auto& root : roots) {
    if (root.empty()) continue;
    for (std::size_t at; (at = text.find(root)) != std::string::npos;)
      text.replace(at, root.size(), destination_name);
  }
  return without_data_paths(std::move(text), state->state_path.parent_path());
}

// The steps build on each other and keep this order: the digest needs the whole manifest,
// admission needs the digest, and the resume state needs the saved totals. Returns how the receive
// ended, or the sentence of the step that failed.
asio::awaitable<Result<ReceiveOutcome>> run_receive_job(ReceiveJob& job) {
  auto work = std::make_shared<OwnDiskWork>(job.services.disk);
  auto steps = work->steps();
  auto open = [root = job.receive_root, steps,
               held =
                   job.services.own_disk_work]() -> Result<std::shared_ptr<preflight::Preflight>> {
    if (held) held(ReceiveServices::OwnDiskPiece::opening, *steps);
    auto made = preflight::Preflight::create(root, false);
    if (!made) return made.take_error();
    return std::make_shared<preflight::Preflight>(std::move(*made));
  };
  auto opening = BlockingTask<Result<std::shared_ptr<preflight::Preflight>>>::start(
      job.runtime, std::move(open), job.disk_work, WorkSteps{steps, std::nullopt});
  std::function<std::string()> message = [] {
    return std::string("Pre-transfer safety checks: opening the receive folder");
  };
  auto opened = co_await wait_reporting(job, std::move(opening), *work, std::chrono::seconds(1),
                                        "Checking receive folder", std::move(message));
  if (!opened) co_return opened.take_error();

  ManifestCheck check{std::move(*opened)};
  HB_CO_TRY(co_await check_manifest(job, check));
  // From here job.approved() gives the manifest just read, which admission, the resume state and
  // the final check rely on.
  job.preflight = check.preflight;
  auto digest = co_await digest_manifest(job, check);
  if (!digest) co_return digest.take_error();
  job.manifest_digest = std::move(*digest);
  auto admitted =
      admit_manifest(job.state, job.events, job.grounds, job.peer, job.start, job.destination_name,
                     job.disk->checkpoint, job.approved(), job.manifest_digest);
  if (!admitted) co_return admitted.take_error();
  // The manifest needs another approval: the job ends before a preflight result is sent or an
  // entry is served.
  if (*admitted == ManifestVerdict::ask_again) co_return ReceiveOutcome::awaiting_approval;
  job.takes_data = *admitted == ManifestVerdict::receive;
  // Done before finish_preflight, which counts and lists these renames for the report.
  keep_manifest_renames(job.start.renames, job.approved());

  auto finished = co_await finish_preflight(job, check);
  if (!finished) co_return finished.take_error();
  // Set before anything below is sent or emitted, because the resume state and the page's progress
  // both read them.
  job.bytes_done = finished->saved.bytes;
  job.files_done = finished->saved.files;

  preflight::PreflightReport report = std::move(finished->report);
  (void)job.events.emit(models::event_name::PreflightResult,
                        preflight_event(report, job.start.job_id));
  // The page was given the report with this device's own paths; the sender gets a copy whose
  // destination and issues are reworded.
  preflight::PreflightReport for_sender = report;
  for_sender.destination = job.destination_name;
  for (auto& issue : for_sender.issues)
    issue = job.for_peer(std::move(issue));
  const models::TransferControl result = std::move(for_sender);
  HB_CO_TRY(co_await write_control(job.connection, result));
  // The sender is sent the result before the receive fails on its issues, so it has the full list
  // and not just a closed transfer.
  if (!report.issues.empty()) co_return fail(preflight::blocked(joined(report.issues, " \u00b7 ")));

  HB_CO_TRY(co_await send_resume_state(job));
  if (job.bytes_done == 0) {
    job.emit("Transferring", "Preparing", "Receiving from a trusted device");
  } else {
    job.emit("Transferring", "Resuming saved checkpoint",
             "Continuing without retransmitting saved data");
  }

  auto executor = co_await asio::this_coro::executor;
  PayloadProgressReporter reporter(executor, job.events, job.labels(), job.start.total_bytes,
                                   job.start.total_files);
  auto outcome = co_await serve_entries(job, *check.preflight, reporter);
  // Stopped before the outcome is looked at, so that it is stopped on errors and cancellations as
  // well.
  reporter.stop();
  co_return outcome;
}

}  // namespace halcyonbay::transfer
