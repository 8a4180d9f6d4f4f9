#pragma once

// Receives the data of one file of an incoming transfer into its temporary file and proves that
// the bytes on disk are the bytes the sender hashed. A partly received temporary file is resumed
// from its offset: its saved prefix is hashed again from disk (heartbeats keep the sender waiting)
// and only the rest is asked for. Data is gathered into large blocks that are written and handed
// to write-back on the blocking pool while the next block arrives; a large file is hashed by a
// thread of its own that reads back what was written, so decrypting, writing and hashing overlap.
// At FileEnd the length and the digest are checked and the data is made durable, slice by slice.
// Whenever the file waits for its disk (a block being written, the last sync, the commit) the
// sender and the page hear every second how far the disk got (disk_wait_heartbeat,
// saving_heartbeat), and a disk that has written nothing for its stall limit ends the file, the
// sender told why (receiving_disk_stopped): a slow disk is a slow transfer, a stopped one is said.
// The temporary file is never renamed or removed here: the caller commits it (in the same piece of
// disk work, through `after_durable`), keeps it or deletes it.

#include <asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "models/transfer_control.hpp"
#include "platform/async/runtime.hpp"
#include "platform/async/stall_watch.hpp"
#include "platform/crypto/bytes.hpp"
#include "platform/fs/disk_writes.hpp"
#include "platform/fs/file.hpp"
#include "transfer/connection/transfer_connection.hpp"
#include "transfer/shared/blocking_task.hpp"
#include "transfer/shared/disk_wait.hpp"

namespace halcyonbay::transfer {

inline constexpr std::string_view DATA_READ_TIMEOUT =
    "Transfer connection timed out while receiving file data";
inline constexpr std::string_view CANCELLED_BY_SENDER = "Transfer cancelled by sender";
inline constexpr std::string_view UNEXPECTED_FILE_DATA = "Unexpected data while receiving a file";

// How long each message of a file's data, a heartbeat or a pause notice may take to arrive.
inline constexpr std::chrono::seconds FILE_DATA_DEADLINE{12};

// The sentence of a file whose verified data this device could not make durable ("Could not save
// {entry_path}: {why}"): its own disk failed, not the data, and a later attempt may fare better.
std::string not_saved(std::string_view entry_path, std::string_view why);

// Data is written in blocks of this size; free space is checked again once per SPACE_CHECK_BYTES.
inline constexpr std::size_t RECEIVE_BLOCK_BYTES = 4 * 1'048'576;
inline constexpr std::uint64_t SPACE_CHECK_BYTES = 67'108'864;

namespace detail {
struct TemporaryData;
}

// Makes a received file's data durable, counting in `written` the bytes written out so far.
using DurableSync =
    std::function<platform::fs::FsStatus(int fd, platform::async::WorkProgress& written)>;
// The system's: platform::fs::sync_in_slices.
platform::fs::FsStatus sync_durably(int fd, platform::async::WorkProgress& written);

// Writes `data` into a file at `offset`, counting in `written` each piece the disk took.
using DiskWrite = std::function<platform::fs::FsStatus(
    platform::fs::File& file, platform::crypto::ByteView data, std::uint64_t offset,
    platform::async::WorkProgress& written)>;
// The system's: in pieces that follow the disk's pace (platform::fs::SliceSize), so that a disk
// that takes a block slowly (its writer held back while the disk catches up) is seen moving
// within the block.
platform::fs::FsStatus write_in_pieces(platform::fs::File& file, platform::crypto::ByteView data,
                                       std::uint64_t offset,
                                       platform::async::WorkProgress& written);

// How a received file meets its disk; tests put a paced, a stopping or a failing one in.
struct FileDisk {
  DiskWrite write = write_in_pieces;
  DurableSync sync = sync_durably;
  // What the disk holding the file (its Metadata::device) has written so far, whoever asked it
  // to: a wait stuck in one call while the disk writes what was queued before it is not a stall,
  // and the count of the file's bytes written that a wait shows follows it. None where the disk
  // keeps no count.
  std::function<std::optional<std::uint64_t>(std::uint64_t device)> written_by_disk =
      platform::fs::disk_bytes_written;
  // How long the disk may write nothing before the file ends.
  std::chrono::steady_clock::duration stall_limit = DISK_WAIT_LIMIT;
};

// What ends a file whose disk wrote nothing for `stood_still`, on this device: "This device's
// disk has not written anything for 30 s while saving {entry_path}" (without the path when none
// is given; retryable: the disk may come back, and the saved data is resumed from).
inline constexpr std::string_view OWN_DISK_STOPPED = "This device's disk has not written anything";
std::string own_disk_stopped(std::chrono::steady_clock::duration stood_still,
                             std::string_view entry_path);

// A temporary file opened for a fresh file (no saved prefix), so that the caller can open it in
// disk work it runs anyway. Opening it again in receive_file is the same as passing it.
struct OpenedTemporary {
  std::shared_ptr<detail::TemporaryData> data;
};

// Blocking: opens (creating or emptying) the temporary file of a fresh file.
Result<OpenedTemporary> open_fresh_temporary(const std::filesystem::path& temporary_path);

struct ReceiveFileRequest {
  std::filesystem::path temporary_path;  // beside the final file
  std::string entry_path;                // the manifest's relative path, for messages
  std::uint64_t announced_size = 0;
  std::uint64_t resume_offset = 0;  // bytes of the temporary file kept, at most the size
  // How long each message may take to arrive; only tests shorten it.
  std::chrono::steady_clock::duration deadline = FILE_DATA_DEADLINE;
  // Asked after each heartbeat or pause of the sender, with when data last came (or the file was
  // asked for): the sentence that ends the file instead, its temporary file kept; none to wait on.
  std::function<std::optional<std::string>(std::chrono::steady_clock::time_point)> idle = {};
  // The temporary file already opened by open_fresh_temporary (resume offset 0 only), if any.
  OpenedTemporary opened = {};
  // Runs once the data is verified, while the data's sync to stable storage runs on another
  // thread, so that a flush of the caller's overlaps with it; it owns its outcome.
  std::function<void(const std::string& digest)> beside_sync = {};
  // Runs once the verified data is durable and the file closed (and beside_sync has returned), in
  // the same disk work, with the digest; it owns its outcome (receive_file returns the digest).
  std::function<void(const std::string& digest)> after_durable = {};
  // How the data reaches the disk.
  FileDisk disk = {};
  // Hears the control that follows FileEnd when it is already buffered whole, before the file's
  // last disk work starts (so that it may add to that work); nothing when it is not there yet.
  std::function<void(Result<models::TransferControl>)> read_ahead = {};
  // Where the file's disk work (opening, every block written, the last one with the commit) is
  // counted until it ended, also once receive_file stopped waiting for it; may be none.
  std::shared_ptr<WorkInFlight> disk_work = nullptr;
};

// Hears (status, message, bytes done). "Transferring" without a message comes with every piece of
// data; anything else marks a change the page should see at once ("Checking", "Paused"), among
// them every second of a wait for the disk, "Transferring" with what it waits for ("Saving on this
// device: 1.5 MB of 8.0 MB written").
using FileProgress =
    std::function<void(std::string_view status, std::string_view message, std::uint64_t)>;

// The lower-case hex SHA-256 of the whole temporary file, or the sentence that ended the file:
// retryable ones (timeouts, a broken connection, own_disk_stopped, whose sentence the sender was
// told before) and blocked ones (a failed write, too little space) keep the temporary file worth
// resuming; CANCELLED_BY_SENDER when the sender cancelled; not_saved when the verified data could
// not be made durable. Disk work that a stopped disk holds goes on in `disk_work`.
// `bytes_done` is the job's counter; it already counts the resume offset and grows with every
// piece of data.
asio::awaitable<Result<std::string>> receive_file(platform::async::Runtime& runtime,
                                                  TransferConnection& connection,
                                                  ReceiveFileRequest request,
                                                  std::uint64_t& bytes_done, FileProgress progress);

}  // namespace halcyonbay::transfer
