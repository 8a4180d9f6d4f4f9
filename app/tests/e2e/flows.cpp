/*
 * Carries out the steps of the two-desktop test in a desktop's page as a person would, by
 * pressing, typing and reading. Actions go through Desktop::run and waits for a changing page
 * through Desktop::until, whose value becomes the text handed back to the test. A file chooser
 * lies outside the page, so such flows end one script, call answer_chooser() and go on in another.
 * Where a toast is awaited, ui.mark() comes before the action that brings it, even if the wait is
 * in a later script. Some flows start from the dialog or view an earlier one left open.
 */
#include "flows.hpp"

#include <regex>

#include "json/writer.hpp"

namespace halcyonbay::window_testing {
namespace {

using namespace std::chrono_literals;

// A missing key reads as "", so create_connection_code() can report an odd code box in words
// instead of following a null pointer.
std::string field(const json::Value& value, std::string_view key) {
  const json::Value* found = value.find(key);
  return found != nullptr ? text_of(*found) : "";
}

}  // namespace

// js_const("peer", "Ben") gives const peer = "Ben"; on a line of its own. The text is escaped and
// may hold quotes, but the name is pasted as it stands, so it must be an identifier the script
// does not declare itself.
std::string js_const(const std::string& name, const std::string& text) {
  std::string out = "const " + name + " = ";
  json::append_string(out, text);
  return out + ";\n";
}

std::string text_of(const json::Value& value) {
  return value.as_string() != nullptr ? *value.as_string() : value.dump();
}

// The trust box is ticked before sharing is enabled. The toast alone is not relied on: the
// function returns once the label has changed and the detail beside it is no longer empty, and
// that detail is the result.
std::string turn_sharing_on(Desktop& desktop) {
  desktop.run(R"(
    ui.mark();
    await ui.press('Enable on trusted network');
    await ui.waitDialog('Network safety');
    await ui.choose('Session duration', '4 hours');
    await ui.tick('I trust this network and want Halcyonbay to be reachable here.');
    await ui.press('Enable sharing');
    await ui.waitToast('Trusted-network session enabled');)");
  return text_of(desktop.until(
      "return ui.text('#network-label') === 'Network sharing on' && ui.text('#network-detail');",
      "sharing to be on", 10s));
}

void turn_sharing_off(Desktop& desktop) {
  desktop.run(R"(
    ui.mark();
    await ui.press('Turn sharing off');
    await ui.waitToast('Network sharing off');
    await ui.until(() => ui.text('#network-label') === 'Network sharing off', 'sharing to be off');)");
}

ConnectionCode create_connection_code(Desktop& desktop) {
  desktop.run("await ui.go('Connections'); await ui.press('Create connection code');");
  // The pattern wants six digits with single spaces, such as "1 2 3 4 5 6", so a hidden or
  // half-filled box keeps the wait going. The three paragraphs are taken by position.
  const json::Value shown = desktop.until(R"(
      const box = document.querySelector('#pairing-code-box');
      const [caption, digits, detail] = Array.from(box.querySelectorAll('p'), (p) => ui.wordsIn(p));
      return ui.shown(box) && /^\d( \d){5}$/.test(digits) && { caption, digits, detail };)",
                                          "the connection code", 20s);
  const std::string caption = field(shown, "caption");
  const std::string digits = field(shown, "digits");
  const std::string detail = field(shown, "detail");
  // The matches point into detail, which therefore has to be a named string that lives until
  // found[1] is copied. The one group captures address and port together.
  std::smatch found;
  if (caption != "Reconnect code" ||
      !std::regex_match(detail, found,
                        std::regex(R"(Enter this on the other computer\. If discovery is )"
                                   R"(unavailable, use (10\.77\.0\.1:\d+)\.)")))
    throw PageError("the code box reads \"" + caption + " / " + digits + " / " + detail + "\"");
  // "1 2 3 4 5 6" is returned as "123456", the form typed into the code field.
  return {std::regex_replace(digits, std::regex(" "), ""), found[1].str()};
}

void pair_with_code(Desktop& desktop, const ConnectionCode& code) {
  // Nearby devices carry no name before pairing, so the address is what tells the row apart. The
  // search is a piece of script used twice, because an element found by one script is not at hand
  // in the next.
  const std::string find_row = js_const("address", code.address) + R"(
      const row = Array.from(ui.modal()?.querySelectorAll('.discovered-list li') ?? []).find((item) =>
        ui.text('strong', item) === 'Nearby Halcyonbay device' &&
        ui.text('.muted', item) === `Identity shown after secure pairing · ${address}`);)";
  desktop.run("await ui.go('Connections');");
  // A round that finds no row closes whatever dialog is open, opens the pairing dialog afresh and
  // gives it half a second; the false at the end leaves the verdict to the next round. Once the
  // row is there the dialog stays open for the screenshot and the code.
  desktop.until(find_row + R"(
      if (row) return true;
      if (ui.dialog()) await ui.press('Close', '#modal-dialog');
      await ui.press('Connect another device');
      await ui.waitDialog('Pair or reconnect a device');
      await ui.sleep(500);
      return false;)",
                "the other computer among the nearby devices", 60s);
  desktop.shot_dialog("Pair or reconnect a device", "nearby device found");
  desktop.run(find_row + js_const("code", code.digits) + R"(
      await ui.press('Use', row);
      await ui.type('6-digit code', code);
      await ui.press('Pair or reconnect');)");
}

// Does not depend on discovery: the address is typed in, port included, as the code box showed it.
void pair_by_address(Desktop& desktop, const ConnectionCode& code) {
  desktop.run(js_const("address", code.address) + js_const("code", code.digits) + R"(
      await ui.go('Connections');
      await ui.press('Connect another device');
      await ui.waitDialog('Pair or reconnect a device');
      await ui.type('Device address', address);
      await ui.type('6-digit code', code);
      await ui.press('Pair or reconnect');)");
}

// Closes an open dialog first, then opens the request that carries the peer's name and returns the
// code shown for comparison. The dialog is left open, which is where confirm_pairing() goes on.
std::string review_connection_request(Desktop& desktop, const std::string& peer) {
  desktop.run(
      "if (ui.dialog()) await ui.press('Close', '#modal-dialog'); await ui.go('Connections');");
  return text_of(desktop.until(js_const("peer", peer) + R"(
      const card = ui.find('button', peer, '#request-list');
      if (!card) return false;
      card.click();
      await ui.waitDialog('Do these codes match?');
      return ui.text('#pairing-sas');)",
                               "the connection request", 30s));
}

// Expects the dialog with the codes to be open already. The work is split in two scripts because
// the screenshot between them is taken from outside the page.
void confirm_pairing(Desktop& desktop) {
  desktop.run(R"(
    await ui.press('Codes match');
    await ui.waitDialog('Set up this connection');)");
  desktop.shot_dialog("Set up this connection", "set up the connection");
  desktop.run(R"(
    ui.mark();
    await ui.press('Finish connection');
    await ui.waitToast('Connection ready');)");
}

// Name and detail must match exactly. While the row is missing or says something else the
// expression is false and the wait goes on; the result joins the detail and the connection status
// with " | ".
std::string sidebar_device(Desktop& desktop, const std::string& peer, const std::string& detail) {
  return text_of(desktop.until(js_const("peer", peer) + js_const("detail", detail) + R"(
      const row = Array.from(document.querySelectorAll('#paired-device-list .device-item'))
        .find((item) => ui.text('.device-name', item) === peer);
      return row && ui.text('.device-detail', row) === detail &&
        `${detail} | ${ui.text('#connection-status')}`;)",
                               "the sidebar to say " + peer + ": " + detail, 30s));
}

std::string connection_card(Desktop& desktop, const std::string& peer) {
  return text_of(desktop.until(js_const("peer", peer) + R"(
      await ui.go('Connections');
      const card = Array.from(document.querySelectorAll('#active-list .connection-card'))
        .find((item) => ui.text('strong', item) === peer);
      return card && `${ui.text('.muted', card)} | ${ui.text('.connection-state', card)}`;)",
                               "the other computer among the active connections", 30s));
}

// The menu button is found by a label that includes the peer's name, so the connection must
// already be listed.
void allow_folder_access(Desktop& desktop, const std::string& peer) {
  desktop.run(js_const("peer", peer) + R"(
    ui.mark();
    await ui.go('Connections');
    await ui.press(`More connection options for ${peer}`);
    await ui.press('Connection settings');
    await ui.waitDialog('Connection settings');
    await ui.tick('Allow folder access');
    await ui.press('Save changes');
    await ui.waitToast('Connection updated');)");
}

// The folder must not end in a slash: filename() of /a/photos is "photos", but of /a/photos/ it is
// empty, and the wait for the source's name would compare with that.
void choose_source_folder(Desktop& desktop, const std::filesystem::path& folder) {
  desktop.run(R"(
    ui.mark();
    await ui.go('Transfer');
    await ui.press('Choose files or folder');
    await ui.waitDialog('Choose what to copy');
    await ui.press('Choose a folder tree');)");
  desktop.answer_chooser({folder});
  desktop.run(js_const("name", folder.filename().string()) + R"(
    await ui.waitToast('Source selected');
    await ui.until(() => ui.text('#source-name') === name, `the source ${name}`);)");
}

// The list must not be empty, because answer_chooser() would then cancel the chooser and no source
// would be selected.
void choose_source_files(Desktop& desktop, const std::vector<std::filesystem::path>& files) {
  desktop.run(R"(
    ui.mark();
    await ui.go('Transfer');
    await ui.press('Choose files or folder');
    await ui.waitDialog('Choose what to copy');
    await ui.press('Choose one or more files');)");
  desktop.answer_chooser(files);
  desktop.run("await ui.waitToast('Source selected');");
}

void choose_destination_device(Desktop& desktop, const std::string& peer) {
  desktop.run(js_const("peer", peer) + R"(
    ui.mark();
    await ui.go('Transfer');
    await ui.press('Change destination device');
    await ui.waitDialog('Choose where to send');
    await ui.press(peer);
    await ui.waitToast('Destination selected');
    await ui.until(() => ui.text('#destination-device-name') === peer, `${peer} as the destination`);)");
}

// Needs the Transfer view with a source and a destination already chosen. It returns when the
// transfer is queued, not when the files have arrived.
void send_securely(Desktop& desktop) {
  desktop.run(R"(
    ui.mark();
    await ui.press('Send securely');
    await ui.waitToast('Transfer queued');)");
}

// Clicking the review button or going to the Queue only prepares the next round, which then finds
// the dialog. While some other dialog is open the script touches nothing and waits for it to go.
void accept_incoming_once(Desktop& desktop, const std::string& sender, const std::string& source) {
  // The request opens by itself unless another dialog was open; then the Queue offers it.
  const json::Value shown = desktop.until(R"(
      if (ui.dialog() === 'Allow this incoming transfer?') return ui.wordsIn(ui.modal().querySelector('p'));
      if (!ui.dialog()) {
        const review = ui.find('button', 'Review request', '#queue-list');
        if (review) review.click();
        else await ui.go('Queue');
      }
      return false;)",
                                          "the request to approve an incoming transfer", 90s);
  const std::string expected = sender + " wants to send " + source +
                               " to this device. No file payload moves until you approve it.";
  // The whole sentence is compared before anything is approved, so a request from another sender
  // or for another source ends in an error and is not accepted.
  if (text_of(shown) != expected) throw PageError("the request reads \"" + text_of(shown) + "\"");
  desktop.shot_dialog("Allow this incoming transfer?", "incoming transfer request");
  desktop.run(R"(
    ui.mark();
    await ui.press('Accept once');
    await ui.waitToast('Transfer approved');)");
}

// The card counts only once the speed ends in "/s" and the time in " left", as in "12 MB/s" and "5
// s left"; other texts keep the wait going. The transfer has to last long enough for both to
// appear.
std::string live_card_with_rate(Desktop& desktop, const std::string& source) {
  return text_of(desktop.until(js_const("source", source) + R"(
      if (!ui.shown(document.querySelector('#queue-view'))) await ui.go('Queue');
      if (!ui.shown(document.querySelector('#live-card')) || ui.text('#live-title') !== source) return false;
      const speed = ui.text('#current-speed');
      const left = ui.text('#progress-eta');
      return /\/s$/.test(speed) && / left$/.test(left) &&
        `${ui.text('#live-label')} | ${ui.text('#progress-percent')} | ${speed} | ${left}`;)",
                               "the live card to show its speed and time left", 60s));
}

// Returns the percentage actually read, which may be above the one asked for: "45%" is parsed as
// 45 and satisfies 40. It is returned as a string because the number 0 would be false in the
// script and never end the wait. A text without a number gives NaN, which fails the comparison.
int live_card_reaches(Desktop& desktop, const std::string& source, int percent) {
  const json::Value reached = desktop.until(
      js_const("source", source) + "const least = " + std::to_string(percent) + ";\n" + R"(
      if (!ui.shown(document.querySelector('#queue-view'))) await ui.go('Queue');
      if (!ui.shown(document.querySelector('#live-card')) || ui.text('#live-title') !== source) return false;
      const percent = Number.parseInt(ui.text('#progress-percent'), 10);
      return percent >= least && String(percent);)",
      "the live card to reach " + std::to_string(percent) + "%", 90s);
  return std::stoi(text_of(reached));
}

// The detail only has to start with the given text; the full wording comes back in the result,
// between the queue line and the countdown.
std::string waiting_row(Desktop& desktop, const std::string& source, const std::string& detail) {
  return text_of(desktop.until(js_const("source", source) + js_const("detail", detail) + R"(
      if (!ui.shown(document.querySelector('#queue-view'))) await ui.go('Queue');
      const row = Array.from(document.querySelectorAll('#queue-list .queue-row'))
        .find((item) => ui.text('.queue-title', item) === source);
      return row && ui.text('.queue-detail', row).startsWith(detail) &&
        `${ui.text('.queue-line', row)} | ${ui.text('.queue-detail', row)} | ${ui.text('.countdown .current', row)}`;)",
                               "the waiting entry of " + source, 60s));
}

// Source and outcome must both match, so an older record of the same source with another outcome
// is passed over.
std::string activity_row(Desktop& desktop, const std::string& source, const std::string& outcome) {
  return text_of(desktop.until(js_const("source", source) + js_const("outcome", outcome) + R"(
      if (!ui.shown(document.querySelector('#activity-view'))) await ui.go('Activity');
      const row = Array.from(document.querySelectorAll('#activity-list .activity-row'))
        .find((item) => ui.text('.link-button', item) === source && ui.text('.result-label', item) === outcome);
      return row && `${ui.text('.row-direction', row)} | ${ui.text('.result-label', row)} | ${ui.text('.row-size', row)}`;)",
                               "the Activity record of " + source, 60s));
}

// The dialog is opened only if it is not already the one headed by the source, so repeated rounds
// just read the table again. The check on the number of rows is needed because an empty array is
// true in JavaScript and would end the wait too early. The dialog stays open.
std::vector<std::string> open_file_log(Desktop& desktop, const std::string& source) {
  const json::Value files = desktop.until(js_const("source", source) + R"(
      if (ui.dialog() !== source) {
        await ui.go('Activity');
        await ui.press(source, '#activity-list');
        await ui.waitDialog(source);
      }
      const rows = Array.from(document.querySelectorAll('#ledger-panel tbody tr'));
      // The path as the record holds it: the breaks it may wrap at are no part of it.
      return rows.length > 0 && rows.map((row) => row.querySelector('td span').textContent);)",
                                          "the file-by-file record of " + source, 30s);
  std::vector<std::string> out;
  if (files.as_array() != nullptr)
    for (const json::Value& file : *files.as_array())
      out.push_back(text_of(file));
  return out;
}

// Presses the button on the page as it stands, so the caller has to bring it up first. The target
// is the full path of the CSV file.
void export_file_log(Desktop& desktop, const std::filesystem::path& target) {
  desktop.run("ui.mark(); await ui.press('Export CSV');");
  desktop.answer_chooser({target});
  desktop.run("await ui.waitToast('Transfer log exported');");
}

// At 10:00:20 the time becomes 10:01:20 and is rounded up to 10:02, so the start lies from 60 to
// just under 120 seconds ahead. The parts are local time, and getMonth() counts from 0, hence the
// added 1. The result is the rest of the toast after "Transfer scheduled ".
std::string schedule_a_minute_ahead(Desktop& desktop) {
  return text_of(desktop.run(R"(
    ui.mark();
    await ui.go('Transfer');
    await ui.press('Schedule', '#transfer-view');
    await ui.waitDialog('Schedule this transfer');
    // The field takes whole minutes: the next whole minute at least sixty seconds from now.
    const at = new Date(Math.ceil((Date.now() + 60000) / 60000) * 60000);
    const pad = (n) => String(n).padStart(2, '0');
    await ui.type('Run at', `${at.getFullYear()}-${pad(at.getMonth() + 1)}-${pad(at.getDate())}T${pad(at.getHours())}:${pad(at.getMinutes())}`);
    await ui.press('Save schedule');
    const notice = await ui.waitToast('Transfer scheduled');
    return notice.slice('Transfer scheduled '.length);)"));
}

// Changes to the Schedule view and its first tab only when they are hidden, so it also works after
// past_schedule_card() has left the other tab open.
std::string schedule_card(Desktop& desktop, const std::string& source, const std::string& label) {
  return text_of(desktop.until(js_const("source", source) + js_const("label", label) + R"(
      if (!ui.shown(document.querySelector('#schedule-view'))) await ui.go('Schedule');
      if (!ui.shown(document.querySelector('#schedule-list'))) await ui.press('Schedule', '#schedule-view [role="tablist"]');
      const card = Array.from(document.querySelectorAll('#schedule-list .schedule-card'))
        .find((item) => ui.text('.schedule-title', item) === source && ui.text('.schedule-label', item) === label);
      return card && `${ui.text('.muted', card)} | ${ui.text('.schedule-time', card)} | ${ui.text('.schedule-note', card)}`;)",
                               "the schedule of " + source + " as " + label, 60s));
}

// Does not navigate, so the list of schedules should be showing, as schedule_card() leaves it. The
// first card of that source is cancelled, whatever its label.
void cancel_schedule(Desktop& desktop, const std::string& source) {
  desktop.run(js_const("source", source) + R"(
    ui.mark();
    const card = Array.from(document.querySelectorAll('#schedule-list .schedule-card'))
      .find((item) => ui.text('.schedule-title', item) === source);
    await ui.press('Cancel', card);
    await ui.waitToast('Schedule cancelled');)");
}

// Works like schedule_card(), on the tab of past schedules, with the result as the label to match.
std::string past_schedule_card(Desktop& desktop, const std::string& source,
                               const std::string& result) {
  return text_of(desktop.until(js_const("source", source) + js_const("result", result) + R"(
      if (!ui.shown(document.querySelector('#schedule-view'))) await ui.go('Schedule');
      if (!ui.shown(document.querySelector('#past-list'))) await ui.press('Past schedules', '#schedule-view [role="tablist"]');
      const card = Array.from(document.querySelectorAll('#past-list .schedule-card'))
        .find((item) => ui.text('.schedule-title', item) === source && ui.text('.schedule-label', item) === result);
      return card && `${ui.text('.muted', card)} | ${ui.text('.schedule-time', card)} | ${ui.text('.schedule-note', card)}`;)",
                               "the past schedule of " + source + " as " + result, 60s));
}

// Browsing has to be ticked before the folder is chosen, because accepting the chooser completes
// the approval with no further button to press.
void approve_folder_for_browsing(Desktop& desktop, const std::filesystem::path& folder) {
  desktop.run(R"(
    ui.mark();
    await ui.go('Transfer');
    await ui.press('Approve folder');
    await ui.waitDialog('Approve a shared destination');
    await ui.tick('Allow subfolder browsing');
    await ui.press('Choose folder');)");
  desktop.answer_chooser({folder});
  desktop.run("await ui.waitToast('Folder approved');");
}

// The folder is given by the name its row shows, not by its path. Ticking the box is what grants
// the access and brings the toast; the last press just closes the dialog.
void share_folder_with(Desktop& desktop, const std::string& folder, const std::string& peer) {
  desktop.run(js_const("folder", folder) + js_const("peer", peer) + R"(
    ui.mark();
    await ui.go('Transfer');
    const row = await ui.until(() => Array.from(document.querySelectorAll('#location-list [role="option"]'))
      .find((item) => ui.text('strong', item) === folder), `the folder ${folder}`);
    row.querySelector('[data-location-menu]').click();
    await ui.press('Manage sharing', '#folder-menu');
    await ui.waitDialog(`Manage ${folder}`);
    await ui.tick(`${peer} Both ways`);
    await ui.waitToast('Folder access granted');
    await ui.press('Done');)");
}

// Opens the shared root on the peer, then selects the folder inside it without opening that one.
// The wait for the breadcrumb keeps the second search from picking a row of the same name in the
// list that is still showing.
void use_remote_subfolder(Desktop& desktop, const std::string& peer, const std::string& root,
                          const std::string& folder) {
  desktop.run(js_const("peer", peer) + js_const("root", root) + js_const("folder", folder) + R"(
    ui.mark();
    await ui.go('Transfer');
    const rowNamed = (name) => ui.until(() => Array.from(document.querySelectorAll('#location-list [role="option"]'))
      .find((item) => ui.shown(item) && ui.text('strong', item) === name), `the folder ${name} on ${peer}`);
    await ui.press(peer, '#location-device-list');
    (await rowNamed(root)).querySelector('[data-row-action="open"]').click();
    await ui.until(() => ui.text('#location-breadcrumb').endsWith(root), `the breadcrumb to reach ${root}`);
    (await rowNamed(folder)).click();
    await ui.press('Use as destination');
    await ui.waitToast('Destination selected');)");
}

}  // namespace halcyonbay::window_testing
