// Two devices in two processes over loopback, each killed with SIGKILL in the middle of a
// transfer and started again: the receiver, then the sender, in each round. No final name
// ever holds wrong bytes, and the retry that runs to its end leaves the tree identical to its
// source, without "(1)" duplicates and without temporary files.
//
// HB_TRANSFER_KILL=full kills each side more often in a larger tree; the default keeps the suite
// quick.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <thread>

#include "platform/crypto/uuid.hpp"
#include "support/peer_process.hpp"
#include "support/temp_dir.hpp"
#include "support/temporaries.hpp"
#include "support/unique_content.hpp"

namespace halcyonbay::transfer {
namespace {

using test_support::write_unique;

using namespace std::chrono_literals;
using test_support::line_field;
using test_support::PeerProcess;
namespace stdfs = std::filesystem;

using test_support::is_temporary;
using test_support::kMiB;

bool full_run() {
  const char* mode = std::getenv("HB_TRANSFER_KILL");
  return mode != nullptr && std::string_view(mode) == "full";
}

// Every folder (with a trailing "/") and file below `root` with its content.
std::map<std::string, std::string> tree_below(const stdfs::path& root) {
  std::map<std::string, std::string> out;
  if (!stdfs::exists(root)) return out;
  for (const auto& item : stdfs::recursive_directory_iterator(root)) {
    const std::string relative = stdfs::relative(item.path(), root).string();
    out[item.is_directory() ? relative + "/" : relative] =
        item.is_directory() ? "" : test_support::file_content(item.path());
  }
  return out;
}

// Whether the peer has printed a line that starts with `prefix`.
bool said(const PeerProcess& peer, std::string_view prefix) {
  for (const auto& line : peer.lines())
    if (line.starts_with(prefix)) return true;
  return false;
}

// A peer's output without its progress lines, for failure messages.
std::string transcript_without_progress(const PeerProcess& peer) {
  std::string out;
  for (const auto& line : peer.lines())
    if (!line.starts_with("progress ")) out += "\n  " + line.substr(0, 200);
  return out;
}

class TransferPeerKill : public ::testing::Test {
 protected:
  TransferPeerKill() {
    const bool full = full_run();
    // Enough data that a kill lands while some is still to move: progress lines come at most
    // every 100 ms, and a transfer moves tens of mebibytes in that time.
    source_tree(full ? 2'000 : 240, full ? 48 * kMiB : 24 * kMiB);
    PeerProcess pairing({HB_TRANSFER_PEER, "pair", sender_dir().string(), receiver_dir().string()});
    EXPECT_TRUE(pairing.wait_for("paired ", 60s).has_value());
    EXPECT_TRUE(pairing.wait().exited_ok());
  }

  stdfs::path sender_dir() const { return work / "sender"; }
  stdfs::path receiver_dir() const { return work / "receiver"; }
  stdfs::path tree() const { return work / "source/Tree"; }
  stdfs::path arrived() const { return receiver_dir() / "Received/Tree"; }

  // Nested and empty folders, an empty file, names that need care, many small files and a few
  // large ones that take many data batches each.
  void source_tree(int small_files, std::uint64_t large) {
    stdfs::create_directories(tree() / "empty folder");
    stdfs::create_directories(tree() / "a/b/c/empty too");
    work.write("source/Tree/empty.txt", "");
    work.write("source/Tree/a/b/c/deep.txt", "deep");
    work.write("source/Tree/Cafe\u0301 \u00fcber \u65e5\u672c.txt", "names");
    for (int i = 0; i < 3; ++i)
      write_unique(tree() / ("large/part-" + std::to_string(i) + ".bin"), large + i, 100 + i);
    for (int i = 0; i < small_files; ++i)
      write_unique(tree() / ("many/" + std::to_string(i % 16) + "/f" + std::to_string(i) + ".txt"),
                   1 + (i * 977) % 6'000, i);
    for (const auto& item : stdfs::recursive_directory_iterator(tree()))
      if (item.is_regular_file()) total_bytes += item.file_size();
  }

  std::unique_ptr<PeerProcess> start_receiver() {
    auto receiver = std::make_unique<PeerProcess>(std::vector<std::string>{
        HB_TRANSFER_PEER, "receive", receiver_dir().string(), std::to_string(port)});
    auto listening = receiver->wait_for("listening ", 60s);
    EXPECT_TRUE(listening.has_value()) << "the receiver did not start";
    if (listening) port = std::stoi(*line_field(*listening, "port"));
    return receiver;
  }
  std::unique_ptr<PeerProcess> start_sender() {
    return std::make_unique<PeerProcess>(
        std::vector<std::string>{HB_TRANSFER_PEER, "send", sender_dir().string(),
                                 std::to_string(port), job, tree().string()});
  }

  // Waits until `side` reports file data past a random point of what this attempt still has to
  // move, then kills it. False when the job ended first.
  bool kill_mid_transfer(PeerProcess& side, std::string_view direction) {
    const std::uint64_t saved = bytes_in_final_files();
    std::uniform_real_distribution<double> share(0.05, 0.5);
    const auto point = saved + std::uint64_t(double(total_bytes - saved) * share(random));
    auto reached = side.wait_for("progress ", 120s, [&](const std::string& line) {
      return line_field(line, "direction") == direction &&
             std::stoull(*line_field(line, "bytes")) >= point;
    });
    if (!reached) return false;
    std::uniform_int_distribution<int> extra_ms(0, 80);
    std::this_thread::sleep_for(std::chrono::milliseconds(extra_ms(random)));
    side.kill();
    EXPECT_TRUE(side.wait().killed());
    return true;
  }

  std::uint64_t bytes_in_final_files() const {
    std::uint64_t bytes = 0;
    if (!stdfs::exists(arrived())) return 0;
    for (const auto& item : stdfs::recursive_directory_iterator(arrived()))
      if (item.is_regular_file() && !is_temporary(item.path())) bytes += item.file_size();
    return bytes;
  }

  // No final name below the receiving folder holds other bytes than its source.
  void expect_no_wrong_final_bytes(const std::string& when) {
    for (const auto& [name, content] : tree_below(arrived())) {
      if (name.ends_with("/") || is_temporary(name)) continue;
      ASSERT_TRUE(stdfs::exists(tree() / name)) << when << ": " << name << " has no source";
      EXPECT_TRUE(content == test_support::file_content(tree() / name))
          << when << ": " << name << " holds wrong bytes";
    }
  }

  test_support::TempDir work{"transfer-peer-kill"};
  std::uint64_t total_bytes = 0;
  int port = 0;
  std::string job = *platform::crypto::new_uuid_v4();
  std::mt19937 random{std::random_device{}()};
};

TEST_F(TransferPeerKill, KilledSidesResumeToAnIdenticalTree) {
  const int rounds = full_run() ? 4 : 1;
  auto receiver = start_receiver();
  ASSERT_GT(port, 0);

  // Each round kills the receiver, then the sender, while file data moves. An attempt that
  // finds nothing left to move before its kill completes the job, and the rounds end there.
  int receiver_kills = 0, sender_kills = 0;
  bool completed = false;
  for (int round = 0; round < rounds && !completed; ++round) {
    // The receiver dies: the sender's attempt fails, and the receiver comes back at its port.
    auto sender = start_sender();
    if (!kill_mid_transfer(*receiver, "Received")) {
      sender->wait();
      completed = said(*sender, "outcome ok");
      break;
    }
    ++receiver_kills;
    EXPECT_TRUE(sender->wait_for("outcome error", 60s).has_value()) << "round " << round;
    sender->wait();
    expect_no_wrong_final_bytes("receiver killed, round " + std::to_string(round));
    receiver = start_receiver();

    // The sender dies: the receiver ends that session and serves the next.
    sender = start_sender();
    if (!kill_mid_transfer(*sender, "Sent")) {
      completed = said(*sender, "outcome ok");
      break;
    }
    ++sender_kills;
    // A sender killed after its last byte went out may leave a receiver that finished the session.
    auto ended = receiver->wait_for("session ", 60s);
    EXPECT_TRUE(ended && (ended->starts_with("session error") || ended->starts_with("session ok")))
        << "round " << round << transcript_without_progress(*receiver);
    expect_no_wrong_final_bytes("sender killed, round " + std::to_string(round));
    // That receiver has served its job and gone; the sender, not knowing, tries again, and a
    // fresh receiver answers the retry of a completed job without data.
    if (ended && ended->starts_with("session ok")) {
      EXPECT_TRUE(receiver->wait().exited_ok());
      receiver = start_receiver();
    }
  }
  EXPECT_GT(receiver_kills, 0);
  EXPECT_GT(sender_kills, 0) << transcript_without_progress(*receiver);
  if (HasFailure()) return;

  // The last attempt runs to its end. A receive session that has not yet noticed the killed
  // sender refuses retryably; the sender then tries again.
  for (int attempt = 0; attempt < 5 && !completed; ++attempt) {
    auto sender = start_sender();
    auto outcome = sender->wait_for("outcome ", 300s);
    ASSERT_TRUE(outcome.has_value()) << "the sender gave no outcome";
    completed = outcome->starts_with("outcome ok");
    if (!completed) std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(completed || attempt < 4) << *outcome << transcript_without_progress(*receiver);
  }
  ASSERT_TRUE(completed);
  if (!said(*receiver, "session ok")) (void)receiver->wait_for("session ok", 60s);
  EXPECT_TRUE(said(*receiver, "session ok")) << transcript_without_progress(*receiver);
  EXPECT_TRUE(receiver->wait().exited_ok());

  // The same tree, no duplicates, no temporaries.
  const auto expected = tree_below(tree());
  const auto got = tree_below(arrived());
  EXPECT_EQ(got.size(), expected.size());
  for (const auto& [name, content] : expected) {
    auto it = got.find(name);
    ASSERT_NE(it, got.end()) << name << " is missing";
    EXPECT_TRUE(it->second == content) << name << " differs";
  }
  for (const auto& [name, content] : got) {
    EXPECT_FALSE(is_temporary(name)) << name;
    EXPECT_TRUE(expected.contains(name)) << name << " was not sent";
  }
}

// The rounds above read what a peer said once it has ended ("outcome ok" as its last line): more
// output than the pipe holds shows that every line is read by then, though some was still in the
// pipe when the process ended.
TEST(PeerOutput, AfterTheWaitEveryLineTheProcessWroteIsRead) {
  constexpr int kLines = 200'000;
  PeerProcess counting({"/usr/bin/seq", "1", std::to_string(kLines)});
  ASSERT_TRUE(counting.wait().exited_ok());
  const auto lines = counting.lines();
  ASSERT_EQ(lines.size(), std::size_t{kLines});
  EXPECT_EQ(lines.back(), std::to_string(kLines));
}

// A process reaped behind the wait's back leaves it no status to report: the wait says it did not
// see the end, which then never reads as success, though the status it never got is zero.
TEST(PeerOutput, AnEndTheWaitDidNotSeeIsNoSuccess) {
  PeerProcess failing({"/usr/bin/false"});
  int status = 0;
  ASSERT_EQ(::waitpid(failing.pid(), &status, 0), failing.pid());
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 0);
  const auto ended = failing.wait();
  EXPECT_FALSE(ended.seen);
  EXPECT_FALSE(ended.exited_ok());
}

}  // namespace
}  // namespace halcyonbay::transfer
