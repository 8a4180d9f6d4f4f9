#include "ledger/writer.hpp"

#include <unistd.h>

#include <cerrno>

#include "common/format.hpp"
#include "ledger/line_reader.hpp"
#include "ledger/location.hpp"
#include "ledger/prune.hpp"
#include "models/codec/codec.hpp"
#include "platform/fs/file.hpp"
#include "platform/unicode/utf8.hpp"
#include "state/clock.hpp"
#include "state/keelway_state.hpp"

namespace halcyonbay::ledger {

namespace fs = platform::fs;

namespace {

constexpr auto kSyncInterval = std::chrono::seconds(5);

fs::FsStatus data_synced(const fs::File& file) {
  while (::fdatasync(file.fd()) != 0) {
    if (errno != EINTR) return fs::last_error();
  }
  return {};
}

// Where the last line of a log of `size` bytes starts: just after its last line feed, or 0.
fs::FsResult<std::uint64_t> last_line_start(fs::File& file, std::uint64_t size) {
  char chunk[8192];
  std::uint64_t end = size;
  while (end > 0) {
    std::uint64_t begin = end > sizeof chunk ? end - sizeof chunk : 0;
    auto got = file.read_at(chunk, end - begin, begin);
    if (!got) return got.take_error();
    std::string_view seen(chunk, *got);
    if (auto feed = seen.rfind('\n'); feed != std::string_view::npos) return begin + feed + 1;
    end = begin;
  }
  return std::uint64_t{0};
}

// Ends a log whose last line has no line feed (a run killed mid-line, or a write that failed part
// way). A fragment is cut off: the viewer stops at the first line that does not read, so a torn
// line left in the middle would hide every attempt appended after it. A last record that is whole
// and only lacks its line feed keeps its place.
fs::FsStatus end_last_line(fs::File& file) {
  auto metadata = file.metadata();
  if (!metadata) return metadata.take_error();
  const std::uint64_t size = metadata->size;
  if (size == 0) return {};
  char last = '\n';
  auto got = file.read_at(&last, 1, size - 1);
  if (!got) return got.take_error();
  if (*got != 1 || last == '\n') return {};

  auto start = last_line_start(file, size);
  if (!start) return start.take_error();
  const std::uint64_t length = size - *start;
  if (length <= kMaxLineBytes) {
    std::string tail(length, '\0');
    auto read = file.read_at(tail.data(), tail.size(), *start);
    if (!read) return read.take_error();
    if (*read == length && models::codec::from_json<LedgerRecord>(tail))
      return file.write_all("\n");
  }
  return file.set_len(*start);
}

// Opens a log for appending, its last line ended first (see end_last_line).
fs::FsResult<fs::File> open_for_append(const std::filesystem::path& path, bool create) {
  auto file = fs::File::open(path, {.read = true,
                                    .write = true,
                                    .create = create,
                                    .append = true,
                                    .mode = fs::PRIVATE_FILE_MODE});
  if (!file) return file;
  if (auto ended = end_last_line(*file); !ended) return ended.take_error();
  return file;
}

}  // namespace

fs::FsStatus LedgerWriter::sync_data(const fs::File& file) const {
  return sync_ ? sync_(file.fd()) : data_synced(file);
}

LedgerWriter LedgerWriter::open_with(const std::filesystem::path& data_folder, LedgerHeader header,
                                     bool truncate) {
  LedgerWriter writer(ledger_id(header.direction, header.job_id));
  prune_ledgers(data_folder, writer.id_);

  auto path = ledger_path(data_folder, writer.id_);
  if (!path) {
    writer.keep_error(path.error().message);
    return writer;
  }
  // Claimed before it is opened: from here until the new header is flushed the log still looks
  // like the closed log of an earlier attempt.
  writer.claim_ = LogClaim(*path);
  auto file =
      truncate
          ? fs::File::open(
                *path,
                {.write = true, .create = true, .truncate = true, .mode = fs::PRIVATE_FILE_MODE})
          : open_for_append(*path, true);
  if (!file) {
    writer.keep_error(file.error().message);
    writer.claim_ = LogClaim();
    return writer;
  }
  writer.path_ = std::move(*path);
  writer.file_.emplace(std::move(*file));
  writer.last_sync_ = std::chrono::steady_clock::now();
  writer.append(LedgerRecord(std::in_place_type<LedgerHeader>, std::move(header)));
  return writer;
}

LedgerWriter LedgerWriter::open_with(const state::KeelwayState& state, LedgerHeader header,
                                     bool truncate) {
  return open_with(data_folder_of(state), std::move(header), truncate);
}

LedgerWriter& LedgerWriter::operator=(LedgerWriter&& other) noexcept {
  if (this == &other) return *this;
  file_.reset();  // writes out what this writer gathered, while its claim still holds
  id_ = std::move(other.id_);
  claim_ = std::move(other.claim_);
  file_ = std::move(other.file_);
  path_ = std::move(other.path_);
  log_error_ = std::move(other.log_error_);
  sync_ = std::move(other.sync_);
  last_sync_ = other.last_sync_;
  files_ = other.files_;
  bytes_ = other.bytes_;
  return *this;
}

void LedgerWriter::keep_error(std::string message) {
  if (!log_error_) log_error_ = std::move(message);
}

void LedgerWriter::close_after_error() {
  file_.reset();  // writes out what the buffer still holds, once
}

void LedgerWriter::append(const LedgerRecord& record) {
  if (!file_) return;
  std::string line = models::codec::to_json(record);
  line.push_back('\n');
  if (auto written = file_->write(line); !written) {
    keep_error(written.error().message);
    close_after_error();
  }
}

void LedgerWriter::record(LedgerEntry entry) {
  count(entry);
  append(LedgerRecord(std::in_place_type<LedgerEntry>, std::move(entry)));
  flush();
}

void LedgerWriter::record_all(std::vector<LedgerEntry> entries) {
  if (entries.empty()) return;
  for (LedgerEntry& entry : entries) {
    count(entry);
    append(LedgerRecord(std::in_place_type<LedgerEntry>, std::move(entry)));
  }
  flush();
}

void LedgerWriter::count(const LedgerEntry& entry) {
  if (entry.outcome == outcome::Incomplete) return;
  files_ += 1;
  bytes_ += entry.size;
}

void LedgerWriter::flush() {
  if (!file_) return;
  if (auto flushed = file_->flush(); !flushed) {
    keep_error(flushed.error().message);
    close_after_error();
    return;
  }
  auto now = std::chrono::steady_clock::now();
  if (now - last_sync_ >= kSyncInterval) {
    (void)sync_data(file_->file());
    last_sync_ = now;
  }
}

LedgerWriter::Finished LedgerWriter::finish(std::string_view outcome, bool verified) && {
  LedgerTrailer trailer{.outcome = std::string(outcome),
                        .verified = verified,
                        .files = files_,
                        .bytes = bytes_,
                        .finished_at = state::now_unix(),
                        .log_error = log_error_};
  if (!file_ && path_) {
    if (auto reopened = open_for_append(*path_, false)) file_.emplace(std::move(*reopened));
  }
  append(LedgerRecord(std::in_place_type<LedgerTrailer>, std::move(trailer)));
  if (file_) {
    auto file = std::move(*file_).into_inner();
    file_.reset();
    fs::FsStatus stored = file ? sync_data(*file) : fs::FsStatus(file.take_error());
    if (stored) stored = file->close();
    // Too late for the trailer, but the caller hears of it.
    if (!stored) keep_error(stored.error().message);
  }
  return Finished{path_ ? std::make_optional(id_) : std::nullopt, log_error_, path_};
}

std::optional<std::string> LedgerWriter::Finished::sentence() const {
  if (!problem) return std::nullopt;
  if (!path) return format("{}: {}", LEDGER_NOT_WRITTEN, *problem);
  return format("{} to {}: {}", LEDGER_NOT_WRITTEN,
                platform::unicode::path_to_utf8_lossy(path->native()), *problem);
}

}  // namespace halcyonbay::ledger
