#pragma once

// The copy of one file in a verified local copy: written to a fresh ".keelwaycourier-{}.part"
// beside its final name and hashed as it is written, made durable, optionally read back and hashed
// again, and only then, once the source is found unchanged since it was opened, committed under
// the final name without replacing anything. Every step is blocking disk work for the blocking
// pool; the job's flags are checked before every block. Each step counts what it got done, in
// units that the slowest disk still in use moves well within the wait on a disk
// (transfer/shared/disk_wait.hpp): the bytes of a block or of a slice written back, sized by the
// copy's pace (CopyPace), and one for a call that moves no bytes (a sync, a commit), so that a
// slow disk is never taken for one that has stopped.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "common/result.hpp"
#include "platform/async/stall_watch.hpp"
#include "platform/crypto/sha256.hpp"
#include "platform/fs/file.hpp"
#include "platform/fs/sliced_sync.hpp"
#include "state/registries.hpp"
#include "transfer/shared/source_stamp.hpp"
#include "transfer/shared/trailing_hasher.hpp"

namespace halcyonbay::transfer {

// The most a copy reads or writes at a time; less while its pace is slower (CopyPace).
inline constexpr std::size_t LOCAL_COPY_BLOCK_BYTES = 262'144;

// How fast a copy's data goes, learned over the files of one job (platform::fs::SliceSize, timed
// on `clock`): a slice is what the copy writes before it hands that to the disk and waits for the
// slice before it, and no block is larger. A page at a time on a disk of a few KB/s, so that its
// count moves many times within the wait on a disk, and many megabytes on a fast one, so that it
// waits seldom and in requests the disk takes at full speed.
struct CopyPace {
  platform::fs::SliceSize slice;
  // Where the slices are timed: the steady clock, unless a test moves one by hand.
  platform::async::StallClock clock;

  std::chrono::steady_clock::time_point now() const {
    return clock ? clock() : std::chrono::steady_clock::now();
  }
};

// A call of a copy on its destination's disk, or on the app's data disk for the copy's record;
// tests hold the disk there (DiskGate).
enum class DiskCall {
  folder,      // making the destination
  check,       // checking the destination
  compare,     // reading the file there to compare it
  write,       // a block into the temporary file
  write_back,  // a wait for a piece of a slice written back
  sync,        // the sync before the commit
  read_back,   // reading the synced copy back
  commit,      // giving the copy its final name
  log_open,    // the copy's ledger log opened
  log_line,    // a line written to it
  log_end,     // the log finished
  history,     // the copy's history record
};
// Called on the blocking pool with the file's final path (the destination itself when it is made
// or checked; the data folder for the copy's record) and the bytes the call hands to the disk (a
// sync: those it has yet to write back; a read back: those it asks for; otherwise 0). Empty outside
// tests, which hold the disk there as a stopped or a slow disk would.
using DiskGate =
    std::function<void(DiskCall, const std::filesystem::path& final_path, std::uint64_t bytes)>;

// A fresh temporary name in the folder of `final_path`.
Result<std::filesystem::path> temporary_path_beside(const std::filesystem::path& final_path);

class LocalFileCopy {
 public:
  // Opens the source, then creates the temporary file beside `final_path` (whose folder exists).
  static Result<LocalFileCopy> start(const std::filesystem::path& source,
                                     std::filesystem::path final_path, std::string relative_path,
                                     std::uint64_t expected_size, DiskGate gate = {});

  LocalFileCopy(LocalFileCopy&& other) noexcept;
  LocalFileCopy& operator=(LocalFileCopy&&) noexcept = delete;
  // A copy that was not committed takes its temporary file with it: a local copy has no later
  // attempt that could use a partial file, and the user's folder keeps nothing half-written.
  ~LocalFileCopy();

  enum class Pumped { finished, paused };
  // Copies blocks until the source ends or the job is paused, at `pace`, which it keeps up to
  // date; a cancelled job, or one that let this work go (`let_go`: it no longer waits for it),
  // fails with "Transfer cancelled", a source longer than its scanned size with "{} failed size
  // verification" as soon as the extra byte is read. `on_block` hears the size of every block
  // written; `steps` counts the steps done.
  Result<Pumped> pump(const state::JobControl& control, const std::atomic<bool>& let_go,
                      CopyPace& pace, platform::async::WorkProgress& steps,
                      const std::function<void(std::size_t)>& on_block);

  // Makes the temporary file durable and checks its length; then, with `verify`, reads it back
  // in blocks that follow the pace of its reads, timed on `pace`'s clock, and compares digests
  // (`before_read_back` runs first). Returns the digest of the bytes written, as lower-case hex;
  // `steps` counts the steps done.
  Result<std::string> make_durable(bool verify, const std::function<void()>& before_read_back,
                                   const CopyPace& pace, platform::async::WorkProgress& steps);

  // Moves the temporary file to the final name, never replacing what is there, and syncs the
  // folder; first the source must still be the file it was when opened, untouched, else the
  // source-changed sentence. On failure the temporary file is removed and nothing is under the
  // final name.
  Status commit();
  // Removes the committed file from its final name again, for a job that ended without hearing of
  // it: what is under the job's names is what its record says. Errors leave the file as it is.
  void take_back();

  const std::filesystem::path& final_path() const { return final_path_; }
  const std::filesystem::path& temporary_path() const { return temporary_path_; }
  std::uint64_t copied() const { return copied_; }

 private:
  LocalFileCopy() = default;

  // Moves the next block (at most `limit` bytes, no more than LOCAL_COPY_BLOCK_BYTES) from the
  // source into the temporary file; 0 at the end of the source. Large files are copied by the
  // kernel where it can (about twice as fast as a trip through this process); elsewhere the block
  // is read into `buffer` and written from there. A failure names the step and its file.
  Result<std::size_t> move_block(std::uint8_t* buffer, std::size_t limit);
  // Hands what was written since the last call to the disk, then waits until the disk has what
  // it was handed the time before, a write-back request at a time: the copy runs at most two
  // slices ahead of its disk, and each slice's time tells the pace of the next.
  Status hand_to_disk(platform::async::WorkProgress& steps);

  platform::fs::File source_;
  std::filesystem::path source_path_;
  SourceStamp source_stamp_;  // as opened
  platform::fs::File temporary_;
  std::filesystem::path final_path_;
  std::filesystem::path temporary_path_;
  std::string relative_path_;
  std::uint64_t expected_size_ = 0;
  std::uint64_t copied_ = 0;
  std::uint64_t flushed_ = 0;       // bytes already handed to write-back
  std::uint64_t settled_ = 0;       // bytes seen written back
  std::uint64_t source_asked_ = 0;  // how far the kernel was asked to read the source ahead
  bool kernel_copy_ = false;        // set for large files until the kernel declines
  platform::crypto::Sha256 sha_;
  std::unique_ptr<TrailingHasher> trailing_;  // large files only, while they are copied
  platform::crypto::Sha256Digest digest_{};
  bool committed_ = false;
  bool owns_temporary_ = false;
  DiskGate gate_;
};

}  // namespace halcyonbay::transfer
