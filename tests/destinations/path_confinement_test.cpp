// A peer asking to list folders below an approved destination, over a real folder tree: every
// path that could lead elsewhere is refused with its sentence and class, and nothing outside the
// destination is ever listed.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "common/format.hpp"
#include "destination_fixture.hpp"
#include "destinations/listing.hpp"
#include "scheduler/markers.hpp"

namespace halcyonbay::destinations {
namespace {

namespace fs = std::filesystem;
using testing::paired;

// The class is carried by a prefix of the message itself. "plain" means that neither prefix is
// there.
std::string class_of(std::string_view message) {
  if (message.starts_with(scheduler::PREFLIGHT_BLOCKED_PREFIX)) return "permanent";
  if (message.starts_with(scheduler::RETRYABLE_MARKER)) return "retryable";
  return "plain";
}

// Only the local view is shortened, and only after starts_with has shown that the prefix is there,
// as remove_prefix must not go past the end. The caller's message keeps its class.
std::string without_class(std::string_view message) {
  if (message.starts_with(scheduler::PREFLIGHT_BLOCKED_PREFIX))
    message.remove_prefix(scheduler::PREFLIGHT_BLOCKED_PREFIX.size());
  if (message.starts_with(scheduler::RETRYABLE_MARKER))
    message.remove_prefix(scheduler::RETRYABLE_MARKER.size());
  return std::string(message);
}

// One destination, "shared", lets "peer" in; the other peers and destinations each break a single
// rule, so a refusal points to that rule.
class PathConfinement : public ::testing::Test, protected testing::DestinationFixture {
 protected:
  PathConfinement() {
    //  Shared/            approved for "peer", browse on
    //    a/inner/
    //    a/out -> ../../Outside       a link leading out
    //    b/
    //    in -> a                      a link staying inside
    //    file.txt
    //    fifo
    //  Outside/secret/
    //  Private/           approved for another device only
    //  Closed/            approved for "peer", browse off
    //  Paused/            approved for "peer", paused
    device.dir.mkdir("Shared/a/inner");
    device.dir.mkdir("Shared/b");
    device.dir.mkdir("Outside/secret");
    // A relative link target starts from the folder that holds the link: from Shared/a, two steps
    // up is the device folder, where Outside lies.
    device.dir.symlink("../../Outside", "Shared/a/out");
    device.dir.symlink("a", "Shared/in");
    device.dir.write("Shared/file.txt", "x");
    ::mkfifo((device.dir / "Shared/fifo").c_str(), 0600);
    // Refusals name the resolved path, so the expected sentences are built from it. The folder
    // must exist by now, since canonical throws on a missing path.
    root = fs::canonical(device.dir / "Shared");

    add_peer(paired("peer"));
    add_peer(paired("sender-only"));
    update_peer("peer", [](auto& p) { p.allow_folder_access = true; });
    // It has folder access and is on the allowed list of "shared", so only its connection mode can
    // be the cause of a refusal.
    update_peer("sender-only", [](auto& p) {
      p.allow_folder_access = true;
      p.connection_mode = models::ConnectionMode::SendOnly;
    });
    store("shared", device.dir / "Shared", {"peer", "sender-only"}, true);
    // Each of these three differs from "shared" in one setting: who is allowed, the browse switch,
    // or the enabled switch. store() also creates their folders.
    store("private", device.dir / "Private", {"someone-else"}, true);
    store("closed", device.dir / "Closed", {"peer"}, false);
    store("paused", device.dir / "Paused", {"peer"}, true, false);
  }

  fs::path root;
};

TEST_F(PathConfinement, EveryWayOutIsRefused) {
  // One byte more than the 255 that common Linux file systems allow in a name.
  const std::string long_name(256, 'n');
  // The length is given because a string made from the pointer alone would end at the zero byte
  // and hold just "a".
  const std::string nul("a\0b", 3);
  const std::string link =
      "Destination contains a link/reparse point: {}. Choose a plain receive "
      "folder.";
  // The sentence is given without its class, which stands in kind. For "in/inner" and
  // "a/out/secret" the sentence names the link on the way, not the last part, so the check must
  // run on each step from the top. The bytes c2 85 are one control character, U+0085, which a test
  // for bytes below 0x20 would miss. Rows about a destination's own rules leave the path empty, so
  // that the path cannot be the cause.
  const struct {
    std::string peer, destination, relative, sentence, kind;
  } cases[] = {
      {"peer", "shared", "..", "Unsafe relative path: ..", "plain"},
      {"peer", "shared", "a/../b", "Unsafe relative path: a/../b", "plain"},
      {"peer", "shared", ".", "Unsafe relative path: .", "plain"},
      {"peer", "shared", "a/./inner", "Unsafe relative path: a/./inner", "plain"},
      {"peer", "shared", "a//inner", "Unsafe relative path: a//inner", "plain"},
      {"peer", "shared", "a/", "Unsafe relative path: a/", "plain"},
      {"peer", "shared", "/etc", "Unsafe relative path: /etc", "plain"},
      {"peer", "shared", "a\\inner", "Unsafe relative path: a\\inner", "plain"},
      {"peer", "shared", nul, "Unsafe relative path: " + nul, "plain"},
      {"peer", "shared", "a\x01", "Control characters in filename: a\x01", "plain"},
      {"peer", "shared", "a\xc2\x85", "Control characters in filename: a\xc2\x85", "plain"},
      {"peer", "shared", long_name, "Filename is too long: " + long_name, "plain"},
      {"peer", "shared", "in", format(link, (root / "in").string()), "plain"},
      {"peer", "shared", "in/inner", format(link, (root / "in").string()), "plain"},
      {"peer", "shared", "a/out", format(link, (root / "a/out").string()), "plain"},
      {"peer", "shared", "a/out/secret", format(link, (root / "a/out").string()), "plain"},
      {"peer", "shared", "missing",
       "The selected destination subfolder no longer exists. Choose another destination.",
       "permanent"},
      {"peer", "shared", "a/missing/deeper",
       "The selected destination subfolder no longer exists. Choose another destination.",
       "permanent"},
      {"peer", "shared", "file.txt",
       format("A file blocks the destination folder: {}", (root / "file.txt").string()), "plain"},
      {"peer", "shared", "fifo",
       format("A file blocks the destination folder: {}", (root / "fifo").string()), "plain"},
      {"peer", "closed", "",
       "This approved destination is receive-only. The recipient can enable browsing in "
       "Settings.",
       "plain"},
      {"peer", "private", "",
       "The receiving device has not approved this destination for the sender.", "permanent"},
      {"peer", "paused", "",
       "The selected destination is temporarily disabled on the receiving device. The transfer "
       "will resume after it is enabled.",
       "retryable"},
      {"peer", "nope", "",
       "The selected destination was forgotten on the receiving device. Choose another "
       "destination.",
       "permanent"},
      {"sender-only", "shared", "",
       "This connection is configured for sending only on the receiving device", "plain"},
      {"stranger", "default", "", "That paired device no longer exists", "plain"},
      {"stranger", "shared", "",
       "The receiving device has not approved this destination for the sender.", "permanent"},
  };
  for (const auto& c : cases) {
    auto listing = peer_children(state(), c.peer, c.destination, c.relative);
    // Stops here if a path is let through, since the lines below read an error that would not
    // exist.
    ASSERT_FALSE(listing.ok()) << c.destination << " / " << c.relative;
    EXPECT_EQ(without_class(listing.error().message), c.sentence) << c.relative;
    EXPECT_EQ(class_of(listing.error().message), c.kind) << c.relative;
  }
}

TEST_F(PathConfinement, OnlyFoldersInsideTheDestinationAreListed) {
  // Paths are counted from the destination, not from the folder being listed: "inner" found in "a"
  // is "a/inner", which can be sent back as the next request.
  const struct {
    std::string relative;
    std::vector<models::DestinationFolderEntry> entries;
  } cases[] = {
      {"", {{"a", "a"}, {"b", "b"}}},  // not the file, the fifo or the link
      {"a", {{"inner", "a/inner"}}},   // not the link leading out
      {"a/inner", {}},
  };
  for (const auto& c : cases) {
    auto listing = peer_children(state(), "peer", "shared", c.relative);
    // An empty folder such as a/inner is a success with no entries, unlike a missing one, which is
    // an error.
    ASSERT_TRUE(listing.ok()) << listing.error().message;
    EXPECT_EQ(listing->destination_id, "shared");
    // The asked path comes back unchanged, so the asker can match the answer to its question.
    EXPECT_EQ(listing->relative_path, c.relative);
    EXPECT_EQ(listing->entries, c.entries) << c.relative;
    EXPECT_FALSE(listing->truncated);
  }
}

// "default" has no stored record and so no browse switch of its own; the peer's folder access
// decides instead.
TEST_F(PathConfinement, TheDefaultDestinationIsBrowsableOnlyWithFolderAccess) {
  device.dir.mkdir("Received/Inbox");
  auto listing = peer_children(state(), "peer", "default", "");
  ASSERT_TRUE(listing.ok()) << listing.error().message;
  EXPECT_EQ(listing->entries, (std::vector<models::DestinationFolderEntry>{{"Inbox", "Inbox"}}));

  // Nothing else changes between the two calls, so the refusal can come only from this switch.
  update_peer("peer", [](auto& p) { p.allow_folder_access = false; });
  auto refused = peer_children(state(), "peer", "default", "");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message,
            "This approved destination is receive-only. The recipient can enable browsing in "
            "Settings.");
}

TEST_F(PathConfinement, ThisDeviceMayListFoldersWhateverTheirBrowseSwitch) {
  device.dir.mkdir("Closed/Sub");
  // The same folder is refused to "peer" in the table above because its browsing is off. The local
  // call names no peer, so no peer's rules apply.
  auto listing = local_children(state(), "closed", "");
  ASSERT_TRUE(listing.ok()) << listing.error().message;
  EXPECT_EQ(listing->entries, (std::vector<models::DestinationFolderEntry>{{"Sub", "Sub"}}));
  // Its own paths get the same checks.
  auto refused = local_children(state(), "shared", "in");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message,
            format("Destination contains a link/reparse point: {}. Choose a plain receive folder.",
                   (root / "in").string()));
}

}  // namespace
}  // namespace halcyonbay::destinations
