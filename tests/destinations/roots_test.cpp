/*
 * Checks how a destination id turns into a folder, and how a subfolder inside that folder is
 * resolved. The approved_root cases run against peers and destinations stored by the fixture, and
 * each result is flattened to one string so that successes and refusals fit the same table. The
 * resolve_relative cases work on real directories and links in a temporary directory. Refusal
 * texts are compared whole, including the marker in front, so rewording one breaks these tests.
 */
#include "destinations/roots.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "common/format.hpp"
#include "destination_fixture.hpp"
#include "scheduler/markers.hpp"

namespace halcyonbay::destinations {
namespace {

namespace fs = std::filesystem;
using testing::paired;

// The two markers must stay above the messages: constants in one file are initialized in order,
// and kForgotten and kPaused are built from them at startup.
const std::string kBlocked(scheduler::PREFLIGHT_BLOCKED_PREFIX);
const std::string kRetryable(scheduler::RETRYABLE_MARKER);
const std::string kDeviceGone = "That paired device no longer exists";
const std::string kForgotten =
    kBlocked +
    "The selected destination was forgotten on the receiving device. Choose another destination.";
// A disabled destination carries the retryable marker where a forgotten one carries the blocked
// marker, so the prefix alone separates waiting from choosing again.
const std::string kPaused = kRetryable +
                            "The selected destination is temporarily disabled on the receiving "
                            "device. The transfer will resume after it is enabled.";

// Either the root as "{folder name}|{display name}|{browse}" or the error.
std::string outcome(const Result<DestinationRoot>& root) {
  if (!root) return root.error().message;
  // Only the last path component is kept, so the expected strings do not depend on where the
  // fixture's directory lies.
  return format("{}|{}|{}", root->folder.filename().string(), root->display_name, root->browse);
}

// Each peer is set up to meet a particular rule. In the store calls the list holds the approved
// peers, the flag after it allows browsing, and the extra false for "paused" disables that
// destination.
class ApprovedRoot : public ::testing::Test, protected testing::DestinationFixture {
 protected:
  ApprovedRoot() {
    for (const char* id :
         {"free", "closed", "inbox-peer", "gone-inbox", "paused-inbox", "unlisted-inbox"})
      add_peer(paired(id));
    update_peer("free", [](auto& p) { p.allow_folder_access = true; });
    update_peer("inbox-peer", [](auto& p) { p.receive_destination_id = "inbox"; });
    // Nothing is stored under the id "forgotten", so this peer points at a receiving folder that
    // does not exist.
    update_peer("gone-inbox", [](auto& p) { p.receive_destination_id = "forgotten"; });
    update_peer("paused-inbox", [](auto& p) { p.receive_destination_id = "paused"; });
    // "others" is stored but approves only "free", so this peer's own receiving folder is one it
    // has no approval for.
    update_peer("unlisted-inbox", [](auto& p) { p.receive_destination_id = "others"; });
    store("inbox", device.dir / "Inbox", {"inbox-peer", "free"}, true);
    store("paused", device.dir / "Paused", {"free", "paused-inbox"}, true, false);
    store("others", device.dir / "Others", {"free"}, false);
    // "ghost" is approved here but never added as a peer, which lets a case show that approval
    // does not help an unknown device.
    store("photos", device.dir / "Photos", {"free", "closed", "ghost"}, true);
  }
};

TEST_F(ApprovedRoot, ForThisDeviceItself) {
  // Without a peer, approvals do not matter: "others" resolves although it lists only "free". The
  // destination must still exist and be enabled.
  const struct {
    std::string id, expected;
  } cases[] = {
      {"default", "Received|Default receive folder|false"},
      {"photos", "Photos|Photos|true"},
      {"others", "Others|Others|false"},
      {"paused", kPaused},
      {"nope", kForgotten},
  };
  for (const auto& c : cases)
    EXPECT_EQ(outcome(approved_root(state(), std::nullopt, c.id)), c.expected) << c.id;
}

TEST_F(ApprovedRoot, ForAPeer) {
  // The cases also fix which refusal wins. "closed" has neither approval for "inbox" nor folder
  // access, and hears about the approval; for "photos" it has approval, so the folder access is
  // what stops it. "inbox-peer" may name "inbox" without folder access because that is its own
  // receiving folder.
  const struct {
    std::string peer, id, expected;
  } cases[] = {
      // "default" stands for the peer's receiving folder when it has one.
      {"ghost", "default", kDeviceGone},
      {"free", "default", "Received|Default receive folder|true"},
      {"closed", "default", "Received|Default receive folder|false"},
      {"inbox-peer", "default", "Inbox|Default · Inbox|false"},
      {"gone-inbox", "default",
       kBlocked + "The connection's receiving folder was forgotten. Choose another folder from "
                  "Connections."},
      {"paused-inbox", "default",
       kBlocked + "The connection's receiving folder is unavailable. Choose another folder from "
                  "Connections."},
      {"unlisted-inbox", "default",
       kBlocked + "The connection's receiving folder is unavailable. Choose another folder from "
                  "Connections."},
      // Any other folder must be approved for the peer and open to its folder choice.
      {"free", "nope", kForgotten},
      {"free", "paused", kPaused},
      {"closed", "inbox",
       kBlocked + "The receiving device has not approved this destination for the sender."},
      {"ghost", "photos", kDeviceGone},
      {"closed", "photos",
       kBlocked + "The receiving device no longer allows this connection to choose folders."},
      {"free", "photos", "Photos|Photos|true"},
      {"free", "others", "Others|Others|false"},
      {"inbox-peer", "inbox", "Inbox|Inbox|false"},
  };
  // Browsing needs the consent of both sides: "inbox" allows it but "inbox-peer" has no folder
  // access, and "free" has access but "others" does not allow it, so both give false.
  for (const auto& c : cases) {
    EXPECT_EQ(outcome(approved_root(state(), c.peer, c.id)), c.expected)
        << c.peer << " asking for " << c.id;
  }
}

class ResolveRelative : public ::testing::Test {
 protected:
  test_support::TempDir dir{"roots"};
};

TEST_F(ResolveRelative, NoSubfolderIsTheRootUntouched) {
  const fs::path missing = dir / "not-there";
  // An absent subfolder and an empty one must act alike. The root does not exist and browsing is
  // off for a peer, so success shows that neither is checked when no subfolder is asked for.
  for (std::optional<std::string_view> relative : {std::optional<std::string_view>(), {""}}) {
    auto folder = resolve_relative(missing, "Photos", false, relative, true);
    ASSERT_TRUE(folder.ok());
    EXPECT_EQ(folder->folder, missing);
    EXPECT_EQ(folder->display_name, "Photos");
  }
}

TEST_F(ResolveRelative, ASubfolderIsCanonicalAndNamedWithItsPath) {
  dir.mkdir("Photos/2024/Trips");
  dir.symlink(dir / "Photos", "PhotosLink");  // the root itself may be a link

  auto folder = resolve_relative(dir / "PhotosLink", "Photos", true, "2024/Trips", true);

  ASSERT_TRUE(folder.ok()) << folder.error().message;
  // The expected path goes through canonical as well, because the temporary directory's own path
  // may contain a link.
  EXPECT_EQ(folder->folder, fs::canonical(dir / "Photos/2024/Trips"));
  EXPECT_EQ(folder->display_name, "Photos / 2024 / Trips");
}

TEST_F(ResolveRelative, BrowsingIsRequiredOfPeersOnly) {
  dir.mkdir("Photos/2024");
  auto peer = resolve_relative(dir / "Photos", "Photos", false, "2024", true);
  ASSERT_FALSE(peer.ok());
  EXPECT_EQ(peer.error().message,
            kBlocked +
                "This destination is receive-only. Enable folder browsing on the receiving "
                "device before choosing a subfolder.");
  // The same call with the last argument false is made for this device itself, so the receive-only
  // flag does not stop it.
  EXPECT_TRUE(resolve_relative(dir / "Photos", "Photos", false, "2024", false).ok());
}

TEST_F(ResolveRelative, AMissingRootIsUnavailable) {
  // Browsing is allowed here so that the call gets past that check and fails on the missing root.
  // The subfolder "a" is needed, since without one a missing root is returned as it is.
  auto folder = resolve_relative(dir / "gone", "Gone", true, "a", true);
  ASSERT_FALSE(folder.ok());
  EXPECT_EQ(folder.error().message,
            "Approved destination is unavailable: No such file or directory (os error 2)");
}

}  // namespace
}  // namespace halcyonbay::destinations
