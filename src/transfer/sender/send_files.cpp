#include "transfer/sender/send_files.hpp"

#include <array>
#include <asio/this_coro.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "common/format.hpp"
#include "common/version.hpp"
#include "ledger/records.hpp"
#include "ledger/writer.hpp"
#include "platform/async/detached_work.hpp"
#include "platform/unicode/utf8.hpp"
#include "scheduler/markers.hpp"
#include "state/clock.hpp"
#include "transfer/sender/source_file.hpp"
#include "transfer/shared/destination_safe_names.hpp"
#include "transfer/shared/hash_with_heartbeat.hpp"
#include "transfer/shared/human_bytes.hpp"
#include "transfer/shared/progress.hpp"
#include "transfer/shared/save_reuse.hpp"

namespace halcyonbay::transfer {

namespace {

namespace tc = models::transfer_control;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kFinalVerification = "Final verification";

// A control handed over by value, for callbacks whose argument does not outlive their call.
asio::awaitable<Status> write_owned(SendSession& session, models::TransferControl control) {
  co_return co_await session.write(control);
}

// A source file opened, with room for the block that goes out and the one read meanwhile. Shared
// with the work that reads it: a read nobody waits for any more ends harmlessly.
struct OpenedSource {
  SourceFile source;
  std::unique_ptr<std::array<DataBlock, 2>> blocks;
};
using Opening = platform::async::DetachedWork<Result<std::shared_ptr<OpenedSource>>>;
using Reading = platform::async::DetachedWork<Status>;

// Opens `entry` on the blocking pool and, for a fresh file (`read_first`), reads its first block
// too. It owns what it touches: a result nobody takes is dropped. `gate`, when set, runs first.
std::unique_ptr<Opening> start_opening(platform::async::Runtime& runtime, SourceEntry entry,
                                       SourceGate gate, bool read_first = true) {
  auto open = [entry = std::move(entry), gate = std::move(gate), read_first](
                  const platform::async::WorkStop& stop) -> Result<std::shared_ptr<OpenedSource>> {
    if (gate) gate(entry.source_path);
    auto source = SourceFile::open(entry.source_path, entry.relative_path, entry.size);
    if (!source) return source.take_error();
    // The second block is read while the first goes out: only a file of more than one has use
    // for it.
    const std::uint64_t second = entry.size > SOURCE_BLOCK_BYTES ? SOURCE_BLOCK_BYTES : 0;
    auto opened = std::make_shared<OpenedSource>(
        OpenedSource{std::move(*source), std::make_unique<std::array<DataBlock, 2>>(std::array{
                                             DataBlock(entry.size), DataBlock(second)})});
    // A look between the open and the read: a step for the wait, and an end once nobody waits.
    if (stop) return fail(std::string(TRANSFER_CANCELLED));
    // Read a message at a time, so that a source disk of a few KB/s still moves the wait.
    auto stopped = [&stop] { return static_cast<bool>(stop); };
    if (read_first && !opened->source.at_end())
      HB_TRY(opened->source.read_block((*opened->blocks)[0], entry.size, stopped));
    return opened;
  };
  return std::make_unique<Opening>(runtime, std::move(open));
}

// Reads the next block of `opened`, up to `until`, into its block `index` on the blocking pool, a
// data message at a time as the opening's first block is.
Reading start_read(platform::async::Runtime& runtime, std::shared_ptr<OpenedSource> opened,
                   std::size_t index, std::uint64_t until, const SourceEntry& entry,
                   const SourceGate& gate) {
  auto read = [opened = std::move(opened), index, until, path = entry.source_path,
               gate](const platform::async::WorkStop& stop) -> Status {
    if (gate) gate(path);
    auto stopped = [&stop] { return static_cast<bool>(stop); };
    return opened->source.read_block((*opened->blocks)[index], until, stopped);
  };
  return Reading(runtime, std::move(read));
}

// A tick of a wait on the source's disk: a cancelled job ends it, whatever the disk does, and from
// the second tick on the receiver, which waits for the file's data, hears that the sender is
// still there.
asio::awaitable<Status> source_tick(SendSession& session, bool heartbeat) {
  if (session.cancelled()) co_return fail(std::string(TRANSFER_CANCELLED));
  if (!heartbeat) co_return Status{};
  const models::TransferControl keep_alive = tc::KeepAlive{};
  co_return co_await session.write(keep_alive);
}

// What `work` on the disk of `entry`'s source (an opening, a block read) gives, or its error; a
// wait on a disk like any other: bounded by the session's stall limit while the disk makes no
// progress.
template <class R>
asio::awaitable<R> on_source_disk(SendSession& session, platform::async::DetachedWork<R>& work,
                                  const SourceEntry& entry) {
  std::uint64_t ticks = 0;
  auto tick = [&session, &ticks](std::uint64_t) { return source_tick(session, ticks++ > 0); };
  platform::async::DiskWatch disk =
      session.source_disk(entry.source_path.string(), entry.relative_path);
  co_return co_await platform::async::wait_with_ticks(work, session.timings.heartbeat,
                                                      std::move(disk), tick);
}

class FileStage {
 public:
  FileStage(SendSession& session, Negotiated negotiated)
      : session_(session),
        n_(std::move(negotiated)),
        bytes_done_(n_.resume.bytes_done),
        files_done_(n_.resume.files_done),
        reused_(n_.resume.reused) {}

  asio::awaitable<Result<models::TransferResult>> run();

 private:
  ProgressFigures figures() const {
    return {bytes_done_, n_.total_bytes, files_done_, n_.total_files};
  }
  void status(std::string_view status, std::string current_file, std::string message) const {
    session_.status(status, std::move(current_file), std::move(message), figures());
  }
  ProgressRelay relay_for(std::string current_file) const {
    return [this, current_file = std::move(current_file)](const std::string& text) {
      // A wait for the receiver's disk is part of moving the data; anything else checks first.
      if (auto saving = disk_wait_shown(text, session_.labels.peer_name)) {
        status("Transferring", current_file, std::move(*saving));
        return;
      }
      status("Checking", current_file, text);
    };
  }
  // The job's counters, which outlast the attempt as its saved progress, hold only what the
  // receiver confirmed saved: its resume state and the files it acknowledged or found identical.
  // Data in flight, or held unconfirmed in its temporary file, counts once it says so.
  void store_counters() const {
    const auto& control = session_.request.control;
    control.bytes_done->store(bytes_done_, std::memory_order_relaxed);
    control.files_done->store(files_done_, std::memory_order_relaxed);
  }
  bool heartbeat_due() const { return Clock::now() - heartbeat_at_ >= session_.timings.heartbeat; }
  void record(const SourceEntry& entry, std::string sha256, std::string_view outcome);

  asio::awaitable<Status> send_entries();
  asio::awaitable<Status> skip_saved(const SourceEntry& entry);
  asio::awaitable<Status> transfer_entry(const SourceEntry& entry);
  asio::awaitable<Status> on_ready(const SourceEntry& entry, tc::EntryReady ready,
                                   std::optional<std::string> offered,
                                   std::unique_ptr<Opening> opening);
  asio::awaitable<Result<std::string>> offered_digest(const SourceEntry& entry);
  // `opening`: the file opened with its first block read (a fresh file only), or none.
  asio::awaitable<Status> send_file(const SourceEntry& entry, std::uint64_t offset,
                                    const std::optional<std::string>& offered,
                                    std::unique_ptr<Opening> opening);
  asio::awaitable<Status> verify_prefix(const std::shared_ptr<OpenedSource>& opened,
                                        const SourceEntry& entry, std::uint64_t offset);
  // `first_read`: blocks[0] holds the first block to send already.
  asio::awaitable<Status> send_data(const SourceEntry& entry,
                                    const std::optional<std::string>& offered,
                                    const std::shared_ptr<OpenedSource>& opened, bool first_read);
  // Reads the next block of `opened` into its block `index`, waiting on the source's disk.
  asio::awaitable<Status> read_next(const std::shared_ptr<OpenedSource>& opened, std::size_t index,
                                    std::uint64_t until, const SourceEntry& entry);
  asio::awaitable<Status> await_file_ack(const SourceEntry& entry, const std::string& digest);
  // The Entry of the file after the current one, to go out right behind this file's FileEnd, or
  // none when that entry needs more than an announcement first.
  std::optional<platform::crypto::Bytes> announce_next();
  void note_checked(const SourceEntry& entry);
  asio::awaitable<Result<models::TransferResult>> await_receipt();
  asio::awaitable<Status> end_on_failure(const Error& error);

  SendSession& session_;
  Negotiated n_;
  std::uint64_t bytes_done_;
  std::uint64_t files_done_;
  models::ReuseStats reused_;
  std::optional<ledger::LedgerWriter> ledger_;
  std::unique_ptr<PayloadProgressReporter> reporter_;
  std::int32_t checked_ = 0;
  Clock::time_point heartbeat_at_ = Clock::now();
  std::size_t current_ = 0;  // index of the entry being sent
  // The current entry was announced behind the previous file's FileEnd, and its opening started.
  bool announced_ = false;
  std::unique_ptr<Opening> announced_opening_;
};

asio::awaitable<Result<models::TransferResult>> FileStage::run() {
  status("Transferring", bytes_done_ == 0 ? "Preparing" : "Resuming saved checkpoint",
         n_.resume.message);
  reporter_ =
      std::make_unique<PayloadProgressReporter>(co_await asio::this_coro::executor, session_.events,
                                                session_.labels, n_.total_bytes, n_.total_files);
  ledger::LedgerHeader header;
  header.job_id = session_.request.job_id;
  header.direction = session_.labels.direction;
  header.source_name = session_.labels.source_name;
  header.peer_name = session_.labels.peer_name;
  header.started_at = state::now_unix();
  header.planned_files = n_.total_files;
  header.planned_bytes = n_.total_bytes;
  header.root = n_.ledger_root;
  header.app_version = std::string(version());
  ledger_.emplace(ledger::LedgerWriter::open_with(session_.state, std::move(header), false));
  checked_ = 0;
  heartbeat_at_ = Clock::now();

  if (Status sent = co_await send_entries(); !sent) {
    Error error = sent.take_error();
    (void)co_await end_on_failure(error);
    co_return error;
  }
  auto receipt = co_await await_receipt();
  reporter_->stop();
  co_return receipt;
}

asio::awaitable<Status> FileStage::end_on_failure(const Error& error) {
  const bool cancelled = error.message == TRANSFER_CANCELLED;
  (void)std::move(*ledger_).finish(cancelled ? ledger::outcome::Cancelled : ledger::outcome::Failed,
                                   false);
  ledger_.reset();
  if (cancelled) {
    const models::TransferControl cancel = tc::Cancel{};
    (void)co_await session_.write(cancel);
  }
  reporter_->stop();
  co_return Status{};
}

asio::awaitable<Status> FileStage::send_entries() {
  for (current_ = 0; current_ < n_.entries.size(); ++current_) {
    const SourceEntry& entry = n_.entries[current_];
    if (!entry.directory) {
      auto saved = n_.matched.find(entry.relative_path);
      if (saved != n_.matched.end() && saved->second == entry.size) {
        if (Status skipped = co_await skip_saved(entry); !skipped) co_return skipped;
        continue;
      }
    }
    if (Status sent = co_await transfer_entry(entry); !sent) co_return sent;
  }
  const models::TransferControl finish = tc::Finish{};
  co_return co_await session_.write(finish);
}

// A file the receiver holds completely costs no control of its own, only a shared heartbeat.
asio::awaitable<Status> FileStage::skip_saved(const SourceEntry& entry) {
  if (session_.cancelled()) co_return fail(std::string(TRANSFER_CANCELLED));
  ++checked_;
  if (!heartbeat_due()) co_return Status{};
  if (Status waited = co_await session_.wait_while_paused(); !waited) co_return waited;
  const models::TransferControl heartbeat = tc::KeepAlive{};
  if (Status written = co_await session_.write(heartbeat); !written) co_return written;
  status("Checking", entry.relative_path,
         format("Skipping {} already-saved files — no retransmission", checked_));
  heartbeat_at_ = Clock::now();
  co_return Status{};
}

void FileStage::note_checked(const SourceEntry& entry) {
  ++checked_;
  if (!heartbeat_due()) return;
  status("Checking", entry.relative_path,
         format("Checked {} already-saved files — no retransmission", checked_));
  heartbeat_at_ = Clock::now();
}

asio::awaitable<Result<std::string>> FileStage::offered_digest(const SourceEntry& entry) {
  SendSession& session = session_;
  Heartbeat heartbeat{HeartbeatMode::keep_alive, [&session](models::TransferControl control) {
                        return write_owned(session, std::move(control));
                      }};
  std::function<void(const std::string&)> on_tick = [this, &entry](const std::string& text) {
    status("Checking", entry.relative_path, text);
  };
  platform::async::DiskWatch disk =
      session_.source_disk(entry.source_path.string(), entry.relative_path);
  co_return co_await hash_with_heartbeat(session_.runtime, entry.source_path, entry.size,
                                         session_.request.control.cancelled, std::move(heartbeat),
                                         std::move(on_tick), std::move(disk));
}

asio::awaitable<Status> FileStage::transfer_entry(const SourceEntry& entry) {
  if (announced_) {
    announced_ = false;
    std::unique_ptr<Opening> opening = std::move(announced_opening_);
    ProgressRelay relay = relay_for(entry.relative_path);
    auto answer = co_await session_.answer(std::move(relay));
    if (!answer) co_return answer.take_error();
    // The pause and cancel check that an announcement waits for comes before the data instead.
    if (Status waited = co_await session_.wait_while_paused(); !waited) co_return waited;
    const auto* ready = std::get_if<tc::EntryReady>(&*answer);
    if (!ready) co_return fail("The receiver returned an invalid file checkpoint");
    co_return co_await on_ready(entry, *ready, std::nullopt, std::move(opening));
  }
  if (Status waited = co_await session_.wait_while_paused(); !waited) co_return waited;
  models::TransferEntry item{entry.relative_path, entry.size, entry.directory};
  std::optional<std::string> offered;
  if (n_.policy == models::ConflictPolicy::SkipIdentical && !entry.directory) {
    auto digest = co_await offered_digest(entry);
    if (!digest) co_return digest.take_error();
    offered = std::move(*digest);
    const models::TransferControl compare = tc::CompareEntry{std::move(item), *offered};
    if (Status written = co_await session_.write(compare); !written) co_return written;
  } else {
    const models::TransferControl announce = std::move(item);
    if (Status written = co_await session_.write(announce); !written) co_return written;
  }
  // A folder needs no answer.
  if (entry.directory) co_return Status{};
  // Most files start fresh: their first block is read while the receiver prepares its answer.
  auto opening = start_opening(session_.runtime, entry, session_.timings.source_disk);

  ProgressRelay relay = relay_for(entry.relative_path);
  auto answer = co_await session_.answer(std::move(relay));
  if (!answer) co_return answer.take_error();
  if (std::holds_alternative<tc::EntryReused>(*answer) && offered) {
    bytes_done_ += entry.size;
    reused_.bytes += entry.size;
    ++files_done_;
    ++reused_.files;
    store_counters();
    if (Status saved = save_reuse(session_.state, session_.request.job_id, reused_); !saved)
      co_return saved;
    status("Checking", entry.relative_path, "Already identical (SHA-256) — no file payload sent");
    record(entry, *offered, ledger::outcome::AlreadyIdentical);
    note_checked(entry);
    co_return Status{};
  }
  const auto* ready = std::get_if<tc::EntryReady>(&*answer);
  if (!ready) co_return fail("The receiver returned an invalid file checkpoint");
  co_return co_await on_ready(entry, *ready, offered, std::move(opening));
}

asio::awaitable<Status> FileStage::on_ready(const SourceEntry& entry, tc::EntryReady ready,
                                            std::optional<std::string> offered,
                                            std::unique_ptr<Opening> opening) {
  if (ready.completed) {
    note_checked(entry);
    co_return Status{};
  }
  if (ready.offset > entry.size) {
    co_return fail(
        format("The saved checkpoint for {} is larger than the source file", entry.relative_path));
  }
  // Named: g++ 12 destroys a temporary of a co_await expression twice.
  std::unique_ptr<Opening> fresh = ready.offset == 0 ? std::move(opening) : nullptr;
  co_return co_await send_file(entry, ready.offset, offered, std::move(fresh));
}

std::optional<platform::crypto::Bytes> FileStage::announce_next() {
  if (current_ + 1 >= n_.entries.size()) return std::nullopt;
  const SourceEntry& next = n_.entries[current_ + 1];
  // A folder gets no answer, a compared file needs its digest, a saved file no announcement,
  // and a paused or cancelled job waits before announcing anything.
  if (next.directory || n_.policy == models::ConflictPolicy::SkipIdentical) return std::nullopt;
  auto saved = n_.matched.find(next.relative_path);
  if (saved != n_.matched.end() && saved->second == next.size) return std::nullopt;
  const auto& control = session_.request.control;
  if (is_cancelled(control) || is_paused(control)) return std::nullopt;
  announced_ = true;
  announced_opening_ = start_opening(session_.runtime, next, session_.timings.source_disk);
  const models::TransferControl announce =
      models::TransferEntry{next.relative_path, next.size, false};
  return encode_control(announce);
}

asio::awaitable<Status> FileStage::send_file(const SourceEntry& entry, std::uint64_t offset,
                                             const std::optional<std::string>& offered,
                                             std::unique_ptr<Opening> opening) {
  // A fresh file's first block was read with it.
  const bool first_read = opening && entry.size > 0;
  if (!opening)
    opening = start_opening(session_.runtime, entry, session_.timings.source_disk, false);
  auto opening_done = co_await on_source_disk(session_, *opening, entry);
  if (!opening_done) co_return opening_done.take_error();
  const std::shared_ptr<OpenedSource> opened = std::move(*opening_done);
  opened->source.set_resume_offset(offset);
  reporter_->set_context(entry.relative_path, "Transferring",
                         offset == 0 ? "Encrypting and verifying each file"
                                     : "Resuming from the receiver's saved checkpoint");
  if (offset > 0) {
    // The receiver holds these bytes already; the digest in FileEnd must cover them too.
    if (Status verified = co_await verify_prefix(opened, entry, offset); !verified)
      co_return verified;
  }
  co_return co_await send_data(entry, offered, opened, first_read);
}

asio::awaitable<Status> FileStage::read_next(const std::shared_ptr<OpenedSource>& opened,
                                             std::size_t index, std::uint64_t until,
                                             const SourceEntry& entry) {
  Reading read =
      start_read(session_.runtime, opened, index, until, entry, session_.timings.source_disk);
  co_return co_await on_source_disk(session_, read, entry);
}

asio::awaitable<Status> FileStage::verify_prefix(const std::shared_ptr<OpenedSource>& opened,
                                                 const SourceEntry& entry, std::uint64_t offset) {
  const SourceFile& source = opened->source;
  status("Checking", entry.relative_path, "Verifying the saved checkpoint before resuming");
  auto noted = Clock::now();
  while (source.position() < offset) {
    if (Status waited = co_await session_.wait_while_paused(); !waited) co_return waited;
    if (Status read = co_await read_next(opened, 0, offset, entry); !read) co_return read;
    if (Clock::now() - noted >= session_.timings.prefix_heartbeat) {
      const models::TransferControl heartbeat = tc::KeepAlive{};
      if (Status written = co_await session_.write(heartbeat); !written) co_return written;
      status("Checking", entry.relative_path,
             format("Verifying saved file prefix: {} of {} checked — no retransmission",
                    human_bytes(source.position()), human_bytes(offset)));
      noted = Clock::now();
    }
  }
  co_return Status{};
}

// The file's data from the current position, one 1 MiB block at a time, each block written as
// its data messages while the next is read and hashed; FileEnd goes out with the last block.
asio::awaitable<Status> FileStage::send_data(const SourceEntry& entry,
                                             const std::optional<std::string>& offered,
                                             const std::shared_ptr<OpenedSource>& opened,
                                             bool first_read) {
  SourceFile& source = opened->source;
  std::array<DataBlock, 2>& blocks = *opened->blocks;
  std::size_t current = 0;
  bool has_block = first_read;
  if (!has_block && !source.at_end()) {
    if (Status waited = co_await session_.wait_while_paused(); !waited) co_return waited;
    if (Status read = co_await read_next(opened, 0, source.size(), entry); !read) co_return read;
    has_block = true;
  }
  for (;;) {
    const bool last = source.at_end();
    std::vector<platform::crypto::ByteView> messages;
    if (has_block) messages = blocks[current].messages();
    platform::crypto::Bytes file_end;
    std::optional<platform::crypto::Bytes> next;
    if (last) {
      // Every byte is read: the digest is known before the last block goes out.
      if (offered && *offered != source.digest())
        co_return fail(source_changed_error(entry.relative_path));
      file_end = encode_control(tc::FileEnd{source.digest()});
      messages.emplace_back(file_end);
      // The receiver reads the next announcement once it has confirmed this file; sent now, it
      // is there as soon as the receiver gets to it.
      next = announce_next();
      if (next) messages.emplace_back(*next);
    }
    // While the stream does not take the data (the receiver waits for its disk), what the
    // receiver says about its disk shows.
    ProgressRelay relay = relay_for(entry.relative_path);
    Status written;
    if (last) {
      written = co_await write_data(session_.connection(), messages, session_.timings.message,
                                    std::move(relay));
    } else {
      // The next block is read while this one goes out. Its wait, with the heartbeats it sends,
      // begins once the write is done: nothing else goes out between data messages.
      Reading read = start_read(session_.runtime, opened, 1 - current, source.size(), entry,
                                session_.timings.source_disk);
      written = co_await write_data(session_.connection(), messages, session_.timings.message,
                                    std::move(relay));
      if (written) {
        Status got = co_await on_source_disk(session_, read, entry);
        if (!got) co_return got;
      }
    }
    if (!written) co_return written;
    if (has_block) {
      const std::uint64_t moved = blocks[current].size();
      bytes_done_ += moved;
      reporter_->add_payload(bytes_done_, files_done_, moved);
    }
    if (last) break;
    current = 1 - current;
    has_block = true;
    if (Status waited = co_await session_.wait_while_paused(); !waited) co_return waited;
  }
  emit_pending_payload(reporter_->shared());
  co_return co_await await_file_ack(entry, source.digest());
}

asio::awaitable<Status> FileStage::await_file_ack(const SourceEntry& entry,
                                                  const std::string& digest) {
  // The receiver's last sync and commit of the file, as it goes.
  ProgressRelay relay = relay_for(entry.relative_path);
  auto answer = co_await session_.answer(std::move(relay));
  if (!answer) co_return answer.take_error();
  const auto* ack = std::get_if<tc::FileAck>(&*answer);
  if (!ack) co_return fail("The receiver returned an invalid file confirmation");
  if (!ack->accepted) co_return fail(scheduler::remote_permanent_error(ack->message));
  ++files_done_;
  // Every byte sent so far is now in a file the receiver committed.
  store_counters();
  record(entry, digest, ledger::outcome::AcknowledgedByReceiver);
  co_return Status{};
}

void FileStage::record(const SourceEntry& entry, std::string sha256, std::string_view outcome) {
  ledger::LedgerEntry line;
  line.path = entry.relative_path;
  line.size = entry.size;
  line.sha256 = std::move(sha256);
  line.outcome = std::string(outcome);
  line.local_path = platform::unicode::path_to_utf8_lossy(entry.source_path.native());
  line.at = state::now_unix();
  ledger_->record(std::move(line));
}

asio::awaitable<Result<models::TransferResult>> FileStage::await_receipt() {
  status("Checking", std::string(kFinalVerification),
         "Waiting for the receiver's verified save receipt");
  ProgressRelay relay = relay_for(std::string(kFinalVerification));
  auto answer = co_await session_.answer(std::move(relay));
  if (!answer) co_return answer.take_error();
  const auto* complete = std::get_if<tc::Complete>(&*answer);
  if (!complete) co_return fail("The receiver did not provide a final save receipt");
  if (!complete->accepted) co_return fail(scheduler::remote_permanent_error(complete->message));
  reused_ = complete->reused;
  if (Status saved = save_reuse(session_.state, session_.request.job_id, reused_); !saved)
    co_return saved.take_error();

  std::string message = format("{} · Saved to {}", complete->message, complete->destination);
  if (!n_.renames.empty()) message = format("{} · {}", message, rename_summary(n_.renames));
  auto logged = std::move(*ledger_).finish(ledger::outcome::Completed, false);
  ledger_.reset();
  // The files are saved and acknowledged; the record says that its log is not whole, and why.
  if (auto missing = logged.sentence()) message = format("{} · {}", message, *missing);
  session_.status("Completed", "Complete", message,
                  {n_.total_bytes, n_.total_bytes, n_.total_files, n_.total_files});

  models::TransferResult result;
  result.reused = reused_;
  result.job_id = session_.request.job_id;
  result.completed = true;
  result.queued = false;
  result.bytes_transferred = n_.total_bytes;
  result.files_transferred = n_.total_files;
  result.message = std::move(message);
  result.renamed_files = n_.renames;
  co_return result;
}

}  // namespace

asio::awaitable<Result<models::TransferResult>> send_files(SendSession& session,
                                                           Negotiated negotiated) {
  FileStage stage(session, std::move(negotiated));
  co_return co_await stage.run();
}

}  // namespace halcyonbay::transfer
