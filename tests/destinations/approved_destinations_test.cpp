/*
 * Drives the functions that approve, change, forget and list folders, on one fixture state. Tests
 * put peers and entries in place, call a function, and compare the state in memory with what
 * reached the saved file. The receive folder is the special case throughout: it goes by the id
 * "default", is built when asked for and has no stored entry. The local list shows everything,
 * whereas a peer gets a filtered view that depends on its own settings.
 */
#include "destinations/approved_destinations.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "destination_fixture.hpp"
#include "destinations/default_destination.hpp"

namespace halcyonbay::destinations {
namespace {

namespace fs = std::filesystem;
using models::ApprovedDestination;
using testing::paired;

const std::string kGone = "That approved destination no longer exists";

class ApprovedDestinations : public ::testing::Test, protected testing::DestinationFixture {
 protected:
  // A failed add is reported but the test goes on with an empty entry, since a fatal assertion
  // cannot be used in a function that returns a value. The error is read only on failure.
  ApprovedDestination added(const fs::path& folder, std::optional<std::string> peer = {},
                            bool browse = false) {
    auto entry = add(state(), folder, std::move(peer), browse);
    EXPECT_TRUE(entry.ok()) << entry.error().message;
    return entry.ok() ? *entry : ApprovedDestination{};
  }
};

// The folder has to be created before its path is resolved, because a canonical path exists only
// for something on disk. The entry takes its name from the last path component.
TEST_F(ApprovedDestinations, AddingAFolderStoresItWithItsCanonicalPathAndSaves) {
  add_peer(paired("p1"));
  const fs::path folder = device.dir / "Shared" / "Photos";  // missing, parents too

  const auto entry = added(folder, "p1", true);

  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_EQ(entry.name, "Photos");
  EXPECT_TRUE(entry.enabled);
  EXPECT_FALSE(entry.is_default);
  EXPECT_TRUE(entry.browse_enabled);
  EXPECT_EQ(entry.allowed_peer_ids, std::vector<std::string>{"p1"});
  const auto saved_list = saved().approved_destinations;
  ASSERT_EQ(saved_list.size(), 1u);
  EXPECT_EQ(saved_list[0].id, entry.id);
  EXPECT_EQ(saved_list[0].path, fs::canonical(folder).string());
  EXPECT_GT(saved_list[0].created_at, 0);
}

// A link, a trailing dot and a detour through a parent all resolve to the same canonical path,
// which is what identifies an entry. Adding it again merges: it enables the folder, joins the new
// peer to the old ones and leaves browsing on even when asked for without it.
TEST_F(ApprovedDestinations, TheSameFolderByAnotherPathKeepsOneEntry) {
  add_peer(paired("p1"));
  const fs::path folder = device.dir / "Photos";
  const auto first = added(folder, "p1", true);
  update_stored(first.id, [](state::StoredDestination& d) { d.enabled = false; });
  device.dir.symlink(folder, "PhotosLink");
  // The detour goes through x, which must exist for the system to resolve the path.
  device.dir.mkdir("x");

  for (const fs::path& other :
       {device.dir / "PhotosLink", folder / ".", device.dir / "x" / ".." / "Photos"}) {
    const auto again = added(other, "p1", false);
    EXPECT_EQ(again.id, first.id) << other;
    EXPECT_EQ(again.name, "Photos");
    EXPECT_TRUE(again.enabled) << "a later add re-enables";
    EXPECT_TRUE(again.browse_enabled) << "add never turns browsing off";
    EXPECT_EQ(again.allowed_peer_ids, std::vector<std::string>{"p1"});
  }
  add_peer(paired("p2"));
  const auto again = added(folder, "p2", false);
  EXPECT_EQ(again.allowed_peer_ids, (std::vector<std::string>{"p1", "p2"}));
  EXPECT_EQ(saved().approved_destinations.size(), 1u);
}

TEST_F(ApprovedDestinations, TheReceiveFolderIsNeverStored) {
  add_peer(paired("p1"));
  add_peer(paired("p2"));
  const std::string before = saved_text();

  // Asking for one peer and for browsing has no effect here: the entry returned lists both paired
  // devices.
  const auto entry = added(receive_folder(), "p1", true);

  EXPECT_EQ(entry, default_destination({"p1", "p2"}, false));
  EXPECT_TRUE(memory().approved_destinations.empty());
  EXPECT_EQ(saved_text(), before) << "nothing is saved";
}

TEST_F(ApprovedDestinations, TheReceiveFolderReachedThroughALinkIsStillTheReceiveFolder) {
  // The stored receive folder lies below a linked folder, as a linked Downloads folder would.
  const fs::path real = device.dir.mkdir("Disk/Received");
  device.dir.symlink(device.dir / "Disk", "Downloads");
  edit([&](state::PersistedState& s) {
    s.receive_folder = (device.dir / "Downloads" / "Received").string();
  });

  // The stored setting goes through the link and this path does not, so both sides must be
  // resolved before comparing. Compared as text they would differ, and the receive folder would be
  // stored as an ordinary one.
  const auto entry = added(real);

  EXPECT_TRUE(entry.is_default);
  EXPECT_TRUE(memory().approved_destinations.empty());
}

// The root has no last path component to take a name from, so a fixed one is used.
TEST_F(ApprovedDestinations, TheFileSystemRootHasAPlainName) {
  EXPECT_EQ(added("/").name, "Approved folder");
}

TEST_F(ApprovedDestinations, AFolderThatCannotBeMadeIsRefusedWithTheSystemsText) {
  // A regular file stands where a parent folder would be needed, so creating the folder fails.
  device.dir.write("file", "x");
  auto entry = add(state(), device.dir / "file" / "sub", std::nullopt, false);
  ASSERT_FALSE(entry.ok());
  EXPECT_EQ(entry.error().message, "Not a directory (os error 20)");
  EXPECT_TRUE(memory().approved_destinations.empty());
}

TEST_F(ApprovedDestinations, ChangesRefuseTheDefaultAndUnknownFolders) {
  // set_peer_access looks for the device before the folder, so p1 must be paired for the folder
  // refusals to be reached.
  add_peer(paired("p1"));
  struct Case {
    const char* name;
    std::function<Status(std::string_view id)> change;
    std::string default_refusal;
    std::string unknown;  // "" for success
  };
  // The default id needs a check of its own: it is not in the stored list, so a plain lookup would
  // report it as a folder that no longer exists. Forgetting an unknown folder succeeds, since the
  // result asked for already holds.
  const Case cases[] = {
      {"set_enabled", [&](auto id) { return set_enabled(state(), id, false); },
       "The default receive folder cannot be disabled; turn network sharing off to pause all "
       "receiving",
       kGone},
      {"set_browse_enabled", [&](auto id) { return set_browse_enabled(state(), id, true); },
       "The default receive folder remains receive-only. Approve a specific folder to share its "
       "subfolders.",
       kGone},
      {"set_peer_access", [&](auto id) { return set_peer_access(state(), id, "p1", true); },
       "The default receive folder is available to paired devices while network sharing is on.",
       kGone},
      {"forget", [&](auto id) { return forget(state(), id); },
       "Choose another default receive folder instead of forgetting it", ""},
  };
  for (const auto& c : cases) {
    Status refused = c.change("default");
    ASSERT_FALSE(refused.ok()) << c.name;
    EXPECT_EQ(refused.error().message, c.default_refusal) << c.name;
    Status unknown = c.change("no-such-folder");
    EXPECT_EQ(unknown.ok() ? "" : unknown.error().message, c.unknown) << c.name;
  }
}

// Each call changes a different folder and a different switch, so a change that spilled over to
// the other folder or flag would show in the four checks.
TEST_F(ApprovedDestinations, SwitchesChangeOneFolderAndSave) {
  store("d1", device.dir / "One", {}, false);
  store("d2", device.dir / "Two", {}, false);

  ASSERT_TRUE(set_enabled(state(), "d1", false).ok());
  ASSERT_TRUE(set_browse_enabled(state(), "d2", true).ok());

  const auto list = saved().approved_destinations;
  ASSERT_EQ(list.size(), 2u);
  EXPECT_FALSE(list[0].enabled);
  EXPECT_FALSE(list[0].browse_enabled);
  EXPECT_TRUE(list[1].enabled);
  EXPECT_TRUE(list[1].browse_enabled);
}

TEST_F(ApprovedDestinations, PeerAccessChecksTheDeviceFirstAndListsItOnce) {
  store("d1", device.dir / "One", {"p0"});
  add_peer(paired("p1"));

  // Both ids are unknown, and the error names the device, which shows which check comes first.
  auto unknown_device = set_peer_access(state(), "no-such-folder", "ghost", true);
  ASSERT_FALSE(unknown_device.ok());
  EXPECT_EQ(unknown_device.error().message, "That paired device no longer exists");

  ASSERT_TRUE(set_peer_access(state(), "d1", "p1", true).ok());
  ASSERT_TRUE(set_peer_access(state(), "d1", "p1", true).ok());
  EXPECT_EQ(saved().approved_destinations[0].allowed_peer_ids,
            (std::vector<std::string>{"p0", "p1"}));

  // Granting access twice does not list a device twice, so the duplicate is put in by hand.
  // Revoking must then turn p0, p1, p1 into p0; removing just the first match would leave the
  // device with access.
  edit([](state::PersistedState& s) {
    s.approved_destinations[0].allowed_peer_ids.push_back("p1");
  });
  ASSERT_TRUE(set_peer_access(state(), "d1", "p1", false).ok());
  EXPECT_EQ(saved().approved_destinations[0].allowed_peer_ids, std::vector<std::string>{"p0"})
      << "every occurrence goes";
}

TEST_F(ApprovedDestinations, ForgettingLeavesTheFolderAndOtherEntries) {
  store("d1", device.dir / "One", {"p1"});
  store("d2", device.dir / "Two", {"p1", "p2"});
  device.dir.write("One/keep.txt", "kept");

  ASSERT_TRUE(forget(state(), "d1").ok());
  // Forgetting drops the entry alone; the folder and its files stay on disk.
  EXPECT_EQ(device.dir.read("One/keep.txt"), "kept");
  ASSERT_EQ(saved().approved_destinations.size(), 1u);
}

// A folder is approved for a device only while it is paired, whether it is a new folder, one
// approved already or the receive folder; nothing changes for one that is not.
TEST_F(ApprovedDestinations, NothingIsApprovedForADeviceThatIsNotPaired) {
  store("d1", device.dir / "One", {"p1"});
  const auto before = memory().approved_destinations;
  const std::string saved_before = saved_text();
  for (const fs::path& folder : {device.dir / "New", device.dir / "One", receive_folder()}) {
    auto entry = add(state(), folder, "gone", false);
    ASSERT_FALSE(entry.ok()) << folder;
    EXPECT_EQ(entry.error().message, "That paired device no longer exists");
  }
  // Memory and file are both compared, so a change that reached only one of them is caught as
  // well.
  EXPECT_EQ(memory().approved_destinations, before);
  EXPECT_EQ(saved_text(), saved_before);
}

TEST_F(ApprovedDestinations, TheLocalListShowsEverything) {
  add_peer(paired("p1"));
  add_peer(paired("p2"));
  // A switched-off device is still paired, so it stays in the peer list of the default entry.
  update_peer("p2", [](models::PairedDevice& p) { p.enabled = false; });
  store("d1", device.dir / "One", {"p2"}, false, false);

  auto list = local_list(state());
  ASSERT_TRUE(list.ok());
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0], default_destination({"p1", "p2"}, false));
  // The disabled folder is listed too, with the ids of its peers, which the view for a peer leaves
  // out.
  EXPECT_EQ((*list)[1], (ApprovedDestination{"d1", "One", false, false, false, {"p2"}}));
}

// Of the four folders, two can appear for p1: "paused" is disabled and "others" is approved for p2
// only. The steps below change one setting of the peer at a time and build on each other.
TEST_F(ApprovedDestinations, APeerSeesOnlyWhatItMayUse) {
  add_peer(paired("p1"));
  store("mine", device.dir / "Mine", {"p1", "p2"}, true);
  store("paused", device.dir / "Paused", {"p1"}, true, false);
  store("others", device.dir / "Others", {"p2"}, true);
  store("inbox", device.dir / "Inbox", {"p1"}, false);

  // Dereferences the result, so it suits only calls that succeed; the refusals further down are
  // read directly.
  auto visible = [&] { return *visible_to_peer(state(), "p1"); };

  // Without folder access: the default entry alone.
  EXPECT_EQ(visible(), std::vector{default_destination({}, false)});

  update_peer("p1", [](models::PairedDevice& p) { p.allow_folder_access = true; });
  EXPECT_EQ(visible(),
            (std::vector<ApprovedDestination>{default_destination({}, true),
                                              {"mine", "Mine", true, false, true, {}},
                                              {"inbox", "Inbox", true, false, false, {}}}))
      << "other devices' ids never reach a peer";

  // Its receiving folder stands for the default entry and appears only there.
  update_peer("p1", [](models::PairedDevice& p) { p.receive_destination_id = "inbox"; });
  // The default entry takes over the name and switches of the chosen folder but keeps the id
  // "default". "inbox" is then left out of the rest, or the same folder would be offered twice.
  EXPECT_EQ(visible(),
            (std::vector<ApprovedDestination>{{"default", "Default · Inbox", true, true, false, {}},
                                              {"mine", "Mine", true, false, true, {}}}));
  update_peer("p1", [](models::PairedDevice& p) { p.receive_destination_id = "paused"; });
  // A disabled folder is hidden from the ordinary entries, but as the receiving folder it is shown
  // with enabled set to false.
  EXPECT_EQ(visible().front(),
            (ApprovedDestination{"default", "Default · Paused", false, true, true, {}}));
  // An id without a stored folder falls back to the plain default entry instead of failing.
  update_peer("p1", [](models::PairedDevice& p) { p.receive_destination_id = "forgotten"; });
  EXPECT_EQ(visible().front(), default_destination({}, true));

  // A send-only connection refuses the whole list, even though folder access is still allowed.
  update_peer(
      "p1", [](models::PairedDevice& p) { p.connection_mode = models::ConnectionMode::SendOnly; });
  auto refused = visible_to_peer(state(), "p1");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message,
            "This connection is configured for sending only on the receiving device");
  EXPECT_EQ(visible_to_peer(state(), "ghost").error().message,
            "That paired device no longer exists");
}

TEST_F(ApprovedDestinations, ARevokeThatChangesNothingLeavesTheFileAlone) {
  store("d1", device.dir / "One", {"p1", "p2", "p1"});
  ASSERT_TRUE(state().persist().ok());
  add_peer(paired("in-memory-only"));  // would reach the file with any save
  const std::string before = saved_text();

  // Revoking succeeds when there is nothing to revoke, be it the default folder, an unknown one
  // or, below, a device that is not on the list.
  for (std::string_view id : {"default", "no-such-folder"}) {
    ASSERT_TRUE(remove_own_access(state(), id, "p1").ok());
  }
  ASSERT_TRUE(remove_own_access(state(), "d1", "p3").ok());
  EXPECT_EQ(saved_text(), before);

  // A real change does save, and both occurrences of p1 go: p1, p2, p1 becomes p2.
  ASSERT_TRUE(remove_own_access(state(), "d1", "p1").ok());
  EXPECT_EQ(saved().approved_destinations[0].allowed_peer_ids, std::vector<std::string>{"p2"});
}

}  // namespace
}  // namespace halcyonbay::destinations
