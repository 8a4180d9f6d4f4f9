// A receiver whose data folder fills up, in a process of its own that sees that folder on a small
// tmpfs of a private mount namespace: the sender's record names the receiver's cause, and whose
// disk it is, instead of a dropped connection, and once there is room again the same job
// completes.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/crypto/uuid.hpp"
#include "scheduler/markers.hpp"
#include "support/peer_process.hpp"
#include "support/temp_dir.hpp"
#include "support/unique_content.hpp"

namespace halcyonbay::transfer {
namespace {

using namespace std::chrono_literals;
using test_support::line_field;
using test_support::PeerProcess;
namespace stdfs = std::filesystem;

// Runs a command with the folder $1 on a tmpfs of 1 MiB that holds what the folder held, in a
// mount namespace of its own (and a user namespace, so that no privilege is needed).
constexpr const char* kOnSmallTmpfs = R"(set -e
folder="$1"; shift
stash=$(mktemp -d)
cp -a "$folder/." "$stash/"
mount -t tmpfs -o size=1m tmpfs "$folder"
cp -a "$stash/." "$folder/"
rm -rf "$stash"
exec "$@")";

std::string transcript(const PeerProcess& peer) {
  std::string out;
  for (const auto& line : peer.lines())
    out += "\n  " + line.substr(0, 300);
  return out;
}

// Writes zeros to `file` until its file system has no room left.
void fill(const stdfs::path& file) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0) << file;
  const std::vector<char> zeros(65'536, 0);
  ssize_t written = 0;
  do {
    written = ::write(fd, zeros.data(), zeros.size());
  } while (written > 0 || (written < 0 && errno == EINTR));
  const int error = errno;
  ::close(fd);
  EXPECT_EQ(error, ENOSPC);
}

class TransferPeerFullDisk : public ::testing::Test {
 protected:
  TransferPeerFullDisk() {
    for (int i = 0; i < 3; ++i)
      test_support::write_unique(work / ("source/Tree/f" + std::to_string(i) + ".bin"), 100'000 + i,
                                 i);
    PeerProcess pairing({HB_TRANSFER_PEER, "pair", sender_dir().string(), receiver_dir().string()});
    EXPECT_TRUE(pairing.wait_for("paired ", 60s).has_value());
    EXPECT_TRUE(pairing.wait().exited_ok());
  }

  stdfs::path sender_dir() const { return work / "sender"; }
  stdfs::path receiver_dir() const { return work / "receiver"; }
  stdfs::path receiver_data() const { return receiver_dir() / "data"; }

  // The receiver's data folder as its own process sees it.
  stdfs::path seen_by(const PeerProcess& receiver) const {
    return stdfs::path("/proc") / std::to_string(receiver.pid()) / "root" /
           receiver_data().relative_path();
  }

  std::unique_ptr<PeerProcess> start_sender(int port) {
    return std::make_unique<PeerProcess>(
        std::vector<std::string>{HB_TRANSFER_PEER, "send", sender_dir().string(),
                                 std::to_string(port), job, (work / "source/Tree").string()});
  }

  test_support::TempDir work{"transfer-peer-full"};
  std::string job = *platform::crypto::new_uuid_v4();
};

TEST_F(TransferPeerFullDisk, TheSenderLearnsThatTheReceiversDataFolderIsFull) {
  PeerProcess receiver({"/usr/bin/unshare", "--user", "--map-root-user", "--mount", "/bin/sh", "-c",
                        kOnSmallTmpfs, "sh", receiver_data().string(), HB_TRANSFER_PEER, "receive",
                        receiver_dir().string()});
  auto listening = receiver.wait_for("listening ", 60s);
  if (!listening) GTEST_SKIP() << "no private mount namespace with a tmpfs can be made here";
  const int port = std::stoi(*line_field(*listening, "port"));
  const stdfs::path filler = seen_by(receiver) / "filler";
  fill(filler);

  auto sender = start_sender(port);
  auto outcome = sender->wait_for("outcome ", 120s);
  ASSERT_TRUE(outcome.has_value());
  ASSERT_TRUE(outcome->starts_with("outcome error")) << *outcome;
  const std::string said = *line_field(*outcome, "message");
  // Whose disk: the receiving device's own data, not the destination nor the sender's disk; no
  // path of the receiver's own reaches the sender.
  EXPECT_NE(said.find("the receiving device's application data: No space left on device"),
            std::string::npos)
      << said << transcript(receiver) << transcript(*sender);
  EXPECT_EQ(said.find(receiver_data().string()), std::string::npos) << said;
  // Not a connection to try again and again: the job waits until someone makes room.
  EXPECT_FALSE(scheduler::is_retryable(said)) << said;
  auto ended = receiver.wait_for("session ", 60s);
  ASSERT_TRUE(ended.has_value());
  // The receiver's own record names the file in its data folder that it could not write.
  EXPECT_NE(ended->find(receiver_data().string() + "/"), std::string::npos) << *ended;
  EXPECT_NE(ended->find("No space left on device"), std::string::npos) << *ended;
  sender->wait();

  ASSERT_TRUE(stdfs::remove(filler));
  sender = start_sender(port);
  outcome = sender->wait_for("outcome ", 120s);
  ASSERT_TRUE(outcome.has_value());
  EXPECT_TRUE(outcome->starts_with("outcome ok")) << *outcome;
  EXPECT_TRUE(receiver.wait_for("session ok", 60s).has_value());
  EXPECT_TRUE(receiver.wait().exited_ok());
}

}  // namespace
}  // namespace halcyonbay::transfer
