#include "transfer/receiver/receive_session.hpp"

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <utility>
#include <variant>

#include "approvals/approvals.hpp"
#include "common/format.hpp"
#include "common/log.hpp"
#include "models/transfer_record.hpp"
#include "platform/fs/folders.hpp"
#include "platform/fs/metadata.hpp"
#include "preflight/blocked_prefix.hpp"
#include "scheduler/incoming_mirrors.hpp"
#include "scheduler/markers.hpp"
#include "scheduler/readiness.hpp"
#include "scheduler/run_transitions.hpp"
#include "state/clock.hpp"
#include "transfer/connection/control.hpp"
#include "transfer/connection/peer_heartbeat.hpp"
#include "transfer/receiver/checkpoint_journal.hpp"
#include "transfer/receiver/checkpoint_prune.hpp"
#include "transfer/receiver/checkpoint_recheck.hpp"
#include "transfer/receiver/own_disk_wait.hpp"
#include "transfer/receiver/receive_file.hpp"
#include "transfer/receiver/receive_history.hpp"
#include "transfer/receiver/receive_inventory.hpp"
#include "transfer/receiver/receive_job.hpp"
#include "transfer/receiver/receive_ledger.hpp"
#include "transfer/receiver/receive_revocation.hpp"
#include "transfer/receiver/received_renames.hpp"
#include "transfer/receiver/still_saving.hpp"
#include "transfer/receiver/stop_disk_work.hpp"
#include "transfer/shared/blocking_task.hpp"
#include "transfer/shared/destination_safe_names.hpp"

namespace halcyonbay::transfer {

namespace tc = models::transfer_control;
using std::filesystem::path;

namespace {

bool is_blocked_error(std::string_view text) {
  return text.starts_with(preflight::kBlockedPrefix);
}

// Loads and re-checks the checkpoint on the blocking pool, telling the page and the sender every
// second (the first time at once) how far it got.
asio::awaitable<Result<SavedProgress>> prepare_checkpoint(AdmittedReceive& receive,
                                                          const models::TransferStart& whole,
                                                          std::shared_ptr<ReceiveDisk> disk,
                                                          scheduler::SavedProgress saved,
                                                          bool attempted_before,
                                                          std::shared_ptr<WorkInFlight> disk_work) {
  StopDiskWork stop;
  auto steps = std::make_shared<platform::async::WorkProgress>();
  // What loading needs of the start: its renames stay with the session.
  models::TransferStart start;
  start.job_id = whole.job_id;
  start.source_name = whole.source_name;
  start.total_files = whole.total_files;
  start.total_bytes = whole.total_bytes;
  auto prepare = [disk, start = std::move(start), peer_id = receive.peer.id,
                  root = receive.destination_root, check = stop_check(stop.flag(), steps),
                  attempted_before, steps,
                  held = receive.services.own_disk_work]() -> Result<SavedProgress> {
    if (held) held(ReceiveServices::OwnDiskPiece::preparing, *steps);
    auto prepared = prepare_receive_checkpoint(disk->journal.path(), start, peer_id, root, check,
                                               attempted_before);
    if (!prepared) return prepared.take_error();
    disk->checkpoint = std::move(prepared->checkpoint);
    return prepared->done;
  };
  auto preparing = BlockingTask<Result<SavedProgress>>::start(
      receive.runtime, std::move(prepare), disk_work,
      WorkSteps{steps, receive.services.disk.stall_limit});

  const ProgressLabels labels{whole.job_id, std::string(models::transfer_direction::Received),
                              whole.source_name, receive.peer.display_name};
  Ticker ticker(std::chrono::seconds(0));
  while (true) {
    // A tick that is due comes first: the first one, at once, is never skipped.
    if (std::chrono::steady_clock::now() < ticker.next()) {
      auto done = co_await preparing->wait_until(ticker.next());
      if (done) {
        log::info("transfer", "Resume preparation: checked {} saved entries in {}s", steps->steps(),
                  ticker.elapsed_seconds());
        co_return std::move(*done);
      }
    }
    std::string message = format("Receiver checking saved files: {} checked · {}s elapsed",
                                 steps->steps(), ticker.elapsed_seconds());
    emit_progress(receive.events, receive.state->power_manager.get(), labels,
                  ProgressStatus{"Checking", "Checking saved files", saved.bytes, whole.total_bytes,
                                 saved.files, whole.total_files, message});
    if (Status written =
            co_await write_preparation_progress(receive.connection, std::move(message));
        !written) {
      // Nothing of the preparation may outlive this receive: stop it and let it end first, as
      // long as its disk moves; one that stands still leaves it to the job's disk work.
      stop.stop();
      while (true) {
        ticker.advance();
        auto ended = co_await preparing->wait_until(ticker.next());
        if (ended) break;
      }
      co_return written.take_error();
    }
    ticker.advance();
  }
}

// Everything after a verified Finish: the records, then the receipt. A retry of a job that
// completed before, answered without data, was recorded the first time: its journal keeps the
// time it completed, so answering it never extends how long the journal is kept.
asio::awaitable<Status> complete(ReceiveJob& job) {
  auto& start = job.start;
  const models::ReuseStats reuse = checkpoint_reuse(job.disk->checkpoint, &job.approved());
  // What the records add when the job's log could not be kept whole; both sides hear it with the
  // completion, as this side's history keeps it.
  std::optional<std::string> log_missing;
  if (job.takes_data) {
    auto disk = job.disk;
    auto work = std::make_shared<OwnDiskWork>(job.services.disk);
    // Gives the sentence saying that the job's log is not whole, when it is not.
    auto close = [disk, state = job.state, start, peer = job.peer, root = job.receive_root,
                  digest = job.manifest_digest, work, reuse,
                  held = job.services.own_disk_work]() -> Result<std::optional<std::string>> {
      auto& steps = *work->steps();
      if (held) held(ReceiveServices::OwnDiskPiece::recording, steps);
      const platform::fs::FileSync sync = OwnDiskWork::sync_of(work);
      std::optional<std::string> log_missing = write_receive_ledger(
          state, start, peer, root, disk->checkpoint, rename_lookup(start.renames),
          models::transfer_outcome::Completed, true, &steps, sync);
      // Partial data of files that are not part of this job's result goes; the committed files
      // and the journal, marked completed, stay.
      remove_unfinished_temporaries(disk->checkpoint);
      steps.step();
      HB_TRY(mark_checkpoint_completed(disk->journal, disk->checkpoint, state::now_unix(), digest,
                                       sync));
      // Recorded by the work that completed the job, also when the wait for it gave up on a disk
      // that stood still: the next attempt is answered as already complete, and records nothing.
      std::string detail = start.renames.empty()
                               ? format("Saved to {}", checkpoint_text(root))
                               : format("Saved to {} · {}", checkpoint_text(root),
                                        rename_summary(start.renames));
      // Every file is saved and proven; the record says which of its parts could not be kept.
      if (log_missing) detail = format("{} · {}", detail, *log_missing);
      models::TransferRecord history =
          received_record(start, peer, root, start.total_bytes, start.total_files,
                          models::transfer_outcome::Completed, std::move(detail));
      history.reused = reuse;
      HB_TRY(state.add_history(std::move(history)));
      return log_missing;
    };
    auto closing = BlockingTask<Result<std::optional<std::string>>>::start(
        job.runtime, std::move(close), job.disk_work, WorkSteps{work->steps(), std::nullopt});
    OwnDiskWait recording;
    recording.heartbeat = [] {
      return std::string("Recording the received files before issuing the save receipt");
    };
    auto closed = co_await wait_on_own_disk(job, std::move(closing), *work, std::move(recording));
    if (!closed) co_return closed.take_error();
    log_missing = std::move(*closed);
  }
  auto with_log = [&log_missing](std::string text) {
    return log_missing ? format("{} · {}", text, *log_missing) : text;
  };
  job.emit("Completed", "Complete", with_log("Every file passed verification"));
  if (start.schedule_id) {
    HB_CO_TRY(scheduler::mark_incoming_completed(job.events, job.state, *start.schedule_id,
                                                 checkpoint_text(job.receive_root), job.peer.id));
  }
  const models::TransferControl receipt = tc::Complete{
      true, job.for_peer(with_log(std::string(COMPLETE_MESSAGE))), job.destination_name, reuse};
  HB_CO_TRY(co_await write_control(job.connection, receipt));
  co_return Status{};
}

// A job that ended with an error: blocked, waiting for the sender to come back, or failed. The
// sender's mirror says so first, once the data disk took it or has had its time.
asio::awaitable<void> end_with(ReceiveJob& job, const Error& error) {
  const auto& start = job.start;
  if (is_blocked_error(error.message)) {
    RecordChange blocked = [events = &job.events, state = job.state, id = start.job_id,
                            detail = error.message, bytes = job.bytes_done, files = job.files_done,
                            peer = job.peer.id] {
      return scheduler::mark_blocked(*events, state, id, detail, bytes, files, peer);
    };
    (void)co_await change_records(job, ReceiveServices::OwnDiskPiece::mirror, std::move(blocked));
    job.emit("Blocked", "Pre-transfer checks need attention", error.message);
  } else if (scheduler::is_retryable(error.message)) {
    // Whether what was received is on this device's disk, before the mirror's own wait on it.
    const bool saved = job.disk_work->idle();
    const std::string cleaned(scheduler::clean_remote_message(error.message));
    // The sending device's disk stopped: said as its disk, never this device's.
    const std::optional<std::string> senders_disk =
        sending_disk_shown(cleaned, job.peer.display_name);
    if (start.schedule_id) {
      RecordChange waiting = [events = &job.events, state = job.state, id = *start.schedule_id,
                              bytes = job.bytes_done, files = job.files_done,
                              name = job.peer.display_name, peer = job.peer.id,
                              why = senders_disk.value_or("")] {
        return scheduler::mark_incoming_waiting(*events, state, id, bytes, files, name, peer, why);
      };
      (void)co_await change_records(job, ReceiveServices::OwnDiskPiece::mirror, std::move(waiting));
    }
    // Only the sender can resume: this side promises nothing it cannot bring about.
    if (saved) {
      job.emit("Waiting", "Waiting for connection",
               format("{}; received data is saved, and the transfer goes on when {} connects again",
                      senders_disk.value_or("Connection paused"), job.peer.display_name));
      co_return;
    }
    // What was received is still on its way to this device's disk: said so, never "saved".
    job.emit("Waiting", "Waiting for this device's disk",
             cleaned.starts_with(OWN_DISK_STOPPED)
                 ? format("{}; the transfer goes on once it writes again and {} connects again",
                          cleaned, job.peer.display_name)
                 : format("Received data is still being written to this device's disk; the "
                          "transfer goes on once it is written and {} connects again",
                          job.peer.display_name));
  }
}

// The sender hears why the receive ended before the connection closes, so that its record names
// the same cause as this one: a blocked job, and any fault of this side (a full data folder, a
// disk that fails), which it would otherwise take for a dropped connection and retry for ever;
// and this side's own reasons to end an attempt for now (no room, the job received over another
// connection), marked to be tried again. It hears nothing of a broken or silent connection,
// which it meets on its own, of its own Cancel, or of what it was told already.
asio::awaitable<Status> tell_sender(ReceiveJob& job, Error error) {
  if (job.sender_told || error.message == CANCELLED_BY_SENDER) co_return error;
  if (ended_for_room(error.message) || is_held_by_last_attempt(error.message)) {
    (void)co_await write_retry_later(job.connection, error.message);
  } else if (!scheduler::is_retryable(error.message)) {
    const models::TransferControl refusal = tc::PreflightBlocked{job.for_peer(error.message)};
    (void)co_await write_control(job.connection, refusal);
  }
  co_return error;
}

// The user's change to the sending device ended the receive: recorded, and refused as a new
// attempt would be. Its partial data and journal stay, as after any interruption. The sender
// hears why before the record is added, whose disk may stand still.
asio::awaitable<Status> revoked(ReceiveJob& job, DeviceStanding standing) {
  models::TransferRecord record = co_await revoked_receive_record(job, standing);
  Error refusal = fail(std::string(refusal_of(standing)));
  (void)co_await tell_sender(job, refusal);
  job.sender_told = true;
  // The mirror is for the user's eyes; a failure to update it changes nothing else.
  RecordChange mirror;
  if (job.start.schedule_id) {
    mirror = [events = &job.events, state = job.state, id = *job.start.schedule_id,
              detail = record.detail, bytes = job.bytes_done, files = job.files_done,
              peer = job.peer.id] {
      return scheduler::mark_blocked(*events, state, id, detail, bytes, files, peer);
    };
  }
  HB_CO_TRY(co_await add_receive_history(job, std::move(record), std::move(mirror)));
  co_return refusal;
}

// Everything of a receive after admission but the last word to the sender.
asio::awaitable<Status> receive_recorded(AdmittedReceive& receive, ReceiveJob& job) {
  const auto& start = job.start;
  auto journal = receive_checkpoint_path(receive.state, start.job_id, receive.peer.id);
  if (!journal) co_return journal.take_error();
  // A lock file stays from every earlier attempt until the job is pruned or cancelled.
  const bool lock_was_there = platform::fs::metadata_nofollow(journal_lock_path(*journal)).ok();
  // One session per job and sender: a second connection for a job still being received ends
  // before it touches the journal or any temporary file, and is tried again later.
  auto lock = JournalLock::try_lock(*journal);
  if (!lock) co_return lock.take_error();
  if (!*lock) {
    const bool saving = still_saving(receive.state, *journal);
    co_return fail(scheduler::retryable_error(saving ? RECEIVER_STILL_SAVING : ALREADY_RECEIVING));
  }

  // A retry of a completed job leaves its finished mirror as it is.
  if (start.schedule_id && !receive.grounds.finished_before) {
    HB_CO_TRY(scheduler::mark_incoming_running(receive.events, receive.state, *start.schedule_id,
                                               start, receive.peer));
  }
  const scheduler::SavedProgress saved =
      scheduler::current_progress(receive.state, start.job_id, receive.peer.id)
          .value_or(scheduler::SavedProgress{});

  // Traces of an earlier attempt: should its journal be gone, its files may be there.
  const bool attempted_before = lock_was_there || saved.bytes > 0 || saved.files > 0;

  job.disk = std::make_shared<ReceiveDisk>(
      ReceiveDisk{ReceiveCheckpoint{}, CheckpointJournal(*journal), std::move(*lock)});
  // From here on the user's change to the sending device ends the receive where it waits.
  auto preparing =
      prepare_checkpoint(receive, start, job.disk, saved, attempted_before, job.disk_work);
  auto prepared_unless =
      co_await while_device_admits(receive.state, receive.peer.id, std::move(preparing));
  if (auto* standing = std::get_if<DeviceStanding>(&prepared_unless)) {
    co_return co_await revoked(job, *standing);
  }
  auto& prepared = std::get<0>(prepared_unless);
  if (!prepared) {
    Error error = prepared.take_error();
    if (scheduler::is_retryable(error.message)) {
      (void)scheduler::mark_incoming_waiting(receive.events, receive.state, start.job_id,
                                             saved.bytes, saved.files, receive.peer.display_name,
                                             receive.peer.id);
    }
    co_return error;
  }
  HB_CO_TRY(receive.services.save_reuse(receive.state, start.job_id,
                                        checkpoint_reuse(job.disk->checkpoint), receive.peer.id));
  job.receive_root = path(job.disk->checkpoint.receive_root);
  if (auto made = platform::fs::create_folders(job.receive_root); !made) {
    co_return fail(format("Could not create the receive folder: {}", made.error().message));
  }
  if (start.schedule_id) {
    (void)scheduler::update_progress(receive.state, *start.schedule_id, prepared->bytes,
                                     prepared->files, receive.peer.id);
  }

  job.bytes_done = prepared->bytes;
  job.files_done = prepared->files;
  auto running = run_receive_job(job);
  auto outcome_unless =
      co_await while_device_admits(receive.state, receive.peer.id, std::move(running));
  if (auto* standing = std::get_if<DeviceStanding>(&outcome_unless)) {
    co_return co_await revoked(job, *standing);
  }
  auto& outcome = std::get<0>(outcome_unless);
  if (!outcome) {
    Error error = outcome.take_error();
    co_await end_with(job, error);
    co_return error;
  }
  switch (*outcome) {
    case ReceiveOutcome::cancelled:
      co_return Status{};
    case ReceiveOutcome::awaiting_approval:
      // The request and its mirror say so already; the sender learns it at its next attempt.
      co_return fail(scheduler::retryable_error(approvals::PENDING_TEXT));
    case ReceiveOutcome::completed:
      break;
  }
  co_return co_await complete(job);
}

}  // namespace

bool is_held_by_last_attempt(std::string_view error) {
  return error == scheduler::retryable_error(ALREADY_RECEIVING) ||
         error == scheduler::retryable_error(RECEIVER_STILL_SAVING);
}

asio::awaitable<Status> receive_admitted(AdmittedReceive receive) {
  ReceiveJob job{.runtime = receive.runtime,
                 .connection = receive.connection,
                 .state = receive.state,
                 .events = receive.events,
                 .start = std::move(receive.start),  // with its renames, held once
                 .peer = receive.peer,
                 .slot = receive.slot,
                 .receive_root = receive.destination_root,
                 .destination_name = receive.destination_name,
                 .disk = nullptr,
                 .services = receive.services,
                 .limits = receive.limits,
                 .grounds = receive.grounds};
  Status ended = co_await receive_recorded(receive, job);
  if (!ended) ended = co_await tell_sender(job, ended.take_error());
  // Disk work that outlives the connection (a last sync on a slow or stalled disk) keeps the
  // journal locked until it returns: a new attempt meanwhile hears that this one still saves.
  if (job.disk && !job.disk_work->idle()) {
    job.disk->still_saving = std::make_unique<StillSaving>(receive.state, job.disk->journal.path());
  }
  // Checkpoints of jobs gone quiet for longer than their window go, whatever became of this one.
  const path journals = receive.state->state_path.parent_path() / CHECKPOINT_FOLDER;
  receive.runtime.post_blocking([journals]() noexcept {
    try {
      prune_checkpoints(journals, state::now_unix());
    } catch (const std::exception&) {
      // Left for the next time: pruning never fails a receive.
    }
  });
  co_return ended;
}

}  // namespace halcyonbay::transfer
