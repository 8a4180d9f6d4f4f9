#pragma once

// Helpers shared by the record tests: realistic sample values and read/write checks.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "models/codec/codec.hpp"

namespace halcyonbay::models::testing {

// Writes compact and pretty, reads both back and expects the value itself.
template <class T>
void expect_round_trip(const T& value) {
  const std::string compact = codec::to_json(value);
  auto from_compact = codec::from_json<T>(compact);
  ASSERT_TRUE(from_compact.ok()) << compact << "\n" << from_compact.error().message;
  EXPECT_TRUE(*from_compact == value) << compact;

  const std::string pretty = codec::to_json_pretty(value);
  auto from_pretty = codec::from_json<T>(pretty);
  ASSERT_TRUE(from_pretty.ok()) << pretty << "\n" << from_pretty.error().message;
  EXPECT_TRUE(*from_pretty == value) << pretty;
}

// The reader's message for `text`, or "<read>" when it unexpectedly reads.
template <class T>
std::string read_error(std::string_view text) {
  auto result = codec::from_json<T>(text);
  if (result.ok()) return "<read>";
  return result.error().message;
}

// A table row: JSON text and the reader's whole message, position included.
struct ErrorCase {
  std::string_view text;
  std::string_view error;
};

template <class T>
void expect_errors(std::initializer_list<ErrorCase> cases) {
  for (const auto& c : cases)
    EXPECT_EQ(read_error<T>(c.text), c.error) << c.text;
}

// Reads `text`, failing the test when it does not read.
template <class T>
T read_ok(std::string_view text) {
  auto result = codec::from_json<T>(text);
  EXPECT_TRUE(result.ok()) << text << "\n" << (result.ok() ? "" : result.error().message);
  return result.ok() ? std::move(*result) : T{};
}

}  // namespace halcyonbay::models::testing
