#include "transfer/receiver/receive_file.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_future.hpp>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/format.hpp"
#include "scheduler/markers.hpp"
#include "support/temp_dir.hpp"
#include "transfer/connection/control.hpp"
#include "transfer/testing/fake_sender.hpp"
#include "transfer/testing/paced_disk.hpp"
#include "transfer/testing/receive_harness.hpp"

namespace halcyonbay::transfer {
namespace {

using testing::FakeSender;
namespace tc = models::transfer_control;
namespace stdfs = std::filesystem;

struct Outcome {
  Result<std::string> digest = fail("not run");
  std::uint64_t bytes_done = 0;
  std::vector<std::string> statuses;
  std::vector<std::string> messages;  // of the statuses
  std::vector<std::string> heard;     // the sender's: every PreparationProgress, in order
};

asio::awaitable<void> receive_into(TransferConnection& connection, ReceiveFileRequest request,
                                   Outcome& out) {
  auto* runtime = platform::async::Runtime::of(co_await asio::this_coro::executor);
  out.bytes_done = request.resume_offset;
  FileProgress progress = [&out](std::string_view status, std::string_view message, std::uint64_t) {
    if (status == "Transferring" && message.empty()) return;
    out.statuses.emplace_back(status);
    out.messages.emplace_back(message);
  };
  out.digest =
      co_await receive_file(*runtime, connection, std::move(request), out.bytes_done, progress);
  connection.close();
}

// Reads the EntryReady, sends `steps` (controls, data, or a pause of some milliseconds) and then
// every answer until the receiver closes.
struct Step {
  std::optional<models::TransferControl> control;
  std::string data;
  int pause_ms = 0;
};

asio::awaitable<void> play(FakeSender& sender, std::vector<Step> steps,
                           std::optional<tc::EntryReady>& ready) {
  auto first = co_await sender.next();
  if (first && std::holds_alternative<tc::EntryReady>(*first)) {
    ready = std::get<tc::EntryReady>(*first);
  }
  auto executor = co_await asio::this_coro::executor;
  asio::steady_timer timer(executor);
  for (const auto& step : steps) {
    if (step.control) (void)co_await sender.send(*step.control);
    if (!step.data.empty()) (void)co_await sender.data(step.data);
    if (step.pause_ms > 0) {
      timer.expires_after(std::chrono::milliseconds(step.pause_ms));
      co_await timer.async_wait(asio::use_awaitable);
    }
  }
  (void)co_await sender.drain();
}

Step control(models::TransferControl c) {
  return {std::move(c), {}, 0};
}
Step data(std::string d) {
  return {std::nullopt, std::move(d), 0};
}
Step pause(int ms) {
  return {std::nullopt, {}, ms};
}
Step end_of(std::string_view content) {
  return control(tc::FileEnd{testing::sha256_of(content)});
}

class ReceiveFile : public ::testing::Test {
 protected:
  platform::async::Runtime runtime{{.workers = 2, .blocking_threads = 2}};
  test_support::TempDir dir{"receive-file"};
  stdfs::path temporary = dir / ".keelwaycourier-x.part";

  Outcome run(ReceiveFileRequest request, std::vector<Step> steps,
              std::optional<tc::EntryReady>& ready) {
    auto pair =
        *asio::co_spawn(runtime.executor(), testing::optional_pair(), asio::use_future).get();
    Outcome out;
    auto receiving =
        asio::co_spawn(asio::make_strand(runtime.context()),
                       receive_into(pair.receiver, std::move(request), out), asio::use_future);
    FakeSender sender(pair.sender);
    auto sending = asio::co_spawn(asio::make_strand(runtime.context()),
                                  play(sender, std::move(steps), ready), asio::use_future);
    receiving.get();
    sending.get();
    out.heard = sender.heartbeats;
    return out;
  }

  ReceiveFileRequest request(std::uint64_t size, std::uint64_t offset = 0) {
    return ReceiveFileRequest{temporary, "dir/file.bin", size, offset};
  }

  // Read in bulk: character by character, an unoptimised build spends most of the large-file
  // tests here, past CTest's limit on a loaded machine.
  std::string temporary_content() const {
    std::ifstream in(temporary, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return std::move(out).str();
  }
};

TEST_F(ReceiveFile, WritesAndVerifiesFreshAndResumedFiles) {
  const std::string content = std::string(3'000'000, 'a') + std::string(2'000'000, 'b');
  const struct {
    const char* name;
    std::string saved;  // the temporary file before the call
    std::uint64_t offset;
  } cases[] = {
      {"fresh", "", 0},
      {"resumed", content.substr(0, 4'500'000), 4'500'000},
      {"resumed, the temporary file longer than its offset", content.substr(0, 1'000) + "garbage",
       1'000},
      {"resumed with every byte saved", content, content.size()},
      {"a stale temporary file of a fresh one", "stale", 0},
  };
  for (const auto& c : cases) {
    std::ofstream(temporary, std::ios::binary | std::ios::trunc) << c.saved;
    std::optional<tc::EntryReady> ready;
    auto out = run(request(content.size(), c.offset),
                   {data(content.substr(c.offset)), end_of(content)}, ready);
    ASSERT_TRUE(out.digest.ok()) << c.name << ": " << out.digest.error().message;
    EXPECT_EQ(*out.digest, testing::sha256_of(content)) << c.name;
    EXPECT_EQ(ready, (tc::EntryReady{c.offset, false})) << c.name;
    EXPECT_EQ(temporary_content(), content) << c.name;
    EXPECT_EQ(out.bytes_done, content.size()) << c.name;
  }
}

// A file with much data still to come is hashed by reading back what was written, from the
// saved prefix's digest on; a wrong digest still fails it.
TEST_F(ReceiveFile, VerifiesLargeFilesByReadingBackWhatWasWritten) {
  std::string content(2 * RECEIVE_BLOCK_BYTES + 3 * 1'048'576 + 12'345, '\0');
  for (std::size_t at = 0; at < content.size(); ++at)
    content[at] = static_cast<char>((at * 7 + at / 4'099) & 0xff);
  const struct {
    const char* name;
    std::uint64_t offset;
    std::string digest;
    bool ok;
  } cases[] = {
      {"fresh", 0, testing::sha256_of(content), true},
      {"resumed", 1'048'583, testing::sha256_of(content), true},
      {"fresh, another digest", 0, testing::sha256_of(content.substr(1)), false},
  };
  for (const auto& c : cases) {
    std::ofstream(temporary, std::ios::binary | std::ios::trunc) << content.substr(0, c.offset);
    std::optional<tc::EntryReady> ready;
    auto out = run(request(content.size(), c.offset),
                   {data(content.substr(c.offset)), control(tc::FileEnd{c.digest})}, ready);
    EXPECT_EQ(temporary_content(), content) << c.name;
    if (!c.ok) {
      ASSERT_FALSE(out.digest.ok()) << c.name;
      EXPECT_EQ(out.digest.error().message, "dir/file.bin failed checksum verification");
      continue;
    }
    ASSERT_TRUE(out.digest.ok()) << c.name << ": " << out.digest.error().message;
    EXPECT_EQ(*out.digest, c.digest) << c.name;
  }
}

// A temporary file opened in advance is used as it is, and the step after the data is durable
// runs once with the digest, only for a verified file.
TEST_F(ReceiveFile, TakesAnOpenedTemporaryFileAndRunsTheStepAfterDurability) {
  for (const bool verified : {true, false}) {
    std::ofstream(temporary, std::ios::binary | std::ios::trunc) << "stale bytes";
    auto opened = open_fresh_temporary(temporary);
    ASSERT_TRUE(opened.ok()) << opened.error().message;
    auto request = this->request(6);
    request.opened = std::move(*opened);
    std::vector<std::string> after;
    std::string content_then;
    request.after_durable = [&](const std::string& digest) {
      after.push_back(digest);
      content_then = temporary_content();
    };
    std::optional<tc::EntryReady> ready;
    auto out = run(std::move(request),
                   {data("abcdef"), verified ? end_of("abcdef") : end_of("abcdeg")}, ready);
    EXPECT_EQ(ready, (tc::EntryReady{0, false}));
    EXPECT_EQ(temporary_content(), "abcdef");
    if (!verified) {
      EXPECT_FALSE(out.digest.ok());
      EXPECT_TRUE(after.empty());
      continue;
    }
    ASSERT_TRUE(out.digest.ok()) << out.digest.error().message;
    EXPECT_EQ(after, std::vector<std::string>{testing::sha256_of("abcdef")});
    EXPECT_EQ(content_then, "abcdef");
  }
}

TEST_F(ReceiveFile, ReceivesAnEmptyFile) {
  std::optional<tc::EntryReady> ready;
  auto out = run(request(0), {end_of("")}, ready);
  ASSERT_TRUE(out.digest.ok()) << out.digest.error().message;
  EXPECT_EQ(*out.digest, testing::sha256_of(""));
  EXPECT_TRUE(stdfs::exists(temporary));
}

TEST_F(ReceiveFile, RefusesDataBeyondTheAnnouncedSizeBeforeWritingIt) {
  for (std::uint64_t offset : {std::uint64_t{0}, std::uint64_t{5}}) {
    std::ofstream(temporary, std::ios::binary | std::ios::trunc) << std::string(offset, 'x');
    std::optional<tc::EntryReady> ready;
    auto out = run(request(5, offset), {data(std::string(6 - offset, 'y'))}, ready);
    ASSERT_FALSE(out.digest.ok());
    EXPECT_EQ(out.digest.error().message, "dir/file.bin exceeded its announced size");
    EXPECT_EQ(temporary_content(), std::string(offset, 'x'));
  }
}

TEST_F(ReceiveFile, FollowsTheSendersPauseAndHeartbeatsAndTimesOutOnSilence) {
  std::optional<tc::EntryReady> ready;
  auto request = this->request(6);
  request.deadline = std::chrono::milliseconds(1500);
  // Heartbeats and pause notices keep it waiting for as long as they come: together the gaps
  // outlast the deadline, and each leaves it a second to spare on a loaded machine.
  auto out = run(request,
                 {data("abc"), pause(500), control(tc::KeepAlive{}), pause(500),
                  control(tc::SenderPaused{true}), pause(500), control(tc::SenderPaused{false}),
                  pause(500), data("def"), end_of("abcdef")},
                 ready);
  ASSERT_TRUE(out.digest.ok()) << out.digest.error().message;
  EXPECT_EQ(out.statuses, (std::vector<std::string>{"Paused", "Checking"}));

  // Silence ends it, retryably, with what arrived kept for the next attempt.
  out = run(request, {data("abc")}, ready);
  ASSERT_FALSE(out.digest.ok());
  EXPECT_EQ(out.digest.error().message,
            scheduler::retryable_error("Transfer connection timed out while receiving file data"));
  EXPECT_EQ(temporary_content(), "abc");
}

TEST_F(ReceiveFile, EndsOnWhatDoesNotBelongInAFile) {
  const struct {
    const char* name;
    std::vector<Step> steps;
    std::string error;
  } cases[] = {
      {"cancel", {data("ab"), control(tc::Cancel{})}, "Transfer cancelled by sender"},
      {"another control", {control(tc::Finish{})}, "Unexpected data while receiving a file"},
      {"an upper-case digest",
       {data("abcdef"),
        control(tc::FileEnd{"BEF57EC7F53A6D40BEB640A780A639C83BC29AC8A9816F1FC6C5C6DCD93C4721"})},
       "dir/file.bin failed checksum verification"},
      {"fewer bytes", {data("abc"), end_of("abc")}, "dir/file.bin was incomplete"},
  };
  for (const auto& c : cases) {
    std::optional<tc::EntryReady> ready;
    auto out = run(request(6), c.steps, ready);
    ASSERT_FALSE(out.digest.ok()) << c.name;
    EXPECT_EQ(out.digest.error().message, c.error) << c.name;
  }
}

bool any_starts_with(const std::vector<std::string>& texts, std::string_view start) {
  return std::any_of(texts.begin(), texts.end(),
                     [start](const std::string& text) { return text.starts_with(start); });
}

// A disk at any pace and in any phase: one that takes longer than the stall limit over a block of
// data or over the last sync, yet keeps moving (by the file's own pieces, or by what the disk
// itself reports writing while the file's call stands still), is waited for, for a small file as
// for a large one, while the sender and the page hear how far it got. One that stops ends the
// file once it has written nothing for the limit, with the sentence that says so, which the sender
// hears as its last word; what arrived stays for the next attempt.
TEST_F(ReceiveFile, WaitsForADiskWhileItMovesAndEndsTheFileOnceItStops) {
  using Pace = testing::PacedDisk::Pace;
  const std::chrono::milliseconds limit{1'500};
  std::string large(2 * RECEIVE_BLOCK_BYTES + 12'345, '\0');
  for (std::size_t at = 0; at < large.size(); ++at)
    large[at] = static_cast<char>((at * 13 + at / 4'099) & 0xff);
  const std::string small(200'000, 's');
  const std::string waiting = "Waiting for the receiving device's disk: ";
  const std::string saving = "Saving on the receiving device: ";
  const struct {
    const char* name;
    const std::string& content;
    testing::PacedDisk::Plan plan;
    std::string heard;  // what the sender hears meanwhile; empty: the disk stops
  } cases[] = {
      {"a large file's block, moving", large, {Pace::moving, {.writes = true}, 3}, waiting},
      {"a large file's block, the disk writing elsewhere",
       large,
       {Pace::writing_elsewhere, {.writes = true}, 3},
       waiting},
      {"a large file's last sync, moving", large, {Pace::moving, {.syncs = true}, 3}, saving},
      {"a small file's write and sync, moving",
       small,
       {Pace::moving, {.writes = true, .syncs = true}, 2, 2},
       saving},
      {"a small file's sync, the disk writing elsewhere",
       small,
       {Pace::writing_elsewhere, {.syncs = true}, 3},
       saving},
      {"a large file's block, stopped", large, {Pace::stopped, {.writes = true}}, ""},
      {"a large file's last sync, stopped", large, {Pace::stopped, {.syncs = true}}, ""},
      {"a small file's write, stopped", small, {Pace::stopped, {.writes = true}}, ""},
  };
  int index = 0;
  for (const auto& c : cases) {
    // A file of its own: a stopped disk's write lands after the case.
    temporary = dir / format(".keelwaycourier-{}.part", index++);
    testing::PacedDisk paced(c.plan);
    auto request = this->request(c.content.size());
    request.disk = paced.disk(limit);
    std::optional<tc::EntryReady> ready;
    auto out = run(std::move(request), {data(c.content), end_of(c.content)}, ready);
    paced.release();
    ASSERT_TRUE(paced.wait_ended(std::chrono::seconds(60))) << c.name;
    // Slower than the limit: looked at again and again while the disk worked.
    EXPECT_GE(paced.looks(), 2u) << c.name;
    if (!c.heard.empty()) {
      ASSERT_TRUE(out.digest.ok()) << c.name << ": " << out.digest.error().message;
      EXPECT_EQ(*out.digest, testing::sha256_of(c.content)) << c.name;
      EXPECT_EQ(temporary_content(), c.content) << c.name;
      EXPECT_TRUE(any_starts_with(out.heard, c.heard)) << c.name;
      const std::string own =
          c.heard == saving ? "Saving on this device: " : "Waiting for this device's disk: ";
      EXPECT_TRUE(any_starts_with(out.messages, own)) << c.name;
      // Shown beside the data's progress, as the data is.
      for (std::size_t at = 0; at < out.messages.size(); ++at) {
        if (out.messages[at].starts_with(own)) {
          EXPECT_EQ(out.statuses[at], "Transferring") << c.name;
        }
      }
      continue;
    }
    ASSERT_FALSE(out.digest.ok()) << c.name;
    EXPECT_EQ(out.digest.error().message,
              scheduler::retryable_error(own_disk_stopped(limit, "dir/file.bin")))
        << c.name;
    ASSERT_FALSE(out.heard.empty()) << c.name;
    EXPECT_EQ(out.heard.back(),
              scheduler::retryable_error(receiving_disk_stopped(limit, "dir/file.bin")))
        << c.name;
  }
}

// The count a disk-wait line carries ("…: 2.0 MB of 8.0 MB written"), in bytes as shown.
double written_in(const std::string& line) {
  const std::size_t of = line.find(" of ");
  const std::size_t from = line.rfind(": ", of);
  if (of == std::string::npos || from == std::string::npos) return -1;
  std::istringstream shown(line.substr(from + 2, of - from - 2));
  double value = 0;
  std::string unit;
  shown >> value >> unit;
  for (const char* scale : {"KB", "MB", "GB", "TB"}) {
    if (unit == "bytes") break;
    value *= 1024;
    if (unit == scale) break;
  }
  return value;
}

// A large file on a slow disk is shown waiting for its blocks' writes, then saving, with one
// count of what is written that the page and the sender both see: it follows the disk while one
// call stands still on it (a block's write-behind, the start of the sync: each look finds the disk
// itself wrote one more piece), and never goes back, also where the sentence changes. On a disk
// that keeps no count, the file's own pieces move it.
TEST_F(ReceiveFile, TheWrittenCountFollowsTheDiskAndNeverGoesBack) {
  using Pace = testing::PacedDisk::Pace;
  std::string content(2 * RECEIVE_BLOCK_BYTES + 12'345, '\0');
  for (std::size_t at = 0; at < content.size(); ++at)
    content[at] = static_cast<char>((at * 7 + at / 4'099) & 0xff);
  const std::string page_waiting = "Waiting for this device's disk: ";
  const std::string page_saving = "Saving on this device: ";
  const struct {
    const char* name;
    testing::PacedDisk::Plan plan;
    std::vector<bool> follows;  // the sentences whose count moves with the disk: waiting, saving
  } cases[] = {
      // Two looks a second (the stall watch's, the count's): one line a second for four seconds.
      {"a block written back slowly", {Pace::writing_back, {.writes = true}, 8}, {true, false}},
      {"the last sync written back slowly",
       {Pace::writing_back, {.syncs = true}, 8},
       {false, true}},
      {"every block and the sync written back slowly",
       {Pace::writing_back, {.writes = true, .syncs = true}, 6, 4},
       {true, true}},
      {"every write and the sync moving, on a disk that keeps no count",
       {Pace::moving, {.writes = true, .syncs = true}, 2, 4},
       {false, false}},
  };
  int index = 0;
  for (const auto& c : cases) {
    temporary = dir / format(".keelwaycourier-count-{}.part", index++);
    testing::PacedDisk paced(c.plan);
    auto request = this->request(content.size());
    request.disk = paced.disk(std::chrono::seconds(30));
    std::optional<tc::EntryReady> ready;
    auto out = run(std::move(request), {data(content), end_of(content)}, ready);
    paced.release();
    ASSERT_TRUE(paced.wait_ended(std::chrono::seconds(60))) << c.name;
    ASSERT_TRUE(out.digest.ok()) << c.name << ": " << out.digest.error().message;

    const struct {
      const char* seen_by;
      const std::vector<std::string>& lines;
      std::string waiting;
      std::string saving;
    } sides[] = {
        {"the page", out.messages, page_waiting, page_saving},
        {"the sender", out.heard,
         "Waiting for the receiving device's disk: ", "Saving on the receiving device: "},
    };
    for (const auto& side : sides) {
      const std::string seen = std::string(c.name) + ", seen by " + side.seen_by;
      std::vector<std::string> counted;
      std::set<double> moved[2];  // the counts shown in each sentence
      for (const auto& line : side.lines) {
        const bool saving = line.starts_with(side.saving);
        if (!saving && !line.starts_with(side.waiting)) continue;
        if (!counted.empty()) {
          EXPECT_GE(written_in(line), written_in(counted.back()))
              << seen << ": \"" << counted.back() << "\" then \"" << line << "\"";
        }
        counted.push_back(line);
        moved[saving ? 1 : 0].insert(written_in(line));
      }
      ASSERT_FALSE(counted.empty()) << seen;
      for (int sentence = 0; sentence < 2; ++sentence) {
        if (!c.follows[sentence]) continue;
        EXPECT_GE(moved[sentence].size(), 3u)
            << seen << ": the " << (sentence == 0 ? "writes'" : "sync's")
            << " count stood still while the disk wrote";
      }
    }
  }
}

TEST_F(ReceiveFile, RefusesALinkInPlaceOfItsTemporaryFile) {
  dir.write("elsewhere", "secret");
  stdfs::create_symlink(dir / "elsewhere", temporary);
  std::optional<tc::EntryReady> ready;
  auto out = run(request(3), {data("abc"), end_of("abc")}, ready);
  ASSERT_FALSE(out.digest.ok());
  EXPECT_EQ(out.digest.error().message,
            "Pre-transfer checks need attention: Unsafe file/link at " + temporary.string());
  EXPECT_FALSE(ready.has_value());
  EXPECT_EQ(dir.read("elsewhere"), "secret");
}

}  // namespace
}  // namespace halcyonbay::transfer
