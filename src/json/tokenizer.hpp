#pragma once

// A pull tokenizer over one complete JSON text (RFC 8259, strictly: no comments, no trailing
// commas, no leading zeros, no raw control characters in strings, valid UTF-8 only).
//
// Choices where the RFC leaves room:
// - Numbers: an integer that fits is exact (unsigned 64-bit if not negative, signed 64-bit if
//   negative); "-0", any fraction or exponent, and integers too large for 64 bits are doubles. A
//   double whose magnitude overflows fails with "number out of range" (unless the reader asks for
//   OutOfRange::infinity); one that underflows reads as zero.
// - Strings: invalid UTF-8 is refused, and so are \u escapes that leave a lone surrogate; "\u0000"
//   is accepted and gives a NUL byte.
// - A byte order mark is not whitespace and is refused. Nesting depth is unlimited here (the state
//   stack lives on the heap); consumers that build values limit their own depth.
//
// Positions are byte offsets; an error is reported as "{} at line {} column {}" where the column
// counts the bytes consumed on the current line.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace halcyonbay::json {

enum class Token : std::uint8_t {
  begin_object,
  end_object,
  begin_array,
  end_array,
  key,               // text(): the unescaped key
  string,            // text(): the unescaped string
  unsigned_integer,  // u64()
  signed_integer,    // i64(), always negative
  floating,          // f64(); text() holds the number as written
  boolean,           // boolean()
  null,
  error,  // error_message() and error_offset() say what and where
};

// What a number whose magnitude overflows a double reads as.
enum class OutOfRange : std::uint8_t {
  refuse,    // fails with "number out of range"
  infinity,  // a floating token of infinity with the number's sign, for a reader that looks at
             // the values it read and passes such a number over itself
};

struct Position {
  std::size_t line;
  std::size_t column;
};

// Line and column (both from 1 for the line; the column counts bytes consumed on that line) of
// the place after `offset` bytes of `text`.
Position position_of(std::string_view text, std::size_t offset);

class Tokenizer {
 public:
  explicit Tokenizer(std::string_view text, OutOfRange out_of_range = OutOfRange::refuse)
      : text_(text), out_of_range_(out_of_range) {}

  // The next token of the document. After Token::error every call returns Token::error.
  Token next();

  // Skips the rest of a value whose first token `first` was just returned (for a begin token, up
  // to and including its matching end), iteratively. False on a syntax error.
  bool skip(Token first);

  // After the top-level value: only whitespace may remain, else "trailing characters".
  bool finish();

  // Reads and discards one whole document: one value and nothing after it but whitespace.
  bool skip_document();

  // The value of the last token.
  std::string_view text() const { return text_value_; }
  std::uint64_t u64() const { return u64_; }
  std::int64_t i64() const { return i64_; }
  double f64() const { return f64_; }
  bool boolean() const { return u64_ != 0; }

  std::size_t offset() const { return pos_; }          // bytes consumed so far
  std::size_t token_start() const { return start_; }   // offset of the last token's first byte
  std::size_t depth() const { return stack_.size(); }  // open objects and arrays
  std::string_view source() const { return text_; }

  // Records a failure found by a consumer (a type error, a missing field) at `offset`; the first
  // failure wins. Always returns false.
  bool fail(std::string message, std::size_t offset);
  // Records a syntax failure about the byte at `index` (reported as that byte's own column).
  bool fail_at_byte(std::string message, std::size_t index);

  bool failed() const { return state_ == State::failed; }
  const std::string& error_message() const { return error_; }
  std::size_t error_offset() const { return error_offset_; }
  // "{message} at line {} column {}".
  std::string error_with_position() const;

 private:
  enum class State : std::uint8_t {
    start,
    object_first,
    object_next,
    after_key,
    array_first,
    array_next,
    done,
    failed,
  };

  void skip_whitespace();
  Token value();
  Token after_value(Token t);
  Token key();
  bool parse_string();
  bool parse_escape();
  Token parse_number();
  Token parse_literal(std::string_view rest, Token t, bool truth);
  Token eof_or(const char* eof_message, const char* message);

  std::string_view text_;
  OutOfRange out_of_range_;
  std::size_t pos_ = 0;
  std::size_t start_ = 0;
  State state_ = State::start;
  std::vector<std::uint8_t> stack_;  // 'o' or 'a' per open container
  std::string_view text_value_;
  std::string scratch_;
  std::uint64_t u64_ = 0;
  std::int64_t i64_ = 0;
  double f64_ = 0;
  std::string error_;
  std::size_t error_offset_ = 0;
};

}  // namespace halcyonbay::json
