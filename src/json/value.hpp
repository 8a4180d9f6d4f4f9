#pragma once

// Any JSON value, kept as it was read: null, boolean, integer (unsigned 64-bit, or signed 64-bit
// for negatives), double, string, array, object. An object keeps its members in their order,
// repeated keys included; find() gives the first.

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "common/result.hpp"
#include "json/tokenizer.hpp"
#include "json/writer.hpp"

namespace halcyonbay::json {

// Nesting limit of interpreted values: the 128th level fails with "recursion limit exceeded".
inline constexpr std::size_t kMaxDepth = 127;

class Value {
 public:
  using Array = std::vector<Value>;
  using Member = std::pair<std::string, Value>;
  using Object = std::vector<Member>;
  enum class Kind {
    null,
    boolean,
    unsigned_integer,
    signed_integer,
    floating,
    string,
    array,
    object
  };

  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool b) : data_(b) {}
  template <std::integral I>
  requires(!std::same_as<I, bool>) Value(I n) {
    if constexpr (std::is_signed_v<I>) {
      if (n < 0) {
        data_ = static_cast<std::int64_t>(n);
        return;
      }
    }
    data_ = static_cast<std::uint64_t>(n);
  }
  Value(double d) : data_(d) {}
  Value(std::string s) : data_(std::move(s)) {}
  Value(std::string_view s) : data_(std::string(s)) {}
  Value(const char* s) : data_(std::string(s)) {}
  Value(Array a) : data_(std::move(a)) {}
  Value(Object o) : data_(std::move(o)) {}

  Kind kind() const { return static_cast<Kind>(data_.index()); }
  bool is_null() const { return kind() == Kind::null; }

  // The held value if it has that kind, else nullptr.
  const bool* as_bool() const { return std::get_if<bool>(&data_); }
  const std::uint64_t* as_u64() const { return std::get_if<std::uint64_t>(&data_); }
  const std::int64_t* as_i64() const { return std::get_if<std::int64_t>(&data_); }
  const double* as_double() const { return std::get_if<double>(&data_); }
  const std::string* as_string() const { return std::get_if<std::string>(&data_); }
  const Array* as_array() const { return std::get_if<Array>(&data_); }
  const Object* as_object() const { return std::get_if<Object>(&data_); }
  Array* as_array() { return std::get_if<Array>(&data_); }
  Object* as_object() { return std::get_if<Object>(&data_); }

  // The first member named `key` of an object, else nullptr.
  const Value* find(std::string_view key) const;

  // Reads one complete JSON text; errors carry " at line {} column {}". A number too large for a
  // double fails, unless `out_of_range` asks for it to be read as an infinity.
  static Result<Value> parse(std::string_view text, OutOfRange out_of_range = OutOfRange::refuse);
  // Reads the value whose first token `first` was just pulled from `tokenizer`, allowing
  // `levels_left` more levels of nesting. On failure the error is recorded in the tokenizer.
  static bool read(Tokenizer& tokenizer, Token first, Value& out, std::size_t levels_left);

  void write(Writer& writer) const;
  std::string dump() const;
  std::string dump_pretty() const;

  friend bool operator==(const Value& a, const Value& b);

 private:
  std::variant<std::nullptr_t, bool, std::uint64_t, std::int64_t, double, std::string, Array,
               Object>
      data_;
};

// Checks that `text` is exactly one well-formed JSON value (any depth); the error carries its
// position.
Status validate(std::string_view text);

}  // namespace halcyonbay::json
