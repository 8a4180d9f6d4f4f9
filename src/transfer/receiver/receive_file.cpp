#include "transfer/receiver/receive_file.hpp"

#include <fcntl.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "common/format.hpp"
#include "platform/async/beside.hpp"
#include "platform/async/deadline.hpp"
#include "platform/async/stall_watch.hpp"
#include "platform/crypto/hex.hpp"
#include "platform/crypto/sha256.hpp"
#include "platform/fs/file.hpp"
#include "platform/fs/sliced_sync.hpp"
#include "preflight/blocked_prefix.hpp"
#include "preflight/ensure_regular.hpp"
#include "preflight/free_space.hpp"
#include "scheduler/markers.hpp"
#include "transfer/connection/control.hpp"
#include "transfer/receiver/disk_work_wait.hpp"
#include "transfer/receiver/stop_disk_work.hpp"
#include "transfer/shared/blocking_task.hpp"
#include "transfer/shared/human_bytes.hpp"
#include "transfer/shared/trailing_hasher.hpp"

namespace halcyonbay::transfer {

namespace fs = platform::fs;
namespace tc = models::transfer_control;
using std::filesystem::path;
using Block = std::vector<std::uint8_t>;

namespace {

constexpr std::size_t kPrefixReadBytes = 1'048'576;
// Handing written blocks to write-back every few blocks keeps the disk busy while data arrives,
// so the sync at the end of the file has little left to do.
constexpr std::uint64_t kWriteBehindBytes = 2 * RECEIVE_BLOCK_BYTES;

// Files with at least this much data still to come are hashed by a trailing reader thread; for
// smaller ones a thread would cost more than hashing beside the write.
constexpr std::uint64_t kTrailingHashBytes = 2 * RECEIVE_BLOCK_BYTES;

std::string write_failed(const fs::FsError& error) {
  return format("{}Destination write failed: {}. Fix storage/access and retry.",
                preflight::kBlockedPrefix, error.message);
}

}  // namespace

// The temporary file and its digest, shared with the disk work that writes it: that work may
// outlive a receive that stopped waiting for it.
struct detail::TemporaryData {
  fs::File file;
  platform::crypto::Sha256 sha;  // of the prefix, and of all data when no trailing hasher runs
  std::uint64_t position = 0;    // bytes in the file
  std::uint64_t flushed = 0;     // bytes handed to write-back
  std::uint64_t device = 0;      // the disk holding it (Metadata::device)
  // Declared after the file: it stops reading before the file is closed.
  std::unique_ptr<TrailingHasher> trailing;

  // Hashes the data from `position` on with a thread that reads back what was written.
  void hash_by_reading_back() {
    trailing =
        std::make_unique<TrailingHasher>(file.fd(), RECEIVE_BLOCK_BYTES, std::move(sha), position);
  }

  // The digest of everything written.
  Result<platform::crypto::Sha256Digest> digest() {
    if (!trailing) return sha.finish();
    auto digest = trailing->finish();
    trailing.reset();
    if (!digest) return fail(digest.error().message);
    return *digest;
  }
};

namespace {

using TemporaryData = detail::TemporaryData;

// Opens the temporary file at exactly `offset` bytes and hashes that prefix again.
Status open_and_hash_prefix(TemporaryData& data, const path& temporary, std::uint64_t offset,
                            const std::string& entry_path, platform::async::WorkProgress& hashed,
                            const std::atomic<bool>& stop) {
  auto file = fs::File::open(temporary, {.read = true, .write = true, .create = true});
  if (!file) return fail(file.error().message);
  auto metadata = file->metadata();
  if (!metadata) return fail(metadata.error().message);
  if (metadata->size != offset) {
    if (auto cut = file->set_len(offset); !cut) return fail(cut.error().message);
  }
  if (offset > 0) {
    (void)::posix_fadvise(file->fd(), 0, static_cast<off_t>(offset), POSIX_FADV_SEQUENTIAL);
    Block buffer(static_cast<std::size_t>(std::min<std::uint64_t>(offset, kPrefixReadBytes)));
    std::uint64_t done = 0;
    while (done < offset) {
      if (stop) return fail("Verification stopped");
      const std::size_t want =
          static_cast<std::size_t>(std::min<std::uint64_t>(offset - done, buffer.size()));
      auto got = file->read_at(buffer.data(), want, done);
      if (!got) return fail(got.error().message);
      if (*got == 0) return fail(format("{} has an unreadable saved checkpoint", entry_path));
      data.sha.update(platform::crypto::ByteView(buffer.data(), *got));
      done += *got;
      hashed.step(*got);
    }
  }
  data.file = std::move(*file);
  data.position = offset;
  data.flushed = offset;
  data.device = metadata->device;
  return {};
}

// Writes one block at the end of what is written, counting in `written` what the disk took,
// hashes it (or has it read back) and starts its write-back.
Status write_block(TemporaryData& data, const Block& block, const FileDisk& disk,
                   platform::async::WorkProgress& written) {
  const platform::crypto::ByteView bytes(block.data(), block.size());
  if (auto wrote = disk.write(data.file, bytes, data.position, written); !wrote) {
    return fail(write_failed(wrote.error()));
  }
  data.position += block.size();
  if (data.trailing) {
    data.trailing->written(data.position);
  } else {
    data.sha.update(platform::crypto::ByteView(block.data(), block.size()));
  }
  if (data.position - data.flushed >= kWriteBehindBytes) {
    (void)fs::start_write_back(data.file.fd(), data.flushed, data.position - data.flushed);
    data.flushed = data.position;
  }
  return {};
}

// Makes the written data durable, counting what is written out in `written`, and closes the file.
Status sync_and_close(TemporaryData& data, const DurableSync& sync,
                      platform::async::WorkProgress& written, const std::string& entry_path) {
  if (auto synced = sync(data.file.fd(), written); !synced) {
    return fail(not_saved(entry_path, synced.error().message));
  }
  if (auto closed = data.file.close(); !closed) {
    return fail(not_saved(entry_path, closed.error().message));
  }
  return {};
}

// What a wait for the disk says every second: on this device's page (in an event of `status`),
// and to the sender.
struct DiskWaitSaid {
  std::string own;
  std::string for_sender;
  std::string_view status = "Transferring";
};

// Waits for one file's disk work (wait_on_disk_work): every second meanwhile, the page and the
// sender hear how far the disk got, and once the disk has written nothing for its stall limit the
// file ends, the sender told why. Written nothing: neither a step of the file's own work (a piece
// of a write, a slice of the sync, a block read back) nor anything the disk reports writing, for
// this file or another.
class FileDiskWait {
 public:
  FileDiskWait(TransferConnection& connection, const FileProgress& progress,
               std::uint64_t& bytes_done, std::string entry_path, std::uint64_t size,
               std::uint64_t offset, const FileDisk& disk)
      : connection_(connection),
        progress_(progress),
        bytes_done_(bytes_done),
        entry_path_(std::move(entry_path)),
        size_(size),
        disk_(disk),
        shown_(offset) {}

  // The disk holding the file, once it is open: what it writes from now on counts for the file.
  void on_device(std::uint64_t device) {
    disk_.on_device(device);
    disk_seen_ = disk_.counted();
  }

  // While a block of data is written, with the file's bytes the disk took so far (`taken`), and
  // while the file is synced and committed, with those and the ones its sync has written out
  // (`synced`, from the start of the file). One count is shown through both sentences.
  DiskWaitSaid writing(std::uint64_t taken) {
    const std::uint64_t shown = written(taken, disk_seen_ ? 0 : taken);
    return {format("Waiting for this device's disk: {} of {} written", human_bytes(shown),
                   human_bytes(size_)),
            disk_wait_heartbeat(shown, size_)};
  }
  DiskWaitSaid saving(std::uint64_t taken, std::uint64_t synced) {
    const std::uint64_t shown = written(taken, synced);
    return {
        format("Saving on this device: {} of {} written", human_bytes(shown), human_bytes(size_)),
        saving_heartbeat(shown, size_)};
  }

  // `work`: the task's count of what its disk did. The disk work goes on where the disk holds
  // it, and the saved data is resumed from once it is done.
  template <class T>
  asio::awaitable<T> wait(std::shared_ptr<BlockingTask<T>> task,
                          const platform::async::WorkProgress& work,
                          std::function<DiskWaitSaid()> say) {
    OwnDiskWait said{entry_path_};
    said.heartbeat = [this, say = std::move(say)] {
      DiskWaitSaid now = say();
      progress_(now.status, now.own, bytes_done_);
      return std::move(now.for_sender);
    };
    co_return co_await wait_on_disk_work(connection_, std::move(task), work, disk_,
                                         std::move(said));
  }

 private:
  // How much of the file is on the disk, as far as can be told, never going back: the disk takes
  // data into memory at once and writes it out at its own pace, and one call may stand still
  // for a long time while it does (a write-behind, the sync's start). So the count follows what
  // the disk reports writing since the file was opened, up to what it took of the file
  // (`taken`), and is at least what is known written out (`known`); where the disk keeps no
  // count, what it took is all there is to go by while data is written.
  std::uint64_t written(std::uint64_t taken, std::uint64_t known) {
    if (const auto now = disk_.counted(); now && disk_seen_) {
      if (*now > *disk_seen_) {
        shown_ = std::max(shown_, std::min(taken, shown_ + (*now - *disk_seen_)));
      }
      disk_seen_ = now;
    }
    shown_ = std::max(shown_, std::min(known, size_));
    return shown_;
  }

  TransferConnection& connection_;
  const FileProgress& progress_;
  std::uint64_t& bytes_done_;
  std::string entry_path_;
  std::uint64_t size_;
  DiskOfWork disk_;
  std::uint64_t shown_;                     // the most written said so far
  std::optional<std::uint64_t> disk_seen_;  // the disk's count when last looked at
};

// The disk side of one file: one block being written while the next one fills, and for a large
// file the trailing hasher reading back behind the writes.
class BlockPipeline {
 public:
  BlockPipeline(platform::async::Runtime& runtime, std::shared_ptr<TemporaryData> data,
                std::uint64_t offset, std::uint64_t expected,
                std::shared_ptr<WorkInFlight> disk_work, std::shared_ptr<const FileDisk> disk,
                FileDiskWait& waits)
      : runtime_(runtime),
        data_(std::move(data)),
        disk_work_(std::move(disk_work)),
        disk_(std::move(disk)),
        waits_(waits),
        settled_(offset) {
    filling_.reserve(
        static_cast<std::size_t>(std::min<std::uint64_t>(expected, RECEIVE_BLOCK_BYTES)));
  }

  std::size_t room() const { return RECEIVE_BLOCK_BYTES - filling_.size(); }
  // Bytes gathered and not yet handed to the disk.
  std::size_t gathered() const { return filling_.size(); }

  // Adds data; a full block goes to the disk once the one before it is written.
  asio::awaitable<Status> add(platform::crypto::ByteView bytes) {
    if (bytes.size() > room()) {
      if (Status sent = co_await send_block(); !sent) co_return sent;
    }
    // Appended without zero-filling first: the room is reserved.
    filling_.insert(filling_.end(), bytes.begin(), bytes.end());
    co_return Status{};
  }

  // Has the disk asked for its free space before the next block is written, in the same disk
  // work, never on the connection's thread; too little ends the file as a failed write does.
  void check_space_before_next_block(path folder) { space_folder_ = std::move(folder); }

  // Writes whatever is gathered and waits until it is in the file (not synced).
  asio::awaitable<Status> flush() {
    if (Status sent = co_await send_block(); !sent) co_return sent;
    co_return co_await settle();
  }

  // The last block: written, hashed, compared with `expected_digest` and synced, as one piece of
  // disk work that the caller waits for; `moved` counts what its disk took: the last block's
  // pieces, then the slices of the whole file's sync. Call settle() first.
  std::shared_ptr<BlockingTask<Result<std::string>>> finish(
      std::string expected_digest, std::string entry_path,
      std::shared_ptr<platform::async::WorkProgress> moved,
      std::function<void(const std::string&)> beside_sync,
      std::function<void(const std::string&)> after_durable) {
    auto data = data_;
    auto disk = disk_;
    auto* runtime = &runtime_;
    auto work = [data, disk, runtime, block = std::move(filling_),
                 expected_digest = std::move(expected_digest), entry_path = std::move(entry_path),
                 moved, beside_sync = std::move(beside_sync),
                 after_durable = std::move(after_durable),
                 space = std::exchange(space_folder_, std::nullopt)]() -> Result<std::string> {
      if (space) HB_TRY(preflight::check_remaining_space(*space, 0));
      if (Status wrote = write_block(*data, block, *disk, *moved); !wrote)
        return wrote.take_error();
      auto hashed = data->digest();
      if (!hashed) return hashed.take_error();
      std::string digest = platform::crypto::to_hex(*hashed);
      if (digest != expected_digest) {
        return fail(format("{} failed checksum verification", entry_path));
      }
      Status durable;
      if (beside_sync) {
        // The data's sync and the caller's record (its own sync) wait on the disk together.
        auto syncing = [&durable, &data, &disk, &moved, &entry_path]() noexcept {
          try {
            durable = sync_and_close(*data, disk->sync, *moved, entry_path);
          } catch (const std::exception& error) {
            durable = fail(error.what());
          }
        };
        auto record = [&beside_sync, &digest] { beside_sync(digest); };
        platform::async::run_beside(*runtime, std::move(syncing), std::move(record));
      } else {
        durable = sync_and_close(*data, disk->sync, *moved, entry_path);
      }
      if (!durable) return durable.take_error();
      if (after_durable) after_durable(digest);
      return digest;
    };
    // The count moves the receive's disk work too, which a receive that ended waits for.
    return BlockingTask<Result<std::string>>::start(runtime_, std::move(work), disk_work_,
                                                    WorkSteps{std::move(moved), std::nullopt});
  }

  // Waits for the block in flight, if any.
  asio::awaitable<Status> settle() {
    if (!in_flight_) co_return Status{};
    auto task = std::move(in_flight_);
    auto progress = std::move(in_flight_progress_);
    std::function<DiskWaitSaid()> say = [&waits = waits_, before = settled_, progress] {
      return waits.writing(before + progress->steps());
    };
    auto returned = co_await waits_.wait(std::move(task), *progress, std::move(say));
    if (!returned) co_return returned.take_error();
    settled_ += returned->size();
    spare_ = std::move(*returned);
    co_return Status{};
  }

 private:
  asio::awaitable<Status> send_block() {
    if (filling_.empty()) co_return Status{};
    if (Status settled = co_await settle(); !settled) co_return settled;
    auto data = data_;
    auto disk = disk_;
    auto progress = std::make_shared<platform::async::WorkProgress>();
    auto work = [data, disk, progress, block = std::move(filling_),
                 space = std::exchange(space_folder_, std::nullopt)]() -> Result<Block> {
      if (space) HB_TRY(preflight::check_remaining_space(*space, 0));
      if (Status wrote = write_block(*data, block, *disk, *progress); !wrote)
        return wrote.take_error();
      return block;
    };
    in_flight_ = BlockingTask<Result<Block>>::start(runtime_, std::move(work), disk_work_,
                                                    WorkSteps{progress, std::nullopt});
    in_flight_progress_ = std::move(progress);
    filling_ = std::move(spare_);
    filling_.clear();
    filling_.reserve(RECEIVE_BLOCK_BYTES);
    co_return Status{};
  }

  platform::async::Runtime& runtime_;
  std::shared_ptr<TemporaryData> data_;
  std::shared_ptr<WorkInFlight> disk_work_;
  std::shared_ptr<const FileDisk> disk_;
  FileDiskWait& waits_;
  std::uint64_t settled_;  // bytes of the file written, the block in flight aside
  Block filling_;
  Block spare_;
  std::shared_ptr<BlockingTask<Result<Block>>> in_flight_;
  std::shared_ptr<platform::async::WorkProgress> in_flight_progress_;
  std::optional<path> space_folder_;  // where free space is checked before the next block
};

// Ends the file with `error` after writing out what was gathered, so that a later attempt can
// resume from everything that arrived; a failed write takes the error's place.
asio::awaitable<Status> end_after_flush(BlockPipeline& pipeline, Error error) {
  if (Status flushed = co_await pipeline.flush(); !flushed) co_return flushed;
  co_return error;
}

}  // namespace

std::string not_saved(std::string_view entry_path, std::string_view why) {
  return format("Could not save {}: {}", entry_path, why);
}

fs::FsStatus sync_durably(int fd, platform::async::WorkProgress& written) {
  return fs::sync_in_slices(fd, [&written](std::uint64_t bytes) { written.step(bytes); });
}

fs::FsStatus write_in_pieces(fs::File& file, platform::crypto::ByteView data, std::uint64_t offset,
                             platform::async::WorkProgress& written) {
  fs::SliceSize slice;
  for (std::size_t at = 0; at < data.size();) {
    const std::size_t piece =
        static_cast<std::size_t>(std::min<std::uint64_t>(slice.bytes(), data.size() - at));
    const auto began = std::chrono::steady_clock::now();
    if (auto wrote = file.write_all_at(data.data() + at, piece, offset + at); !wrote) return wrote;
    slice.took(std::chrono::steady_clock::now() - began);
    written.step(piece);
    at += piece;
  }
  return {};
}

std::string own_disk_stopped(std::chrono::steady_clock::duration stood_still,
                             std::string_view entry_path) {
  std::string text = format("{} for {} s", OWN_DISK_STOPPED,
                            std::chrono::duration_cast<std::chrono::seconds>(stood_still).count());
  if (entry_path.empty()) return text;
  return format("{} while saving {}", text, entry_path);
}

Result<OpenedTemporary> open_fresh_temporary(const path& temporary_path) {
  HB_TRY(preflight::ensure_regular_or_missing(temporary_path));
  auto data = std::make_shared<TemporaryData>();
  platform::async::WorkProgress hashed;
  const std::atomic<bool> stop = false;
  HB_TRY(open_and_hash_prefix(*data, temporary_path, 0, {}, hashed, stop));
  return OpenedTemporary{std::move(data)};
}

asio::awaitable<Result<std::string>> receive_file(platform::async::Runtime& runtime,
                                                  TransferConnection& connection,
                                                  ReceiveFileRequest request,
                                                  std::uint64_t& bytes_done,
                                                  FileProgress progress) {
  const std::uint64_t offset = request.resume_offset;
  std::shared_ptr<TemporaryData> data = std::move(request.opened.data);
  if (data && offset != 0) co_return fail("A resumed file cannot be opened in advance");
  if (!data) HB_CO_TRY(preflight::ensure_regular_or_missing(request.temporary_path));

  auto disk = std::make_shared<const FileDisk>(std::move(request.disk));
  FileDiskWait waits(connection, progress, bytes_done, request.entry_path, request.announced_size,
                     offset, *disk);

  // Open the temporary file at the resume offset and hash its saved prefix, keeping the sender
  // informed while a large prefix is read.
  if (!data) {
    data = std::make_shared<TemporaryData>();
    StopDiskWork stop;
    auto hashed = std::make_shared<platform::async::WorkProgress>();
    auto stop_flag = stop.flag();
    auto work = [data, hashed, stop_flag, temporary = request.temporary_path, offset,
                 entry = request.entry_path]() -> Status {
      return open_and_hash_prefix(*data, temporary, offset, entry, *hashed, *stop_flag);
    };
    auto task = BlockingTask<Status>::start(runtime, std::move(work), request.disk_work,
                                            WorkSteps{hashed, std::nullopt});
    std::function<DiskWaitSaid()> say = [hashed, offset] {
      std::string text =
          format("Receiver verifying saved prefix: {} of {} checked — no retransmission",
                 human_bytes(hashed->steps()), human_bytes(offset));
      return DiskWaitSaid{text, text, "Checking"};
    };
    Status opened = co_await waits.wait(std::move(task), *hashed, std::move(say));
    if (!opened) co_return opened.take_error();
  }
  waits.on_device(data->device);

  if (request.announced_size - offset >= kTrailingHashBytes) data->hash_by_reading_back();

  const models::TransferControl ready = tc::EntryReady{offset, false};
  if (Status written = co_await write_control(connection, ready); !written) {
    co_return written.take_error();
  }

  BlockPipeline pipeline(runtime, data, offset, request.announced_size - offset, request.disk_work,
                         disk, waits);
  const path folder = request.temporary_path.parent_path();
  std::uint64_t received = offset;
  std::uint64_t last_space_check = offset;
  auto last_data = std::chrono::steady_clock::now();
  while (true) {
    std::string timeout = scheduler::retryable_error(DATA_READ_TIMEOUT);
    auto message = co_await read_message_within(connection, request.deadline, std::move(timeout));
    if (!message) {
      Status ended = co_await end_after_flush(pipeline, message.take_error());
      co_return ended.take_error();
    }

    if (!message->empty() && (*message)[0] == DATA_KIND) {
      const platform::crypto::ByteView bytes = message->subspan(1);
      if (bytes.size() > request.announced_size - received) {
        co_return fail(format("{} exceeded its announced size", request.entry_path));
      }
      if (received - last_space_check >= SPACE_CHECK_BYTES) {
        if (folder.empty()) co_return fail("Missing destination parent");
        pipeline.check_space_before_next_block(folder);
        last_space_check = received;
      }
      if (Status added = co_await pipeline.add(bytes); !added) co_return added.take_error();
      received += bytes.size();
      bytes_done += bytes.size();
      last_data = std::chrono::steady_clock::now();
      progress("Transferring", "", bytes_done);
      continue;
    }

    auto control = decode_control(*message);
    if (!control) co_return control.take_error();
    const bool paused = std::holds_alternative<tc::SenderPaused>(*control);
    if (paused) {
      if (std::get<tc::SenderPaused>(*control).paused) {
        progress("Paused", "Paused by sender — saved progress is kept", bytes_done);
      } else {
        progress("Checking", "Sender resumed — waiting for file data", bytes_done);
      }
    }
    if (paused || std::holds_alternative<tc::KeepAlive>(*control)) {
      std::optional<std::string> ended;
      if (request.idle) ended = request.idle(last_data);
      if (!ended) continue;
      Error given_up = fail(std::move(*ended));
      Status stopped = co_await end_after_flush(pipeline, std::move(given_up));
      co_return stopped.take_error();
    }
    if (std::holds_alternative<tc::Cancel>(*control))
      co_return fail(std::string(CANCELLED_BY_SENDER));
    // The sender stopped on a problem of its own (its source changed, its disk stopped) and says
    // which, as it says it between files; the data received so far stays for the next attempt.
    if (auto stopped = ending_of(*control)) {
      Status ended = co_await end_after_flush(pipeline, std::move(*stopped));
      co_return ended.take_error();
    }
    auto* end = std::get_if<tc::FileEnd>(&*control);
    if (end == nullptr) co_return fail(std::string(UNEXPECTED_FILE_DATA));

    if (received != request.announced_size) {
      Error incomplete = fail(format("{} was incomplete", request.entry_path));
      Status ended = co_await end_after_flush(pipeline, std::move(incomplete));
      co_return ended.take_error();
    }
    if (Status settled = co_await pipeline.settle(); !settled) co_return settled.take_error();
    if (request.read_ahead) {
      auto next = co_await read_control_if_ready(connection);
      if (next) request.read_ahead(std::move(*next));
    }
    // Writing the rest, checking the digest, syncing and committing can take a while on a slow
    // disk: the page and the sender hear how far the sync got every second meanwhile.
    auto moved = std::make_shared<platform::async::WorkProgress>();
    const std::uint64_t last_block = pipeline.gathered();
    auto finishing =
        pipeline.finish(end->sha256, request.entry_path, moved, std::move(request.beside_sync),
                        std::move(request.after_durable));
    // `moved` counts the last block's pieces first, then the sync's from the start of the file.
    std::function<DiskWaitSaid()> say = [&waits, moved, last_block, size = request.announced_size] {
      const std::uint64_t steps = moved->steps();
      const std::uint64_t taken = size - last_block + std::min<std::uint64_t>(steps, last_block);
      return waits.saving(taken, steps > last_block ? steps - last_block : 0);
    };
    co_return co_await waits.wait(std::move(finishing), *moved, std::move(say));
  }
}

}  // namespace halcyonbay::transfer
