/*
 * Converts bytes to hexadecimal text, high digit first, and reads such text back; both output
 * cases share one routine and differ only in the digit table passed to it.
 */
#include "platform/crypto/hex.hpp"

namespace halcyonbay::platform::crypto {
namespace {

std::string encode(ByteView bytes, const char* digits) {
  std::string out(bytes.size() * 2, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    out[2 * i] = digits[bytes[i] >> 4];
    out[2 * i + 1] = digits[bytes[i] & 0x0f];
  }
  return out;
}

int digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string to_hex(ByteView bytes) {
  return encode(bytes, "0123456789abcdef");
}

std::string to_hex_upper(ByteView bytes) {
  return encode(bytes, "0123456789ABCDEF");
}

std::optional<Bytes> from_hex(std::string_view text) {
  // An even length keeps the index 2 * i + 1 inside the text below; empty text passes and yields
  // empty bytes, not nullopt.
  if (text.size() % 2 != 0) return std::nullopt;
  Bytes out(text.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i) {
    int high = digit_value(text[2 * i]);
    int low = digit_value(text[2 * i + 1]);
    // Tested before the shift, so the -1 of a bad digit never reaches a byte.
    if (high < 0 || low < 0) return std::nullopt;
    out[i] = static_cast<std::uint8_t>(high << 4 | low);
  }
  return out;
}

}  // namespace halcyonbay::platform::crypto
