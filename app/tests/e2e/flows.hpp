#pragma once

// What a person does in one desktop's window, one flow per function: each works the page through
// its visible controls, waits for the page's answer and throws `PageError` when it does not come.

#include <filesystem>
#include <string>
#include <vector>

#include "desktop.hpp"

namespace halcyonbay::window_testing {

// "const name = <text as a JavaScript string>;", to hand a value to a page script.
std::string js_const(const std::string& name, const std::string& text);
std::string text_of(const json::Value& value);

// Sharing, from the sidebar's panel: on for four hours after the consent dialog (returns the
// panel's detail line), or off.
std::string turn_sharing_on(Desktop& desktop);
void turn_sharing_off(Desktop& desktop);

// Pairing in the Connections view.
struct ConnectionCode {
  std::string digits;
  std::string address;  // where the code box says this computer can be reached
};
ConnectionCode create_connection_code(Desktop& desktop);
// Opens the pairing dialog until the nearby device at the code's address is among those found,
// uses it and enters the code.
void pair_with_code(Desktop& desktop, const ConnectionCode& code);
// Opens the pairing dialog, types the code's address and the code as someone would where no
// nearby device is listed, and pairs.
void pair_by_address(Desktop& desktop, const ConnectionCode& code);
// Opens the connection request from `peer`; returns the verification code it shows.
std::string review_connection_request(Desktop& desktop, const std::string& peer);
// "Codes match", then the first set-up with its defaults.
void confirm_pairing(Desktop& desktop);
// The sidebar's row of the paired device `peer` once its detail reads `detail` ("Linux · online"),
// with the top bar's count: "{detail} | {count}".
std::string sidebar_device(Desktop& desktop, const std::string& peer, const std::string& detail);
// The active connection card of `peer` as "{line} | {state}".
std::string connection_card(Desktop& desktop, const std::string& peer);
// The connection settings of `peer` with "Allow folder access" ticked.
void allow_folder_access(Desktop& desktop, const std::string& peer);

// The Transfer view's source, from the native chooser: a folder tree, or files of one folder.
void choose_source_folder(Desktop& desktop, const std::filesystem::path& folder);
void choose_source_files(Desktop& desktop, const std::vector<std::filesystem::path>& files);
// The paired device `peer` as the destination, through "Change destination device".
void choose_destination_device(Desktop& desktop, const std::string& peer);
// "Send securely", which queues the send and shows the Queue.
void send_securely(Desktop& desktop);

// Waits for the request to approve an incoming transfer of `source` from `sender` and accepts
// it once.
void accept_incoming_once(Desktop& desktop, const std::string& sender, const std::string& source);

// The Queue view's live card once it shows a percentage, a speed and a time left:
// "{label} | {percent} | {speed} | {time left}".
std::string live_card_with_rate(Desktop& desktop, const std::string& source);
// The percentage the live card of `source` shows once it reaches at least `percent`.
int live_card_reaches(Desktop& desktop, const std::string& source, int percent);
// The Queue's waiting row of `source`: "{line} | {detail} | {countdown}".
std::string waiting_row(Desktop& desktop, const std::string& source, const std::string& detail);

// The Activity row of `source` once its result reads `outcome`: "{direction} | {result} | {size}".
std::string activity_row(Desktop& desktop, const std::string& source, const std::string& outcome);
// Opens the details of that row and its file-by-file record; returns the record's file column.
std::vector<std::string> open_file_log(Desktop& desktop, const std::string& source);
// "Export CSV" in the open file-by-file record, saved through the chooser at `target`.
void export_file_log(Desktop& desktop, const std::filesystem::path& target);

// Schedules: the Schedule button of the Transfer view with "Run at" at least a minute ahead
// (returns the card's time), the card of `source` in the Schedule view's list, cancelling it,
// and its card among the past schedules.
std::string schedule_a_minute_ahead(Desktop& desktop);
std::string schedule_card(Desktop& desktop, const std::string& source, const std::string& label);
void cancel_schedule(Desktop& desktop, const std::string& source);
std::string past_schedule_card(Desktop& desktop, const std::string& source,
                               const std::string& result);

// Folders: approving one with subfolder browsing through the Connected locations' "Approve
// folder", sharing it with `peer`, and on the other side opening `peer`'s folder `root`, then its
// subfolder `folder`, as the destination.
void approve_folder_for_browsing(Desktop& desktop, const std::filesystem::path& folder);
void share_folder_with(Desktop& desktop, const std::string& folder, const std::string& peer);
void use_remote_subfolder(Desktop& desktop, const std::string& peer, const std::string& root,
                          const std::string& folder);

}  // namespace halcyonbay::window_testing
