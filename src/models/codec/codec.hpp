#pragma once

// The one generic reader and writer of every described type (describe.hpp).

#include <string>
#include <string_view>

#include "common/result.hpp"
#include "json/value.hpp"
#include "models/codec/describe.hpp"
#include "models/codec/engine.hpp"

namespace halcyonbay::models::codec {

// Compact JSON: every wire message, command result, event payload and JSON-lines line. Writing
// cannot fail: the records hold nothing the writer refuses.
template <class T>
std::string to_json(const T& value);

// Pretty JSON with two-space indent: "state.json" and the outer object of a ledger JSON export.
template <class T>
std::string to_json_pretty(const T& value);
// The same text appended to `out`: a writer that saves often reuses one buffer, so a large
// document neither regrows its string nor touches fresh memory on every save.
template <class T>
void append_json_pretty(const T& value, std::string& out);

// Reads one value from complete JSON text; the error is the reader's message followed by
// " at line {} column {}".
template <class T>
Result<T> from_json(std::string_view text);

// Reads one command argument (no position in its messages). `args` is the command's JSON argument
// object as text; an absent required argument fails with "command {} missing required key {}",
// and every failure is wrapped as "invalid args `{}` for command `{}`: {}".
template <class T>
Result<T> read_argument(std::string_view args, std::string_view command, std::string_view key);

// The value as a JSON tree, and back (read like a command argument: no position in the errors).
template <class T>
json::Value to_value(const T& value);
template <class T>
Result<T> from_value(const json::Value& value);

// ---- Implementation ----

template <class T>
std::string to_json(const T& value) {
  return detail::write_document(detail::ops_v<T>, &value, false);
}

template <class T>
std::string to_json_pretty(const T& value) {
  return detail::write_document(detail::ops_v<T>, &value, true);
}

template <class T>
void append_json_pretty(const T& value, std::string& out) {
  detail::write_document(detail::ops_v<T>, &value, true, out);
}

template <class T>
Result<T> from_json(std::string_view text) {
  T value{};
  if (Status s = detail::read_document(text, detail::ops_v<T>, &value); !s) return s.take_error();
  return value;
}

template <class T>
Result<T> read_argument(std::string_view args, std::string_view command, std::string_view key) {
  T value{};
  if (Status s = detail::read_argument(args, command, key, detail::ops_v<T>, &value,
                                       detail::is_optional<T>::value);
      !s)
    return s.take_error();
  return value;
}

template <class T>
json::Value to_value(const T& value) {
  // The writer's output is well-formed JSON; only a value nested beyond the reading limit (a
  // json::Value field holding such a tree) comes back as null.
  Result<json::Value> tree = json::Value::parse(to_json(value));
  return tree ? std::move(*tree) : json::Value();
}

template <class T>
Result<T> from_value(const json::Value& value) {
  T out{};
  if (Status s = detail::read_unplaced(value.dump(), detail::ops_v<T>, &out); !s)
    return s.take_error();
  return out;
}

}  // namespace halcyonbay::models::codec
