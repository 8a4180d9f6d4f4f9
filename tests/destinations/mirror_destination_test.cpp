// Where a peer's announced or started transfer lands: the approved destination it names, with
// that peer's access rules, and the subfolder below it.

#include "scheduler/mirror_destination.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "destination_fixture.hpp"
#include "scheduler/markers.hpp"

namespace halcyonbay::destinations {
namespace {

namespace fs = std::filesystem;
using testing::paired;

// "linked" points to its neighbour 2024 and never leaves Photos, which shows that a link is
// refused even when it stays inside.
class MirrorDestination : public ::testing::Test, protected testing::DestinationFixture {
 protected:
  MirrorDestination() {
    add_peer(paired("peer"));
    update_peer("peer", [](auto& p) { p.allow_folder_access = true; });
    store("photos", device.dir / "Photos", {"peer"}, true);
    device.dir.mkdir("Photos/2024");
    device.dir.symlink("2024", "Photos/linked");
  }

  // Folder and name, or the error alone, become one string, so a single comparison covers success
  // and refusal.
  std::string outcome(std::optional<std::string> id, std::optional<std::string> path) {
    auto resolved = scheduler::resolve_mirror_destination(state(), "peer", id, path);
    if (!resolved) return resolved.error().message;
    return resolved->folder + " | " + resolved->name;
  }
};

TEST_F(MirrorDestination, ResolvesTheNamedFolderWithThePeersRules) {
  // Without a subfolder the result keeps the path as stored; with one it is built on the resolved
  // path. The two differ when the temporary folder is itself reached through a link.
  const std::string photos = fs::canonical(device.dir / "Photos").string();
  const std::string blocked(scheduler::PREFLIGHT_BLOCKED_PREFIX);
  EXPECT_EQ(outcome(std::nullopt, std::nullopt),
            receive_folder().string() + " | Default receive folder");
  EXPECT_EQ(outcome("photos", std::nullopt), device.dir.path().string() + "/Photos | Photos");
  EXPECT_EQ(outcome("photos", "2024"), photos + "/2024 | Photos / 2024");
  EXPECT_EQ(outcome("photos", "linked"), "Destination contains a link/reparse point: " + photos +
                                             "/linked. Choose a plain receive folder.");
  // The receive folder does exist beside Photos, so it is the form of the path that is refused,
  // not a missing folder.
  EXPECT_EQ(outcome("photos", "../Received"), "Unsafe relative path: ../Received");
  EXPECT_EQ(outcome("gone", std::nullopt),
            blocked +
                "The selected destination was forgotten on the receiving device. Choose another "
                "destination.");
  // Stays in force for the rest of the test, so it follows the cases that need folder access.
  // Inbox was never created: the access rule answers first.
  update_peer("peer", [](auto& p) { p.allow_folder_access = false; });
  EXPECT_EQ(outcome(std::nullopt, "Inbox"),
            blocked +
                "This destination is receive-only. Enable folder browsing on the receiving device "
                "before choosing a subfolder.");
}

}  // namespace
}  // namespace halcyonbay::destinations
