// Showing recorded locations and turning approved folders into the source selection, through the
// command table. The memory handle records what the file manager was asked to show.

#include <gtest/gtest.h>

#include "common/format.hpp"
#include "lib/command_fixture.hpp"
#include "models/scheduled_transfer.hpp"

namespace halcyonbay::lib {
namespace {

namespace fs = std::filesystem;
using testing::Answer;
using testing::error;
using testing::ok;
using Revealed = MemoryAppHandle::Revealed;

// Expected when there is no path to show: no such record, a record without a path, or no selection
// made yet.
constexpr std::string_view kUnavailable = "That recorded location is unavailable";
// Expected when a path is recorded but nothing can be found there on disk.
constexpr std::string_view kGone = "That file or folder no longer exists";

// Prepares one device with real files, links, history records and schedule entries that the tests
// refer to by id. Paths in the records point at these files, so a case can fail either for want of
// a record or for want of the file.
class LocationCommands : public testing::CommandFixture {
 protected:
  LocationCommands() {
    fs::create_directories(receive_folder());
    device.dir.write("photos/a.jpg", "a");
    // The colon is allowed in a file name on Linux but not on Windows. It also checks that the
    // name is taken whole from the "blocked" entry's detail, where other colons come before it.
    device.dir.write("photos/b/x:y.txt", "b");
    fs::create_directories(device.dir / "copies");
    fs::create_directory_symlink(device.dir / "photos", device.dir / "photos-link");
    fs::create_symlink(device.dir / "photos" / "a.jpg", device.dir / "a-link.jpg");
    // Nothing creates "missing", so this link exists while its target does not.
    fs::create_symlink(device.dir / "missing", device.dir / "broken-link");

    (void)(*device.state)->persisted.with_write([&](state::PersistedState& s) {
      // Newest first: the received record of job-2 is newer than its first attempt's.
      s.history = {record("r3", "job-2", (device.dir / "copies").string()),
                   record("r2", "job-2", (device.dir / "photos").string()),
                   record("r1", "job-1", std::nullopt)};
      // The entries cover the choices for a schedule: "send" has only a source, "copy" has a
      // source and a destination, "empty" has neither, and "blocked" names the offending file in
      // its detail text.
      s.schedules = {entry("send", {(device.dir / "photos" / "a.jpg").string()}, std::nullopt,
                           "Waiting for Ben to come online"),
                     entry("copy", {(device.dir / "photos").string()},
                           (device.dir / "copies").string(), "Ready"),
                     entry("empty", {}, std::nullopt, "Ready"),
                     entry("blocked", {(device.dir / "photos").string()}, std::nullopt,
                           "Pre-transfer checks need attention: Windows-incompatible filename: "
                           "photos/b/x:y.txt. Rename it before sending.")};
    });
  }

  static models::TransferRecord record(std::string id, std::string job,
                                       std::optional<std::string> local_path) {
    models::TransferRecord r;
    r.record_id = std::move(id);
    r.job_id = std::move(job);
    r.direction = "Received";
    r.local_path = std::move(local_path);
    return r;
  }
  static models::ScheduledTransfer entry(std::string id, std::vector<std::string> paths,
                                         std::optional<std::string> destination,
                                         std::string detail) {
    // Every entry gets the status "Blocked", whatever its detail says; the cases differ only in
    // paths, destination and detail.
    models::ScheduledTransfer e;
    e.id = std::move(id);
    e.direction = "Outgoing";
    e.paths = std::move(paths);
    e.destination = std::move(destination);
    e.status = "Blocked";
    e.detail = std::move(detail);
    return e;
  }

  fs::path receive_folder() const { return device.dir / "Received"; }

  // What showing a kind answered, and what the file manager was asked to show.
  std::pair<Answer, std::vector<Revealed>> open(std::string_view kind, std::string id_json) {
    // The handle keeps every reveal since the test began. Counting them before the call and
    // dropping that many afterwards leaves only those this call caused: with 3 before and 4 after,
    // one is returned.
    const auto before = app.revealed().size();
    // The id is inserted as raw JSON, so callers pass either null or a string with its own quotes.
    Answer answer = call("open_known_location", format(R"({"kind":"{}","id":{}})", kind, id_json));
    auto revealed = app.revealed();
    revealed.erase(revealed.begin(), revealed.begin() + static_cast<std::ptrdiff_t>(before));
    return {answer, revealed};
  }
};

TEST_F(LocationCommands, OpensEachKindFromTheBackendsOwnRecords) {
  const auto folder = RevealKind::folder;
  const auto item = RevealKind::item;
  struct Case {
    std::string kind;
    std::string id;
    Answer answer;
    std::vector<Revealed> shown;
  };
  // A directory is expected to be shown as `folder` and a regular file as `item`. A schedule's
  // destination goes before its sources, which is why "copy" shows copies and not photos. For
  // "blocked", the path in the detail starts with the source folder's own name, so source photos
  // and detail photos/b/x:y.txt give photos/b/x:y.txt, with photos once. "send" has no file in its
  // detail, so its source is shown instead.
  const std::vector<Case> cases = {
      {"receive", "null", ok("null"), {{receive_folder(), folder}}},
      {"receive", R"("ignored")", ok("null"), {{receive_folder(), folder}}},
      {"history", R"("r2")", ok("null"), {{device.dir / "photos", folder}}},
      // By job id the newest record counts.
      {"history", R"("job-2")", ok("null"), {{device.dir / "copies", folder}}},
      {"history", R"("r1")", error(std::string(kUnavailable)), {}},
      {"history", R"("nobody")", error(std::string(kUnavailable)), {}},
      {"history", R"("")", error(std::string(kUnavailable)), {}},
      {"schedule", R"("send")", ok("null"), {{device.dir / "photos" / "a.jpg", item}}},
      {"schedule", R"("copy")", ok("null"), {{device.dir / "copies", folder}}},
      {"schedule", R"("empty")", error(std::string(kUnavailable)), {}},
      {"schedule", R"("nobody")", error(std::string(kUnavailable)), {}},
      {"schedule-source-issue",
       R"("blocked")",
       ok("null"),
       {{device.dir / "photos" / "b" / "x:y.txt", item}}},
      {"schedule-source-issue", R"("send")", ok("null"), {{device.dir / "photos" / "a.jpg", item}}},
      {"schedule-source-issue", R"("empty")", error(std::string(kUnavailable)), {}},
      {"schedule-source-issue", R"("nobody")", error("That transfer no longer exists"), {}},
      {"source-selection", "null", error(std::string(kUnavailable)), {}},
      {"destination-selection", "null", error(std::string(kUnavailable)), {}},
      // The id is required before anything is read; the kind before that.
      {"history", "null", error("A history ID is required"), {}},
      {"schedule", "null", error("A schedule ID is required"), {}},
      {"schedule-source-issue", "null", error("A transfer ID is required"), {}},
      {"Receive", "null", error("That location type is not allowed"), {}},
      {"downloads", R"("x")", error("That location type is not allowed"), {}},
      {"", "null", error("That location type is not allowed"), {}},
  };
  for (const auto& c : cases) {
    auto [answer, shown] = open(c.kind, c.id);
    EXPECT_EQ(answer, c.answer) << c.kind << " " << c.id;
    EXPECT_EQ(shown, c.shown) << c.kind << " " << c.id;
  }
  // Without the id key at all, as with null.
  EXPECT_EQ(call("open_known_location", R"({"kind":"history"})"),
            error("A history ID is required"));
}

TEST_F(LocationCommands, ShowsLinksByWhatTheyNameAndRefusesWhatIsGone) {
  // Replaces the whole schedule list with a single entry for the path, so every call can use the
  // same id.
  auto show_schedule_of = [&](const fs::path& path) {
    (void)(*device.state)->persisted.with_write([&](state::PersistedState& s) {
      s.schedules = {entry("it", {path.string()}, std::nullopt, "Ready")};
    });
    return open("schedule", R"("it")");
  };
  using Shown = std::vector<Revealed>;
  // The path shown is the link's own, while the kind follows its target: `item` for a link to a
  // file, `folder` for a link to a directory.
  EXPECT_EQ(show_schedule_of(device.dir / "a-link.jpg").second,
            (Shown{{device.dir / "a-link.jpg", RevealKind::item}}));
  EXPECT_EQ(show_schedule_of(device.dir / "photos-link").second,
            (Shown{{device.dir / "photos-link", RevealKind::folder}}));
  // A link without a target is answered just like a path where nothing exists.
  EXPECT_EQ(show_schedule_of(device.dir / "broken-link").first, error(std::string(kGone)));
  EXPECT_EQ(show_schedule_of(device.dir / "nothing-here").first, error(std::string(kGone)));

  // The state still names the receive folder after it is deleted, and showing it must answer with
  // an error instead of creating it again.
  fs::remove_all(receive_folder());
  EXPECT_EQ(open("receive", "null"), std::pair(error(std::string(kGone)), Shown{}));
}

// The page hears how showing ended, not that it was asked: a location nothing could show is the
// failure it is, with its reason, from either command.
TEST_F(LocationCommands, AnswersOnlyOnceTheFileManagerSaidHowShowingEnded) {
  // The command has to pass this text on unchanged as its own error.
  const std::string nothing_opens =
      "Could not open a folder in the file manager: no application is set to open folders";
  // From here on each reveal waits until the test finishes it, so the commands are begun with
  // `start`, which hands back a future that can be checked while the reveal is still open.
  app.hold_reveals();
  struct Case {
    std::string command;
    std::string args;
  };
  const Case cases[] = {
      {"open_known_location", R"({"kind":"receive"})"},
      {"open_approved_location", R"({"destinationId":"default","relativePath":""})"},
  };
  // The number of reveals waiting now: 1 while a command is held and 0 once its reveal is
  // finished, so each round waits for its own.
  std::size_t held = 0;
  for (const auto& c : cases) {
    for (const Status& outcome : {Status{}, Status{fail(nothing_opens)}}) {
      auto answer = start(c.command, c.args);
      ASSERT_TRUE(app.wait_for_held_reveals(++held, std::chrono::seconds(30))) << c.command;
      // The reveal is known to be waiting by now, so an answer within these 50 ms would have been
      // given without its outcome.
      EXPECT_EQ(answer.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout)
          << c.command << " answered before the file manager did";
      ASSERT_TRUE(app.finish_held_reveal(outcome));
      --held;
      EXPECT_EQ(wait(answer, c.command), outcome ? ok("null") : error(nothing_opens)) << c.command;
    }
  }
  // Two commands with two outcomes each make four; the reveals that ended in failure are recorded
  // too.
  EXPECT_EQ(app.revealed().size(), 4u);
}

TEST_F(LocationCommands, ApprovedFoldersBecomeTheSourceSelection) {
  // Both levels must exist on disk, since a relative path that names no folder is refused below.
  fs::create_directories(receive_folder() / "Inbox" / "2024");
  const std::string receive = receive_folder().string();
  EXPECT_EQ(call("get_receive_folder"), ok(format(R"("{}")", receive)));

  // The answer becomes the selection once the page inspected it.
  auto select = [&](const char* args) {
    // The answer's text is already a JSON array of paths, so it goes into the next request without
    // quotes. A refused answer is not inspected, which leaves the earlier selection in place.
    Answer selected = call("select_approved_source", args);
    if (selected.ok) {
      EXPECT_TRUE(call("inspect_paths", format(R"({"paths":{}})", selected.text)).ok);
    }
    return selected;
  };
  // An empty relative path means the approved folder itself, here the receive folder under the
  // path it is configured with.
  EXPECT_EQ(select(R"({"destinationId":"default","relativePath":""})"),
            ok(format(R"(["{}"])", receive)));
  EXPECT_EQ(open("source-selection", "null").second,
            (std::vector<Revealed>{{receive_folder(), RevealKind::folder}}));

  // Subfolders of this device's own folders are always open to it, browse switch or not.
  const auto inbox = format("{}/Inbox/2024", fs::canonical(receive_folder()).string());
  // A subfolder is expected in canonical form, with links resolved, so the check also holds where
  // the temporary folder is reached through a link.
  EXPECT_EQ(select(R"({"destinationId":"default","relativePath":"Inbox/2024"})"),
            ok(format(R"(["{}"])", inbox)));
  // Showing a folder must not select it: the check at the end still finds Inbox/2024 selected, not
  // Inbox.
  EXPECT_EQ(call("open_approved_location", R"({"destinationId":"default","relativePath":"Inbox"})"),
            ok("null"));
  // Reveals pile up over the test, so the newest is the last one. The parent of Inbox/2024 is the
  // Inbox folder just asked for.
  EXPECT_EQ(app.revealed().back(), (Revealed{fs::path(inbox).parent_path(), RevealKind::folder}));

  // A refused resolution leaves the selection as it was.
  for (const char* args : {R"({"destinationId":"default","relativePath":"../photos"})",
                           R"({"destinationId":"default","relativePath":"Missing"})",
                           R"({"destinationId":"forgotten","relativePath":""})"}) {
    // The three requests climb out of the folder, name a missing subfolder and use an unknown
    // destination. The photos folder does exist beside the receive folder, so the first is refused
    // for leaving it, not for finding nothing.
    EXPECT_FALSE(select(args).ok) << args;
    EXPECT_FALSE(call("open_approved_location", args).ok) << args;
  }
  EXPECT_EQ(open("source-selection", "null").second,
            (std::vector<Revealed>{{fs::path(inbox), RevealKind::folder}}));
}

}  // namespace
}  // namespace halcyonbay::lib
