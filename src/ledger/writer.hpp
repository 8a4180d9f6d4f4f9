#pragma once

// Appends one transfer's ledger log. The writer never fails its caller: the first problem (the
// system's text) is kept and written into the trailer as "logError" when the trailer can still be
// written, and later writes are skipped; finish tells the caller whether the log is whole.
//
//   auto writer = LedgerWriter::open_with(data_folder, header, /*truncate=*/false);
//   writer.record(entry);  // once per file
//   std::move(writer).finish("Completed", /*verified=*/false);

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ledger/buffered_file.hpp"
#include "ledger/log_claim.hpp"
#include "ledger/records.hpp"
#include "platform/fs/sliced_sync.hpp"

namespace halcyonbay::state {
class KeelwayState;
}

namespace halcyonbay::ledger {

// How a run's result says that its log is not the whole record of it (LedgerWriter::Finished).
inline constexpr std::string_view LEDGER_NOT_WRITTEN =
    "The file-by-file record could not be written";

class LedgerWriter {
 public:
  // Prunes old logs (never this one), then opens "{id}.jsonl" in the ledger folder of
  // `data_folder` and appends the header (it reaches the file with the first entry or at
  // finish). Sends and local copies append a new attempt (truncate false); a receive writes its
  // log anew (truncate true).
  static LedgerWriter open_with(const std::filesystem::path& data_folder, LedgerHeader header,
                                bool truncate);
  static LedgerWriter open_with(const state::KeelwayState& state, LedgerHeader header,
                                bool truncate);

  LedgerWriter(LedgerWriter&&) = default;
  // The writer given up here writes out what it gathered first, as a dropped one does.
  LedgerWriter& operator=(LedgerWriter&& other) noexcept;
  // A writer dropped without finish writes out what it gathered, and the log stays open.
  ~LedgerWriter() = default;

  // Makes the log durable by `sync` from now on (a wait that follows the disk's progress) rather
  // than at once.
  void sync_with(platform::fs::FileSync sync) { sync_ = std::move(sync); }

  // Counts the entry (unless it is "Incomplete"), appends it and flushes; at most every five
  // seconds the data is also forced to storage.
  void record(LedgerEntry entry);
  // As record for each entry, with one flush for them all.
  void record_all(std::vector<LedgerEntry> entries);

  struct Finished {
    std::optional<std::string> id;       // the log's id, when its file had been opened
    std::optional<std::string> problem;  // the first problem met, finishing included: the log on
                                         // storage is not the whole record of the run
    std::optional<std::filesystem::path> path;  // the log's, when its file had been opened

    // With a problem, what the run's result adds to say so: LEDGER_NOT_WRITTEN, then " to
    // {path}" when the log was opened, then ": {problem}".
    std::optional<std::string> sentence() const;
  };
  // Appends the trailer, flushes, syncs and closes. A writer closed by an error reopens its file
  // once for the trailer.
  Finished finish(std::string_view outcome, bool verified) &&;

  // The common line writer: one compact JSON line into the buffer, no flush.
  void append(const LedgerRecord& record);

  const std::string& id() const { return id_; }
  const std::optional<std::string>& log_error() const { return log_error_; }
  const std::optional<std::filesystem::path>& path() const { return path_; }
  bool is_open() const { return file_.has_value(); }
  std::uint64_t files() const { return files_; }
  std::uint64_t bytes() const { return bytes_; }

 private:
  explicit LedgerWriter(std::string id) : id_(std::move(id)) {}
  void count(const LedgerEntry& entry);
  void flush();
  void keep_error(std::string message);
  void close_after_error();
  platform::fs::FsStatus sync_data(const platform::fs::File& file) const;

  std::string id_;
  // Keeps pruning away from the log while this writer may still write to it; declared before
  // the file, so that a dropped writer's last lines are written out before it lets go.
  LogClaim claim_;
  std::optional<BufferedFile> file_;
  std::optional<std::filesystem::path> path_;
  std::optional<std::string> log_error_;
  platform::fs::FileSync sync_;
  std::chrono::steady_clock::time_point last_sync_ = std::chrono::steady_clock::now();
  std::uint64_t files_ = 0;
  std::uint64_t bytes_ = 0;
};

}  // namespace halcyonbay::ledger
