/*
 * Shortens long UTF-8 text to a byte limit and applies that in place to the readable fields of two
 * record types.
 */
#include "models/kept_text.hpp"

#include <initializer_list>
#include <string_view>
#include <utility>

namespace halcyonbay::models {

namespace {

constexpr std::string_view kEllipsis = "\xE2\x80\xA6";

bool continues_a_character(char byte) {
  // UTF-8 continuation bytes have the bit pattern 10xxxxxx.
  return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}

}  // namespace

std::string kept_text(std::string text) {
  if (text.size() <= MAX_KEPT_TEXT_BYTES) return text;
  std::size_t cut = MAX_KEPT_TEXT_BYTES - kEllipsis.size();
  // text[cut] is the first byte dropped; a continuation byte there means the cut would split a
  // character. A three-byte character starting at 1020 moves cut from 1021 to 1020, giving 1023
  // bytes.
  while (cut > 0 && continues_a_character(text[cut]))
    --cut;
  text.resize(cut);
  text.append(kEllipsis);
  return text;
}

void keep_texts(TransferRecord& record) {
  for (std::string* text : {&record.source_name, &record.peer_name, &record.detail})
    *text = kept_text(std::move(*text));
}

void keep_texts(ScheduledTransfer& entry) {
  for (std::string* text : {&entry.source_name, &entry.peer_name, &entry.destination_name,
                            &entry.detail}) {
    *text = kept_text(std::move(*text));
  }
  // An absent name stays absent.
  if (entry.remote_destination_name) {
    entry.remote_destination_name = kept_text(std::move(*entry.remote_destination_name));
  }
}

}  // namespace halcyonbay::models
