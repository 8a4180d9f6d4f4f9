/*
 * Checks the pass that approves or faults a manifest before data moves. A test creates a Preflight
 * for a folder, adds the entries, then calls finish with the announced totals and the bytes
 * already saved, and compares the issues in the report. Afterwards validate_entry admits single
 * entries against what was added and the disk as it stands then. Free space comes from an injected
 * probe, while files, links and permissions are real. Trouble with the receive folder's location
 * fails in create; trouble with entries is collected as issues.
 */
#include "preflight/preflight.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/skipped_tests.hpp"
#include "support/temp_dir.hpp"
#include "support/unwritable_folder.hpp"

namespace halcyonbay::preflight {
namespace {

using models::TransferEntry;
using test_support::TempDir;

// 64 times 1,048,576 bytes. It is spelled out here and not taken from the code under test, so a
// changed reserve makes these tests fail.
constexpr std::uint64_t HEADROOM = 67'108'864;

// With the default size of 1, the byte total of simple manifests equals their number of files.
TransferEntry file(std::string path, std::uint64_t size = 1) {
  return {std::move(path), size, false};
}
// The default must be 0, because a folder with any other size is an issue of its own.
TransferEntry folder(std::string path, std::uint64_t size = 0) {
  return {std::move(path), size, true};
}

// Plenty of room unless a test says otherwise, so that the disk the tests run on does not matter.
SpaceProbe free_space(std::uint64_t bytes) {
  // Captures the number by value, so the probe stays valid after this function returns.
  return [bytes](const std::filesystem::path&) -> Result<std::uint64_t> { return bytes; };
}

struct Totals {
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
};

// Folders add to neither total, matching how finish compares them. The sum is a plain one; the
// overflow case further down works out its own.
Totals totals_of(const std::vector<TransferEntry>& entries) {
  Totals t;
  for (const auto& e : entries) {
    if (e.directory) continue;
    t.files += 1;
    t.bytes += e.size;
  }
  return t;
}

// Announces totals that match the entries and nothing saved earlier, so a test using it sees only
// issues that come from the entries, the disk or the given space.
PreflightReport check(const std::filesystem::path& root, const std::vector<TransferEntry>& entries,
                      std::uint64_t space = UINT64_MAX) {
  auto preflight = Preflight::create(root, false, free_space(space));
  // An ASSERT would return without a value, which a function returning a report cannot do.
  EXPECT_TRUE(preflight.ok()) << preflight.error().message;
  for (const auto& e : entries)
    preflight->add(e);
  auto t = totals_of(entries);
  return preflight->finish(t.files, t.bytes, 0);
}

TEST(Preflight, PassesAnEmptyManifestWithOnlyTheHeadroomRequired) {
  TempDir dir;
  // The folder recv does not exist yet, so the report also shows that create makes it.
  auto report = check(dir / "recv", {});
  EXPECT_TRUE(report.issues.empty());
  EXPECT_EQ(report.destination, (dir / "recv").string());  // created on the way
  EXPECT_EQ(report.files, 0u);
  EXPECT_EQ(report.bytes, 0u);
  // Without files, neither bytes nor a per-file reserve are added to the headroom.
  EXPECT_EQ(report.required_bytes, HEADROOM);
  EXPECT_EQ(report.available_bytes, UINT64_MAX);
}

TEST(Preflight, ReportsEachManifestProblem) {
  // The same visible name in two spellings: one code point for the accented letter, or a plain e
  // followed by a combining accent. Their bytes differ, so only a normalizing comparison finds the
  // clash.
  const std::string nfc = "caf\u00E9";
  const std::string nfd = "cafe\u0301";
  // The message names the path or prefix that came second: "A/x" is accepted, then the folder "a"
  // of "a/y" clashes with "A". An exact repeat is reported as a duplicate instead, even when one
  // is a folder and the other a file.
  const struct {
    const char* name;
    std::vector<TransferEntry> entries;
    std::vector<std::string> issues;
  } cases[] = {
      {"plain files and folders", {folder("a"), file("a/b.txt"), file("c.txt", 0)}, {}},
      {"unsafe path", {file("../x")}, {"Unsafe relative path: ../x"}},
      {"the same path twice",
       {file("a.txt"), file("a.txt")},
       {"Duplicate selected path: a.txt. Select it only once."}},
      {"case clash",
       {file("A/x"), file("a/y")},
       {"Ambiguous names or file/folder collision: a. Rename one source item."}},
      {"NFC and NFD forms of one name",
       {file(nfc), file(nfd)},
       {"Ambiguous names or file/folder collision: " + nfd + ". Rename one source item."}},
      {"a file where a folder must go",
       {file("a"), file("a/b")},
       {"Ambiguous names or file/folder collision: a. Rename one source item."}},
      {"a folder and a file of one name",
       {folder("a"), file("a")},
       {"Duplicate selected path: a. Select it only once."}},
      {"folder with a size", {folder("f", 12)}, {"Folder has a nonzero announced size: f"}},
      {"byte sum overflow",
       {file("big", UINT64_MAX), file("more", 1)},
       {"Manifest size exceeds supported limits"}},
  };
  for (const auto& c : cases) {
    TempDir dir;
    // No required amount can exceed UINT64_MAX, so not even the overflow case adds an issue about
    // space.
    auto preflight = Preflight::create(dir.path(), false, free_space(UINT64_MAX));
    ASSERT_TRUE(preflight.ok());
    for (const auto& e : c.entries)
      preflight->add(e);
    // The announced totals are what `add` was offered, so they never add an issue here.
    std::uint64_t files = 0, bytes = 0;
    for (const auto& e : c.entries) {
      if (e.directory) continue;
      files += 1;
      // Stops at the maximum instead of wrapping. In the overflow case bytes is already
      // UINT64_MAX, so 1 > 0 holds and it stays there.
      bytes = e.size > UINT64_MAX - bytes ? UINT64_MAX : bytes + e.size;
    }
    auto report = preflight->finish(files, bytes, 0);
    EXPECT_EQ(report.issues, c.issues) << c.name;
  }
}

TEST(Preflight, CountsADuplicateOnceButComparesBothWithTheAnnouncement) {
  TempDir dir;
  auto preflight = Preflight::create(dir.path(), false, free_space(UINT64_MAX));
  ASSERT_TRUE(preflight.ok());
  preflight->add(file("a.txt", 10));
  preflight->add(file("a.txt", 10));
  // Two files and 20 bytes were offered, so this announcement matches, although the report counts
  // the repeated path once with 10 bytes.
  auto report = preflight->finish(2, 20, 0);
  EXPECT_EQ(report.files, 1u);
  EXPECT_EQ(report.bytes, 10u);
  EXPECT_EQ(report.issues,
            (std::vector<std::string>{"Duplicate selected path: a.txt. Select it only once."}));

  // Now the announcement equals the deduplicated report but not what was offered, and that is a
  // mismatch. The duplicate found earlier is still in the list, so only the last issue is
  // compared.
  report = preflight->finish(1, 10, 0);
  EXPECT_EQ(report.issues.back(),
            "Selection changed or its manifest totals do not match. Select the source again.");
}

// A waiter tells a hung disk from a slow one by these steps: one after each folder's write probe,
// and one after the free-space look, so a look that never returns leaves the count standing.
TEST(Preflight, TakesAStepAfterEachLookAtTheDisk) {
  TempDir dir;
  std::filesystem::create_directories(dir / "a");
  std::filesystem::create_directories(dir / "b");
  std::uint64_t steps = 0;
  // Optional, so that a probe that was never called differs from one called at step 0.
  std::optional<std::uint64_t> steps_at_space_look;
  // The probe reads steps by reference at the moment it is called, which fixes its place among the
  // callbacks.
  SpaceProbe space = [&](const std::filesystem::path&) -> Result<std::uint64_t> {
    steps_at_space_look = steps;
    return UINT64_MAX;
  };
  auto preflight = Preflight::create(dir.path(), false, space);
  ASSERT_TRUE(preflight.ok());
  for (const auto& e : {file("a/1"), file("b/2"), file("3")})
    preflight->add(e);
  // Three files of one byte each, so the totals match and no issue can hide the count.
  auto report = preflight->finish(3, 3, 0, [&steps] { ++steps; });
  EXPECT_TRUE(report.issues.empty());
  EXPECT_EQ(steps_at_space_look, std::optional<std::uint64_t>(3));  // a, b and the top
  // Three write probes plus the free-space look.
  EXPECT_EQ(steps, 4u);
}

TEST(Preflight, ChecksNamesAgainstWhatIsOnDisk) {
  const struct {
    const char* name;
    std::function<void(TempDir&)> prepare;
    std::vector<TransferEntry> entries;
    std::vector<std::string> issues;  // "{root}" stands for the receive folder
    // Counts files of the manifest that already exist under exactly that name. same.txt gives 1,
    // while the folder docs and the unlisted docs/old.txt give 0.
    std::uint64_t existing_files;
  } cases[] = {
      {"case-equivalent file",
       [](TempDir& d) { d.write("Report.PDF", "x"); },
       {file("report.pdf")},
       {"Destination has a case/Unicode-equivalent name for report.pdf. Rename the source or "
        "choose a different receive folder."},
       0},
      {"Unicode-equivalent folder",
       [](TempDir& d) { d.mkdir("cafe\u0301"); },
       {file("caf\u00E9/x.txt")},
       {"Destination has a case/Unicode-equivalent name for caf\u00E9/x.txt. Rename the source or "
        "choose a different receive folder."},
       0},
      {"existing file of the same name",
       [](TempDir& d) { d.write("same.txt", "x"); },
       {file("same.txt")},
       {},
       1},
      {"existing folder to fill",
       [](TempDir& d) { d.write("docs/old.txt", "x"); },
       {folder("docs"), file("docs/new.txt")},
       {},
       0},
      {"a file where a folder must go",
       [](TempDir& d) { d.write("docs", "x"); },
       {file("docs/new.txt")},
       {"A file blocks the destination folder: {root}/docs"},
       0},
      {"a folder where a file must go",
       [](TempDir& d) { d.mkdir("name"); },
       {file("name")},
       {"A folder or special file conflicts with: {root}/name"},
       0},
      {"a link in the way",
       [](TempDir& d) {
         // The link leads to a folder inside the same root and is refused all the same.
         d.mkdir("real");
         d.symlink("real", "via");
       },
       {file("via/x.txt")},
       {"Destination contains a link/reparse point: {root}/via. Choose a plain receive folder."},
       0},
  };
  for (const auto& c : cases) {
    TempDir dir;
    // The disk must be set up before the check, since the issues come from what is found there.
    c.prepare(dir);
    auto report = check(dir.path(), c.entries);
    std::vector<std::string> expected;
    // Taken by value because the placeholder is replaced in it, while the table stays constant.
    for (std::string issue : c.issues) {
      if (auto at = issue.find("{root}"); at != std::string::npos) {
        // 6 is the length of "{root}". The real path is known only once TempDir has made the
        // folder.
        issue.replace(at, 6, dir.path().string());
      }
      expected.push_back(issue);
    }
    EXPECT_EQ(report.issues, expected) << c.name;
    EXPECT_EQ(report.existing_files, c.existing_files) << c.name;
  }
}

TEST(Preflight, KeepsTheFirstTwentyIssues) {
  TempDir dir;
  std::vector<TransferEntry> entries;
  // Each folder with a nonzero size gives one issue, so 25 issues compete for 20 places.
  for (int i = 0; i < 25; ++i)
    entries.push_back(folder("f" + std::to_string(i), 1));
  auto report = check(dir.path(), entries);
  // An ASSERT, since front() and back() need a list that is not empty. The entries f0 to f19 show
  // that later issues are dropped and do not push out earlier ones.
  ASSERT_EQ(report.issues.size(), 20u);
  EXPECT_EQ(report.issues.front(), "Folder has a nonzero announced size: f0");
  EXPECT_EQ(report.issues.back(), "Folder has a nonzero announced size: f19");
}

TEST(Preflight, BoundsWhatAHostileManifestCanMakeItHoldOrSend) {
  TempDir dir;
  // A low limit passed to create, so that ten long paths are enough to exceed it.
  constexpr std::size_t kPrefixes = 20'000;
  auto preflight = Preflight::create(dir.path(), false, free_space(UINT64_MAX), kPrefixes);
  ASSERT_TRUE(preflight.ok());

  // A 60 KB path of one-byte components is refused by its length alone.
  std::string huge;
  // 30,000 rounds of two bytes and the final z give 60,001 bytes in 30,001 components. That is
  // more than kPrefixes, so the length must be refused before the prefixes are counted, or the
  // limit would be hit here already.
  while (huge.size() < 60'000)
    huge += "a/";
  huge += "z";
  preflight->add(file(huge));
  // A long unsafe path is named, but its issue is cut to fit the report's message.
  std::string unsafe(4'000, 'u');
  // 4,003 bytes in all, below the limit of 4,096, so the path is refused for its ".." and not for
  // its length.
  unsafe += "/..";
  preflight->add(file(unsafe));
  // Every distinct prefix costs a few bytes, not its length; beyond the bound the check stops.
  std::string chain;
  // 2,040 times "/c" is 4,080 bytes. With "r0" to "r9" in front, each path stays within 4,096
  // bytes and has 2,041 prefixes.
  for (int i = 0; i < 2'040; ++i)
    chain += "/c";
  // Runs for i from 0 to 9, as 9 * 2,041 = 18,369 is within 20,000 and 10 * 2,041 is not. The
  // names at the front differ, so no prefix is shared, and the tenth path brings the sum to
  // 20,410.
  for (std::size_t i = 0; i * 2'041 <= kPrefixes; ++i)
    preflight->add(file("r" + std::to_string(i) + chain));

  // Read without calling finish, so these are the issues found while adding. The exact count of
  // three shows that the limit is reported once.
  const auto& issues = preflight->report().issues;
  ASSERT_EQ(issues.size(), 3u);
  EXPECT_TRUE(issues[0].starts_with("Path is longer than 4,096 bytes: a/a/a/")) << issues[0];
  EXPECT_LT(issues[0].size(), 200u);
  EXPECT_TRUE(issues[1].starts_with("Unsafe relative path: uuu")) << issues[1];
  EXPECT_LE(issues[1].size(), MAX_ISSUE_BYTES + 3);
  EXPECT_EQ(issues[2], "Selection exceeds the safety manifest limit; send it in smaller jobs");
}

TEST(Preflight, RequiresTheBytesThePerFileReserveAndTheHeadroom) {
  TempDir dir;
  const std::vector<TransferEntry> entries{file("a", 1000), file("b", 24), folder("c")};
  // 1,000 + 24 bytes, the headroom and 4,096 for each of the two files make 67,118,080. The folder
  // adds nothing.
  const std::uint64_t required = 1024 + HEADROOM + 2 * 4096;
  const struct {
    std::uint64_t available;
    // Taken off the 1,024 bytes of the manifest, but not below zero: 1,000 saved leave 24 to come,
    // and 5,000 leave 0, not a wrapped number. The headroom and the per-file reserve remain in
    // full.
    std::uint64_t already_saved;
    std::uint64_t required;
    bool passes;
  } cases[] = {
      {required, 0, required, true},  // exactly enough
      {required - 1, 0, required, false},
      {required - 1000, 1000, required - 1000, true},          // a resume needs less
      {HEADROOM + 2 * 4096, 5000, HEADROOM + 2 * 4096, true},  // never below the reserve
  };
  for (const auto& c : cases) {
    auto preflight = Preflight::create(dir.path(), false, free_space(c.available));
    ASSERT_TRUE(preflight.ok());
    for (const auto& e : entries)
      preflight->add(e);
    auto report = preflight->finish(2, 1024, c.already_saved);
    EXPECT_EQ(report.required_bytes, c.required);
    EXPECT_EQ(report.available_bytes, c.available);
    if (c.passes) {
      EXPECT_TRUE(report.issues.empty()) << c.available;
    } else {
      EXPECT_EQ(report.issues,
                (std::vector<std::string>{
                    "Not enough free space: " + std::to_string(c.required) +
                    " bytes needed including safety headroom; " + std::to_string(c.available) +
                    " available. Free space or choose another receive folder."}));
    }
  }
}

TEST(Preflight, ReportsUnreadableFreeSpace) {
  TempDir dir;
  // The probe fails instead of giving a number, as when the disk cannot be read.
  auto preflight = Preflight::create(dir.path(), false,
                                     [](const std::filesystem::path&) -> Result<std::uint64_t> {
                                       return fail("Input/output error (os error 5)");
                                     });
  ASSERT_TRUE(preflight.ok());
  auto report = preflight->finish(0, 0, 0);
  EXPECT_EQ(report.available_bytes, 0u);
  // Available is reported as 0, which is below the headroom, yet there is no second issue about
  // too little space: the failed look is the only one.
  EXPECT_EQ(report.issues,
            (std::vector<std::string>{
                "Cannot check destination free space: Input/output error (os error 5)"}));
}

TEST(Preflight, ProbesEveryFolderThatReceivesNewEntriesAndLeavesNothingBehind) {
  TempDir dir;
  dir.mkdir("recv/existing");
  // Two folders get new entries here, recv for top.txt and recv/existing for new.txt, so both are
  // probed.
  auto report = check(dir / "recv", {file("existing/new.txt"), file("top.txt")});
  EXPECT_TRUE(report.issues.empty());
  EXPECT_TRUE(std::filesystem::is_empty(dir / "recv/existing"));
  // The one entry left is the folder "existing". Neither a probe file nor top.txt is there, as the
  // check creates no entries of the manifest.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir / "recv"),
                          std::filesystem::directory_iterator()),
            1);

  // Locked only now, because the first half needs the folder to be writable.
  test_support::UnwritableFolder locked(dir / "recv/existing");
  if (!locked.refuses()) GTEST_SKIP() << "no folder here refuses new files";
  // top.txt is left out this time, so the locked folder is the only one that receives something
  // and the only one reported.
  report = check(dir / "recv", {file("existing/new.txt")});
  EXPECT_EQ(report.issues,
            (std::vector<std::string>{"Receive folder is not writable (" +
                                      (dir / "recv/existing").string() + "): " + locked.reason()}));
}

// A receive checks its receive folder, a local copy the destination folder the user chose: each
// sentence names the folder as what it is.
TEST(Preflight, NamesTheFolderAsWhatItIs) {
  const struct {
    FolderRole role;
    std::string noun;
  } roles[] = {{FolderRole::receive, "receive folder"},
               {FolderRole::destination, "destination folder"}};
  for (const auto& r : roles) {
    TempDir dir;
    dir.write("file", "x");
    // The role is the last parameter, so the prefix limit has to be passed as well. The probe can
    // stay empty because create fails before free space matters.
    auto under_file = Preflight::create(dir / "file/sub", false, {}, MAX_MANIFEST_PREFIXES, r.role);
    ASSERT_FALSE(under_file.ok());
    EXPECT_EQ(under_file.error().message, "Pre-transfer checks need attention: Cannot create " +
                                              r.noun + ": Not a directory (os error 20)");

    // One byte of space forces the shortage on purpose, so that its sentence, which also names the
    // folder, appears in the report.
    auto preflight =
        Preflight::create(dir / "to", false, free_space(1), MAX_MANIFEST_PREFIXES, r.role);
    ASSERT_TRUE(preflight.ok());
    // Written after create has made the folder and before it is locked, since a locked folder
    // would refuse it.
    dir.write("to/Report.txt", "x");
    preflight->add(file("report.txt"));
    // The order is part of the expectation: the name clash first, the space last. The amount is
    // the headroom plus one byte and the reserve for one file.
    std::vector<std::string> expected = {
        "Destination has a case/Unicode-equivalent name for report.txt. Rename the source or "
        "choose a different " +
            r.noun + ".",
        "Not enough free space: " + std::to_string(HEADROOM + 1 + 4096) +
            " bytes needed including safety headroom; 1 available. Free space or choose another " +
            r.noun + "."};
    test_support::UnwritableFolder locked(dir / "to");
    if (locked.refuses()) {
      std::string noun = r.noun;
      // The noun opens this sentence, so it is expected with a capital letter.
      noun[0] = static_cast<char>(std::toupper(noun[0]));
      // Position 1 puts the sentence between the name clash and the space issue, where the report
      // lists it.
      expected.insert(expected.begin() + 1, noun + " is not writable (" + (dir / "to").string() +
                                                "): " + locked.reason());
    } else {
      // Only this one sentence goes untested here; the rest of the comparison still runs, so the
      // case is noted and the test is not skipped.
      test_support::note_skipped_case("a " + r.noun + " that is not writable",
                                      "no folder here refuses new files");
    }
    // Must run while locked is in scope, because finish does the write probes.
    EXPECT_EQ(preflight->finish(1, 1, 0).issues, expected);
  }
}

TEST(Preflight, RefusesAReceiveLocationThatIsNoFolder) {
  TempDir dir;
  dir.write("file", "x");
  const std::string blocked = "Pre-transfer checks need attention: ";
  auto under_file = Preflight::create(dir / "file/sub", false);
  ASSERT_FALSE(under_file.ok());
  EXPECT_EQ(under_file.error().message,
            blocked + "Cannot create receive folder: Not a directory (os error 20)");
  // Here the file stands at the location itself, not above it. Only the opening of the message is
  // compared, so the reason after it may vary.
  auto on_file = Preflight::create(dir / "file", false);
  ASSERT_FALSE(on_file.ok());
  EXPECT_TRUE(on_file.error().message.starts_with(blocked)) << on_file.error().message;
}

TEST(Preflight, AdmitsOnlyApprovedEntriesWhoseDestinationIsStillSafe) {
  TempDir dir;
  auto preflight = Preflight::create(dir.path(), false, free_space(UINT64_MAX));
  ASSERT_TRUE(preflight.ok());
  preflight->add(folder("docs"));
  preflight->add(file("docs/a.txt", 5));
  preflight->add(file("../escape", 1));
  // Two files and six bytes match what was offered, including the refused "../escape", so its
  // unsafe path is the only issue.
  ASSERT_EQ(preflight->finish(2, 6, 0).issues.size(), 1u);

  EXPECT_TRUE(preflight->validate_entry(file("docs/a.txt", 5)).ok());
  EXPECT_TRUE(preflight->validate_entry(folder("docs")).ok());
  const std::string blocked = "Pre-transfer checks need attention: ";
  // Approval covers path, size and kind together: these differ in size, in being a folder, in
  // being a file, in having been refused, and in never having been added.
  for (const auto& refused : {file("docs/a.txt", 6), folder("docs/a.txt", 5), file("docs"),
                              file("../escape", 1), file("other.txt")}) {
    auto status = preflight->validate_entry(refused);
    ASSERT_FALSE(status.ok()) << refused.path;
    EXPECT_EQ(status.error().message,
              blocked + "Item was not approved by preflight: " + refused.path);
  }

  // The disk changed after the checks: a link now stands where the folder was to be made.
  dir.mkdir("elsewhere");
  // The name is free because the checks approved docs without creating it.
  dir.symlink("elsewhere", "docs");
  // The same entry passed a moment ago, so approval alone is not enough: validate_entry looks at
  // the disk again on this call.
  auto status = preflight->validate_entry(file("docs/a.txt", 5));
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().message,
            blocked + "Destination contains a link/reparse point: " + (dir / "docs").string() +
                ". Choose a plain receive folder.");
}

}  // namespace
}  // namespace halcyonbay::preflight
