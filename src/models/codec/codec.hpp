#pragma once

// The one generic reader and writer of every described type (describe.hpp).

#include <string>
#include <string_view>

#include "common/result.hpp"
#include "models/codec/describe.hpp"

namespace halcyonbay::models::codec {

// Compact JSON: every wire message, command result, event payload and JSON-lines line. Writing
// cannot fail: the records hold nothing the writer refuses.
template <class T>
std::string to_json(const T& value);

// Pretty JSON with two-space indent: "state.json" and the outer object of a ledger JSON export.
template <class T>
std::string to_json_pretty(const T& value);

// Reads one value from complete JSON text; the error is the reader's message followed by
// " at line {} column {}".
template <class T>
Result<T> from_json(std::string_view text);

// Reads one command argument (no position in its messages). `args` is the command's JSON argument
// object as text; an absent required argument fails with "command {} missing required key {}",
// and every failure is wrapped as "invalid args `{}` for command `{}`: {}".
template <class T>
Result<T> read_argument(std::string_view args, std::string_view command, std::string_view key);

}  // namespace halcyonbay::models::codec
