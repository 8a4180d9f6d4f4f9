/*
 * Turns bytes into padded Base64 text and back, three bytes to four characters, with a 24-bit
 * group as the meeting point of both directions. The decoding table is built at compile time from
 * the encoding alphabet, so the two cannot drift apart. Decoding stops with an error at the first
 * group the encoder could not have written.
 */
#include "platform/crypto/base64.hpp"

#include <array>

namespace halcyonbay::platform::crypto {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kInvalidText[] = "The text is not valid Base64.";

// Bytes outside the alphabet, "=" included, stay at -1, so misplaced padding fails the same lookup
// as any other bad character.
constexpr std::array<std::int8_t, 256> make_values() {
  std::array<std::int8_t, 256> values{};
  values.fill(-1);
  for (int i = 0; i < 64; ++i)
    values[static_cast<unsigned char>(kAlphabet[i])] = std::int8_t(i);
  return values;
}
constexpr auto kValues = make_values();

}  // namespace

std::string base64_encode(ByteView bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    std::uint32_t group = std::uint32_t(bytes[i]) << 16 | std::uint32_t(bytes[i + 1]) << 8 |
                          std::uint32_t(bytes[i + 2]);
    out.push_back(kAlphabet[group >> 18]);
    out.push_back(kAlphabet[(group >> 12) & 63]);
    out.push_back(kAlphabet[(group >> 6) & 63]);
    out.push_back(kAlphabet[group & 63]);
  }
  std::size_t rest = bytes.size() - i;
  // One or two bytes are left and the missing ones count as zero: 0x4D 0x61 gives the group
  // 0x4D6100, indexes 19, 22 and 4, hence "TWE=".
  if (rest > 0) {
    std::uint32_t group = std::uint32_t(bytes[i]) << 16;
    if (rest == 2) group |= std::uint32_t(bytes[i + 1]) << 8;
    out.push_back(kAlphabet[group >> 18]);
    out.push_back(kAlphabet[(group >> 12) & 63]);
    out.push_back(rest == 2 ? kAlphabet[(group >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

Result<Bytes> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return fail(kInvalidText);
  Bytes out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    bool last = i + 4 == text.size();
    // Padding may only end the final group, as "x===" never encodes anything.
    std::size_t padding = 0;
    if (last && text[i + 3] == '=') padding = text[i + 2] == '=' ? 2 : 1;
    std::uint32_t group = 0;
    for (std::size_t j = 0; j < 4 - padding; ++j) {
      std::int8_t value = kValues[static_cast<unsigned char>(text[i + j])];
      if (value < 0) return fail(kInvalidText);
      group |= std::uint32_t(value) << (18 - 6 * j);
    }
    out.push_back(std::uint8_t(group >> 16));
    if (padding == 2) {
      if ((group & 0xffff) != 0) return fail(kInvalidText);
      continue;
    }
    out.push_back(std::uint8_t(group >> 8));
    if (padding == 1) {
      // The bits below the last whole byte must be zero: "TWF=" gives 0x4D6140, whose low byte
      // 0x40 is refused, while "TWE=" passes.
      if ((group & 0xff) != 0) return fail(kInvalidText);
      continue;
    }
    out.push_back(std::uint8_t(group));
  }
  return out;
}

}  // namespace halcyonbay::platform::crypto
