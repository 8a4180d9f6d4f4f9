/*
 * Produces JSON text by appending to a string. Writer's value calls go through before_value(),
 * which places commas and line breaks from depth_, first_ and after_key_. Strings are escaped by
 * append_string(), and finite doubles are laid out by format_double(). Inside an object, each
 * value must be preceded by key().
 */
#include "json/writer.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "platform/unicode/utf8.hpp"

namespace halcyonbay::json {

// Copies unescaped runs in one go: `chunk` marks the first byte not yet written, and each escape
// or replacement flushes up to it.
void append_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  std::size_t chunk = 0;
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\' && c < 0x80) {
      ++i;
      continue;
    }
    if (c >= 0x80) {
      // Valid multi-byte sequences stay in the run and are written as they are.
      if (const auto step = platform::unicode::utf8_step(text, i); step.valid) {
        i += step.length;
        continue;
      }
      // An invalid byte becomes U+FFFD, and only that one byte is skipped, so decoding resumes at
      // the very next one.
      out.append(text.data() + chunk, i - chunk);
      out.append("\xEF\xBF\xBD");
      chunk = ++i;
      continue;
    }
    out.append(text.data() + chunk, i - chunk);
    out.push_back('\\');
    switch (c) {
      case '"':
        out.push_back('"');
        break;
      case '\\':
        out.push_back('\\');
        break;
      case '\b':
        out.push_back('b');
        break;
      case '\t':
        out.push_back('t');
        break;
      case '\n':
        out.push_back('n');
        break;
      case '\f':
        out.push_back('f');
        break;
      case '\r':
        out.push_back('r');
        break;
      default:
        out.append("u00");
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0xF]);
    }
    chunk = ++i;
  }
  out.append(text.data() + chunk, n - chunk);
  out.push_back('"');
}

// Takes the shortest digits that read back as the same double and places the point itself. Needs a
// finite value, since the code relies on an exponent being present; f64() filters out the others.
std::string format_double(double d) {
  if (d == 0) return std::signbit(d) ? "-0.0" : "0.0";
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));  // "-1.2345e+07"
  std::string out;
  if (sci.front() == '-') {
    out.push_back('-');
    sci.remove_prefix(1);
  }
  std::size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e))
    if (c != '.') digits.push_back(c);
  long exp10 = std::strtol(std::string(sci.substr(e + 1)).c_str(), nullptr, 10);
  const long length = static_cast<long>(digits.size());
  // For 12345000 the digits are "12345" and exp10 is 7, so k is 3 and kk is 8, which prints
  // 12345000.0. The ".0" makes it read back as a double.
  const long k = exp10 - (length - 1);  // value = digits * 10^k
  const long kk = length + k;           // place of the decimal point within the digits
  if (k >= 0 && kk <= 16) {
    out += digits;
    out.append(static_cast<std::size_t>(k), '0');
    out += ".0";
  } else if (kk > 0 && kk <= 16) {
    // 12.5 has digits "125" and kk 2, so the point goes after the second digit.
    out.append(digits, 0, static_cast<std::size_t>(kk));
    out.push_back('.');
    out.append(digits, static_cast<std::size_t>(kk));
  } else if (kk > -5 && kk <= 0) {
    // 0.00125 has kk -2, which puts two zeros after the point.
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += digits;
  } else {
    // 1e16 has kk 17 and 1e-6 has kk -5; both fall outside the plain ranges and keep an exponent.
    out.push_back(digits[0]);
    if (length > 1) {
      out.push_back('.');
      out.append(digits, 1);
    }
    out.push_back('e');
    out += std::to_string(kk - 1);
  }
  return out;
}

void Writer::new_line() {
  out_.push_back('\n');
  out_.append(2 * depth_, ' ');
}

// A value after a key needs no separator, as key() has already written it.
void Writer::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (depth_ > 0) {
    if (!first_) out_.push_back(',');
    if (pretty_) new_line();
  }
  first_ = false;
}

void Writer::begin_object() {
  before_value();
  out_.push_back('{');
  ++depth_;
  first_ = true;
}

void Writer::end_object() {
  --depth_;
  // An empty container still has first_ set and closes on the same line.
  if (!first_ && pretty_) new_line();
  out_.push_back('}');
  // The closed container is itself an element of its parent, so the next sibling needs a comma.
  first_ = false;
}

void Writer::begin_array() {
  before_value();
  out_.push_back('[');
  ++depth_;
  first_ = true;
}

void Writer::end_array() {
  --depth_;
  if (!first_ && pretty_) new_line();
  out_.push_back(']');
  first_ = false;
}

void Writer::key(std::string_view name) {
  if (!first_) out_.push_back(',');
  if (pretty_) new_line();
  first_ = false;
  append_string(out_, name);
  if (pretty_)
    out_.append(": ");
  else
    out_.push_back(':');
  after_key_ = true;
}

void Writer::string(std::string_view text) {
  before_value();
  append_string(out_, text);
}

void Writer::u64(std::uint64_t n) {
  before_value();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, n);
  out_.append(buf, r.ptr);
}

void Writer::i64(std::int64_t n) {
  before_value();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, n);
  out_.append(buf, r.ptr);
}

void Writer::f64(double d) {
  // Checked before before_value(), because null() calls it too and a second call could add another
  // comma.
  if (!std::isfinite(d)) return null();
  before_value();
  out_ += format_double(d);
}

void Writer::boolean(bool b) {
  before_value();
  out_.append(b ? "true" : "false");
}

void Writer::null() {
  before_value();
  out_.append("null");
}

}  // namespace halcyonbay::json
