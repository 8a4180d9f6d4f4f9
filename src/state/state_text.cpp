#include "state/state_text.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "json/value.hpp"
#include "models/codec/codec.hpp"

namespace halcyonbay::state {
namespace {

bool is_port(const json::Value& value) {
  const std::uint64_t* number = value.as_u64();
  return number != nullptr && *number <= std::numeric_limits<std::uint16_t>::max();
}

// A hint of the state: its key, its place in the array form (it is the last there) and what it
// must be to be used.
struct Hint {
  std::string_view key;
  std::size_t position;
  bool (*fits)(const json::Value&);
};

constexpr Hint kHints[] = {{"last_listen_port", 12, &is_port}};

// Takes out each hint of `tree` that does not fit; true when one was taken out. A key given twice
// is left for the codec to refuse.
bool drop_odd_hints(json::Value& tree) {
  bool dropped = false;
  if (json::Value::Object* members = tree.as_object()) {
    for (const Hint& hint : kHints) {
      auto named = [&](const json::Value::Member& member) { return member.first == hint.key; };
      if (std::count_if(members->begin(), members->end(), named) != 1) continue;
      auto member = std::find_if(members->begin(), members->end(), named);
      if (hint.fits(member->second)) continue;
      members->erase(member);
      dropped = true;
    }
  } else if (json::Value::Array* elements = tree.as_array()) {
    for (const Hint& hint : kHints) {
      if (elements->size() != hint.position + 1 || hint.fits(elements->back())) continue;
      elements->pop_back();
      dropped = true;
    }
  }
  return dropped;
}

// Whether `value` holds a number too large to read anywhere in it.
bool holds_infinity(const json::Value& value) {
  if (const double* number = value.as_double()) return std::isinf(*number);
  if (const json::Value::Array* elements = value.as_array()) {
    return std::any_of(elements->begin(), elements->end(), holds_infinity);
  }
  if (const json::Value::Object* members = value.as_object()) {
    return std::any_of(members->begin(), members->end(), [](const json::Value::Member& member) {
      return holds_infinity(member.second);
    });
  }
  return false;
}

}  // namespace

Result<PersistedState> read_state_text(std::string_view text) {
  auto parsed = models::codec::from_json<PersistedState>(text);
  if (parsed) return parsed;
  // A hint too large for any number is read too, to be dropped as any other hint that is no port;
  // such a number anywhere else still leaves the text unreadable.
  auto tree = json::Value::parse(text, json::OutOfRange::infinity);
  if (!tree || !drop_odd_hints(*tree) || holds_infinity(*tree)) return parsed;
  auto without = models::codec::from_json<PersistedState>(tree->dump());
  if (!without) return parsed;
  return without;
}

}  // namespace halcyonbay::state
