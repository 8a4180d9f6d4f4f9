/*
 * Holds the Base64 and hex codecs to exact text and strict input. Fixed strings are checked as
 * well as round trips, so a mistake shared by an encoder and its decoder still shows. The Base64
 * decoder answers with a result carrying an error message, the hex decoder with an optional, and
 * the checks read each accordingly.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/crypto/base64.hpp"
#include "platform/crypto/hex.hpp"

namespace halcyonbay::platform::crypto {
namespace {

// Copies the viewed bytes into an owning container, so that a decoder's output can be compared by
// value.
Bytes bytes_of(std::string_view text) {
  auto view = as_bytes(text);
  return {view.begin(), view.end()};
}

TEST(Base64, Rfc4648Vectors) {
  const std::pair<std::string_view, std::string_view> kVectors[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
  };
  for (auto [plain, encoded] : kVectors) {
    EXPECT_EQ(base64_encode(as_bytes(plain)), encoded);
    auto decoded = base64_decode(encoded);
    ASSERT_TRUE(decoded.ok()) << encoded;
    EXPECT_EQ(*decoded, bytes_of(plain));
  }
}

TEST(Base64, EveryByteValueAndKeyLengthRoundTrips) {
  Bytes all(256);
  // Counting down puts the high bytes in the short pieces: length 3 is ff fe fd, which encodes as
  // "//79" and so leaves the alphanumeric part of the alphabet.
  for (int i = 0; i < 256; ++i)
    all[i] = std::uint8_t(255 - i);
  for (std::size_t length : {1u, 2u, 3u, 32u, 255u, 256u}) {
    Bytes piece(all.begin(), all.begin() + length);
    std::string encoded = base64_encode(piece);
    // Each started group of three bytes takes four characters: 256 bytes make 258 / 3 = 86 groups,
    // hence 344 characters.
    EXPECT_EQ(encoded.size(), (length + 2) / 3 * 4);
    EXPECT_EQ(*base64_decode(encoded), piece);
  }
  // A 32-byte public key is always 44 characters, the stored form of device keys.
  EXPECT_EQ(base64_encode(Bytes(32, 0xff)).size(), 44u);
}

TEST(Base64, StrictDecoderRefusesAllButTheCanonicalForm) {
  // "Zg==" and "Zh==" differ only in the four bits left over after one byte, so a lenient decoder
  // would read both as "f". The NUL case needs its explicit length, or the view would end at "Zm".
  const std::pair<std::string_view, std::string_view> kRefused[] = {
      {"Zg", "missing padding"},
      {"Zg=", "length not a multiple of four"},
      {"Zm9vYmFy=", "length not a multiple of four"},
      {"Zm9v\n", "trailing newline"},
      {" Zg==", "leading space"},
      {"Zm 9v", "inner space"},
      {"Zm9v\r\nYmFy", "line break"},
      {"Zm-v", "URL-safe alphabet"},
      {"Zm_v", "URL-safe alphabet"},
      {"Zm9\xff", "byte outside ASCII"},
      {"Zh==", "non-zero unused bits after one byte"},
      {"Zm9=", "non-zero unused bits after two bytes"},
      {"Zg==Zg==", "padding before the end"},
      {"=Zg=", "padding first"},
      {"Zg=a", "data after padding"},
      {"Z===", "three padding characters"},
      {"====", "padding only"},
      {std::string_view("Zm\0v", 4), "NUL byte"},
  };
  for (auto [text, why] : kRefused) {
    auto decoded = base64_decode(text);
    ASSERT_FALSE(decoded.ok()) << why;
    EXPECT_EQ(decoded.error().message, "The text is not valid Base64.") << why;
  }
}

TEST(Hex, EncodesBothCasesAndDecodesStrictly) {
  Bytes bytes{0x00, 0x1a, 0xff, 0x80};
  EXPECT_EQ(to_hex(bytes), "001aff80");
  EXPECT_EQ(to_hex_upper(bytes), "001AFF80");
  EXPECT_EQ(from_hex("001AfF80"), bytes);
  // Empty text is valid and gives an engaged, empty value, distinct from the nullopt that odd
  // lengths and foreign characters give.
  EXPECT_EQ(from_hex(""), Bytes{});
  EXPECT_EQ(from_hex("abc"), std::nullopt);
  EXPECT_EQ(from_hex("0g"), std::nullopt);
  EXPECT_EQ(from_hex("0 "), std::nullopt);
}

}  // namespace
}  // namespace halcyonbay::platform::crypto
