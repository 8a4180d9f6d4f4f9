#pragma once

// How a failure says what should happen next: every error is one sentence, and the schedule run
// loop and the receiver decide from its first bytes alone whether the job is tried again, waits
// for the user or ends for good. All tests compare bytes, case-sensitively, at the very start.

#include <string>
#include <string_view>

namespace halcyonbay::scheduler {

// In front of a failure that may pass (a connection, a time limit, a paused destination): the
// job is tried again later.
inline constexpr std::string_view RETRYABLE_MARKER = "__KEELWAYCOURIER_RETRYABLE__:";
// In front of the recipient's sentence when it refused the transfer: final.
inline constexpr std::string_view RECIPIENT_DECLINED_MARKER =
    "__KEELWAYCOURIER_RECIPIENT_DECLINED__:";
// In front of a problem the user must fix; meant to be read, so it stays in stored details.
inline constexpr std::string_view PREFLIGHT_BLOCKED_PREFIX = "Pre-transfer checks need attention: ";
// The whole sentence of a network operation that met a sharing session that is off; retryable.
inline constexpr std::string_view SHARING_OFF_MESSAGE =
    "Network sharing is off. Enable a trusted-network session on both devices; queued progress is "
    "kept.";

std::string retryable_error(std::string_view message);

// True for SHARING_OFF_MESSAGE exactly and for any text that starts with RETRYABLE_MARKER.
bool is_retryable(std::string_view text);

// True when the text starts with the blocked prefix or the declined marker.
bool is_blocked(std::string_view text);
bool is_recipient_declined(std::string_view text);

// The three makers below take a sentence that came from the other device and clean it first:
// a leading RETRYABLE_MARKER goes, then a leading PREFLIGHT_BLOCKED_PREFIX; nothing else. So a
// peer's marker never stands at the start of the sentence made here.
std::string recipient_declined_error(std::string_view message);
std::string remote_blocked_error(std::string_view message);
// "Remote device rejected the transfer: {}", with no marker in front.
std::string remote_permanent_error(std::string_view message);

// A peer's sentence with its leading retryable marker and then its leading blocked prefix removed.
std::string_view clean_remote_message(std::string_view message);

// What the page is shown: one leading RETRYABLE_MARKER, or else one leading
// RECIPIENT_DECLINED_MARKER, removed. The blocked prefix is meant to be read and stays.
std::string_view strip_marker_for_display(std::string_view text);

}  // namespace halcyonbay::scheduler
