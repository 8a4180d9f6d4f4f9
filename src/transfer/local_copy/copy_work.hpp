#pragma once

// The disk work of a verified local copy: what its job's task hands to the blocking pool, trip by
// trip, and everything that work touches. The task waits for each trip and may stop waiting (the
// user cancelled, the disk stopped): it then lets the work go (let_go), and the work runs on only
// to its next look at the job's flags, says nothing more to the page and commits nothing. What it
// made goes with the last hold on this state, which is always given up on the blocking pool: the
// temporary file of a copy under way is removed there once its disk answers again. Between trips,
// and never once it let the work go, the job's task alone touches what is here.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "common/result.hpp"
#include "ledger/records.hpp"
#include "platform/async/stall_watch.hpp"
#include "preflight/preflight.hpp"
#include "state/registries.hpp"
#include "transfer/local_copy/destination_folder.hpp"
#include "transfer/local_copy/local_copy.hpp"
#include "transfer/local_copy/local_file_copy.hpp"
#include "transfer/shared/progress.hpp"
#include "transfer/shared/source_scan.hpp"

namespace halcyonbay::transfer {

// A path as the copy's sentences show it.
std::string copy_path_text(const std::filesystem::path& p);

// Everything the copy phase needs, made on the blocking pool before any byte moves: the scan of
// the selection, the destination folder, then the checks of the destination (scan_for_copy,
// DestinationFolder::make, check_destination).
struct Plan {
  SourceScan scan;
  std::shared_ptr<DestinationFolder> folder;
  std::unique_ptr<preflight::Preflight> preflight;
  std::uint64_t planned_files = 0;
  std::uint64_t planned_bytes = 0;
};

// The selection's entries, with one step per item walked.
Result<Plan> scan_for_copy(const std::vector<std::string>& paths,
                           platform::async::WorkProgress& steps);
// Refuses a destination inside a selected folder, and runs the checks of every entry against it,
// with a step for each call on the destination and each entry checked.
Result<Plan> check_destination(Plan plan, const LocalCopyOptions& options,
                               platform::async::WorkProgress& steps);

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
  std::filesystem::path existing;
};
using EntryStep = std::variant<FolderMade, CompareWith, Copying>;

class LocalCopyWork {
 public:
  LocalCopyWork(LocalCopyOptions options, Plan plan, state::JobControl control,
                std::shared_ptr<PayloadProgressReporter> reporter,
                std::function<void(const SourceEntry&)> reading_back);

  // Entries copied in one trip, from `first`, until one needs the job's task (a comparison, a
  // pause part-way through a file) or until a short time or many entries have gone by, so that a
  // pause, a cancel and the progress shown never lag far behind. Returns where the next trip
  // begins; `open_step` then holds the step of the entry there when it needs the task.
  Result<std::size_t> copy_run(std::size_t first, platform::async::WorkProgress& steps);
  // The copy of `entry` to a free name beside `existing`, started and pumped (open_step).
  Status start_copy(const SourceEntry& entry, std::filesystem::path existing,
                    platform::async::WorkProgress& steps);
  // Pumps the copy in open_step on until the job is paused or the file is committed.
  Status continue_copy(const SourceEntry& entry, platform::async::WorkProgress& steps);
  // The source's digest when `existing` holds the same bytes, none otherwise (skip-identical),
  // with a step for each block read of either file.
  Result<std::optional<std::string>> identical_digest(const SourceEntry& entry,
                                                     const std::filesystem::path& existing,
                                                     platform::async::WorkProgress& steps);

  // The job no longer waits for this work: it says nothing more, ends at its next look at the
  // job's flags and commits nothing. Once this returned, nothing is said for the job from here.
  void let_go();
  // The ledger lines of the files committed since the last call, for the job's task to write
  // before the user hears of them; it takes those of work it let go too.
  std::vector<ledger::LedgerEntry> take_committed();

  static ledger::LedgerEntry ledger_line(const SourceEntry& entry, std::string sha256,
                                         std::string_view outcome,
                                         const std::filesystem::path& local_path);

  const LocalCopyOptions options;
  const Plan plan;
  const state::JobControl control;
  const std::shared_ptr<PayloadProgressReporter> reporter;

  std::optional<EntryStep> open_step;
  std::uint64_t bytes_done = 0;  // also in control.bytes_done, for whoever watches
  std::uint64_t files_done = 0;  // entries done, their ledger lines written or not

 private:
  Result<EntryStep> begin_entry(const SourceEntry& entry, platform::async::WorkProgress& steps);
  Result<Copying> start_file(const SourceEntry& entry, std::filesystem::path final_path,
                             platform::async::WorkProgress& steps);
  Status pump_file(Copying& copying, const SourceEntry& entry,
                   platform::async::WorkProgress& steps);

  // Speaks for the job: a committed file's line, or that a file is read back.
  void tell(const std::function<void()>& say);

  std::function<void(const SourceEntry&)> reading_back_;
  std::mutex voice_;  // held while the work speaks for the job, and to let it go
  std::atomic<bool> let_go_{false};
  std::vector<ledger::LedgerEntry> committed_;  // under voice_
  std::filesystem::path made_folder_;  // the folder the last file went into, known to exist
  CopyPace pace_;  // of the destination, over the files of the job
};

}  // namespace halcyonbay::transfer
