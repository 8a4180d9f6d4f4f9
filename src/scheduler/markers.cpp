/*
 * Builds and reads the leading bytes that classify an error sentence. Text from the other device
 * is cleaned before a new opening goes in front, so the maker chosen on this device decides the
 * class.
 */
#include "scheduler/markers.hpp"

#include "common/format.hpp"

namespace halcyonbay::scheduler {

namespace {

std::string_view without_prefix(std::string_view text, std::string_view prefix) {
  if (text.starts_with(prefix)) text.remove_prefix(prefix.size());
  return text;
}

std::string joined(std::string_view first, std::string_view second) {
  std::string out;
  out.reserve(first.size() + second.size());
  out.append(first);
  out.append(second);
  return out;
}

}  // namespace

std::string retryable_error(std::string_view message) {
  return joined(RETRYABLE_MARKER, message);
}

bool is_retryable(std::string_view text) {
  // The sharing sentence must match as a whole; with anything added it no longer counts by itself.
  return text == SHARING_OFF_MESSAGE || text.starts_with(RETRYABLE_MARKER);
}

bool is_blocked(std::string_view text) {
  return text.starts_with(PREFLIGHT_BLOCKED_PREFIX);
}

bool is_recipient_declined(std::string_view text) {
  return text.starts_with(RECIPIENT_DECLINED_MARKER);
}

std::string_view clean_remote_message(std::string_view message) {
  // The order matters: a marker followed by the prefix loses both, but a marker behind the prefix
  // stays. The result points into `message`, whose storage must outlive it.
  return without_prefix(without_prefix(message, RETRYABLE_MARKER), PREFLIGHT_BLOCKED_PREFIX);
}

std::string recipient_declined_error(std::string_view message) {
  return joined(RECIPIENT_DECLINED_MARKER, clean_remote_message(message));
}

std::string remote_blocked_error(std::string_view message) {
  return joined(PREFLIGHT_BLOCKED_PREFIX, clean_remote_message(message));
}

std::string remote_permanent_error(std::string_view message) {
  // Opens with plain words, so the three tests above are all false for it.
  return format("Remote device rejected the transfer: {}", clean_remote_message(message));
}

std::string_view strip_marker_for_display(std::string_view text) {
  if (text.starts_with(RETRYABLE_MARKER)) return without_prefix(text, RETRYABLE_MARKER);
  return without_prefix(text, RECIPIENT_DECLINED_MARKER);
}

}  // namespace halcyonbay::scheduler
