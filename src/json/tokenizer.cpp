/*
 * Turns JSON text into a stream of tokens, one per call of next(). state_ says what may come next,
 * and stack_ holds one entry per open container. next() skips whitespace, checks the punctuation
 * the state calls for and hands over to value() or key(). Once a value is complete, after_value()
 * picks the following state from the top of stack_. Decoded results wait in text_value_, u64_,
 * i64_ or f64_ until a later token overwrites them. A failure moves state_ to failed for good, and
 * every later next() returns Token::error.
 */
#include "json/tokenizer.hpp"

#include <charconv>
#include <cstring>
#include <limits>

#include "common/format.hpp"
#include "platform/unicode/utf8.hpp"

namespace halcyonbay::json {
namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Appends one code point as one to four UTF-8 bytes: 0xE9 takes the second branch and gives 0xC3
// 0xA9. There is no check for surrogates here; parse_escape() refuses or combines them first.
void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

constexpr const char* kControlCharacter =
    "control character (\\u0000-\\u001F) found while parsing a string";

}  // namespace

Position position_of(std::string_view text, std::size_t offset) {
  if (offset > text.size()) offset = text.size();
  std::size_t line = 1;
  std::size_t line_start = 0;
  const char* data = text.data();
  const char* at = data;
  const char* end = data + offset;
  while (const void* nl = std::memchr(at, '\n', static_cast<std::size_t>(end - at))) {
    ++line;
    at = static_cast<const char*>(nl) + 1;
    line_start = static_cast<std::size_t>(at - data);
  }
  return {line, offset - line_start};
}

// Only the first failure is stored, so a consumer that reports its own error after a syntax error
// does not replace the cause. The constant false lets callers fail and return in one statement.
bool Tokenizer::fail(std::string message, std::size_t offset) {
  if (state_ != State::failed) {
    error_ = std::move(message);
    error_offset_ = offset;
    state_ = State::failed;
  }
  return false;
}

// Error offsets count consumed bytes, so the byte at index 0 is stored as offset 1 and shows as
// column 1. At the end of the text there is no such byte, and the offset stays at the text's size.
bool Tokenizer::fail_at_byte(std::string message, std::size_t index) {
  return fail(std::move(message), index < text_.size() ? index + 1 : text_.size());
}

std::string Tokenizer::error_with_position() const {
  Position p = position_of(text_, error_offset_);
  return format("{} at line {} column {}", error_, p.line, p.column);
}

void Tokenizer::skip_whitespace() {
  while (pos_ < text_.size()) {
    char c = text_[pos_];
    if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return;
    ++pos_;
  }
}

// Picks the message by whether input is left at pos_, then returns Token::error for the caller to
// pass on. Callers that have already tested for the end can reach just one of the two messages.
Token Tokenizer::eof_or(const char* eof_message, const char* message) {
  if (pos_ >= text_.size())
    fail_at_byte(eof_message, pos_);
  else
    fail_at_byte(message, pos_);
  return Token::error;
}

Token Tokenizer::next() {
  const std::size_t n = text_.size();
  switch (state_) {
    case State::start:
      skip_whitespace();
      if (pos_ >= n) return eof_or("EOF while parsing a value", "");
      return value();
    // Kept apart from object_next because a closing brace is allowed straight after the opening
    // one, while a comma is not.
    case State::object_first:
      skip_whitespace();
      if (pos_ >= n) return eof_or("EOF while parsing an object", "");
      if (text_[pos_] == '}') {
        // The container is popped before after_value() runs, since that call reads the top of
        // stack_ to find the enclosing container.
        start_ = pos_++;
        stack_.pop_back();
        return after_value(Token::end_object);
      }
      if (text_[pos_] == '"') return key();
      return eof_or("", "key must be a string");
    case State::object_next:
      skip_whitespace();
      if (pos_ >= n) return eof_or("EOF while parsing an object", "");
      if (text_[pos_] == ',') {
        ++pos_;
        skip_whitespace();
        if (pos_ < n && text_[pos_] == '"') return key();
        // A closing brace is legal in this state only without a comma before it, so the comma just
        // consumed makes it an error with its own message.
        if (pos_ < n && text_[pos_] == '}') return eof_or("", "trailing comma");
        return eof_or("EOF while parsing a value", "key must be a string");
      }
      if (text_[pos_] == '}') {
        start_ = pos_++;
        stack_.pop_back();
        return after_value(Token::end_object);
      }
      return eof_or("", "expected `,` or `}`");
    // The colon is consumed here and never becomes a token: after Token::key, the next call
    // returns the first token of the member's value.
    case State::after_key:
      skip_whitespace();
      if (pos_ >= n) return eof_or("EOF while parsing an object", "");
      if (text_[pos_] != ':') return eof_or("", "expected `:`");
      ++pos_;
      skip_whitespace();
      if (pos_ >= n) return eof_or("EOF while parsing a value", "");
      return value();
    case State::array_first:
      skip_whitespace();
      if (pos_ >= n) return eof_or("EOF while parsing a list", "");
      if (text_[pos_] == ']') {
        start_ = pos_++;
        stack_.pop_back();
        return after_value(Token::end_array);
      }
      return value();
    case State::array_next:
      skip_whitespace();
      if (pos_ >= n) return eof_or("EOF while parsing a list", "");
      if (text_[pos_] == ',') {
        ++pos_;
        skip_whitespace();
        if (pos_ >= n) return eof_or("EOF while parsing a value", "");
        if (text_[pos_] == ']') return eof_or("", "trailing comma");
        return value();
      }
      if (text_[pos_] == ']') {
        start_ = pos_++;
        stack_.pop_back();
        return after_value(Token::end_array);
      }
      return eof_or("", "expected `,` or `]`");
    // Once the top-level value is complete, next() can only fail, even when nothing but whitespace
    // remains. finish() is the call that accepts a proper end.
    case State::done:
      skip_whitespace();
      return eof_or("EOF while parsing a value", "trailing characters");
    case State::failed:
      return Token::error;
  }
  return Token::error;
}

// Called after each complete scalar and each closing bracket. An empty stack means that the
// top-level value has ended; otherwise the innermost container decides whether an object's or an
// array's separator comes next.
Token Tokenizer::after_value(Token t) {
  if (stack_.empty())
    state_ = State::done;
  else
    state_ = stack_.back() == 'o' ? State::object_next : State::array_next;
  return t;
}

// Needs pos_ on an existing, non-whitespace byte; the callers in next() see to both. Opening
// brackets set state_ themselves rather than through after_value(), because their value is not
// complete yet.
Token Tokenizer::value() {
  start_ = pos_;
  switch (text_[pos_]) {
    case '{':
      ++pos_;
      stack_.push_back('o');
      state_ = State::object_first;
      return Token::begin_object;
    case '[':
      ++pos_;
      stack_.push_back('a');
      state_ = State::array_first;
      return Token::begin_array;
    case '"':
      if (!parse_string()) return Token::error;
      return after_value(Token::string);
    case 't':
      return parse_literal("rue", Token::boolean, true);
    case 'f':
      return parse_literal("alse", Token::boolean, false);
    case 'n':
      return parse_literal("ull", Token::null, false);
    default:
      if (text_[pos_] == '-' || is_digit(text_[pos_])) return parse_number();
      fail_at_byte("expected value", pos_);
      return Token::error;
  }
}

// Shares parse_string() with string values but goes to after_key, so that a colon is demanded
// before anything else.
Token Tokenizer::key() {
  start_ = pos_;
  if (!parse_string()) return Token::error;
  state_ = State::after_key;
  return Token::key;
}

// value() has matched the first letter, so only the rest is compared. The byte after the literal
// is left to the next state: `[truex]` gives a boolean token, and the following next() fails on
// the x.
Token Tokenizer::parse_literal(std::string_view rest, Token t, bool truth) {
  ++pos_;
  for (char expected : rest) {
    if (pos_ >= text_.size()) return eof_or("EOF while parsing a value", "");
    if (text_[pos_] != expected) return eof_or("", "expected ident");
    ++pos_;
  }
  // boolean() reads u64_, so the truth value is stored there.
  u64_ = truth ? 1 : 0;
  return after_value(t);
}

// pos_ stands on the opening quote. Leaves text_value_ pointing into the input when the string
// holds no escape, else into scratch_.
bool Tokenizer::parse_string() {
  const std::size_t n = text_.size();
  const unsigned char* data = reinterpret_cast<const unsigned char*>(text_.data());
  std::size_t begin = ++pos_;
  std::size_t chunk = begin;  // first byte not yet copied to scratch_
  bool escaped = false;
  std::size_t i = begin;
  for (;;) {
    // Runs over plain ASCII without copying. It stops at bytes that need a decision: a quote, a
    // reverse solidus, a control character or the start of a non-ASCII sequence.
    while (i < n) {
      unsigned char c = data[i];
      if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
      ++i;
    }
    if (i >= n) return fail_at_byte("EOF while parsing a string", n);
    unsigned char c = data[i];
    if (c == '"') {
      if (escaped) {
        // Adds the text after the last escape. The view now points into scratch_, so it holds only
        // until a later string with an escape clears that buffer.
        scratch_.append(text_.data() + chunk, i - chunk);
        text_value_ = scratch_;
      } else {
        text_value_ = text_.substr(begin, i - begin);
      }
      pos_ = i + 1;
      return true;
    }
    if (c < 0x20) return fail_at_byte(kControlCharacter, i);
    if (c == '\\') {
      if (!escaped) {
        escaped = true;
        scratch_.clear();
      }
      // Copies the plain run before the escape, then restarts the chunk behind it. In `"ab\ncd"`
      // the escape starts at index 3: "ab" is copied from 1 to 3, parse_escape() appends the
      // newline and leaves pos_ at 5, and "cd" follows at the closing quote.
      scratch_.append(text_.data() + chunk, i - chunk);
      pos_ = i + 1;
      if (!parse_escape()) return false;
      i = chunk = pos_;
      continue;
    }
    // A multi-byte UTF-8 sequence: the fault is placed at the byte that breaks it.
    const auto step = platform::unicode::utf8_step(text_, i);
    if (!step.valid) {
      if (!platform::unicode::is_utf8_lead(c)) return fail_at_byte("invalid UTF-8", i);
      // A sequence cut short by the end of the text is reported as an unfinished string, not as
      // bad UTF-8.
      if (i + step.length >= n) return fail_at_byte("EOF while parsing a string", n);
      return fail_at_byte("invalid UTF-8", i + step.length);
    }
    i += step.length;
  }
}

// pos_ stands after the reverse solidus; appends the decoded character to scratch_.
bool Tokenizer::parse_escape() {
  const std::size_t n = text_.size();
  if (pos_ >= n) return fail_at_byte("EOF while parsing a string", n);
  char c = text_[pos_++];
  switch (c) {
    case '"':
      scratch_.push_back('"');
      return true;
    case '\\':
      scratch_.push_back('\\');
      return true;
    case '/':
      scratch_.push_back('/');
      return true;
    case 'b':
      scratch_.push_back('\b');
      return true;
    case 'f':
      scratch_.push_back('\f');
      return true;
    case 'n':
      scratch_.push_back('\n');
      return true;
    case 'r':
      scratch_.push_back('\r');
      return true;
    case 't':
      scratch_.push_back('\t');
      return true;
    case 'u':
      break;
    default:
      return fail_at_byte("invalid escape", pos_ - 1);
  }
  // Reads exactly four hexadecimal digits, most significant first, and moves pos_ past each
  // accepted one, so an error points at the offending byte.
  auto read_hex = [&](std::uint32_t& out) {
    out = 0;
    for (int k = 0; k < 4; ++k) {
      if (pos_ >= n) return fail_at_byte("EOF while parsing a string", n);
      int v = hex_value(text_[pos_]);
      if (v < 0) return fail_at_byte("invalid escape", pos_);
      out = out * 16 + static_cast<std::uint32_t>(v);
      ++pos_;
    }
    return true;
  };
  std::uint32_t cp;
  if (!read_hex(cp)) return false;
  // A low surrogate is valid only as the second half of a pair, which the branch below consumes.
  // One met here has no first half. pos_ is already past the digits, so the error column is that
  // of the last digit.
  if (cp >= 0xDC00 && cp <= 0xDFFF) return fail("lone leading surrogate in hex escape", pos_);
  if (cp >= 0xD800 && cp <= 0xDBFF) {
    if (pos_ >= n) return fail_at_byte("EOF while parsing a string", n);
    if (text_[pos_] != '\\') return fail_at_byte("unexpected end of hex escape", pos_);
    if (pos_ + 1 >= n) return fail_at_byte("EOF while parsing a string", n);
    if (text_[pos_ + 1] != 'u') return fail_at_byte("unexpected end of hex escape", pos_ + 1);
    pos_ += 2;
    std::uint32_t low;
    if (!read_hex(low)) return false;
    if (low < 0xDC00 || low > 0xDFFF) return fail("lone leading surrogate in hex escape", pos_);
    // Each half carries ten bits: D83D and DE00 give 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
  }
  append_utf8(scratch_, cp);
  return true;
}

// Checks the grammar by hand while gathering the integer value, then chooses the narrowest exact
// form: unsigned, signed, or else a double converted from the same bytes.
Token Tokenizer::parse_number() {
  const std::size_t n = text_.size();
  const std::size_t begin = pos_;
  bool negative = false;
  if (text_[pos_] == '-') {
    negative = true;
    ++pos_;
  }
  if (pos_ >= n) return eof_or("EOF while parsing a value", "");
  std::uint64_t magnitude = 0;
  bool overflow = false;
  bool is_float = false;
  const std::size_t int_begin = pos_;
  if (text_[pos_] == '0') {
    ++pos_;
    if (pos_ < n && is_digit(text_[pos_])) return eof_or("", "invalid number");
  } else if (is_digit(text_[pos_])) {
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    while (pos_ < n && is_digit(text_[pos_])) {
      auto d = static_cast<std::uint64_t>(text_[pos_] - '0');
      // Tests before multiplying, so the sum cannot wrap. After 1844674407370955161 a final 5
      // still fits, while a 6 sets overflow. Scanning goes on regardless, because the whole number
      // must be consumed.
      if (magnitude > (kMax - d) / 10)
        overflow = true;
      else
        magnitude = magnitude * 10 + d;
      ++pos_;
    }
  } else {
    return eof_or("", "invalid number");
  }
  const std::size_t int_end = pos_;
  // Both ends start equal, so without a fraction the later search over its digits has an empty
  // range.
  std::size_t frac_begin = pos_, frac_end = pos_;
  if (pos_ < n && text_[pos_] == '.') {
    is_float = true;
    ++pos_;
    if (pos_ >= n) return eof_or("EOF while parsing a value", "");
    if (!is_digit(text_[pos_])) return eof_or("", "invalid number");
    frac_begin = pos_;
    while (pos_ < n && is_digit(text_[pos_]))
      ++pos_;
    frac_end = pos_;
  }
  long exponent = 0;
  if (pos_ < n && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
    is_float = true;
    ++pos_;
    bool exp_negative = false;
    if (pos_ < n && (text_[pos_] == '+' || text_[pos_] == '-')) exp_negative = text_[pos_++] == '-';
    if (pos_ >= n) return eof_or("EOF while parsing a value", "");
    if (!is_digit(text_[pos_])) return eof_or("", "invalid number");
    while (pos_ < n && is_digit(text_[pos_])) {
      // Further digits are consumed but no longer counted once the limit is reached. The result
      // stays at or below 999999999, which fits even a 32-bit long.
      if (exponent < 100000000) exponent = exponent * 10 + (text_[pos_] - '0');
      ++pos_;
    }
    if (exp_negative) exponent = -exponent;
  }
  text_value_ = text_.substr(begin, pos_ - begin);
  if (!is_float && !overflow) {
    if (!negative) {
      u64_ = magnitude;
      return after_value(Token::unsigned_integer);
    }
    constexpr std::uint64_t kMinMagnitude = std::uint64_t{1} << 63;
    if (magnitude != 0 && magnitude <= kMinMagnitude) {
      // The magnitude 2^63 has no positive signed counterpart to negate, so the minimum is given
      // directly.
      i64_ = magnitude == kMinMagnitude ? std::numeric_limits<std::int64_t>::min()
                                        : -static_cast<std::int64_t>(magnitude);
      return after_value(Token::signed_integer);
    }
    // "-0" is a double, as are integers beyond 64 bits.
  }
  // The grammar is already checked, so the end pointer is not needed. On an out-of-range result
  // f64_ is left unchanged, and the block below must set it.
  auto [end, ec] = std::from_chars(text_.data() + begin, text_.data() + pos_, f64_);
  (void)end;
  if (ec == std::errc::result_out_of_range) {
    // Decimal exponent of the first significant digit decides overflow against underflow.
    long magnitude_exp = 0;
    bool found = false;
    for (std::size_t i = int_begin; i < int_end && !found; ++i) {
      if (text_[i] != '0') {
        // Counts the integer digits from the first nonzero one on: 123e400 gives 3, and 3 + 400 >
        // 0 means overflow.
        magnitude_exp = static_cast<long>(int_end - i);
        found = true;
      }
    }
    for (std::size_t i = frac_begin; i < frac_end && !found; ++i) {
      if (text_[i] != '0') {
        // Zeros after the point lower the exponent: 0.001e-400 gives -2, and -2 - 400 is not above
        // zero, so it underflows.
        magnitude_exp = -static_cast<long>(i - frac_begin);
        found = true;
      }
    }
    if (found && magnitude_exp + exponent > 0) {
      if (out_of_range_ == OutOfRange::refuse) {
        fail("number out of range", pos_);
        return Token::error;
      }
      constexpr double kInfinity = std::numeric_limits<double>::infinity();
      f64_ = negative ? -kInfinity : kInfinity;
    } else {
      f64_ = negative ? -0.0 : 0.0;
    }
  }
  return after_value(Token::floating);
}

// Scalars are already consumed when their token is returned. For a container, stack_ already
// includes it, so the target is one less: in `[[1],2]` the inner bracket leaves depth 1 and the
// loop goes on until the outer one leaves 0.
bool Tokenizer::skip(Token first) {
  if (first == Token::error) return false;
  if (first != Token::begin_object && first != Token::begin_array) return true;
  const std::size_t target = stack_.size() - 1;
  for (;;) {
    Token t = next();
    if (t == Token::error) return false;
    if ((t == Token::end_object || t == Token::end_array) && stack_.size() == target) return true;
  }
}

// Reaching the end counts as success here, unlike in next(). An earlier failure is passed on with
// its message unchanged.
bool Tokenizer::finish() {
  if (state_ == State::failed) return false;
  skip_whitespace();
  if (pos_ < text_.size()) return fail_at_byte("trailing characters", pos_);
  return true;
}

bool Tokenizer::skip_document() {
  return skip(next()) && finish();
}

}  // namespace halcyonbay::json
