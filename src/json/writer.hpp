#pragma once

// Appends JSON text to one string, compact or pretty (two-space indent, "key": value, empty
// containers as "{}" and "[]"). Only the quotation mark, the reverse solidus and U+0000..U+001F
// are escaped (\b \t \n \f \r, else \u00xx in lower case); everything else is written raw. Bytes
// that are not UTF-8 are written as U+FFFD so the output is always valid JSON.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace halcyonbay::json {

class Writer {
 public:
  explicit Writer(std::string& out, bool pretty = false) : out_(out), pretty_(pretty) {}

  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  void key(std::string_view name);

  void string(std::string_view text);
  void u64(std::uint64_t n);
  void i64(std::int64_t n);
  void f64(double d);  // shortest round-trip text; a non-finite value is written as null
  void boolean(bool b);
  void null();

 private:
  void before_value();
  void new_line();

  std::string& out_;
  bool pretty_;
  bool first_ = true;       // nothing written yet in the innermost open container
  bool after_key_ = false;  // a key was written; its value comes next
  std::size_t depth_ = 0;
};

// Appends `text` as a JSON string literal.
void append_string(std::string& out, std::string_view text);

// The shortest text that reads back as `d`, always with a fraction or an exponent ("1.5", "1e300",
// "100000.0", "-0.0"). `d` must be finite.
std::string format_double(double d);

}  // namespace halcyonbay::json
