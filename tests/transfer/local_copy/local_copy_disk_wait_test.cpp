// The local copy's waits on a disk that stops or crawls: the test holds the destination's writes
// and syncs (DiskGate), or paces them in bytes a second, and moves the clock of the wait on
// a disk by hand, so that nothing here depends on how fast the machine is.

#include <gtest/gtest.h>

#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "ledger/location.hpp"
#include "ledger/writer.hpp"
#include "models/codec/codec.hpp"
#include "models/event_payloads.hpp"
#include "support/wait_for_state.hpp"
#include "transfer/local_copy/local_copy.hpp"
#include "transfer/testing/local_copy_fixture.hpp"

namespace halcyonbay::transfer {
namespace {

using test_support::kStateWait;
using test_support::wait_for_state;
using testing::file_sha256;
using testing::files_below;
using testing::LocalCopyFixture;
using testing::write_pattern;
namespace stdfs = std::filesystem;
using Clock = std::chrono::steady_clock;
using CopyResult = Result<models::TransferResult>;

constexpr std::uint64_t kMebibyte = 1'048'576;

// The clock of the wait on a disk, standing still until the test moves it. It counts its reads,
// so that a test can wait until the wait has looked at the time it was moved to.
class HandClock {
 public:
  platform::async::StallClock clock() const {
    return [at = at_, reads = reads_] {
      reads->fetch_add(1);
      return Clock::time_point(Clock::duration(at->load()));
    };
  }
  void advance(Clock::duration by) { at_->fetch_add(by.count()); }
  int reads() const { return reads_->load(); }
  // Moves the clock on, then waits until it is read again, or until `unless()`: while a call is
  // held on the disk, only the wait for it reads the clock, as it looks at the disk.
  bool advance_seen(Clock::duration by, const std::function<bool()>& unless = {}) {
    advance(by);
    const int before = reads_->load();
    return wait_for_state([&] { return reads_->load() > before || (unless && unless()); });
  }

 private:
  std::shared_ptr<std::atomic<Clock::rep>> at_ = std::make_shared<std::atomic<Clock::rep>>(0);
  std::shared_ptr<std::atomic<int>> reads_ = std::make_shared<std::atomic<int>>(0);
};

// The destination's disk as the test holds it: each write to, or sync of, the file named (every
// file when the name is empty) waits at the disk until the test lets it through, one call at a
// time or all from then on. Other calls pass.
class HeldDisk {
 public:
  HeldDisk(std::string file, std::optional<DiskCall> only, int let_through)
      : file_(std::move(file)), only_(only), allowed_(let_through) {}

  static DiskGate gate(std::shared_ptr<HeldDisk> disk) {
    return [disk](DiskCall call, const stdfs::path& final_path, std::uint64_t) {
      disk->arrive(call, final_path);
    };
  }

  int waiting() const {
    std::lock_guard lock(mutex_);
    return waiting_;
  }
  // Lets the call that waits through, and returns once it passed.
  bool let_one_through() {
    std::unique_lock lock(mutex_);
    const int passed = passed_;
    ++allowed_;
    changed_.notify_all();
    return changed_.wait_for(lock, kStateWait, [&] { return passed_ > passed; });
  }
  // The disk answers again: every call passes from now on.
  void answer() {
    std::lock_guard lock(mutex_);
    answering_ = true;
    changed_.notify_all();
  }

 private:
  void arrive(DiskCall call, const stdfs::path& final_path) {
    if (!file_.empty() && final_path.filename() != file_) return;
    if (only_ && *only_ != call) return;
    std::unique_lock lock(mutex_);
    ++waiting_;
    // Bounded only so that a test that failed still ends.
    changed_.wait_for(lock, 2 * kStateWait, [&] { return answering_ || allowed_ > 0; });
    if (allowed_ > 0) --allowed_;
    --waiting_;
    ++passed_;
    changed_.notify_all();
  }

  const std::string file_;
  const std::optional<DiskCall> only_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  int allowed_;
  int waiting_ = 0;
  int passed_ = 0;
  bool answering_ = false;
};

// Answers its disk when the test ends, however it ends, so that the work held there ends too.
struct AnswersAtEnd {
  std::shared_ptr<HeldDisk> disk;
  ~AnswersAtEnd() { disk->answer(); }
};

// The destination's disk at a pace in bytes a second, on the hand clock: a call that hands it
// data, or asks for some, lasts as long as the disk takes to move them. A share (over weak Wi-Fi,
// say) makes each write wait, and one that drops its cache each read back too; a disk that takes
// writes into memory makes the wait for their write-back wait, and the sync for whatever was not
// waited for yet, and reads back from memory. A call that lasts a third of the wait on a disk
// or more lets the wait look at it each third, so that one longer than the wait is seen as a
// stall; shorter ones go by at once.
class CrawlingDisk {
 public:
  enum class Kind { share, uncached_share, memory };
  CrawlingDisk(HandClock clock, std::uint64_t bytes_per_second, Kind kind)
      : clock_(std::move(clock)), rate_(bytes_per_second), kind_(kind) {}

  static DiskGate gate(std::shared_ptr<CrawlingDisk> disk) {
    return
        [disk](DiskCall call, const stdfs::path&, std::uint64_t bytes) { disk->take(call, bytes); };
  }

  // The longest call, and all of them together.
  Clock::duration longest() const { return longest_.load(); }
  Clock::duration took() const { return took_.load(); }
  // The test ended: a call no longer waits for the wait to look.
  void stop() { stopped_.store(true); }

 private:
  void take(DiskCall call, std::uint64_t bytes) {
    const bool read_back = call == DiskCall::read_back;
    const bool paced = kind_ == Kind::memory ? call != DiskCall::write && !read_back
                                             : call == DiskCall::write ||
                                                   (read_back && kind_ == Kind::uncached_share);
    if (!paced) return;
    const Clock::duration lasts = std::chrono::nanoseconds(bytes * 1'000'000'000 / rate_);
    took_.store(took_.load() + lasts);
    longest_.store(std::max(longest_.load(), lasts));
    constexpr Clock::duration kLookEvery = DISK_WAIT_LIMIT / 3;
    if (lasts < kLookEvery) {
      clock_.advance(lasts);
      return;
    }
    for (Clock::duration left = lasts; left > Clock::duration::zero(); left -= kLookEvery)
      (void)clock_.advance_seen(std::min(left, kLookEvery), [this] { return stopped_.load(); });
  }

  HandClock clock_;
  const std::uint64_t rate_;
  const Kind kind_;
  std::atomic<Clock::duration> longest_{Clock::duration::zero()};
  std::atomic<Clock::duration> took_{Clock::duration::zero()};  // on the copy's thread only
  std::atomic<bool> stopped_{false};
};

struct StopsAtEnd {
  std::shared_ptr<CrawlingDisk> disk;
  ~StopsAtEnd() { disk->stop(); }
};

asio::awaitable<std::optional<CopyResult>> copy_on(platform::async::Runtime& runtime,
                                                   EventSink& events, state::KeelwayState state,
                                                   LocalCopyOptions options) {
  co_return co_await copy_paths_locally_with_options(runtime, events, std::move(state),
                                                     std::move(options));
}

bool ended(const std::future<std::optional<CopyResult>>& copying) {
  return copying.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

// The work let go removes its temporary file meanwhile: a listing that a file left under it
// cannot tell, and is taken to hold one still.
bool holds_temporary_files(const stdfs::path& folder) {
  std::error_code error;
  for (stdfs::recursive_directory_iterator it(folder, error), end; it != end; it.increment(error)) {
    if (error) return true;
    if (it->path().filename().string().starts_with(".keelwaycourier-")) return true;
  }
  return static_cast<bool>(error);
}

// The lines of a file, none when it is not there.
std::vector<std::string> lines_of(const stdfs::path& file) {
  std::vector<std::string> lines;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) lines.push_back(std::move(line));
  return lines;
}

class LocalCopyDiskWait : public ::testing::Test, public LocalCopyFixture {
 protected:
  // A copy running meanwhile; its result once it ended.
  std::future<std::optional<CopyResult>> start_copy(LocalCopyOptions options) {
    return asio::co_spawn(one_thread.context(),
                          copy_on(one_thread, events, state, std::move(options)), asio::use_future);
  }

  // The progress events of the copies into a folder of that name.
  std::vector<models::TransferProgress> progress_of(const std::string& folder_name) const {
    std::vector<models::TransferProgress> out;
    for (const auto& event : events.events()) {
      if (event.name != models::event_name::TransferProgress) continue;
      auto progress = models::codec::from_json<models::TransferProgress>(event.payload);
      if (progress && progress->peer_name == folder_name) out.push_back(std::move(*progress));
    }
    return out;
  }

  std::optional<models::TransferRecord> record_of(const stdfs::path& destination) const {
    for (const auto& record : history())
      if (record.local_path == destination.string()) return record;
    return std::nullopt;
  }

  // One thread of its own for blocking work: a call hung on a disk holds all it has.
  platform::async::Runtime one_thread{{.workers = 1, .blocking_threads = 1}};
};

// A disk that stops under a copy in any phase, from making the destination folder to the commit,
// and the app's data disk that stops under the copy's record (its ledger log and history record):
// the user's cancel, through the job its first event named, or the wait on a disk that made no
// progress, ends the copy at once, while the call is still held. Its job is gone; a copy to
// another disk runs meanwhile. Once the disk answers again, the work left there commits nothing,
// removes its temporary file and leaves no folder it made empty, and the copy's record is kept as
// it ended: a copy whose files were all in place before its record stopped completed, and says
// which record its disk held.
TEST_F(LocalCopyDiskWait, ADiskThatStopsEndsTheCopyAtOnceAndItsWorkLeavesNothingOnceItAnswers) {
  source.write("Big/first.txt", "first");
  write_pattern(source / "Big/second.bin", 2 * kMebibyte, 9);
  enum class Ending { cancel, stall };
  struct Case {
    std::string name;
    DiskCall stopped_at;
    int let_through;  // calls of that kind that pass first
    Ending ending;
  };
  const auto on_data_disk = [](DiskCall call) {
    return call == DiskCall::log_open || call == DiskCall::log_line || call == DiskCall::log_end ||
           call == DiskCall::history;
  };
  const Case cases[] = {
      {"cancelled while making the destination", DiskCall::folder, 0, Ending::cancel},
      {"cancelled while checking the destination", DiskCall::check, 0, Ending::cancel},
      {"cancelled part-way through a file", DiskCall::write, 2, Ending::cancel},
      {"cancelled in the sync before the commit", DiskCall::sync, 0, Ending::cancel},
      {"cancelled while reading the file back", DiskCall::read_back, 0, Ending::cancel},
      {"cancelled in the commit", DiskCall::commit, 0, Ending::cancel},
      {"cancelled comparing a file of the same size", DiskCall::compare, 0, Ending::cancel},
      {"cancelled opening the ledger log", DiskCall::log_open, 0, Ending::cancel},
      {"cancelled writing a ledger line", DiskCall::log_line, 0, Ending::cancel},
      {"cancelled finishing the ledger log", DiskCall::log_end, 0, Ending::cancel},
      {"cancelled keeping the history record", DiskCall::history, 0, Ending::cancel},
      {"stopped while making the destination", DiskCall::folder, 0, Ending::stall},
      {"stopped while checking the destination", DiskCall::check, 0, Ending::stall},
      {"stopped part-way through a file", DiskCall::write, 2, Ending::stall},
      {"stopped in the sync before the commit", DiskCall::sync, 0, Ending::stall},
      {"stopped while reading the file back", DiskCall::read_back, 0, Ending::stall},
      {"stopped in the commit", DiskCall::commit, 0, Ending::stall},
      {"stopped comparing a file of the same size", DiskCall::compare, 0, Ending::stall},
      {"stopped opening the ledger log", DiskCall::log_open, 0, Ending::stall},
      {"stopped writing a ledger line", DiskCall::log_line, 0, Ending::stall},
      {"stopped finishing the ledger log", DiskCall::log_end, 0, Ending::stall},
      {"stopped keeping the history record", DiskCall::history, 0, Ending::stall},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Made by the copy, with the folder above it.
    const std::string name = "Copies " + std::to_string(++round);
    const stdfs::path destination = target / ("Out " + std::to_string(round)) / name;
    const bool data_disk = on_data_disk(c.stopped_at);
    // Ended before a file was copied, or after every one was.
    const bool planning = c.stopped_at == DiskCall::folder || c.stopped_at == DiskCall::check ||
                          c.stopped_at == DiskCall::log_open;
    const bool completes = c.stopped_at == DiskCall::log_end || c.stopped_at == DiskCall::history;
    const bool comparing = c.stopped_at == DiskCall::compare;
    const std::string held_file =
        data_disk ? std::string() : (planning ? name : std::string("second.bin"));
    auto disk = std::make_shared<HeldDisk>(held_file, c.stopped_at, c.let_through);
    const AnswersAtEnd answers{disk};
    HandClock hand;
    auto options = this->options({(source / "Big").string()}, destination);
    options.verify_destination = true;  // a read-back the work let go of must not be told
    if (comparing) {
      // The same file is there already: it is compared, not copied.
      stdfs::create_directories(destination / "Big");
      stdfs::copy_file(source / "Big/second.bin", destination / "Big/second.bin");
      options.conflict_policy = models::ConflictPolicy::SkipIdentical;
    }
    options.disk_wait.gate = HeldDisk::gate(disk);
    options.disk_wait.clock = hand.clock();
    auto copying = start_copy(options);
    ASSERT_TRUE(wait_for_state([&] { return disk->waiting() == 1; }))
        << "awaited: the copy to wait on its stopped disk";

    if (c.ending == Ending::cancel) {
      const auto shown = progress_of(name);
      ASSERT_FALSE(shown.empty()) << "the copy has not been shown";
      auto jobs = state->jobs.snapshot();
      const auto job = jobs->find(shown.front().job_id);
      ASSERT_NE(job, jobs->end()) << "the job shown is not reachable";
      job->second.cancelled->store(true);
      ASSERT_TRUE(wait_for_state([&] { return ended(copying); }))
          << "awaited: the cancel to end the copy while its disk is stopped";
    } else {
      // The wait starts its clock at its first look at the held call, then finds it still held
      // the limit later: the limit goes by twice, and no more, so that a later call of the copy
      // that waited on the stopped disk again would keep the copy from ending.
      for (int limit = 0; limit < 2 && !ended(copying); ++limit) {
        const int before = hand.reads();
        hand.advance(DISK_WAIT_LIMIT);
        ASSERT_TRUE(wait_for_state([&] { return hand.reads() > before || ended(copying); }))
            << "awaited: the wait to look at the stopped disk";
      }
      ASSERT_TRUE(wait_for_state([&] { return ended(copying); }))
          << "awaited: the wait on the stopped disk to end the copy";
    }
    EXPECT_EQ(disk->waiting(), 1) << "the call on the stopped disk is still held";
    const std::size_t told = progress_of(name).size();
    const CopyResult result = *copying.get();
    const std::string held_disk =
        data_disk ? state->state_path.parent_path().string() : destination.string();
    const std::string sentence = c.ending == Ending::cancel
                                     ? std::string("Transfer cancelled")
                                     : "The disk of " + held_disk + " has not answered for ";
    if (completes) {
      ASSERT_TRUE(result.ok()) << result.error().message;
      const std::string note = c.stopped_at == DiskCall::history
                                   ? std::string(HISTORY_NOT_SAVED)
                                   : std::string(ledger::LEDGER_NOT_WRITTEN) + ": ";
      EXPECT_NE(result->message.find(note + sentence), std::string::npos) << result->message;
    } else {
      ASSERT_FALSE(result.ok());
      EXPECT_TRUE(result.error().message.starts_with(sentence)) << result.error().message;
      if (c.ending == Ending::stall) {
        EXPECT_TRUE(result.error().message.ends_with(" s")) << result.error().message;
      }
    }
    EXPECT_EQ(running_jobs(), 0u);

    // The pool's one thread is held on the stopped disk: a copy to another one runs meanwhile.
    auto other = start_copy(this->options({(source / "Big/first.txt").string()}, target / "Other"));
    ASSERT_TRUE(wait_for_state([&] { return ended(other); }))
        << "awaited: a copy to another disk while the stopped one holds a call";
    const CopyResult other_result = *other.get();
    EXPECT_TRUE(other_result.ok()) << other_result.error().message;
    EXPECT_EQ(disk->waiting(), 1);

    disk->answer();
    // Kept once its disk let it be, as the copy ended.
    std::optional<models::TransferRecord> record;
    ASSERT_TRUE(wait_for_state([&] { return (record = record_of(destination)).has_value(); }))
        << "awaited: the copy's history record";
    EXPECT_EQ(record->outcome, completes                    ? "Completed"
                               : c.ending == Ending::cancel ? "Cancelled"
                                                            : "Failed");
    if (!completes) {
      EXPECT_EQ(record->detail, result.error().message);
    }
    // A file is counted once its ledger line is written.
    const std::uint64_t counted = planning || c.stopped_at == DiskCall::log_line ? 0u
                                  : completes                                    ? 2u
                                                                                 : 1u;
    EXPECT_EQ(record->files_transferred, counted);
    if (completes) {
      EXPECT_EQ(files_below(destination),
                (std::vector<std::string>{"Big/first.txt", "Big/second.bin"}));
    } else if (planning) {
      // Held while checking, the folders are there until the work let go of them ends.
      EXPECT_TRUE(wait_for_state([&] { return !stdfs::exists(destination.parent_path()); }))
          << "awaited: the work let go to remove the folders it made";
    } else if (comparing) {
      EXPECT_EQ(files_below(destination),
                (std::vector<std::string>{"Big/first.txt", "Big/second.bin"}));
    } else if (c.stopped_at == DiskCall::log_line) {
      // The files whose lines were let go were committed before: they stay, and their lines are
      // written once the disk answers (below).
      EXPECT_TRUE(wait_for_state([&] { return !holds_temporary_files(destination); }))
          << "awaited: the work let go to remove its temporary file";
    } else {
      // What is under the copy's names is what its record says.
      EXPECT_TRUE(wait_for_state([&] {
        return !holds_temporary_files(destination) &&
               !stdfs::exists(destination / "Big/second.bin");
      })) << "awaited: the work let go to remove its temporary file, and commit nothing";
      EXPECT_EQ(files_below(destination), std::vector<std::string>{"Big/first.txt"});
    }
    EXPECT_EQ(progress_of(name).size(), told)
        << "the work let go said something for the copy that ended";
    // Refused before its log was opened.
    if (c.stopped_at == DiskCall::folder || c.stopped_at == DiskCall::check) continue;
    // The ledger log ends as Activity reads it, whatever was let go: a line for every file the
    // copy put under its names, then the trailer with the outcome.
    const stdfs::path log =
        ledger_folder() / (ledger::ledger_id(record->direction, record->job_id) + ".jsonl");
    const std::string trailer = "\"outcome\":\"" + record->outcome + "\"";
    std::vector<std::string> lines;
    EXPECT_TRUE(wait_for_state([&] {
      lines = lines_of(log);
      return !lines.empty() && lines.back().find(trailer) != std::string::npos;
    })) << "awaited: the trailer of "
        << log;
    std::size_t copied = 0;
    for (const auto& line : lines)
      if (line.find("\"Transferred\"") != std::string::npos) ++copied;
    EXPECT_EQ(copied, planning ? 0u : files_below(destination).size() - (comparing ? 1 : 0));
  }
}

// A disk of a few kilobytes a second, slower than the wait on a disk by far: the copy takes that
// wait many times over, and follows the disk's pace, so that each call on it (a block, a wait for
// its write-back, the sync, a block read back) lasts well within the wait, whether the disk makes
// each write wait, each read back too, or takes writes into memory and makes their write-back
// wait. It is never taken for a disk that stopped.
TEST_F(LocalCopyDiskWait, ADiskOfAFewKilobytesASecondMovesWellWithinTheWait) {
  constexpr std::uint64_t kBytesPerSecond = 3'000;
  write_pattern(source / "Slow/through a buffer.bin", 300 * 1'024 + 5, 3);
  write_pattern(source / "Slow/by the kernel.bin", 4 * kMebibyte + 5, 4);
  const struct {
    const char* name;
    CrawlingDisk::Kind kind;
  } cases[] = {
      {"a share that makes each write wait", CrawlingDisk::Kind::share},
      {"a share that drops its cache, so that reading back waits too",
       CrawlingDisk::Kind::uncached_share},
      {"a disk that makes the write-back wait", CrawlingDisk::Kind::memory},
  };
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const stdfs::path destination = target / ("Out " + std::to_string(++round));
    HandClock hand;
    auto disk = std::make_shared<CrawlingDisk>(hand, kBytesPerSecond, c.kind);
    const StopsAtEnd stops{disk};
    auto options = this->options({(source / "Slow").string()}, destination);
    options.verify_destination = true;
    options.disk_wait.gate = CrawlingDisk::gate(disk);
    options.disk_wait.clock = hand.clock();
    auto copying = start_copy(options);
    ASSERT_TRUE(wait_for_state([&] { return ended(copying); }, 5 * kStateWait))
        << "awaited: the copy's end";
    const CopyResult result = *copying.get();
    ASSERT_TRUE(result.ok()) << result.error().message;
    EXPECT_GT(disk->took(), 20 * DISK_WAIT_LIMIT) << "the copy took the wait many times over";
    EXPECT_LT(disk->longest(), DISK_WAIT_LIMIT / 5)
        << "a call on the disk lasted " << std::chrono::duration<double>(disk->longest()).count()
        << " s";
    for (const char* file : {"Slow/through a buffer.bin", "Slow/by the kernel.bin"})
      EXPECT_EQ(file_sha256(destination / file), file_sha256(source / file)) << file;
  }
}

}  // namespace
}  // namespace halcyonbay::transfer
