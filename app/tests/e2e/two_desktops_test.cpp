// Two computers end to end, through their real windows: two test builds of the application, each
// with its own home, keyring, X display and host name, inside the isolated network namespace that
// with-two-desktops.sh makes, worked page by page as a person would. The steps run in order; each
// builds on an earlier one and is skipped when that one did not pass. Screenshots of every step
// land in the artifacts folder (HB_E2E_ARTIFACTS), each dialog in them once it is fully shown.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "desktop.hpp"
#include "file_trees.hpp"
#include "flows.hpp"

namespace halcyonbay::window_testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class TwoDesktops : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    setup_problem = why_desktops_cannot_start();
    if (!setup_problem.empty()) return;
    const fs::path artifacts = artifacts_folder(HB_E2E_ARTIFACTS);
    ana = std::make_unique<Desktop>(prepared_desktop("ana", "ana-desktop", artifacts));
    ben = std::make_unique<Desktop>(prepared_desktop("ben", "ben-laptop", artifacts));
    try {
      ana->start();
      ben->start();
    } catch (const std::exception& error) {
      setup_problem = error.what();
    }
  }

  static void TearDownTestSuite() {
    for (auto* desktop : {ana.get(), ben.get()}) {
      if (desktop == nullptr) continue;
      try {
        desktop->quit();
      } catch (const std::exception& error) {
        ADD_FAILURE() << error.what();
      }
      desktop->keep_log();
    }
    ana.reset();
    ben.reset();
  }

  // Runs step `number` once the step it builds on (`after`) passed; a failure is reported with a
  // screenshot of each desktop as it was.
  void step(int number, int after, const std::function<void()>& body) {
    if (!setup_problem.empty()) FAIL() << setup_problem;
    if (after != 0 && !passed.count(after)) GTEST_SKIP() << "step " << after << " did not pass";
    Desktop::set_chapter("step " + std::to_string(number));
    try {
      // Whatever an earlier step left open is closed first, as a person would.
      for (auto* desktop : {ana.get(), ben.get()})
        desktop->run("if (ui.dialog()) await ui.press('Close', '#modal-dialog');");
      body();
    } catch (const std::exception& error) {
      shoot_both("failed");
      FAIL() << error.what();
    }
    if (HasFailure())
      shoot_both("failed");
    else
      passed.insert(number);
  }

  // A screenshot of each desktop as it is, for a failure.
  static void shoot_both(const std::string& what) {
    for (auto* desktop : {ana.get(), ben.get()}) {
      try {
        desktop->shot_as_is(what);
      } catch (const std::exception&) {
        // the failure itself is what matters
      }
    }
  }

  static inline std::string setup_problem;
  static inline std::unique_ptr<Desktop> ana;
  static inline std::unique_ptr<Desktop> ben;
  static inline std::set<int> passed;
};

constexpr std::uint64_t kMiB = 1024 * 1024;

// A folder of mixed files: text, an empty file, non-ASCII names, nested folders, large files.
const std::vector<TestFile> kFieldNotes{
    {"readme.txt", 1200},
    {"empty.txt", 0},
    {"photos/harbour at dusk.jpg", 6 * kMiB},
    {"photos/Ünïcode café.png", 200 * 1024},
    {"data/measurements.bin", 24 * kMiB},
    {"data/deeper/notes (draft).md", 3000},
};
// Large enough that quitting the receiver part-way through is easy to do.
const std::vector<TestFile> kRecordings{
    {"take 1.wav", 16 * kMiB},
    {"take 2.wav", 16 * kMiB},
    {"session log.txt", 4000},
};

fs::path received_by(const Desktop& desktop) {
  return desktop.downloads() / "Halcyonbay Received";
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string activity_count(Desktop& desktop) {
  return desktop.text(R"(
    await ui.go('Activity');
    return String(document.querySelectorAll('#activity-list .activity-row').length);)");
}

TEST_F(TwoDesktops, Step1_PairWithAConnectionCode) {
  step(1, 0, [&] {
    for (auto* desktop : {ana.get(), ben.get()}) {
      const std::string detail = turn_sharing_on(*desktop);
      EXPECT_TRUE(
          std::regex_search(detail, std::regex(R"(^Trusted session · (4 h|3 h 59 min) left\.)")))
          << desktop->name() << ": " << detail;
    }
    ana->shot("sharing on");

    const ConnectionCode code = create_connection_code(*ana);
    ana->shot_dialog("Pair or reconnect a device", "connection code");
    pair_with_code(*ben, code);

    const std::string ben_sas = review_connection_request(*ben, ana->host_name());
    const std::string ana_sas = review_connection_request(*ana, ben->host_name());
    // The comparison a person makes: the same code in each desktop's dialog.
    ana->shot_dialog("Do these codes match?", "verification code");
    ben->shot_dialog("Do these codes match?", "verification code");
    ASSERT_FALSE(ana_sas.empty());
    ASSERT_EQ(ana_sas, ben_sas) << "the two computers show different verification codes";

    confirm_pairing(*ben);
    confirm_pairing(*ana);

    // A device paired during a sharing session is announced with its token only from the next
    // session on, so until then it may read as not online.
    const std::regex listed(R"(Linux · Both ways · (Online|Offline) · Default receive folder \| )"
                            R"((Connected|Not currently online))");
    for (auto [desktop, peer] :
         {std::pair{ana.get(), ben.get()}, std::pair{ben.get(), ana.get()}}) {
      const std::string card = connection_card(*desktop, peer->host_name());
      EXPECT_TRUE(std::regex_match(card, listed)) << desktop->name() << ": " << card;
      EXPECT_EQ(desktop->text("return ui.text('#paired-device-list .device-name');"),
                peer->host_name());
      desktop->shot("paired");
    }
  });
}

TEST_F(TwoDesktops, Step2_SendAFolderAcceptedOnce) {
  step(2, 1, [&] {
    const fs::path source = ben->home() / "Documents" / "Field notes";
    write_tree(source, kFieldNotes);
    choose_source_folder(*ben, source);
    choose_destination_device(*ben, ana->host_name());
    ben->shot("ready to send");
    send_securely(*ben);

    accept_incoming_once(*ana, ben->host_name(), "Field notes");
    const std::string card = live_card_with_rate(*ben, "Field notes");
    ben->shot("live card");
    EXPECT_TRUE(std::regex_match(
        card,
        std::regex(R"(SENDING SECURELY \| \d{1,3}% \| [\d.]+ (bytes|KB|MB)/s \| )"
                   R"((About a minute left|About \d+ min left|Waiting for final verification))")))
        << card;

    const std::string sent = activity_row(*ben, "Field notes", "Completed");
    const std::string got = activity_row(*ana, "Field notes", "Completed");
    // 31,666,280 bytes: 30.2 MB, written without decimals from 10 on.
    EXPECT_EQ(sent, "Outgoing | Completed | 30 MB");
    EXPECT_EQ(got, "Incoming | Completed | 30 MB");
    EXPECT_EQ(tree_difference(source, received_by(*ana) / "Field notes"), "");
    ben->shot("activity");

    const std::vector<std::string> logged = open_file_log(*ana, "Field notes");
    ana->shot_dialog("Field notes", "file-by-file record");
    std::vector<std::string> expected;
    for (const TestFile& file : kFieldNotes)
      expected.push_back("Field notes/" + file.relative);
    EXPECT_EQ(std::set<std::string>(logged.begin(), logged.end()),
              std::set<std::string>(expected.begin(), expected.end()));
    const fs::path exported = ana->downloads() / "Field notes log.csv";
    export_file_log(*ana, exported);
    const std::string csv = read_text(exported);
    // The export opens with the log's head; one row per file follows the column names.
    const std::string columns =
        "attempt,path,size_bytes,sha256,outcome,local_path,original_path,recorded_at\n";
    const std::size_t body = csv.find(columns);
    ASSERT_NE(body, std::string::npos) << csv;
    EXPECT_NE(csv.find("\"# rows\",\"6\"\n"), std::string::npos) << csv;
    std::set<std::string> rows;
    std::istringstream lines(csv.substr(body + columns.size()));
    for (std::string line; std::getline(lines, line);) {
      const std::regex row(R"re(^1,"([^"]+)",\d+,"[0-9a-f]{64}","Transferred",.*)re");
      std::smatch found;
      EXPECT_TRUE(std::regex_match(line, found, row)) << line;
      rows.insert(found[1].str());
    }
    EXPECT_EQ(rows, std::set<std::string>(expected.begin(), expected.end())) << csv;
    ana->run("await ui.press('Done');");
  });
}

TEST_F(TwoDesktops, Step3_CancelAScheduledSend) {
  step(3, 1, [&] {
    const fs::path report = ben->home() / "Documents" / "Weekly report.txt";
    write_tree(report.parent_path(), {{"Weekly report.txt", 5000}});
    choose_source_files(*ben, {report});
    choose_destination_device(*ben, ana->host_name());
    schedule_a_minute_ahead(*ben);
    const std::string planned = schedule_card(*ben, "Weekly report.txt", "OUTGOING · PERSISTENT");
    const std::string upcoming = schedule_card(*ana, "Weekly report.txt", "INCOMING · SCHEDULED");
    EXPECT_NE(planned.find("1 file · 4.9 KB → " + ana->host_name()), std::string::npos) << planned;
    EXPECT_NE(upcoming.find("From " + ben->host_name()), std::string::npos) << upcoming;
    ben->shot("scheduled");
    ana->shot("upcoming");

    cancel_schedule(*ben, "Weekly report.txt");
    past_schedule_card(*ben, "Weekly report.txt", "Cancelled");
    past_schedule_card(*ana, "Weekly report.txt", "Cancelled");
    ben->shot("cancelled");
    ana->shot("cancelled");
    EXPECT_FALSE(fs::exists(received_by(*ana) / "Weekly report.txt"));
  });
}

TEST_F(TwoDesktops, Step4_BrowseAnApprovedFolderAndSendIntoASubfolder) {
  step(4, 1, [&] {
    const fs::path shared = ana->home() / "Shared with Ben";
    fs::create_directories(shared / "Inbox");
    fs::create_directories(shared / "Archive");
    approve_folder_for_browsing(*ana, shared);
    share_folder_with(*ana, "Shared with Ben", ben->host_name());
    allow_folder_access(*ana, ben->host_name());
    ana->shot("folder approved");

    const fs::path plan = ben->home() / "Documents" / "Garden plan";
    write_tree(plan, {{"beds.svg", 40000}, {"seeds/list.txt", 900}});
    choose_source_folder(*ben, plan);
    use_remote_subfolder(*ben, ana->host_name(), "Shared with Ben", "Inbox");
    ben->shot("subfolder chosen");
    send_securely(*ben);
    accept_incoming_once(*ana, ben->host_name(), "Garden plan");
    activity_row(*ben, "Garden plan", "Completed");
    activity_row(*ana, "Garden plan", "Completed");
    EXPECT_EQ(tree_difference(plan, shared / "Inbox" / "Garden plan"), "");
    ana->shot("received into the subfolder");
  });
}

TEST_F(TwoDesktops, Step5_ResumeAfterTheReceiverQuits) {
  step(5, 4, [&] {
    const fs::path recordings = ben->home() / "Documents" / "Recordings";
    write_tree(recordings, kRecordings);
    const fs::path archive = ana->home() / "Shared with Ben" / "Archive";
    choose_source_folder(*ben, recordings);
    use_remote_subfolder(*ben, ana->host_name(), "Shared with Ben", "Archive");
    send_securely(*ben);
    accept_incoming_once(*ana, ben->host_name(), "Recordings");

    const int reached = live_card_reaches(*ben, "Recordings", 25);
    ana->shot("receiving");
    ana->quit();
    ASSERT_LT(reached, 100);
    const std::string waiting = waiting_row(*ben, "Recordings", "");
    ben->shot("waiting for the receiver");

    ana->start();
    turn_sharing_on(*ana);
    activity_row(*ben, "Recordings", "Completed");
    activity_row(*ana, "Recordings", "Completed");
    ana->shot("resumed and completed");
    ben->shot("resumed and completed");
    EXPECT_EQ(tree_difference(recordings, archive / "Recordings"), "") << waiting;
    // Nothing twice and nothing half-written beside it.
    std::vector<std::string> expected{"Recordings/"};
    for (const TestFile& file : kRecordings)
      expected.push_back("Recordings/" + file.relative + " (" + std::to_string(file.size) + ")");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(tree_listing(archive), expected);

    // Ana's record holds each file once; Ben's shows the one transfer sent in two attempts.
    const std::vector<std::string> logged = open_file_log(*ana, "Recordings");
    ana->shot_dialog("Recordings", "file-by-file record");
    std::vector<std::string> files;
    for (const TestFile& file : kRecordings)
      files.push_back("Recordings/" + file.relative);
    std::sort(files.begin(), files.end());
    std::vector<std::string> sorted_log = logged;
    std::sort(sorted_log.begin(), sorted_log.end());
    EXPECT_EQ(sorted_log, files);
    ana->run("await ui.press('Done');");
    open_file_log(*ben, "Recordings");
    ben->shot_dialog("Recordings", "file-by-file record");
    EXPECT_EQ(ben->text("return ui.text('.ledger-attempts strong', ui.modal());"),
              "2 attempts on this transfer");
    // Each row is numbered by the attempt the summary counts it in.
    const json::Value numbering = ben->run(R"(
      const counted = Array.from(ui.modal().querySelectorAll('.ledger-attempts li'), (line) => {
        const [, attempt, rows] = /^Attempt (\d+) · .* · (\d+) rows? · /.exec(ui.wordsIn(line));
        return Array(Number(rows)).fill(attempt);
      }).flat();
      const shown = Array.from(ui.modal().querySelectorAll('#ledger-panel tbody tr'),
        (row) => row.cells[0].textContent);
      return { counted: counted.join(' '), shown: shown.join(' ') };)");
    const auto part = [&](std::string_view key) {
      const json::Value* found = numbering.find(key);
      return found != nullptr ? text_of(*found) : std::string();
    };
    EXPECT_EQ(part("shown"), part("counted"));
    EXPECT_NE(part("shown"), "");
    ben->run("await ui.press('Done');");
  });
}

TEST_F(TwoDesktops, Step6_NothingMovesOnceSharingIsOff) {
  step(6, 1, [&] {
    const std::string ana_records = activity_count(*ana);
    const std::string ben_records = activity_count(*ben);
    turn_sharing_off(*ana);
    ana->shot("sharing off");

    // Ben cannot tell that Ana's sharing is off, only that she does not answer: his send waits
    // for her to come back.
    const fs::path late = ben->home() / "Documents" / "Late notes.txt";
    write_tree(late.parent_path(), {{"Late notes.txt", 700}});
    choose_source_files(*ben, {late});
    choose_destination_device(*ben, ana->host_name());
    send_securely(*ben);
    const std::string ben_row =
        waiting_row(*ben, "Late notes.txt", "Waiting to reconnect to " + ana->host_name() + ". ");
    EXPECT_NE(ben_row.find("Last connection attempt: Could not reach " + ana->host_name()),
              std::string::npos)
        << ben_row;
    ben->shot("waiting for the other computer");

    // Ana's own send is not even tried while her sharing is off; her Queue says why it waits.
    const fs::path evening = ana->home() / "Documents" / "Evening notes.txt";
    write_tree(evening.parent_path(), {{"Evening notes.txt", 900}});
    choose_source_files(*ana, {evening});
    choose_destination_device(*ana, ben->host_name());
    send_securely(*ana);
    const std::string ana_row = waiting_row(*ana, "Evening notes.txt",
                                            "Waiting for " + ben->host_name() + " to come online");
    EXPECT_TRUE(ana_row.ends_with(
        " | Network sharing is off — enable a trusted-network session to continue"))
        << ana_row;
    ana->shot("waiting while sharing is off");

    // Several retries go by; nothing arrives anywhere.
    const std::vector<std::string> ana_before = tree_listing(ana->home());
    const std::vector<std::string> ben_before = tree_listing(ben->home());
    std::this_thread::sleep_for(12s);
    EXPECT_EQ(tree_listing(ana->home()), ana_before);
    EXPECT_EQ(tree_listing(ben->home()), ben_before);
    for (auto* desktop : {ana.get(), ben.get()})
      EXPECT_EQ(desktop->text("return ui.dialog();"), "") << desktop->name();
    EXPECT_EQ(activity_count(*ben), ben_records);
    EXPECT_EQ(activity_count(*ana), ana_records);
    waiting_row(*ben, "Late notes.txt", "Waiting to reconnect to " + ana->host_name() + ". ");
    waiting_row(*ana, "Evening notes.txt", "Waiting for " + ben->host_name() + " to come online");
    ana->shot("nothing arrived");
    ben->shot("nothing arrived");
  });
}

}  // namespace
}  // namespace halcyonbay::window_testing
