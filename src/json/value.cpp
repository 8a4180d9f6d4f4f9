/*
 * Builds a tree of values from tokens and writes such a tree back as JSON. parse() drives a
 * Tokenizer through the recursive read(), then has finish() refuse leftover text. dump() and
 * dump_pretty() walk the tree with write() and a Writer. validate() needs no tree and uses the
 * tokenizer alone.
 */
#include "json/value.hpp"

namespace halcyonbay::json {

// Scans the members in order, so the cost grows with their number. The pointer refers into this
// object and does not outlive it.
const Value* Value::find(std::string_view key) const {
  if (const Object* o = as_object())
    for (const Member& m : *o)
      if (m.first == key) return &m.second;
  return nullptr;
}

// Kinds must match as well as contents: an unsigned 1 differs from a double 1.0. Objects are equal
// only with the same members in the same order.
bool operator==(const Value& a, const Value& b) {
  return a.data_ == b.data_;
}

bool Value::read(Tokenizer& tok, Token first, Value& out, std::size_t levels_left) {
  switch (first) {
    case Token::null:
      out.data_ = nullptr;
      return true;
    case Token::boolean:
      out.data_ = tok.boolean();
      return true;
    case Token::unsigned_integer:
      out.data_ = tok.u64();
      return true;
    case Token::signed_integer:
      out.data_ = tok.i64();
      return true;
    case Token::floating:
      out.data_ = tok.f64();
      return true;
    case Token::string:
      out.data_ = std::string(tok.text());
      return true;
    case Token::begin_array: {
      // Each container passes one level less to its children, so starting from 127 the 128th
      // nested container finds zero here. This bounds the recursion.
      if (levels_left == 0) return tok.fail("recursion limit exceeded", tok.offset());
      Array items;
      for (;;) {
        Token t = tok.next();
        if (t == Token::error) return false;
        if (t == Token::end_array) break;
        if (!read(tok, t, items.emplace_back(), levels_left - 1)) return false;
      }
      // Stored only once complete; a failure inside leaves `out` as it was.
      out.data_ = std::move(items);
      return true;
    }
    case Token::begin_object: {
      if (levels_left == 0) return tok.fail("recursion limit exceeded", tok.offset());
      Object members;
      for (;;) {
        Token t = tok.next();
        if (t == Token::error) return false;
        if (t == Token::end_object) break;
        // The key is copied before the next pull, because text() may then describe the member's
        // value.
        Member& m = members.emplace_back(std::string(tok.text()), Value());
        if (!read(tok, tok.next(), m.second, levels_left - 1)) return false;
      }
      out.data_ = std::move(members);
      return true;
    }
    // Token::error lands here, with its message already in the tokenizer.
    default:
      return false;
  }
}

Result<Value> Value::parse(std::string_view text, OutOfRange out_of_range) {
  Tokenizer tok(text, out_of_range);
  Value value;
  if (!read(tok, tok.next(), value, kMaxDepth) || !tok.finish())
    return fail(tok.error_with_position());
  return value;
}

// kind() is the variant's index, so Kind must list its names in the order of the alternatives; the
// dereferences below rely on it.
void Value::write(Writer& w) const {
  switch (kind()) {
    case Kind::null:
      w.null();
      break;
    case Kind::boolean:
      w.boolean(*as_bool());
      break;
    case Kind::unsigned_integer:
      w.u64(*as_u64());
      break;
    case Kind::signed_integer:
      w.i64(*as_i64());
      break;
    case Kind::floating:
      w.f64(*as_double());
      break;
    case Kind::string:
      w.string(*as_string());
      break;
    case Kind::array:
      w.begin_array();
      for (const Value& v : *as_array())
        v.write(w);
      w.end_array();
      break;
    case Kind::object:
      w.begin_object();
      for (const Member& m : *as_object()) {
        w.key(m.first);
        m.second.write(w);
      }
      w.end_object();
      break;
  }
}

std::string Value::dump() const {
  std::string out;
  Writer w(out);
  write(w);
  return out;
}

std::string Value::dump_pretty() const {
  std::string out;
  Writer w(out, true);
  write(w);
  return out;
}

Status validate(std::string_view text) {
  Tokenizer tok(text);
  if (!tok.skip_document()) return fail(tok.error_with_position());
  return {};
}

}  // namespace halcyonbay::json
