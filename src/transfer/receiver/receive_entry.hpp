#pragma once

// The receiving side's decision for every Entry and CompareEntry after the preflight: where the
// item goes, whether data already on disk can be used, what the sender is told before any data
// flows, when the received file is committed and what is answered afterwards.
//
// A file is committed between two journal records: "commit started" (durable, with the final
// name and the verified digest) just before the no-replace rename, and "completed" just after.
// Every interruption is then recoverable without sending data twice and without replacing a file
// that is not the job's own.

#include <asio/awaitable.hpp>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/result.hpp"
#include "models/manifest.hpp"
#include "models/transfer_control.hpp"
#include "preflight/preflight.hpp"
#include "transfer/receiver/checkpoint_recheck.hpp"
#include "transfer/receiver/receive_file.hpp"
#include "transfer/receiver/receive_job.hpp"
#include "transfer/shared/progress.hpp"

namespace halcyonbay::transfer {

inline constexpr std::string_view CHECKPOINT_OUTSIDE_DESTINATION =
    "Checkpoint file is outside its approved destination";

// ".keelwaycourier-{sha256 of job:path}.part" beside `final_path`: the same at every attempt of
// the job, so a later attempt finds the partial data of an earlier one.
std::filesystem::path journal_temporary_path(const std::filesystem::path& final_path,
                                             std::string_view job_id, std::string_view relative);

struct PreparedEntry {
  std::filesystem::path final_path;
  std::filesystem::path temporary_path;
  std::uint64_t offset = 0;  // where the data resumes; the size when completed
  bool completed = false;
};

// Blocking. Chooses the final and temporary names and the resume offset of one file, reusing the
// checkpoint entry of an earlier attempt when its size still matches, and records what changed.
// An entry whose files lie outside the folder its path maps to ends the job, blocked. `step`
// runs between its disk calls and hash reads.
Result<PreparedEntry> prepare_receive_entry(
    ReceiveDisk& disk, const std::filesystem::path& receive_root, std::string_view job_id,
    const models::TransferEntry& entry, const StepCheck& step = [] { return Status{}; });

enum class EntryOutcome {
  next,              // go on with the next control
  sender_cancelled,  // the sender cancelled while the file's data flowed
};

// Serves the entries of one job. Lives in the job's task, alongside the preflight and the
// payload reporter it is given.
class EntryReceiver {
 public:
  EntryReceiver(ReceiveJob& job, const preflight::Preflight& preflight,
                PayloadProgressReporter& reporter)
      : job_(job), preflight_(preflight), reporter_(reporter) {}

  asio::awaitable<Result<EntryOutcome>> folder(models::TransferEntry entry);
  asio::awaitable<Result<EntryOutcome>> file(models::TransferEntry entry);
  asio::awaitable<Result<EntryOutcome>> compare(models::transfer_control::CompareEntry request);

  // The control read right behind a file's FileEnd, which comes next; none when none was.
  std::optional<Result<models::TransferControl>> take_read_ahead() {
    return std::exchange(read_ahead_, std::nullopt);
  }

 private:
  // A file announced right behind the previous file's FileEnd, prepared in the disk work that
  // committed that file (so the sender's next answer needs no hop to the pool of its own).
  struct PreparedAhead {
    std::string path;
    std::optional<Result<PreparedEntry>> prepared;
    OpenedTemporary opened;
  };

  // A file of a job answered as already complete: told it is held when it still is as committed,
  // refused otherwise; nothing is written either way.
  asio::awaitable<Result<EntryOutcome>> committed(const models::TransferEntry& entry);

  // Takes in the control that followed FileEnd; for a file's Entry, returns the preparation to
  // run once this file is committed (empty otherwise).
  std::function<void()> read_ahead(Result<models::TransferControl> control);

  // Stores the done counters on the sender's mirror, at most once a second.
  void store_progress(bool now);

  ReceiveJob& job_;
  const preflight::Preflight& preflight_;
  PayloadProgressReporter& reporter_;
  std::chrono::steady_clock::time_point last_progress_store_{};
  std::optional<Result<models::TransferControl>> read_ahead_;
  std::shared_ptr<PreparedAhead> ahead_;
};

}  // namespace halcyonbay::transfer
