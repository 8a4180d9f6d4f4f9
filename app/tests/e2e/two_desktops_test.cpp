// Two computers end to end, through their real windows: two test builds of the application, each
// with its own home, keyring, X display and host name, inside the isolated network namespace that
// with-two-desktops.sh makes, worked page by page as a person would. The steps run in order and
// build on each other; a step whose predecessor failed is skipped. Screenshots of every step land
// in the artifacts folder (HB_E2E_ARTIFACTS).

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <regex>
#include <string>

#include "desktop.hpp"
#include "json/writer.hpp"
#include "network/discovery_addresses.hpp"

namespace halcyonbay::window_testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

std::string quoted(const std::string& text) {
  std::string out;
  json::append_string(out, text);
  return out;
}

std::string text_of(const json::Value& value) {
  return value.as_string() != nullptr ? *value.as_string() : value.dump();
}

// The namespace's only address is 10.77.0.1; anything else means the machine's own network, where
// this test must never turn sharing on.
std::string outside_the_namespace() {
  auto addresses = network::local_addresses();
  if (!addresses) return addresses.error().message;
  if (addresses->empty()) return "no address at all";
  for (const auto& address : *addresses) {
    if (address.octets[0] != 10 || address.octets[1] != 77 || address.octets[2] != 0)
      return "the address " + address.to_string() + " belongs to a real network";
  }
  return "";
}

class TwoDesktops : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const std::string homes = env("HB_E2E_HOMES");
    if (homes.empty()) {
      setup_problem = "run through with-two-desktops.sh, which makes the namespace and sessions";
      return;
    }
    if (const std::string outside = outside_the_namespace(); !outside.empty()) {
      setup_problem = "refusing to run outside the isolated namespace: " + outside;
      return;
    }
    const fs::path artifacts = env("HB_E2E_ARTIFACTS").empty() ? fs::path(HB_E2E_ARTIFACTS)
                                                               : fs::path(env("HB_E2E_ARTIFACTS"));
    fs::remove_all(artifacts);
    fs::create_directories(artifacts);
    ana = std::make_unique<Desktop>(DesktopSetup{"ana", "ana-desktop", fs::path(homes) / "ana-app",
                                                 env("HB_E2E_ANA_DISPLAY"), env("HB_E2E_ANA_BUS"),
                                                 artifacts});
    ben = std::make_unique<Desktop>(DesktopSetup{"ben", "ben-laptop", fs::path(homes) / "ben-app",
                                                 env("HB_E2E_BEN_DISPLAY"), env("HB_E2E_BEN_BUS"),
                                                 artifacts});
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

  // Runs step `number` once the steps before it passed; a failure is reported with a screenshot
  // of each desktop as it was.
  void step(int number, const std::function<void()>& body) {
    if (!setup_problem.empty()) FAIL() << setup_problem;
    if (passed != number - 1) GTEST_SKIP() << "step " << number - 1 << " did not pass";
    try {
      body();
    } catch (const std::exception& error) {
      for (auto* desktop : {ana.get(), ben.get()}) {
        try {
          desktop->shot("step " + std::to_string(number) + " failed");
        } catch (const std::exception&) {
          // the failure itself is what matters
        }
      }
      FAIL() << error.what();
    }
    if (!HasFailure()) passed = number;
  }

  static inline std::string setup_problem;
  static inline std::unique_ptr<Desktop> ana;
  static inline std::unique_ptr<Desktop> ben;
  static inline int passed = 0;
};

// Sharing on for four hours, through the sidebar's panel and its consent dialog.
void turn_sharing_on(Desktop& desktop) {
  desktop.run(R"(
    await ui.press('Enable on trusted network');
    await ui.waitDialog('Network safety');
    await ui.choose('Session duration', '4 hours');
    await ui.tick('I trust this network and want Halcyonbay to be reachable here.');
    await ui.press('Enable sharing');
    await ui.waitToast('Trusted-network session enabled');)");
  const std::string detail =
      text_of(desktop.until("return ui.text('#network-label') === 'Network sharing on' && "
                            "ui.text('#network-detail');",
                            "sharing to be on", 10s));
  EXPECT_TRUE(std::regex_search(detail, std::regex(R"(^Trusted session · 2(39|40) min left\.)")))
      << desktop.name() << ": " << detail;
}

struct ConnectionCode {
  std::string digits;
  std::string address;  // where the code box says the computer can be reached
};

// What the Connections view's "Create connection code" shows: the six digits and the address.
ConnectionCode create_connection_code(Desktop& desktop) {
  desktop.run("await ui.go('Connections'); await ui.press('Create connection code');");
  const json::Value shown = desktop.until(R"(
      const box = document.querySelector('#pairing-code-box');
      const [caption, digits, detail] = Array.from(box.querySelectorAll('p'), (p) => ui.words(p.textContent));
      return ui.shown(box) && /^\d( \d){5}$/.test(digits) && { caption, digits, detail };)",
                                          "the connection code", 20s);
  const std::string caption = text_of(*shown.find("caption"));
  const std::string digits = text_of(*shown.find("digits"));
  const std::string detail = text_of(*shown.find("detail"));
  std::smatch found;
  if (caption != "Reconnect code" ||
      !std::regex_match(detail, found,
                        std::regex(R"(Enter this on the other computer\. If discovery is )"
                                   R"(unavailable, use (10\.77\.0\.1:\d+)\.)")))
    throw PageError("the code box reads \"" + caption + " / " + digits + " / " + detail + "\"");
  return {std::regex_replace(digits, std::regex(" "), ""), found[1].str()};
}

// Opens the pairing dialog until the nearby device at `address` is among those it found, uses it
// and enters the code.
void pair_with_code(Desktop& desktop, const ConnectionCode& code) {
  const std::string find_row = "const address = " + quoted(code.address) + ";\n" + R"(
      const row = Array.from(ui.modal().querySelectorAll('.discovered-list li')).find((item) =>
        ui.words(item.querySelector('strong')?.textContent) === 'Nearby Halcyonbay device' &&
        ui.words(item.querySelector('.muted')?.textContent) ===
          `Identity shown after secure pairing · ${address}`);)";
  desktop.until(find_row + R"(
      if (row) return true;
      await ui.press('Close', '#modal-dialog');
      await ui.sleep(1000);
      await ui.press('Connect another device');
      await ui.waitDialog('Pair or reconnect a device');
      return false;)",
                "the other computer among the nearby devices", 60s);
  desktop.shot("step 1 nearby device found");
  desktop.run(find_row + "\nconst code = " + quoted(code.digits) + ";\n" + R"(
      await ui.press('Use', row);
      await ui.type('6-digit code', code);
      await ui.press('Pair or reconnect');)");
}

// Opens the connection request from `peer` and returns the verification code it shows.
std::string review_request(Desktop& desktop, const std::string& peer) {
  desktop.run(
      "if (ui.dialog()) await ui.press('Close', '#modal-dialog'); await ui.go('Connections');");
  return text_of(desktop.until("const peer = " + quoted(peer) + ";\n" + R"(
      const card = Array.from(document.querySelectorAll('#request-list button')).find((item) =>
        ui.shown(item) && ui.words(item.querySelector('strong')?.textContent) === peer);
      if (!card) return false;
      card.click();
      await ui.waitDialog('Do these codes match?');
      return ui.text('#pairing-sas');)",
                               "the connection request", 30s));
}

void confirm_and_finish(Desktop& desktop) {
  desktop.run(R"(
    await ui.press('Codes match');
    await ui.waitDialog('Set up this connection');)");
  desktop.shot("step 1 set up the connection");
  desktop.run(R"(
    await ui.press('Finish connection');
    await ui.waitToast('Connection ready');)");
}

// The active connection card of `peer`: its line and state. A device paired during a sharing
// session is announced with its token only from the next session on, so until then it may read
// as not online.
std::string paired_card(Desktop& desktop, const std::string& peer) {
  return text_of(desktop.until("const peer = " + quoted(peer) + ";\n" + R"(
      await ui.go('Connections');
      const card = Array.from(document.querySelectorAll('#active-list .connection-card'))
        .find((item) => ui.words(item.querySelector('strong')?.textContent) === peer);
      return card && `${ui.words(card.querySelector('.muted')?.textContent)} | ${
        ui.words(card.querySelector('.connection-state')?.textContent)}`;)",
                               "the other computer among the active connections", 30s));
}

TEST_F(TwoDesktops, Step1_PairWithAConnectionCode) {
  step(1, [&] {
    turn_sharing_on(*ana);
    turn_sharing_on(*ben);
    ana->shot("step 1 sharing on");

    const ConnectionCode code = create_connection_code(*ana);
    ana->shot("step 1 connection code");
    ben->run(
        "await ui.go('Connections'); await ui.press('Connect another device');"
        "await ui.waitDialog('Pair or reconnect a device');");
    pair_with_code(*ben, code);

    const std::string ben_sas = review_request(*ben, ana->host_name());
    const std::string ana_sas = review_request(*ana, ben->host_name());
    ana->shot("step 1 verification code");
    ben->shot("step 1 verification code");
    ASSERT_FALSE(ana_sas.empty());
    ASSERT_EQ(ana_sas, ben_sas) << "the two computers show different verification codes";

    confirm_and_finish(*ben);
    confirm_and_finish(*ana);

    const std::regex listed(R"(linux · Both ways · (Online|Offline) · Default receive folder \| )"
                            R"((Connected|Not currently online))");
    const std::string on_ana = paired_card(*ana, ben->host_name());
    const std::string on_ben = paired_card(*ben, ana->host_name());
    EXPECT_TRUE(std::regex_match(on_ana, listed)) << on_ana;
    EXPECT_TRUE(std::regex_match(on_ben, listed)) << on_ben;
    for (auto [desktop, peer] : {std::pair{ana.get(), ben.get()}, std::pair{ben.get(), ana.get()}})
      EXPECT_EQ(desktop->text("return ui.text('#paired-device-list .device-name');"),
                peer->host_name());
    ana->shot("step 1 paired");
    ben->shot("step 1 paired");
  });
}

}  // namespace
}  // namespace halcyonbay::window_testing
