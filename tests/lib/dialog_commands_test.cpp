// The commands that open a native dialog, with the memory handle answering for the user.

#include <gtest/gtest.h>

#include <algorithm>

#include "common/format.hpp"
#include "ledger_log.hpp"
#include "lib/command_fixture.hpp"
#include "models/codec/codec.hpp"
#include "models/destination_messages.hpp"
#include "state/clock.hpp"
#include "support/unwritable_folder.hpp"

namespace halcyonbay::lib {
namespace {

namespace fs = std::filesystem;
using testing::Answer;
using testing::error;
using testing::ok;
using Revealed = MemoryAppHandle::Revealed;

const std::string kNotLocal = "URL is not a valid path";

std::string json_text(const std::string& text) {
  return models::codec::to_json(text);
}

class DialogCommands : public testing::CommandFixture {
 protected:
  DialogCommands() {
    fs::create_directories(device.dir / "Received");
    device.dir.write("pick/one.txt", "1");
    device.dir.write("pick/two.txt", "2");
    device.dir.write("pick/three.txt", "3");
  }

  std::string in_dir(const std::string& relative) const { return (device.dir / relative).string(); }

  // What showing the remembered selection of `kind` asked the file manager to show.
  std::vector<Revealed> shown(std::string_view kind) {
    const auto before = app.revealed().size();
    (void)call("open_known_location", format(R"({"kind":"{}"})", kind));
    auto revealed = app.revealed();
    revealed.erase(revealed.begin(), revealed.begin() + static_cast<std::ptrdiff_t>(before));
    return revealed;
  }

  // What the page does with a chosen source before it shows it: inspects exactly those paths.
  Answer inspect(const Answer& chosen) {
    return call("inspect_paths", format(R"({"paths":{}})", chosen.text));
  }

  std::vector<std::string> titles() const {
    std::vector<std::string> seen;
    for (const auto& dialog : app.dialogs())
      seen.push_back(dialog.title);
    return seen;
  }
};

TEST_F(DialogCommands, ChoosersRememberTheChoiceAndACancelKeepsIt) {
  const std::string one = in_dir("pick/one.txt"), two = in_dir("pick/two.txt"),
                    three = in_dir("pick/three.txt");
  app.answer_next_dialog({one, "file://" + two, "file://localhost" + three});
  const Answer three_files = call("pick_source_files");
  EXPECT_EQ(three_files,
            ok(format("[{},{},{}]", json_text(one), json_text(two), json_text(three))));
  ASSERT_TRUE(inspect(three_files).ok);
  EXPECT_EQ(shown("source-selection"), (std::vector<Revealed>{{one, RevealKind::item}}));

  // One entry that names no local file fails them all, and the old choice stays.
  app.answer_next_dialog({one, "smb://server/share/x.txt"});
  EXPECT_EQ(call("pick_source_files"), error(kNotLocal));
  EXPECT_EQ(shown("source-selection"), (std::vector<Revealed>{{one, RevealKind::item}}));

  // A cancel answers an empty list and keeps the old choice, which the page still shows.
  EXPECT_EQ(call("pick_source_files"), ok("[]"));
  EXPECT_EQ(shown("source-selection"), (std::vector<Revealed>{{one, RevealKind::item}}));

  app.answer_next_dialog({in_dir("pick")});
  const Answer tree = call("pick_source_folder");
  EXPECT_EQ(tree, ok(format("[{}]", json_text(in_dir("pick")))));
  ASSERT_TRUE(inspect(tree).ok);
  const std::vector<Revealed> folder{{device.dir / "pick", RevealKind::folder}};
  EXPECT_EQ(shown("source-selection"), folder);
  EXPECT_EQ(call("pick_source_folder"), ok("[]"));
  EXPECT_EQ(shown("source-selection"), folder);

  // Nothing chosen yet: a cancel leaves nothing to show.
  EXPECT_EQ(call("pick_local_destination"), ok("null"));
  EXPECT_TRUE(shown("destination-selection").empty());
  app.answer_next_dialog({in_dir("pick")});
  EXPECT_EQ(call("pick_local_destination"), ok(json_text(in_dir("pick"))));
  EXPECT_EQ(shown("destination-selection"), folder);
  EXPECT_EQ(call("pick_local_destination"), ok("null"));
  EXPECT_EQ(shown("destination-selection"), folder);

  EXPECT_EQ(titles(),
            (std::vector<std::string>{"Choose files to send", "Choose files to send",
                                      "Choose files to send", "Choose a folder tree to send",
                                      "Choose a folder tree to send", "Choose a local destination",
                                      "Choose a local destination", "Choose a local destination"}));
  EXPECT_EQ(app.dialogs().front().kind, DialogKind::open_files);
  EXPECT_EQ(app.dialogs().back().kind, DialogKind::open_folder);
}

// The page shows a chosen source once its inspection succeeded and keeps the earlier one when it
// fails; the selection the backend opens is the one the page shows, at every step.
TEST_F(DialogCommands, AChosenSourceBecomesTheSelectionOnlyOnceItsInspectionSucceeds) {
  const std::string one = in_dir("pick/one.txt"), gone = in_dir("pick/gone.txt");
  app.answer_next_dialog({one});
  const Answer first = call("pick_source_files");
  EXPECT_TRUE(shown("source-selection").empty()) << "shown before its inspection";
  ASSERT_TRUE(inspect(first).ok);
  const std::vector<Revealed> kept{{one, RevealKind::item}};
  EXPECT_EQ(shown("source-selection"), kept);

  // Chosen, then gone before its inspection: the page keeps one.txt, and so does the backend.
  device.dir.write("pick/gone.txt", "soon gone");
  app.answer_next_dialog({gone});
  const Answer second = call("pick_source_files");
  ASSERT_TRUE(second.ok);
  fs::remove(gone);
  EXPECT_FALSE(inspect(second).ok);
  EXPECT_EQ(shown("source-selection"), kept);

  // The same through an approved folder (a subfolder of the receive folder).
  fs::create_directories(device.dir / "Received" / "Soon gone");
  const Answer approved =
      call("select_approved_source", R"({"destinationId":"default","relativePath":"Soon gone"})");
  ASSERT_TRUE(approved.ok) << approved.text;
  EXPECT_EQ(shown("source-selection"), kept) << "shown before its inspection";
  fs::remove(device.dir / "Received" / "Soon gone");
  EXPECT_FALSE(inspect(approved).ok);
  EXPECT_EQ(shown("source-selection"), kept);

  // Inspecting other paths than the last choice makes nothing the selection.
  app.answer_next_dialog({in_dir("pick/two.txt")});
  const Answer two = call("pick_source_files");
  ASSERT_TRUE(call("inspect_paths", format(R"({"paths":[{}]})", json_text(in_dir("pick")))).ok);
  EXPECT_EQ(shown("source-selection"), kept);
  ASSERT_TRUE(inspect(two).ok);
  EXPECT_EQ(shown("source-selection"),
            (std::vector<Revealed>{{in_dir("pick/two.txt"), RevealKind::item}}));
}

// A local destination is called writable once chosen, so the choice is tried by writing there:
// one that takes no new file is refused, naming it, and the earlier choice stays.
TEST_F(DialogCommands, AnUnwritableLocalDestinationIsRefusedWhenChosen) {
  app.answer_next_dialog({in_dir("pick")});
  ASSERT_EQ(call("pick_local_destination"), ok(json_text(in_dir("pick"))));
  test_support::UnwritableFolder locked(device.dir / "Locked");
  if (!locked.refuses()) GTEST_SKIP() << "no folder here refuses new files";
  app.answer_next_dialog({in_dir("Locked")});
  EXPECT_EQ(call("pick_local_destination"),
            error(format("Destination folder is not writable ({}): {}. Choose another folder.",
                         in_dir("Locked"), locked.reason())));
  EXPECT_EQ(shown("destination-selection"),
            (std::vector<Revealed>{{device.dir / "pick", RevealKind::folder}}));
  EXPECT_TRUE(fs::is_empty(device.dir / "Locked")) << "no probe is left behind";
}

// The receive folder taken as the local destination is checked as a chosen folder is, before it
// is accepted; one not made yet is made, as the copy would make it.
TEST_F(DialogCommands, TheReceiveFolderAsLocalDestinationIsCheckedAsAChosenOneIs) {
  auto receive_in = [&](const std::string& folder) {
    ASSERT_TRUE((*device.state)->persisted.with_write([&](state::PersistedState& persisted) {
      persisted.receive_folder = folder;
    }));
  };
  receive_in(in_dir("Later/Received"));
  EXPECT_EQ(call("select_receive_folder_destination"), ok(json_text(in_dir("Later/Received"))));
  EXPECT_TRUE(fs::is_empty(device.dir / "Later" / "Received"));
  EXPECT_EQ(shown("destination-selection"),
            (std::vector<Revealed>{{device.dir / "Later" / "Received", RevealKind::folder}}));

  test_support::UnwritableFolder locked(device.dir / "Locked");
  if (!locked.refuses()) GTEST_SKIP() << "no folder here refuses new files";
  receive_in(in_dir("Locked"));
  EXPECT_EQ(call("select_receive_folder_destination"),
            error(format("Destination folder is not writable ({}): {}. Choose another folder.",
                         in_dir("Locked"), locked.reason())));
  receive_in(in_dir("Locked/Below"));
  EXPECT_EQ(call("select_receive_folder_destination"),
            error(format("Could not create the destination folder {}: {}. Choose another folder.",
                         in_dir("Locked/Below"), locked.reason())));
  EXPECT_EQ(shown("destination-selection"),
            (std::vector<Revealed>{{device.dir / "Later" / "Received", RevealKind::folder}}));
  EXPECT_TRUE(fs::is_empty(device.dir / "Locked")) << "no probe is left behind";
  EXPECT_TRUE(app.dialogs().empty()) << "no dialog is opened";
}

TEST_F(DialogCommands, ANameThatIsNotUtf8IsAnsweredAndRememberedAsTheSameText) {
  const std::string odd = in_dir("pick/caf\xE9.txt");
  device.dir.write("pick/caf\xE9.txt", "latin-1 name");
  app.answer_next_dialog({odd});
  const std::string text = in_dir("pick/caf\xEF\xBF\xBD.txt");
  const Answer chosen = call("pick_source_files");
  EXPECT_EQ(chosen, ok(format("[{}]", json_text(text))));
  // What is remembered is the text, which names no file on disk: its inspection fails, so it never
  // becomes the selection.
  EXPECT_FALSE(inspect(chosen).ok);
  EXPECT_EQ(call("open_known_location", R"({"kind":"source-selection"})"),
            error("That recorded location is unavailable"));
}

TEST_F(DialogCommands, TheReceiveFolderIsCreatedSavedAndKeptInMemoryWhenTheSaveFails) {
  const std::string chosen = in_dir("New/Nested");
  app.answer_next_dialog({chosen});
  EXPECT_EQ(call("choose_receive_folder"), ok(json_text(chosen)));
  EXPECT_TRUE(fs::is_directory(chosen));
  EXPECT_EQ(call("get_receive_folder"), ok(json_text(chosen)));
  EXPECT_NE(device.dir.read("data/state.json").find(chosen), std::string::npos);

  EXPECT_EQ(call("choose_receive_folder"), ok("null"));
  app.answer_next_dialog({"file://nas/photos"});
  EXPECT_EQ(call("choose_receive_folder"), error(kNotLocal));
  device.dir.write("a-file", "in the way");
  app.answer_next_dialog({in_dir("a-file/below")});
  Answer blocked = call("choose_receive_folder");
  EXPECT_FALSE(blocked.ok);
  EXPECT_NE(blocked.text.find("Not a directory"), std::string::npos) << blocked.text;
  EXPECT_EQ(call("get_receive_folder"), ok(json_text(chosen)));

  // A file where the data folder was: no save can succeed.
  fs::remove_all(device.dir / "data");
  device.dir.write("data", "in the way");
  const std::string later = in_dir("Later");
  app.answer_next_dialog({later});
  EXPECT_FALSE(call("choose_receive_folder").ok);
  EXPECT_EQ(call("get_receive_folder"), ok(json_text(later)));
  EXPECT_EQ(titles().front(), "Choose where received files are saved");
  EXPECT_TRUE(app.events().empty());
}

TEST_F(DialogCommands, FoldersAreApprovedForEveryDeviceOrForTheOneThatAsked) {
  test_support::Device ben("ben");
  device.trust(ben.as_peer());
  const std::string ben_id = ben.identity().device_id;

  app.answer_next_dialog({in_dir("Everyone")});
  auto approved =
      models::codec::from_json<models::ApprovedDestination>(call("add_approved_destination").text);
  ASSERT_TRUE(approved);
  EXPECT_EQ(approved->name, "Everyone");
  EXPECT_FALSE(approved->browse_enabled);
  EXPECT_TRUE(approved->allowed_peer_ids.empty());
  EXPECT_TRUE(fs::is_directory(in_dir("Everyone")));
  EXPECT_EQ(call("add_approved_destination", R"({"browseEnabled":true})"), ok("null"));
  // The receive folder itself stands for "default" and is never stored.
  app.answer_next_dialog({in_dir("Received")});
  auto receive =
      models::codec::from_json<models::ApprovedDestination>(call("add_approved_destination").text);
  ASSERT_TRUE(receive);
  EXPECT_EQ(receive->id, "default");

  // A peer's request is taken once a folder is chosen for it: once answered it is gone, and a
  // cancelled dialog leaves it to be answered still.
  const std::int64_t later = state::now_unix() + 600;
  ASSERT_TRUE((*device.state)->pending_destination_requests.with_write([&](auto& requests) {
    requests["asked"] = {ben_id, "Ben's laptop", later};
    requests["cancelled"] = {ben_id, "Ben's laptop", later};
    requests["stale"] = {ben_id, "Ben's laptop", state::now_unix() - 1};
  }));
  app.answer_next_dialog({in_dir("Asked")});
  auto asked = models::codec::from_json<models::ApprovedDestination>(
      call("approve_destination_request", R"({"requestId":"asked","browseEnabled":true})").text);
  ASSERT_TRUE(asked);
  EXPECT_EQ(asked->allowed_peer_ids, std::vector<std::string>{ben_id});
  EXPECT_TRUE(asked->browse_enabled);
  EXPECT_EQ(call("approve_destination_request", R"({"requestId":"cancelled"})"), ok("null"));
  EXPECT_TRUE((*device.state)->pending_destination_requests.snapshot()->contains("cancelled"));
  const auto dialogs_before = app.dialogs().size();
  for (const char* id : {"asked", "stale", "never"}) {
    EXPECT_EQ(call("approve_destination_request", format(R"({"requestId":"{}"})", id)),
              error("This destination request expired"))
        << id;
  }
  EXPECT_EQ(app.dialogs().size(), dialogs_before);
  app.answer_next_dialog({in_dir("Asked again")});
  auto answered = models::codec::from_json<models::ApprovedDestination>(
      call("approve_destination_request", R"({"requestId":"cancelled"})").text);
  ASSERT_TRUE(answered);
  EXPECT_EQ(answered->name, "Asked again");
  EXPECT_EQ(answered->allowed_peer_ids, std::vector<std::string>{ben_id});
  EXPECT_TRUE((*device.state)->pending_destination_requests.snapshot()->empty());

  EXPECT_EQ(titles(), (std::vector<std::string>{"Choose a folder to approve for paired devices",
                                                "Choose a folder to approve for paired devices",
                                                "Choose a folder to approve for paired devices",
                                                "Choose a folder to approve for Ben's laptop",
                                                "Choose a folder to approve for Ben's laptop",
                                                "Choose a folder to approve for Ben's laptop"}));
  EXPECT_TRUE(app.events().empty());
}

// A request declined, or gone, while its dialog is open approves nothing.
TEST_F(DialogCommands, ARequestAnsweredWhileItsDialogIsOpenApprovesNothing) {
  const std::int64_t later = state::now_unix() + 600;
  ASSERT_TRUE((*device.state)->pending_destination_requests.with_write([&](auto& requests) {
    requests["asked"] = {"ben", "Ben", later};
  }));
  app.hold_dialogs();
  auto answer = start("approve_destination_request", R"({"requestId":"asked"})");
  ASSERT_TRUE(app.wait_for_held(1, std::chrono::seconds(30)));
  EXPECT_EQ(call("deny_destination_request", R"({"requestId":"asked"})"), ok("null"));
  ASSERT_TRUE(app.answer_held({in_dir("Declined")}));
  EXPECT_EQ(wait(answer, "approve_destination_request"), error("This destination request expired"));
  EXPECT_EQ(call("get_approved_destinations").text.find("Declined"), std::string::npos);
}

// A device forgotten while the dialog for its request is open gets nothing approved, neither then
// nor once it pairs again under the same id.
TEST_F(DialogCommands, ADeviceForgottenWhileItsRequestsDialogIsOpenIsApprovedNothing) {
  test_support::Device ben("ben");
  device.trust(ben.as_peer());
  const std::string ben_id = ben.identity().device_id;
  ASSERT_TRUE((*device.state)->pending_destination_requests.with_write([&](auto& requests) {
    requests["asked"] = {ben_id, "Ben", state::now_unix() + 600};
  }));
  app.hold_dialogs();
  auto answer = start("approve_destination_request", R"({"requestId":"asked"})");
  ASSERT_TRUE(app.wait_for_held(1, std::chrono::seconds(30)));
  EXPECT_EQ(call("forget_device", format(R"({"id":"{}"})", ben_id)), ok("null"));
  ASSERT_TRUE(app.answer_held({in_dir("For Ben")}));
  EXPECT_EQ(wait(answer, "approve_destination_request"), error("This destination request expired"));

  device.trust(ben.as_peer());
  EXPECT_TRUE((*device.state)->persisted.snapshot()->approved_destinations.empty());
}

// While a request's dialog is open, approving it again opens no second dialog and says why at
// once; once the dialog closes without a folder, the request can be approved again.
TEST_F(DialogCommands, ARequestHasOneDialogOpenAtMost) {
  test_support::Device ben("ben");
  device.trust(ben.as_peer());
  const std::string ben_id = ben.identity().device_id;
  ASSERT_TRUE((*device.state)->pending_destination_requests.with_write([&](auto& requests) {
    requests["asked"] = {ben_id, "Ben", state::now_unix() + 600};
  }));
  app.hold_dialogs();
  auto first = start("approve_destination_request", R"({"requestId":"asked"})");
  ASSERT_TRUE(app.wait_for_held(1, std::chrono::seconds(30)));
  EXPECT_EQ(call("approve_destination_request", R"({"requestId":"asked"})"),
            error("A folder is already being chosen for this request."));
  EXPECT_EQ(app.dialogs().size(), 1u);
  ASSERT_TRUE(app.answer_held({}));
  EXPECT_EQ(wait(first, "approve_destination_request"), ok("null"));

  auto again = start("approve_destination_request", R"({"requestId":"asked"})");
  ASSERT_TRUE(app.wait_for_held(1, std::chrono::seconds(30)));
  ASSERT_TRUE(app.answer_held({in_dir("For Ben")}));
  auto approved =
      testing::parsed<models::ApprovedDestination>(wait(again, "approve_destination_request"));
  EXPECT_EQ(approved.allowed_peer_ids, std::vector<std::string>{ben_id});
}

// The device's name in the native dialog's title shows each character in it that draws nothing,
// as the page shows it.
TEST_F(DialogCommands, TheRequestingDevicesNameShowsItsUnseenCharactersInTheTitle) {
  const std::int64_t later = state::now_unix() + 600;
  ASSERT_TRUE((*device.state)->pending_destination_requests.with_write([&](auto& requests) {
    requests["asked"] = {"ben", "Lap\u200Btop \u202Egpj.exe", later};
  }));
  EXPECT_EQ(call("approve_destination_request", R"({"requestId":"asked"})"), ok("null"));
  EXPECT_EQ(titles(), std::vector<std::string>{
                          "Choose a folder to approve for Lap[U+200B]top [U+202E]gpj.exe"});
}

// Choosing a connection's receiving folder approves nothing: the folder is approved for the device
// only when the connection is saved with it, so a cancelled settings dialog leaves every approved
// folder, its pause and its devices as they were.
TEST_F(DialogCommands, AConnectionsReceivingFolderIsApprovedOnlyWhenTheConnectionIsSaved) {
  test_support::Device ben("ben"), cleo("cleo");
  device.trust(ben.as_peer());
  device.trust(cleo.as_peer());
  const std::string ben_id = ben.identity().device_id, cleo_id = cleo.identity().device_id;
  using models::codec::from_json;
  auto choose = [&](const std::string& folder, const std::string& peer) {
    app.answer_next_dialog({in_dir(folder)});
    return testing::parsed<models::ApprovedDestination>(
        call("choose_connection_receive_folder", format(R"({"id":"{}"})", peer)));
  };

  auto save = [&](const std::string& peer, const std::string& mode, const std::string& folder) {
    return call("configure_device_connection",
                format(R"({"id":"{}","connectionMode":"{}","incomingPolicy":"always-allow",)"
                       R"("receiveDestinationId":"{}","allowFolderAccess":true})",
                       peer, mode, folder));
  };
  auto approved = [&] { return call("get_approved_destinations").text; };

  EXPECT_EQ(call("choose_connection_receive_folder", R"({"id":"nobody"})"),
            error("That paired device no longer exists"));
  EXPECT_TRUE(app.dialogs().empty());

  // A paused folder approved for Cleo alone.
  app.answer_next_dialog({in_dir("Paused")});
  auto paused = from_json<models::ApprovedDestination>(call("add_approved_destination").text);
  ASSERT_TRUE(paused);
  ASSERT_TRUE(call("set_destination_peer_access",
                   format(R"({"id":"{}","peerId":"{}","allowed":true})", paused->id, cleo_id))
                  .ok);
  ASSERT_TRUE(
      call("set_approved_destination_enabled", format(R"({"id":"{}","enabled":false})", paused->id))
          .ok);
  const std::string before = approved();

  // Chosen, the folders show as approving would make them, under ids of their own; nothing is
  // approved, and the device's settings stay.
  const auto chose_paused = choose("Paused", ben_id);
  EXPECT_NE(chose_paused.id, paused->id);
  EXPECT_EQ(chose_paused.name, "Paused");
  EXPECT_TRUE(chose_paused.enabled);
  EXPECT_EQ(chose_paused.allowed_peer_ids, (std::vector<std::string>{cleo_id, ben_id}));
  const auto chose_new = choose("For Ben", ben_id);
  EXPECT_EQ(chose_new.name, "For Ben");
  EXPECT_EQ(chose_new.allowed_peer_ids, std::vector<std::string>{ben_id});
  EXPECT_FALSE(chose_new.browse_enabled);
  EXPECT_EQ(approved(), before);
  EXPECT_EQ(device.peer(ben_id)->receive_destination_id, std::nullopt);

  // Only the last choice, and only for its own device, can be saved.
  EXPECT_EQ(save(ben_id, "both", chose_paused.id),
            error("That receiving folder is no longer approved"));
  EXPECT_EQ(save(cleo_id, "both", chose_new.id),
            error("That receiving folder is no longer approved"));
  EXPECT_EQ(approved(), before);

  // A send-only connection receives into no folder: nothing is approved.
  EXPECT_EQ(save(ben_id, "send-only", chose_new.id), ok("null"));
  EXPECT_EQ(approved(), before);

  // Saved, the chosen folder is approved for the device and becomes its receiving folder; the
  // choice is used up.
  const auto chose_again = choose("Paused", ben_id);
  EXPECT_EQ(save(ben_id, "receive-only", chose_again.id), ok("null"));
  auto stored = from_json<std::vector<models::ApprovedDestination>>(approved());
  ASSERT_TRUE(stored);
  ASSERT_EQ(stored->size(), 2u);
  EXPECT_EQ(stored->back().id, paused->id);
  EXPECT_TRUE(stored->back().enabled);
  EXPECT_EQ(stored->back().allowed_peer_ids, (std::vector<std::string>{cleo_id, ben_id}));
  EXPECT_EQ(device.peer(ben_id)->receive_destination_id, paused->id);
  EXPECT_TRUE(device.peer(ben_id)->allow_folder_access);
  EXPECT_EQ(save(ben_id, "both", chose_again.id),
            error("That receiving folder is no longer approved"));

  // The receive folder answers the default entry, which needs no approval.
  const auto chose_default = choose("Received", ben_id);
  EXPECT_EQ(chose_default.id, "default");
  EXPECT_EQ(save(ben_id, "both", "default"), ok("null"));
  EXPECT_EQ(device.peer(ben_id)->receive_destination_id, std::nullopt);
  EXPECT_EQ(from_json<std::vector<models::ApprovedDestination>>(approved())->size(), 2u);

  EXPECT_EQ(titles().back(), "Choose this connection's receiving folder");
}

// Saving a connection approves its chosen folder in one step with the settings that name it: a
// save that fails leaves both or neither, and a device forgotten since gets neither.
TEST_F(DialogCommands, AConnectionsFolderIsApprovedOnlyTogetherWithItsSettings) {
  test_support::Device ben("ben");
  device.trust(ben.as_peer());
  const std::string ben_id = ben.identity().device_id;
  auto choose = [&](const std::string& folder) {
    app.answer_next_dialog({in_dir(folder)});
    return testing::parsed<models::ApprovedDestination>(
        call("choose_connection_receive_folder", format(R"({"id":"{}"})", ben_id)));
  };
  auto save = [&](const std::string& folder) {
    return call("configure_device_connection",
                format(R"({"id":"{}","connectionMode":"both","incomingPolicy":"always-allow",)"
                       R"("receiveDestinationId":"{}","allowFolderAccess":true})",
                       ben_id, folder));
  };
  auto approved_for_ben = [&] {
    auto stored = (*device.state)->persisted.snapshot();
    return std::any_of(stored->approved_destinations.begin(), stored->approved_destinations.end(),
                       [&](const state::StoredDestination& d) {
                         return std::find(d.allowed_peer_ids.begin(), d.allowed_peer_ids.end(),
                                          ben_id) != d.allowed_peer_ids.end();
                       });
  };

  // A file where the data folder was: no save can succeed.
  const auto chosen = choose("For Ben");
  fs::remove_all(device.dir / "data");
  device.dir.write("data", "in the way");
  EXPECT_FALSE(save(chosen.id).ok);
  EXPECT_EQ(approved_for_ben(), device.peer(ben_id)->receive_destination_id.has_value());
  fs::remove(device.dir / "data");
  fs::create_directories(device.dir / "data");

  const auto later = choose("Later for Ben");
  EXPECT_EQ(call("forget_device", format(R"({"id":"{}"})", ben_id)), ok("null"));
  EXPECT_EQ(save(later.id), error("That paired device no longer exists"));
  EXPECT_FALSE(approved_for_ben());
}

TEST_F(DialogCommands, LedgerExportsProposeANameAndNeverReplaceAFile) {
  testing::write_ledger_log(device, "Sent", "job-1", "Holiday photos", 2);
  const std::string csv = R"({"direction":"Sent","jobId":"job-1","format":"csv"})";

  // Refusals that come before any dialog.
  const std::pair<std::string, Answer> early[] = {
      {R"({"direction":"Sent","jobId":"job-1","format":"CSV"})",
       error("Choose either CSV or JSON")},
      {R"({"direction":"Sent","jobId":"job-1","format":"xlsx"})",
       error("Choose either CSV or JSON")},
      {R"({"direction":"sent","jobId":"job-1","format":"csv"})",
       error("No file-by-file log was kept for this transfer")},
      {R"({"direction":"Sent","jobId":"job-2","format":"json"})",
       error("No file-by-file log was kept for this transfer")},
  };
  for (const auto& [args, answer] : early)
    EXPECT_EQ(call("export_transfer_ledger", args), answer) << args;
  EXPECT_TRUE(app.dialogs().empty());

  EXPECT_EQ(call("export_transfer_ledger", csv), ok("null"));
  EXPECT_EQ(app.dialogs().back(),
            (DialogRequest{DialogKind::save_file, "Save the file-by-file transfer log",
                           "Holiday-photos-sent-files.csv"}));
  EXPECT_TRUE(fs::is_empty(device.dir / "Received"));

  const std::string chosen = in_dir("Received/my log.csv");
  app.answer_next_dialog({"file://" + in_dir("Received/my%20log.csv")});
  EXPECT_EQ(call("export_transfer_ledger", csv), ok(json_text(chosen)));
  EXPECT_NE(device.dir.read("Received/my log.csv").find("f1.txt"), std::string::npos);

  // Even a replacement the user confirmed in the dialog is refused, and the file stays.
  device.dir.write("Received/kept.json", "mine");
  app.answer_next_dialog({in_dir("Received/kept.json")});
  EXPECT_EQ(
      call("export_transfer_ledger", R"({"direction":"Sent","jobId":"job-1","format":"json"})"),
      error("A file with that name already exists. Choose another name."));
  EXPECT_EQ(device.dir.read("Received/kept.json"), "mine");
  EXPECT_EQ(app.dialogs().back().proposed_name, "Holiday-photos-sent-files.json");

  app.answer_next_dialog({"sftp://nas/logs/x.csv"});
  EXPECT_EQ(call("export_transfer_ledger", csv), error(kNotLocal));
  std::vector<std::string> left;
  for (const auto& item : fs::directory_iterator(device.dir / "Received"))
    left.push_back(item.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"kept.json", "my log.csv"}));
}

// Dialogs are awaited: with every worker's dialog open, the runtime still answers other calls.
TEST_F(DialogCommands, OpenDialogsHoldNoWorkerThread) {
  app.hold_dialogs();
  std::vector<std::future<Answer>> open;
  for (int i = 0; i < 4; ++i)
    open.push_back(start("pick_source_files"));
  ASSERT_TRUE(app.wait_for_held(4, std::chrono::seconds(30)));
  EXPECT_EQ(call("send_paths", R"({"peerId":"p","paths":[]})"),
            error("The selection contains no files"));

  for (int i = 0; i < 4; ++i)
    ASSERT_TRUE(app.answer_held({in_dir(format("pick/{}.txt", i == 0 ? "one" : "two"))}));
  for (auto& answer : open)
    EXPECT_TRUE(wait(answer, "pick_source_files").ok);
}

}  // namespace
}  // namespace halcyonbay::lib
