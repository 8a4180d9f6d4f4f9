// The sender's negotiation against a scripted receiver on loopback: the version gates, the
// recipient's decision, renames by protocol version, the receiver's checks, and receivers that
// answer what no honest receiver would.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "scheduler/markers.hpp"
#include "transfer/sender/resume_acceptance.hpp"
#include "transfer/sender/send_negotiation.hpp"
#include "transfer/testing/sender_fixture.hpp"

namespace halcyonbay::transfer {
namespace {

using testing::ReceiverScript;
namespace tc = models::transfer_control;
using models::ConflictPolicy;

// Expected errors that start with this prefix are those the sender reports as a blocked preflight.
const std::string B(scheduler::PREFLIGHT_BLOCKED_PREFIX);

// Gives the tests one folder with two files of 5 and 6 bytes. The manifest therefore has three
// entries, the folder included, but two files and 11 bytes, which the limits in the cases below
// are built on.
class SendNegotiation : public testing::SenderTest {
 protected:
  SendNegotiation() {
    source.write("album/a.txt", "hello");
    source.write("album/b.txt", "world!");
  }
  std::string album() const { return (source / "album").string(); }
};

// Which receivers a job's options need. A refused job never announces itself.
TEST_F(SendNegotiation, RefusesReceiversTooOldForTheJobsOptions) {
  struct Case {
    const char* name;
    ConflictPolicy policy;
    std::uint16_t version;
    std::optional<std::string> destination_id;
    std::optional<std::string> destination_path;
    std::string error;  // empty: the transfer completes
  };
  // The cases sit on both sides of each gate: 6 for the safety checks, 8 for skip-identical, 9 for
  // another destination, 10 for a subfolder. The destination id is compared with case, so
  // "default" passes at version 6 while "Default" needs version 9. An empty subfolder counts as
  // none.
  const Case cases[] = {
      {"keep-both, version 5",
       ConflictPolicy::KeepBoth,
       5,
       {},
       {},
       B + std::string(NEEDS_SAFETY_CHECKS)},
      {"no version at all",
       ConflictPolicy::KeepBoth,
       0,
       {},
       {},
       B + std::string(NEEDS_SAFETY_CHECKS)},
      {"keep-both, version 6", ConflictPolicy::KeepBoth, 6, {}, {}, ""},
      {"skip-identical, version 7",
       ConflictPolicy::SkipIdentical,
       7,
       {},
       {},
       B + std::string(NEEDS_SKIP_IDENTICAL)},
      {"skip-identical, version 8", ConflictPolicy::SkipIdentical, 8, {}, {}, ""},
      {"default destination, version 6", ConflictPolicy::KeepBoth, 6, "default", {}, ""},
      {"another destination, version 8",
       ConflictPolicy::KeepBoth,
       8,
       "Default",
       {},
       B + std::string(NEEDS_APPROVED_DESTINATION)},
      {"another destination, version 9", ConflictPolicy::KeepBoth, 9, "dest-1", {}, ""},
      {"empty subfolder, version 6", ConflictPolicy::KeepBoth, 6, {}, "", ""},
      {"subfolder, version 9", ConflictPolicy::KeepBoth, 9, "dest-1", "a",
       B + std::string(NEEDS_APPROVED_SUBFOLDER)},
      {"subfolder, version 10", ConflictPolicy::KeepBoth, 10, "dest-1", "a", ""},
  };
  add_schedule();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The options reach the sender through the stored schedule, not through the call to send, so
    // the one entry is rewritten before each run.
    edit_schedule([&](models::ScheduledTransfer& entry) {
      entry.conflict_policy = c.policy;
      entry.remote_destination_id = c.destination_id;
      entry.remote_destination_path = c.destination_path;
    });
    ReceiverScript script;
    script.version = c.version;

    auto result = send(script, {album()});

    if (c.error.empty()) {
      ASSERT_TRUE(result.ok()) << result.error().message;
      ASSERT_TRUE(received.start);
      EXPECT_EQ(received.start->destination_id, c.destination_id);
      EXPECT_EQ(received.start->destination_path, c.destination_path);
    } else {
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.error().message, c.error);
      // Earlier cases did get a start through, so this also relies on what was received being
      // reset for each send.
      EXPECT_FALSE(received.start);
    }
  }
}

TEST_F(SendNegotiation, RenamesTravelInsideStartOrAfterItByVersion) {
  // The peer's system decides whether names are changed: for Windows the colon in "c:d.txt" has to
  // be replaced.
  edit_ben([](models::PairedDevice& ben) { ben.os = "Windows"; });
  source.write("album/c:d.txt", "colon");
  struct Case {
    std::uint16_t version;
    std::size_t inline_renames;
    std::size_t rename_batches;
  };
  // Version 10 gets the rename inside the start message; from version 11 it follows in a batch of
  // its own. The start announces the count of 1 either way, so that field can't tell where the
  // renames are.
  for (const Case c : {Case{10, 1, 0}, Case{11, 0, 1}, Case{12, 0, 1}}) {
    SCOPED_TRACE(c.version);
    ReceiverScript script;
    script.version = c.version;

    auto result = send(script, {album()});

    ASSERT_TRUE(result.ok()) << result.error().message;
    ASSERT_TRUE(received.start);
    EXPECT_EQ(received.start->rename_count, 1u);
    EXPECT_EQ(received.start->renames.size(), c.inline_renames);
    EXPECT_EQ(received.rename_batches, c.rename_batches);
    // The file arrives under its new name, while the result keeps the pair of old and new names.
    EXPECT_EQ(received.files.count("album/c-d.txt"), 1u);
    EXPECT_EQ(result->renamed_files,
              (std::vector<models::DestinationRename>{{"album/c:d.txt", "album/c-d.txt"}}));
    EXPECT_EQ(result->message,
              "Received and verified · Saved to Inbox · 1 destination-safe name: album/c:d.txt → "
              "album/c-d.txt");
  }
}

TEST_F(SendNegotiation, AStartTooLargeForAnOlderReceiverIsRefusedBeforeItIsSent) {
  // Lower case here and "Windows" in the test above both lead to renames, so the comparison must
  // ignore case.
  edit_ben([](models::PairedDevice& ben) { ben.os = "windows"; });
  // Long names make the renames bulky: a path takes 162 to 164 bytes, and a rename carries it
  // twice, so 200 of them hold about 65,000 bytes of names before any encoding.
  const std::string stem(150, 'n');
  for (int i = 0; i < 200; ++i)
    source.write("album/" + stem + std::to_string(i) + "?.txt", "x");

  ReceiverScript old_receiver;
  old_receiver.version = 10;
  auto refused = send(old_receiver, {album()});
  ASSERT_FALSE(refused.ok());
  // The job is blocked with the reason that the receiver lacks rename entries, and no start goes
  // out. The same selection passes at version 11, where the renames are spread over several
  // batches.
  EXPECT_EQ(refused.error().message, B + std::string(NEEDS_RENAME_ENTRIES));
  EXPECT_FALSE(received.start);

  ReceiverScript newer;
  newer.version = 11;
  auto sent = send(newer, {album()});
  ASSERT_TRUE(sent.ok()) << sent.error().message;
  EXPECT_EQ(received.renames.size(), 200u);
  EXPECT_GT(received.rename_batches, 1u);
}

TEST_F(SendNegotiation, TheRecipientsDecisionEndsOrLetsThroughTheJob) {
  const std::string waiting = "Waiting for recipient approval. No files have been sent.";
  struct Case {
    const char* name;
    ReceiverScript script;
    std::string error;
  };
  auto with = [](std::function<void(ReceiverScript&)> edit) {
    ReceiverScript script;
    edit(script);
    return script;
  };
  // The second flag of a decision separates "not yet" from "no": a pending job gets a retryable
  // error, a declined one the error for a recipient's refusal. An answer of another type ends the
  // job as invalid.
  const Case cases[] = {
      {"pending", with([&](ReceiverScript& s) {
         s.decision = {false, true, waiting};
       }),
       scheduler::retryable_error(waiting)},
      {"declined", with([](ReceiverScript& s) {
         s.decision = {false, false, "The recipient declined this transfer"};
       }),
       scheduler::recipient_declined_error("The recipient declined this transfer")},
      {"not a decision",
       with([](ReceiverScript& s) { s.after_start = testing::Controls{tc::PreflightBatchAck{}}; }),
       "The receiver returned an invalid incoming-transfer decision"},
      {"refused before anything is stored", with([](ReceiverScript& s) {
         // The progress message comes first to show that the sender reads on past it until a real
         // answer arrives.
         s.after_start = testing::Controls{
             tc::PreparationProgress{"Checking"},
             tc::PreflightBlocked{"The transfer id must be 1 to 128 bytes long."}};
       }),
       B + "The transfer id must be 1 to 128 bytes long."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = send(c.script, {album()});
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message, c.error);
    // The manifest goes out after the recipient's approval, so none of these endings may have
    // revealed the file list.
    EXPECT_TRUE(received.manifest.empty());
  }
}

TEST_F(SendNegotiation, APreflightWithIssuesBlocksTheJobAfterShowingTheReport) {
  ReceiverScript script;
  script.report.issues = {"a.txt already exists as a folder", "Not enough free space"};

  auto result = send(script, {album()});

  ASSERT_FALSE(result.ok());
  // The issues are joined with " · " into one blocked error, in the order of the report.
  EXPECT_EQ(result.error().message, B + "a.txt already exists as a folder · Not enough free space");
  const auto names = events.names();
  EXPECT_EQ(std::count(names.begin(), names.end(), "preflight-result"), 1);
  // One batch of three entries: the folder itself and its two files.
  EXPECT_EQ(received.manifest_batches, std::vector<std::size_t>{3});
}

TEST_F(SendNegotiation, APassedPreflightShowsTheFreeSpaceAndExistingFiles) {
  ReceiverScript script;
  // The free space is shown in units of 1,073,741,824 bytes, so five of them read as "5.0 GB".
  script.report.available_bytes = 5 * 1'073'741'824ull;
  script.report.existing_files = 2;

  ASSERT_TRUE(send(script, {album()}).ok());

  const auto messages = progress_messages();
  EXPECT_NE(std::find(messages.begin(), messages.end(),
                      "Pre-transfer checks passed · 5.0 GB free · 2 existing files will not be "
                      "overwritten"),
            messages.end());
}

// What a receiver may claim about its checkpoint, and what the sender refuses. The selection
// holds album/a.txt (5 bytes) and album/b.txt (6 bytes).
TEST_F(SendNegotiation, RefusesResumeClaimsOutsideTheManifest) {
  using tc::ResumeEntries;
  using tc::ResumeState;
  const models::TransferEntry a{"album/a.txt", 5, false};
  const models::TransferEntry b{"album/b.txt", 6, false};
  const std::string totals =
      "The receiver returned checkpoint totals outside this transfer manifest";
  const std::string inconsistent =
      "The receiver returned checkpoint inventory inconsistent with its saved totals";
  struct Case {
    const char* name;
    testing::Controls answers;  // after the preflight report
    std::string error;
  };
  // The copies are all of one valid file, so the expected error also shows that the batch size is
  // checked before duplicates.
  const std::vector<models::TransferEntry> many(257, a);
  // The first four claims fail on the totals alone: 3 files against 2, 12 bytes against 11, or
  // more reused than saved. The others reach the inventory, where the flag after the entries marks
  // the last batch. Duplicates are caught across batches too. At the end the matches are held
  // against the totals: one match for 2 saved files is too few, and 5 + 6 = 11 matched bytes are
  // too many for 10 saved.
  const Case cases[] = {
      {"more files than the manifest", {ResumeState{0, 3, "", {}}}, totals},
      {"more bytes than the manifest", {ResumeState{12, 0, "", {}}}, totals},
      {"more reused bytes than saved", {ResumeState{5, 1, "", {6, 1}}}, totals},
      {"more reused files than saved", {ResumeState{5, 1, "", {5, 2}}}, totals},
      {"no resume state",
       {ResumeEntries{{}, true}},
       "The receiver did not provide a valid resume checkpoint"},
      {"a file outside the manifest",
       {ResumeState{5, 1, "", {}}, ResumeEntries{{{"album/z.txt", 5, false}}, true}},
       std::string(CHECKPOINT_ENTRY_NOT_IN_MANIFEST)},
      {"a file of another size",
       {ResumeState{5, 1, "", {}}, ResumeEntries{{{"album/a.txt", 4, false}}, true}},
       std::string(CHECKPOINT_ENTRY_NOT_IN_MANIFEST)},
      {"a folder",
       {ResumeState{0, 1, "", {}}, ResumeEntries{{{"album", 0, true}}, true}},
       std::string(CHECKPOINT_ENTRY_NOT_IN_MANIFEST)},
      {"one file twice",
       {ResumeState{11, 2, "", {}}, ResumeEntries{{a}, false}, ResumeEntries{{a}, true}},
       std::string(CHECKPOINT_ENTRY_DUPLICATE)},
      {"a batch over 256 entries",
       {ResumeState{5, 1, "", {}}, ResumeEntries{many, true}},
       checkpoint_batch_refused(OVERSIZED_CHECKPOINT_BATCH)},
      {"more entries than manifest files",
       {ResumeState{11, 2, "", {}}, ResumeEntries{{a, b, {"album/c.txt", 1, false}}, true}},
       checkpoint_batch_refused(TOO_MUCH_CHECKPOINT_DATA)},
      {"fewer files than saved",
       {ResumeState{11, 2, "", {}}, ResumeEntries{{a}, true}},
       inconsistent},
      {"more matched bytes than saved",
       {ResumeState{10, 2, "", {}}, ResumeEntries{{a, b}, true}},
       inconsistent},
      {"not an inventory",
       {ResumeState{0, 0, "", {}}, tc::Finish{}},
       "The receiver returned an invalid checkpoint inventory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ReceiverScript script;
    script.after_report = c.answers;

    auto result = send(script, {album()});

    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message, c.error);
  }
}

TEST_F(SendNegotiation, AnInventoryThatAccountsForPartialFilesIsAccepted) {
  ReceiverScript script;
  // a.txt is complete; 3 bytes of b.txt are saved too.
  script.resume = {8, 1, "Resuming", {}};
  // The totals say 8 bytes and 1 file: 5 for the complete a.txt and 3 for the start of b.txt. The
  // inventory lists complete files, so its 5 matched bytes may fall short of the 8 saved, but its
  // file count must agree.
  script.inventory = {tc::ResumeEntries{{{"album/a.txt", 5, false}}, true}};
  script.saved = {{"album/a.txt", "hello"}, {"album/b.txt", "wor"}};

  auto result = send(script, {album()});

  ASSERT_TRUE(result.ok()) << result.error().message;
  EXPECT_EQ(received.files["album/b.txt"], "world!");
  // With a.txt complete and "wor" saved, the one piece of data sent is the remaining "ld!".
  EXPECT_EQ(received.data_sizes, std::vector<std::size_t>{3});
}

// A receiver's answers that no honest receiver gives, file by file and at the end.
TEST_F(SendNegotiation, RefusesInvalidAnswersToAFileOrToFinish) {
  struct Case {
    const char* name;
    std::map<std::string, testing::Controls> answers;
    std::map<std::string, std::string> saved;
    std::optional<models::TransferControl> receipt;
    std::string error;
  };
  const tc::Complete complete{true, "Received and verified", "Inbox", {}};
  // The offset 6 lies past the 5 bytes of a.txt. In the third case the sender resumes b.txt after
  // 3 bytes, which leaves "WORld!" on the receiver, and the checksum fails. The last receipt
  // carries the scheduler's own markers in its text; the expected error has neither, so a
  // receiver's words are not taken for the sender's own retry or block signals.
  const Case cases[] = {
      {"an offset past the size",
       {{"album/a.txt", {tc::EntryReady{6, false}}}},
       {},
       complete,
       "The saved checkpoint for album/a.txt is larger than the source file"},
      {"reuse of a file never compared",
       {{"album/a.txt", {tc::EntryReused{}}}},
       {},
       complete,
       "The receiver returned an invalid file checkpoint"},
      // A saved prefix that differs from the source: the digest the receiver checks fails.
      {"a refused file",
       {},
       {{"album/b.txt", "WOR"}},
       complete,
       "Remote device rejected the transfer: Checksum mismatch"},
      {"no receipt", {}, {}, tc::Finish{}, "The receiver did not provide a final save receipt"},
      {"a refused receipt",
       {},
       {},
       tc::Complete{false, std::string(scheduler::RETRYABLE_MARKER) + B + "Disk failed", "", {}},
       "Remote device rejected the transfer: Disk failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ReceiverScript script;
    script.answers = c.answers;
    script.saved = c.saved;
    script.receipt = c.receipt;

    auto result = send(script, {album()});

    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message, c.error);
  }
}

}  // namespace
}  // namespace halcyonbay::transfer
