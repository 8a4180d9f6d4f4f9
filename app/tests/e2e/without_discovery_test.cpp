// Two computers where no DNS-SD daemon runs, through their real windows: with-two-desktops.sh makes
// the isolated namespace with netns-without-dnssd, so Ana's system bus has no avahi-daemon on it
// and Ben has no system bus at all. Sharing still turns on and says that nearby discovery is
// unavailable; the two pair by the address the code box shows and send a folder. Screenshots land
// in the artifacts folder (HB_E2E_ARTIFACTS, else e2e-artifacts-without-discovery).

#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "desktop.hpp"
#include "file_trees.hpp"
#include "flows.hpp"

namespace halcyonbay::window_testing {
namespace {

namespace fs = std::filesystem;

const std::string kDiscoveryUnavailable =
    "Nearby discovery is unavailable because no avahi-daemon is running; pair by the address "
    "shown with a connection code.";

TEST(WithoutDiscovery, TwoComputersPairByAddressAndSend) {
  if (const std::string problem = why_desktops_cannot_start(); !problem.empty()) FAIL() << problem;
  const fs::path artifacts = artifacts_folder(HB_E2E_ARTIFACTS "-without-discovery");
  DesktopSetup ben_setup = prepared_desktop("ben", "ben-laptop", artifacts);
  ben_setup.environment.push_back("DBUS_SYSTEM_BUS_ADDRESS=unix:path=" +
                                  (ben_setup.root / "no-system-bus").string());
  Desktop ana(prepared_desktop("ana", "ana-desktop", artifacts));
  Desktop ben(std::move(ben_setup));
  struct QuitAtEnd {
    ~QuitAtEnd() {
      for (Desktop* desktop : desktops) {
        try {
          desktop->quit();
        } catch (const std::exception& error) {
          ADD_FAILURE() << error.what();
        }
        desktop->keep_log();
      }
    }
    std::vector<Desktop*> desktops;
  } quit_at_end;

  try {
    for (Desktop* desktop : {&ana, &ben}) {
      desktop->start();
      quit_at_end.desktops.push_back(desktop);
      const std::string detail = turn_sharing_on(*desktop);
      EXPECT_TRUE(
          std::regex_search(detail, std::regex(R"(^Trusted session · (4 h|3 h 59 min) left\.)")))
          << desktop->name() << ": " << detail;
      EXPECT_EQ(desktop->text(R"(
          const note = document.querySelector('#network-discovery');
          return ui.shown(note) ? ui.wordsIn(note) : 'hidden';)"),
                kDiscoveryUnavailable)
          << desktop->name();
      desktop->shot("sharing on without discovery");
    }

    const ConnectionCode code = create_connection_code(ana);
    pair_by_address(ben, code);
    ben.shot("paired by address");
    const std::string ben_sas = review_connection_request(ben, ana.host_name());
    const std::string ana_sas = review_connection_request(ana, ben.host_name());
    ana.shot_dialog("Do these codes match?", "verification code");
    ben.shot_dialog("Do these codes match?", "verification code");
    ASSERT_FALSE(ana_sas.empty());
    ASSERT_EQ(ana_sas, ben_sas) << "the two computers show different verification codes";
    confirm_pairing(ben);
    confirm_pairing(ana);
    // Nothing has connected since: without discovery nobody can tell whether Ana is there.
    EXPECT_EQ(sidebar_device(ben, ana.host_name(), "Linux · discovery unavailable"),
              "Linux · discovery unavailable | 1 device online");

    const fs::path source = ben.home() / "Documents" / "Harbour notes";
    write_tree(source, {{"readme.txt", 1200}, {"charts/bay.png", 300 * 1024}, {"empty.txt", 0}});
    choose_source_folder(ben, source);
    choose_destination_device(ben, ana.host_name());
    send_securely(ben);
    accept_incoming_once(ana, ben.host_name(), "Harbour notes");
    // Each has just proved itself to the other on a connection: both are online.
    EXPECT_EQ(sidebar_device(ana, ben.host_name(), "Linux · online"),
              "Linux · online | 2 devices online");
    EXPECT_EQ(sidebar_device(ben, ana.host_name(), "Linux · online"),
              "Linux · online | 2 devices online");
    ben.shot("online while sending");
    activity_row(ben, "Harbour notes", "Completed");
    activity_row(ana, "Harbour notes", "Completed");
    ana.shot("received");
    EXPECT_EQ(tree_difference(source, ana.downloads() / "Halcyonbay Received" / "Harbour notes"),
              "");

    // Ana's sharing restarts: her listener takes its port again, so Ben still reaches her at the
    // address he knows, and so it is after Ana's application restarts.
    turn_sharing_off(ana);
    turn_sharing_on(ana);
    EXPECT_EQ(create_connection_code(ana).address, code.address) << "after sharing restarted";
    ana.run("if (ui.dialog()) await ui.press('Close', '#modal-dialog');");
    const fs::path second = ben.home() / "Documents" / "Tide tables";
    write_tree(second, {{"march.csv", 4096}});
    choose_source_folder(ben, second);
    choose_destination_device(ben, ana.host_name());
    send_securely(ben);
    accept_incoming_once(ana, ben.host_name(), "Tide tables");
    activity_row(ben, "Tide tables", "Completed");
    EXPECT_EQ(tree_difference(second, ana.downloads() / "Halcyonbay Received" / "Tide tables"), "");
    ana.quit();
    ana.start();
    turn_sharing_on(ana);
    EXPECT_EQ(create_connection_code(ana).address, code.address) << "after a restart";
  } catch (const std::exception& error) {
    for (Desktop* desktop : quit_at_end.desktops) {
      try {
        desktop->shot_as_is("failed");
      } catch (const std::exception&) {
        // the failure itself is what matters
      }
    }
    FAIL() << error.what();
  }
}

}  // namespace
}  // namespace halcyonbay::window_testing
