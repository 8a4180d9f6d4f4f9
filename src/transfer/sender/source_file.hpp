#pragma once

// A source file as the sender reads it: opened once, read in blocks of at most 1 MiB straight
// into the layout of data messages, never past the size its manifest entry gave it, hashed as it
// is read, and at its end found unchanged (nothing after that size, and the same file as when it
// was opened: shared/source_stamp.hpp). A file that changes while it is sent therefore ends the
// job blocked instead of going out with bytes the manifest never promised, and a file that keeps
// growing is never sent again and again.
//
// Reads block; the sender runs them on the blocking pool, one at a time per file.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "platform/crypto/bytes.hpp"
#include "platform/crypto/sha256.hpp"
#include "platform/fs/file.hpp"
#include "transfer/shared/source_stamp.hpp"

namespace halcyonbay::transfer {

inline constexpr std::size_t SOURCE_BLOCK_BYTES = 1'048'576;
// The file bytes of one data message (0xF000), far below the Noise message limit.
inline constexpr std::size_t DATA_PIECE_BYTES = 61'440;

// "{} changed after the receiver checkpoint was saved"
std::string checkpoint_source_changed_error(std::string_view relative_path);

// One block of a file laid out as its data messages: 'D' and up to 61,440 file bytes, again and
// again, so that the messages go out without a copy.
class DataBlock {
 public:
  // Room for `capacity` file bytes, at most SOURCE_BLOCK_BYTES: a small file's block costs no
  // more memory than the file.
  explicit DataBlock(std::uint64_t capacity = SOURCE_BLOCK_BYTES);

  // The data messages of the bytes read last, in order; valid until the next read into it.
  std::vector<platform::crypto::ByteView> messages() const;
  std::size_t size() const { return size_; }

 private:
  friend class SourceFile;
  static constexpr std::size_t kPieces =
      (SOURCE_BLOCK_BYTES + DATA_PIECE_BYTES - 1) / DATA_PIECE_BYTES;
  static constexpr std::size_t kStride = DATA_PIECE_BYTES + 1;

  std::size_t capacity_ = 0;  // file bytes it can hold
  std::unique_ptr<std::uint8_t[]> bytes_;
  std::size_t size_ = 0;  // file bytes held
};

class SourceFile {
 public:
  // Opens `source` for reading. "Could not read {source}: {system text}" when it cannot be
  // opened; the source-changed sentence when it is no longer a regular file of `size` bytes.
  static Result<SourceFile> open(const std::filesystem::path& source, std::string relative_path,
                                 std::uint64_t size);

  // Reads the next block, at most SOURCE_BLOCK_BYTES and never past `until` (at most the size),
  // into `block`, which must have room for it, and feeds it to the running digest. A read failure
  // gives the system's text; a file that ends early gives the checkpoint sentence below
  // `resume_offset` and the source-changed sentence from there on. Once the whole size is read,
  // checks that the file did not change and takes the digest. With `stopped`, the block is read
  // one data message at a time, `stopped` looked at after each (a step a waiter can count on a
  // slow disk); once it says true, the read ends with "Transfer cancelled".
  Status read_block(DataBlock& block, std::uint64_t until,
                    const std::function<bool()>& stopped = {});

  std::uint64_t position() const { return position_; }
  std::uint64_t size() const { return stamp_.size; }
  bool at_end() const { return position_ == stamp_.size; }
  // Bytes read below this offset were saved by the receiver already; set before reading.
  void set_resume_offset(std::uint64_t offset) { resume_offset_ = offset; }

  // The SHA-256 of the whole file as 64 lower-case hexadecimal digits; set once at_end().
  const std::string& digest() const { return digest_; }

 private:
  SourceFile(platform::fs::File file, std::filesystem::path path, std::string relative_path,
             SourceStamp stamp);
  Status check_unchanged();

  platform::fs::File file_;
  std::filesystem::path path_;
  std::string relative_path_;
  SourceStamp stamp_;  // as opened; its size is the manifest's
  std::uint64_t position_ = 0;
  std::uint64_t resume_offset_ = 0;
  platform::crypto::Sha256 sha_;
  std::string digest_;
};

}  // namespace halcyonbay::transfer
