/*
 * Reads one source file front to back into blocks already laid out as messages, hashing the
 * contents on the way. `SourceFile::open` takes a stamp of the file, `read_block` advances through
 * it, and `DataBlock::messages` exposes what was read. Reaching the end triggers the final check
 * against that stamp, and only then is the digest set.
 */
#include "transfer/sender/source_file.hpp"

#include <fcntl.h>
#include <sys/uio.h>

#include <algorithm>
#include <utility>

#include "common/format.hpp"
#include "platform/crypto/hex.hpp"
#include "platform/unicode/utf8.hpp"
#include "transfer/connection/job_wait.hpp"

namespace halcyonbay::transfer {

namespace fs = platform::fs;

std::string checkpoint_source_changed_error(std::string_view relative_path) {
  return format("{} changed after the receiver checkpoint was saved", relative_path);
}

// Each piece starts with a 'D' byte and its data follows, so a message needs no copying. The tags
// are written once, as reads fill only the bytes after them. A capacity of two and a half pieces
// gives three pieces: two strides, one tag and half a piece. Zero capacity returns early, before
// `pieces - 1` could wrap.
DataBlock::DataBlock(std::uint64_t capacity)
    : capacity_(static_cast<std::size_t>(std::min<std::uint64_t>(capacity, SOURCE_BLOCK_BYTES))) {
  const std::size_t pieces = (capacity_ + DATA_PIECE_BYTES - 1) / DATA_PIECE_BYTES;
  if (pieces == 0) return;
  bytes_ = std::make_unique_for_overwrite<std::uint8_t[]>(
      (pieces - 1) * kStride + 1 + (capacity_ - (pieces - 1) * DATA_PIECE_BYTES));
  for (std::size_t piece = 0; piece < pieces; ++piece)
    bytes_[piece * kStride] = 'D';
}

// The views include the tag and point into the block, so they must be used before it is refilled
// or destroyed. One full piece plus 10 bytes gives two messages, the second 11 bytes long.
std::vector<platform::crypto::ByteView> DataBlock::messages() const {
  std::vector<platform::crypto::ByteView> messages;
  messages.reserve((size_ + DATA_PIECE_BYTES - 1) / DATA_PIECE_BYTES);
  for (std::size_t done = 0; done < size_; done += DATA_PIECE_BYTES) {
    const std::size_t piece = std::min(DATA_PIECE_BYTES, size_ - done);
    messages.emplace_back(bytes_.get() + (done / DATA_PIECE_BYTES) * kStride, piece + 1);
  }
  return messages;
}

SourceFile::SourceFile(fs::File file, std::filesystem::path path, std::string relative_path,
                       SourceStamp stamp)
    : file_(std::move(file)),
      path_(std::move(path)),
      relative_path_(std::move(relative_path)),
      stamp_(stamp) {}

Result<SourceFile> SourceFile::open(const std::filesystem::path& source, std::string relative_path,
                                    std::uint64_t size) {
  fs::OpenOptions options;
  options.read = true;
  auto file = fs::File::open(source, options);
  if (!file) {
    // The scan found a regular file here: anything else in its place is a changed source.
    if (auto there = fs::metadata(source); there && !there->is_file())
      return fail(source_changed_error(relative_path));
    return fail(format("Could not read {}: {}",
                       platform::unicode::path_to_utf8_lossy(source.native()),
                       file.error().message));
  }
  // The stamp comes from the open handle, so it describes the file being read even if the path is
  // replaced later.
  auto stamp = stamp_source(*file);
  if (!stamp) return stamp.take_error();
  if (stamp->size != size) return fail(source_changed_error(relative_path));
  // Read once, front to back: let the kernel read ahead generously.
  (void)::posix_fadvise(file->fd(), 0, 0, POSIX_FADV_SEQUENTIAL);
  SourceFile opened(std::move(*file), source, std::move(relative_path), *stamp);
  // An empty file is already at its end, so its check and digest are done here without waiting for
  // a read.
  if (opened.at_end()) HB_TRY(opened.check_unchanged());
  return opened;
}

// `until` must not lie below `position_`, since the subtraction is unsigned. The position and the
// hash advance only after the whole block has arrived, so a failed or cancelled read leaves both
// as they were.
Status SourceFile::read_block(DataBlock& block, std::uint64_t until,
                              const std::function<bool()>& stopped) {
  until = std::min(until, stamp_.size);
  const std::size_t wanted =
      static_cast<std::size_t>(std::min<std::uint64_t>(until - position_, SOURCE_BLOCK_BYTES));
  if (wanted > block.capacity_) return fail("A source block is too small for the data to read");
  // Fill the block piece by piece; a short read (rare for a regular file) continues where it
  // stopped, so every message but the file's last is whole.
  std::size_t filled = 0;
  while (filled < wanted) {
    iovec pieces[DataBlock::kPieces];
    std::size_t count = 0;
    // With `stopped` given, each read covers at most one piece, so a cancel is noticed between
    // pieces; otherwise one call gathers the rest of the block. After a short read ending 100
    // bytes into the second piece, `index` is 1 and `within` is 100, and filling resumes just
    // there, past the tag.
    for (std::size_t at = filled; at < wanted && !(stopped && count == 1); ++count) {
      const std::size_t index = at / DATA_PIECE_BYTES;
      const std::size_t within = at % DATA_PIECE_BYTES;
      const std::size_t length = std::min(DATA_PIECE_BYTES - within, wanted - at);
      pieces[count] = iovec{block.bytes_.get() + index * DataBlock::kStride + 1 + within, length};
      at += length;
    }
    auto read = file_.read_vectored_at(std::span<const iovec>(pieces, count), position_ + filled);
    if (!read) return fail(read.error().message);
    // The file ended before its stamped size. Below `resume_offset_` the missing bytes belong to
    // the part the receiver already saved, hence the different sentence.
    if (*read == 0) {
      return fail(position_ + filled < resume_offset_
                      ? checkpoint_source_changed_error(relative_path_)
                      : source_changed_error(relative_path_));
    }
    filled += *read;
    if (stopped && stopped()) return fail(std::string(TRANSFER_CANCELLED));
  }
  block.size_ = filled;
  // Hash piece by piece to leave out the tags: the digest covers file contents only.
  for (std::size_t done = 0; done < filled; done += DATA_PIECE_BYTES) {
    const std::size_t piece = std::min(DATA_PIECE_BYTES, filled - done);
    sha_.update(platform::crypto::ByteView(
        block.bytes_.get() + (done / DATA_PIECE_BYTES) * DataBlock::kStride + 1, piece));
  }
  position_ += filled;
  if (at_end()) HB_TRY(check_unchanged());
  return {};
}

// For a 1000-byte file the probe reads at offset 1000 and must get nothing. The digest is finished
// last, so a file that fails either check gets none.
Status SourceFile::check_unchanged() {
  // Nothing may follow the promised size, and the file must be the one that was opened.
  std::uint8_t probe = 0;
  auto beyond = file_.read_at(&probe, 1, stamp_.size);
  if (!beyond) return fail(beyond.error().message);
  if (*beyond != 0) return fail(source_changed_error(relative_path_));
  HB_TRY(check_source_unchanged(file_, path_, stamp_, relative_path_));
  const auto digest = sha_.finish();
  digest_ = platform::crypto::to_hex(digest);
  return {};
}

}  // namespace halcyonbay::transfer
