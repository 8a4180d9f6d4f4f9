#pragma once

// What the codec tests compare a failed read by: the error sentence alone.

#include <string>
#include <string_view>

#include "models/codec/codec.hpp"

namespace halcyonbay::models::codec::checks {

template <class T>
std::string error_of(std::string_view text) {
  Result<T> r = from_json<T>(text);
  return r ? "<ok>" : r.error().message;
}

struct ErrorCase {
  std::string text;
  std::string error;
};

}  // namespace halcyonbay::models::codec::checks
