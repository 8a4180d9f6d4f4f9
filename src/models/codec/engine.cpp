/*
 * Reads JSON into C++ objects and writes them back by walking tables that describe each type. A
 * read function receives the first token of its value already pulled, pulls the rest itself, and
 * on failure returns false with the message left in the tokenizer, which the document functions at
 * the end turn into a Status. Objects are reached through void pointers and byte offsets, so the
 * table passed along must belong to the type behind the pointer. Content that arrives before its
 * type is known is passed over, remembered as a byte span and read afterwards by a second Reader.
 * A failed read can leave the target partly filled.
 */
#include "models/codec/engine.hpp"

#include <functional>
#include <limits>

#include "common/format.hpp"
#include "models/codec/argument_texts.hpp"

namespace halcyonbay::models::codec::detail {
namespace {

// The payload comes from the tokenizer, so `t` has to be its current token; pulling another one
// first would describe the wrong value.
std::string describe_found(const json::Tokenizer& tok, Token t) {
  switch (t) {
    case Token::string:
      return format("string \"{}\"", tok.text());
    case Token::unsigned_integer:
      return format("integer `{}`", tok.u64());
    case Token::signed_integer:
      return format("integer `{}`", tok.i64());
    case Token::floating:
      return format("floating point `{}`", json::format_double(tok.f64()));
    case Token::boolean:
      return format("boolean `{}`", tok.boolean());
    case Token::null:
      return "null";
    case Token::begin_object:
      return "map";
    case Token::begin_array:
      return "sequence";
    default:
      return "value";
  }
}

std::string expected_list(const std::vector<std::string_view>& names) {
  if (names.empty()) return "there are no variants";
  if (names.size() == 1) return format("`{}`", names[0]);
  if (names.size() == 2) return format("`{}` or `{}`", names[0], names[1]);
  std::string out = "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) out += ", ";
    out += format("`{}`", names[i]);
  }
  return out;
}

// Exact comparison; the first match wins, and `index` stays untouched when nothing matches.
bool find_name(const std::vector<std::string_view>& names, std::string_view name,
               std::size_t& index) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) {
      index = i;
      return true;
    }
  }
  return false;
}

// Syntax-like failure about the last token itself, reported at its first byte.
bool expected_value(Reader& r) {
  return r.tok.fail_at_byte("expected value", r.tok.token_start());
}

// Wording for value semantics; the text reader reports the same two shapes, an empty map and a
// second key, through expected_value.
bool not_single_key(Reader& r) {
  return r.fail_here("invalid value: map, expected map with a single key");
}

// The one-key form {"Name": null} of a unit enumeration value or a variant name; the opening
// brace was just read.
bool read_single_key(Reader& r, const std::vector<std::string_view>& names, std::string_view list,
                     std::size_t& index) {
  // The wrapping map counts as a nesting level like any other object.
  if (!r.enter()) return false;
  Token k;
  if (!r.pull(k)) return false;
  // An empty map has no name to look up, so it is refused before text() is used as a key.
  if (k == Token::end_object) return r.value_semantics ? not_single_key(r) : expected_value(r);
  // The name is judged before its value is pulled: {"nope": 1} reports the unknown variant, not
  // the type of 1.
  if (!find_name(names, r.tok.text(), index)) return r.unknown_variant(r.tok.text(), list);
  Token v;
  if (!r.pull(v)) return false;
  // Just null may follow the name; {"Name": 1} gives "invalid type: integer `1`, expected unit
  // variant".
  if (v != Token::null) return r.invalid_type(v, "unit variant");
  Token e;
  if (!r.pull(e)) return false;
  // Anything but the closing brace here is a second key.
  if (e != Token::end_object) return r.value_semantics ? not_single_key(r) : expected_value(r);
  return true;
}

// Reads a value that was skipped earlier and kept as its byte span, now that its type is known.
// Its failures are placed where this reader stands now.
bool read_buffered(Reader& r, std::size_t begin, std::size_t end,
                   const std::function<bool(Reader&, Token)>& read) {
  // The new tokenizer starts at depth 0, so the levels open around the span are handed over as its
  // base. With `r` directly inside a top-level object, base is 0 + 1, and an object in the span
  // counts as level 2.
  Reader sub(r.tok.source().substr(begin, end - begin), r.value_semantics,
             r.base_depth + r.tok.depth());
  Token first;
  if (sub.pull(first) && read(sub, first)) return true;
  // The nested reader's offsets count from the start of the span and mean nothing in the full
  // text, so its message alone is carried over.
  return r.tok.fail(sub.tok.error_message(), r.tok.offset());
}

// Shared by the three unsigned widths. With max 65535, the input 70000 fails with "invalid value:
// integer `70000`, expected u16". Signed-integer tokens get the same wording, other tokens an
// "invalid type". `value` is written on success alone.
bool read_unsigned(Reader& r, Token t, std::uint64_t max, std::string_view expected,
                   std::uint64_t& value) {
  if (t == Token::unsigned_integer) {
    if (r.tok.u64() > max)
      return r.fail_here(format("invalid value: integer `{}`, expected {}", r.tok.u64(), expected));
    value = r.tok.u64();
    return true;
  }
  if (t == Token::signed_integer)
    return r.fail_here(format("invalid value: integer `{}`, expected {}", r.tok.i64(), expected));
  return r.invalid_type(t, expected);
}

// Used with a key as the current token: pulls the value after it and passes over the whole of it.
bool skip_value(Reader& r) {
  Token v;
  return r.pull(v) && r.tok.skip(v);
}

// Passes over a value that is kept to be read once its type is known. Unlike a skipped unknown
// value it is interpreted content, so the nesting limit holds here already: the level too many
// fails where the reader meets it.
bool skip_buffered(Reader& r, Token first) {
  if (first != Token::begin_object && first != Token::begin_array) return r.tok.skip(first);
  if (!r.enter()) return false;
  // depth() already includes the bracket just opened, so one less is the level to return to. A
  // value opened at depth 2 gives 1, and the closing token that brings the depth back to 1 ends
  // the loop.
  const std::size_t outside = r.tok.depth() - 1;
  for (;;) {
    Token t;
    if (!r.pull(t)) return false;
    if (t == Token::begin_object || t == Token::begin_array) {
      // Inner objects and arrays are checked as they open, so the walk stops at the first level
      // beyond the limit.
      if (!r.enter()) return false;
    } else if ((t == Token::end_object || t == Token::end_array) && r.tok.depth() == outside) {
      // The tokenizer now stands right after the value, which lets the caller take offset() as the
      // end of the span.
      return true;
    }
  }
}

}  // namespace

bool Reader::invalid_type(Token found, std::string_view expected) {
  // The tokenizer has already recorded why this token failed, so no second message is made.
  // Readers can therefore pass on whatever token they were given without testing for errors first.
  if (found == Token::error) return false;
  return fail_here(format("invalid type: {}, expected {}", describe_found(tok, found), expected));
}

bool Reader::unknown_variant(std::string_view name, std::string_view expected_list) {
  return fail_here(format("unknown variant `{}`, expected {}", name, expected_list));
}

// Takes the field count, so it has to run after the last field was added. One field gives "struct
// X with 1 element", three give "struct X with 3 elements".
void finish_record(RecordInfo& info) {
  info.expected = format("struct {}", info.name);
  std::size_t n = info.fields.size();
  info.array_expected =
      format("struct {} with {} {}", info.name, n, n == 1 ? "element" : "elements");
}

void finish_enum(EnumInfo& info) {
  info.list = expected_list(info.values);
}

// Needs the name, the tag and all variants in place. Newtype variants get no text of their own,
// because their content's reader words its own failures.
void finish_tagged(TaggedInfo& info) {
  std::vector<std::string_view> names;
  for (VariantInfo& v : info.variants) {
    names.push_back(v.name);
    if (v.shape == Shape::unit) v.expected = format("unit variant {}::{}", info.name, v.name);
    if (v.shape == Shape::struct_) v.expected = format("struct variant {}::{}", info.name, v.name);
  }
  info.list = expected_list(names);
  info.expected =
      format("{} tagged enum {}", info.tag.empty() ? "adjacently" : "internally", info.name);
}

// ---- Primitives ----

bool read_string(Reader& r, Token t, void* out) {
  if (t != Token::string) return r.invalid_type(t, "a string");
  static_cast<std::string*>(out)->assign(r.tok.text());
  return true;
}

bool read_bool(Reader& r, Token t, void* out) {
  if (t != Token::boolean) return r.invalid_type(t, "a boolean");
  *static_cast<bool*>(out) = r.tok.boolean();
  return true;
}

bool read_u64(Reader& r, Token t, void* out) {
  return read_unsigned(r, t, std::numeric_limits<std::uint64_t>::max(), "u64",
                       *static_cast<std::uint64_t*>(out));
}

bool read_u32(Reader& r, Token t, void* out) {
  // Read at full width first, so the range check sees the number before it is narrowed and a
  // refused value leaves `out` alone.
  std::uint64_t v;
  if (!read_unsigned(r, t, std::numeric_limits<std::uint32_t>::max(), "u32", v)) return false;
  *static_cast<std::uint32_t*>(out) = static_cast<std::uint32_t>(v);
  return true;
}

bool read_u16(Reader& r, Token t, void* out) {
  std::uint64_t v;
  if (!read_unsigned(r, t, std::numeric_limits<std::uint16_t>::max(), "u16", v)) return false;
  *static_cast<std::uint16_t*>(out) = static_cast<std::uint16_t>(v);
  return true;
}

bool read_i64(Reader& r, Token t, void* out) {
  auto& v = *static_cast<std::int64_t*>(out);
  if (t == Token::signed_integer) {
    v = r.tok.i64();
    return true;
  }
  if (t == Token::unsigned_integer) {
    // 9223372036854775807 still fits; 9223372036854775808 is refused here instead of turning
    // negative in the cast.
    if (r.tok.u64() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return r.fail_here(format("invalid value: integer `{}`, expected i64", r.tok.u64()));
    v = static_cast<std::int64_t>(r.tok.u64());
    return true;
  }
  return r.invalid_type(t, "i64");
}

// Free-form JSON is read by json::Value itself, which has to be told how many levels remain. Were
// the limit 128, an array opened at base 1 and tokenizer depth 3 gives open = 4, less its own
// level 3, so 125 levels are left, the array's own included.
bool read_json_value(Reader& r, Token t, void* out) {
  std::size_t open = r.base_depth + r.tok.depth();
  if (t == Token::begin_object || t == Token::begin_array) --open;  // the value's own level
  // Clamped at 0 because the subtraction is unsigned and would wrap to a huge allowance.
  std::size_t levels_left = open < json::kMaxDepth ? json::kMaxDepth - open : 0;
  return json::Value::read(r.tok, t, *static_cast<json::Value*>(out), levels_left);
}

void write_string(json::Writer& w, const void* in) {
  w.string(*static_cast<const std::string*>(in));
}
void write_bool(json::Writer& w, const void* in) {
  w.boolean(*static_cast<const bool*>(in));
}
void write_u64(json::Writer& w, const void* in) {
  w.u64(*static_cast<const std::uint64_t*>(in));
}
void write_i64(json::Writer& w, const void* in) {
  w.i64(*static_cast<const std::int64_t*>(in));
}
void write_u32(json::Writer& w, const void* in) {
  w.u64(*static_cast<const std::uint32_t*>(in));
}
void write_u16(json::Writer& w, const void* in) {
  w.u64(*static_cast<const std::uint16_t*>(in));
}
void write_json_value(json::Writer& w, const void* in) {
  static_cast<const json::Value*>(in)->write(w);
}

// ---- Records ----

namespace {

// `hint` is the index after the last match, so keys arriving in table order are found with one
// comparison each. Keys out of order fall back to a scan from the start; -1 means the key is
// unknown.
int find_field(const RecordInfo& info, std::string_view key, std::size_t hint) {
  const auto& fields = info.fields;
  if (hint < fields.size() && fields[hint].key == key) return static_cast<int>(hint);
  for (std::size_t i = 0; i < fields.size(); ++i)
    if (fields[i].key == key) return static_cast<int>(i);
  return -1;
}

bool read_field(Reader& r, Token t, const FieldInfo& f, void* record) {
  // The offset is in bytes, hence the step through char*.
  return f.type->read(r, t, static_cast<char*>(record) + f.offset);
}

// Reads the keys in whatever order they come, then settles the fields that were absent. The
// opening brace is already consumed and `out` already reset by read_record_as.
bool read_record_object(Reader& r, void* out, const RecordInfo& info) {
  // One bit per position in info.fields; positions have to stay below 256.
  std::bitset<256> seen;
  std::size_t hint = 0;
  for (;;) {
    Token k;
    if (!r.pull(k)) return false;
    if (k == Token::end_object) break;
    int index = find_field(info, r.tok.text(), hint);
    if (index < 0) {
      // Unknown keys are accepted and their values passed over, so repeating one is no error
      // either.
      if (!skip_value(r)) return false;
      continue;
    }
    auto i = static_cast<std::size_t>(index);
    const FieldInfo& f = info.fields[i];
    // Checked before the value is pulled, so a second value is not read over the first.
    if (seen[i]) return r.fail_here(format("duplicate field `{}`", f.key));
    seen[i] = true;
    hint = i + 1;
    Token v;
    if (!r.pull(v) || !read_field(r, v, f, out)) return false;
  }
  for (std::size_t i = 0; i < info.fields.size(); ++i) {
    if (seen[i]) continue;
    const FieldInfo& f = info.fields[i];
    // The first absent required field in table order is the one reported. A defaulted field keeps
    // what the record's reset gave it.
    switch (f.presence) {
      case Presence::required:
        return r.fail_here(format("missing field `{}`", f.key));
      case Presence::defaulted:
        break;
      case Presence::optional:
      case Presence::optional_default_none:
        // Sets the field to none even when the record's default constructor gives it a value.
        if (f.reset) f.reset(static_cast<char*>(out) + f.offset);
        break;
    }
  }
  return true;
}

// Array form: element i belongs to info.fields[i], so reordering the table changes which inputs
// are accepted.
bool read_record_array(Reader& r, void* out, const RecordInfo& info) {
  const std::size_t n = info.fields.size();
  for (std::size_t i = 0; i < n; ++i) {
    Token v;
    if (!r.pull(v)) return false;
    if (v == Token::end_array) {
      // The array ended early, and the remaining fields decide whether that is allowed. The length
      // reported is the position of the first field that cannot be left out: for required,
      // defaulted, required and input [1], i is 1, j passes the defaulted field, and the error
      // says "invalid length 2".
      for (std::size_t j = i; j < n; ++j) {
        const FieldInfo& f = info.fields[j];
        // Unlike in the object form, a plain optional field may not be missing here;
        // optional_default_none may.
        if (f.presence == Presence::required || f.presence == Presence::optional)
          return r.fail_here(format("invalid length {}, expected {}", j, info.array_expected));
        if (f.presence == Presence::optional_default_none && f.reset)
          f.reset(static_cast<char*>(out) + f.offset);
      }
      return true;
    }
    if (!read_field(r, v, info.fields[i], out)) return false;
  }
  Token e;
  if (!r.pull(e)) return false;
  // All fields are filled, so a further element is an error at its own first byte.
  if (e != Token::end_array) return r.tok.fail_at_byte("trailing characters", r.tok.token_start());
  return true;
}

bool read_record_as(Reader& r, Token t, void* out, const RecordInfo& info,
                    std::string_view expected, bool allow_array) {
  if (t == Token::begin_object) {
    if (!r.enter()) return false;
    // Clears what the caller's object held before, so absent defaulted fields end up with the
    // defaults and not with old data. It comes after the token check, so a value of the wrong type
    // leaves `out` as it was.
    info.reset(out);
    return read_record_object(r, out, info);
  }
  if (t == Token::begin_array && allow_array) {
    if (!r.enter()) return false;
    info.reset(out);
    return read_record_array(r, out, info);
  }
  return r.invalid_type(t, expected);
}

// Writes no braces, so that write_lines can put its tag key in front of the fields. Keys come out
// in table order, and an empty optional is written as null, not left out.
void write_fields(json::Writer& w, const void* in, const RecordInfo& info) {
  for (const FieldInfo& f : info.fields) {
    w.key(f.key);
    f.type->write(w, static_cast<const char*>(in) + f.offset);
  }
}

}  // namespace

bool read_record(Reader& r, Token t, void* out, const RecordInfo& info) {
  return read_record_as(r, t, out, info, info.expected, true);
}

void write_record(json::Writer& w, const void* in, const RecordInfo& info) {
  w.begin_object();
  write_fields(w, in, info);
  w.end_object();
}

// ---- Unit enumerations ----

bool read_enum(Reader& r, Token t, void* out, const EnumInfo& info) {
  // Takes both "Name" and {"Name": null}; write_enum produces the plain string form. Either way
  // the position found in info.values is what set() turns into the enumerator.
  std::size_t index = 0;
  if (t == Token::string) {
    if (!find_name(info.values, r.tok.text(), index))
      return r.unknown_variant(r.tok.text(), info.list);
  } else if (t == Token::begin_object) {
    if (!read_single_key(r, info.values, info.list, index)) return false;
  } else if (t == Token::error) {
    // The tokenizer has already failed here, so the wording below does not apply.
    return false;
  } else {
    return r.value_semantics ? r.invalid_type(t, "string or map") : expected_value(r);
  }
  info.set(out, index);
  return true;
}

void write_enum(json::Writer& w, const void* in, const EnumInfo& info) {
  std::size_t index = info.get(in);
  if (index < info.values.size())
    w.string(info.values[index]);
  else
    w.null();  // not a declared value; reading it back fails
}

// ---- Tagged messages ----

namespace {

bool read_variant_name(Reader& r, Token t, const TaggedInfo& info, std::size_t& index) {
  // Filled for the one-key map form alone; a plain string is compared with the table directly and
  // needs no list.
  std::vector<std::string_view> names;
  if (t == Token::string) {
    for (std::size_t i = 0; i < info.variants.size(); ++i) {
      if (info.variants[i].name == r.tok.text()) {
        index = i;
        return true;
      }
    }
    return r.unknown_variant(r.tok.text(), info.list);
  }
  if (t == Token::begin_object) {
    for (const VariantInfo& v : info.variants)
      names.push_back(v.name);
    return read_single_key(r, names, info.list, index);
  }
  return r.invalid_type(t, "variant identifier");
}

// Reads the content of the variant at `index`, which has to come from read_variant_name; `t` is
// the content's first token.
bool read_content(Reader& r, Token t, void* out, const TaggedInfo& info, std::size_t index) {
  const VariantInfo& v = info.variants[index];
  // Switches the message to the new alternative before reading, since the content is read in
  // place. The earlier content is gone even if the read then fails.
  void* alternative = v.emplace(out);
  switch (v.shape) {
    case Shape::unit:
      if (t == Token::null) return true;
      // A unit variant may carry content, but null alone.
      return r.invalid_type(t, v.expected);
    case Shape::newtype:
      return v.content->read(r, t, alternative);
    case Shape::struct_:
      // Struct variants have no array form, unlike records read on their own.
      return read_record_as(r, t, alternative, v.record(), v.expected, false);
  }
  return false;
}

// Takes "type" and "data" in either order and skips other keys. With the type known, data is read
// as it comes; otherwise it is kept as a span and read as soon as the type turns up.
bool read_tagged_object(Reader& r, void* out, const TaggedInfo& info) {
  std::optional<std::size_t> variant;
  bool have_data = false;
  bool data_buffered = false;
  std::size_t data_begin = 0, data_end = 0;
  for (;;) {
    Token k;
    if (!r.pull(k)) return false;
    if (k == Token::end_object) break;
    if (r.tok.text() == "type") {
      if (variant) return r.fail_here("duplicate field `type`");
      Token v;
      std::size_t index;
      if (!r.pull(v) || !read_variant_name(r, v, info, index)) return false;
      variant = index;
      if (data_buffered) {
        // Captures by reference, which is fine because read_buffered calls it before `index` goes
        // out of scope.
        auto read = [&](Reader& sub, Token first) {
          return read_content(sub, first, out, info, index);
        };
        if (!read_buffered(r, data_begin, data_end, read)) return false;
      }
    } else if (r.tok.text() == "data") {
      if (have_data) return r.fail_here("duplicate field `data`");
      have_data = true;
      Token v;
      if (!r.pull(v)) return false;
      if (variant) {
        if (!read_content(r, v, out, info, *variant)) return false;
      } else {
        // Start and end are taken around the skip. In {"data":[1],"type":"A"} the bracket is byte
        // 8 and the tokenizer stops at 11, so the span is [1].
        data_begin = r.tok.token_start();
        if (!skip_buffered(r, v)) return false;
        data_end = r.tok.offset();
        data_buffered = true;
      }
    } else if (!skip_value(r)) {
      return false;
    }
  }
  if (!variant) return r.fail_here("missing field `type`");
  // Without data no content was read, so the alternative has not been set yet. That is allowed for
  // a unit variant, which is emplaced here.
  if (!have_data) {
    const VariantInfo& v = info.variants[*variant];
    if (v.shape != Shape::unit) return r.fail_here("missing field `data`");
    v.emplace(out);
  }
  return true;
}

// Array form: exactly the name and then the content. Content is not optional here, so a unit
// variant has to be spelled ["A", null]; ["A"] fails with "invalid length 1".
bool read_tagged_array(Reader& r, void* out, const TaggedInfo& info) {
  Token name;
  if (!r.pull(name)) return false;
  if (name == Token::end_array)
    return r.fail_here(format("invalid length 0, expected {}", info.expected));
  std::size_t index;
  if (!read_variant_name(r, name, info, index)) return false;
  Token content;
  if (!r.pull(content)) return false;
  if (content == Token::end_array)
    return r.fail_here(format("invalid length 1, expected {}", info.expected));
  if (!read_content(r, content, out, info, index)) return false;
  Token end;
  if (!r.pull(end)) return false;
  if (end != Token::end_array)
    return r.tok.fail_at_byte("trailing characters", r.tok.token_start());
  return true;
}

}  // namespace

bool read_tagged(Reader& r, Token t, void* out, const TaggedInfo& info) {
  if (t == Token::begin_object) return r.enter() && read_tagged_object(r, out, info);
  if (t == Token::begin_array) return r.enter() && read_tagged_array(r, out, info);
  return r.invalid_type(t, info.expected);
}

void write_tagged(json::Writer& w, const void* in, const TaggedInfo& info) {
  // The held alternative's index selects the table row, so the message must hold one. A unit
  // variant is written without "data", a form read_tagged_object accepts.
  const VariantInfo& v = info.variants[info.index(in)];
  w.begin_object();
  w.key("type");
  w.string(v.name);
  if (v.shape == Shape::newtype) {
    w.key("data");
    v.content->write(w, v.get(in));
  } else if (v.shape == Shape::struct_) {
    w.key("data");
    write_record(w, v.get(in), v.record());
  }
  w.end_object();
}

// ---- JSON-lines records ----

bool read_lines(Reader& r, Token t, void* out, const TaggedInfo& info) {
  // Works in two passes because the tag may stand anywhere among the fields: the first finds the
  // kind and skips the rest, the second reads the same bytes as that kind's record.
  if (t != Token::begin_object) return r.invalid_type(t, info.expected);
  if (!r.enter()) return false;
  // Has to be taken while the opening brace is still the current token.
  const std::size_t begin = r.tok.token_start();
  std::optional<std::size_t> kind;
  for (;;) {
    Token k;
    if (!r.pull(k)) return false;
    if (k == Token::end_object) break;
    if (r.tok.text() == info.tag) {
      if (kind) return r.fail_here(format("duplicate field `{}`", info.tag));
      Token v;
      std::size_t index;
      if (!r.pull(v) || !read_variant_name(r, v, info, index)) return false;
      kind = index;
    } else if (!skip_value(r)) {
      return false;
    }
  }
  if (!kind) return r.fail_here(format("missing field `{}`", info.tag));
  // The kind's fields are read from the whole object again; its tag key is skipped there as a
  // key the kind does not know.
  const VariantInfo& v = info.variants[*kind];
  void* alternative = v.emplace(out);
  auto read = [&](Reader& sub, Token first) {
    return read_record_as(sub, first, alternative, v.record(), v.record().expected, false);
  };
  // By now the closing brace is consumed and the depth is back to that outside the object, so the
  // second pass counts the object's level once, not twice. Failures of that pass are placed at the
  // end of the object.
  return read_buffered(r, begin, r.tok.offset(), read);
}

// The tag goes first and the fields follow in the same object, with no "data" level between.
void write_lines(json::Writer& w, const void* in, const TaggedInfo& info) {
  const VariantInfo& v = info.variants[info.index(in)];
  w.begin_object();
  w.key(info.tag);
  w.string(v.name);
  write_fields(w, v.get(in), v.record());
  w.end_object();
}

// ---- Documents ----

std::string write_document(const TypeOps& ops, const void* in, bool pretty) {
  std::string out;
  write_document(ops, in, pretty, out);
  return out;
}

void write_document(const TypeOps& ops, const void* in, bool pretty, std::string& out) {
  json::Writer w(out, pretty);
  ops.write(w, in);
}

Status read_document(std::string_view text, const TypeOps& ops, void* out) {
  Reader r(text, false, 0);
  Token t;
  // Stops at the first step that fails, so the message reported is that step's. finish() comes
  // last, once the value has been consumed.
  if (!r.pull(t) || !ops.read(r, t, out) || !r.tok.finish())
    return fail(r.tok.error_with_position());
  return {};
}

Status read_unplaced(std::string_view text, const TypeOps& ops, void* out) {
  // Value semantics change how a mismatched enumeration is worded; the message is then returned
  // without a position.
  Reader r(text, true, 0);
  Token t;
  if (!r.pull(t) || !ops.read(r, t, out) || !r.tok.finish()) return fail(r.tok.error_message());
  return {};
}

Status read_argument(std::string_view args, std::string_view command, std::string_view key,
                     const TypeOps& ops, void* out, bool optional) {
  // Puts the key and the command around each failure, whether it comes from the scan or from the
  // typed read.
  auto wrap = [&](std::string_view message) {
    return Status(fail(format(INVALID_ARGS, key, command, message)));
  };
  // Find the argument's value in the argument object; a repeated key counts with its last value.
  json::Tokenizer tok(args);
  std::size_t begin = 0, end = 0;
  bool found = false;
  Token t = tok.next();
  if (t == Token::begin_object) {
    for (;;) {
      Token k = tok.next();
      if (k == Token::error) return wrap(tok.error_message());
      if (k == Token::end_object) break;
      // Compared before the next token is pulled, because text() belongs to the current token.
      bool match = tok.text() == key;
      Token v = tok.next();
      if (match) {
        found = true;
        // Overwritten on each match, which is how the last of several equal keys wins. In
        // {"n":[1]} with key "n", begin becomes 5 and end 8.
        begin = tok.token_start();
      }
      if (!tok.skip(v)) return wrap(tok.error_message());
      if (match) end = tok.offset();
    }
  } else if (!tok.skip(t)) {
    return wrap(tok.error_message());
  }
  // The whole argument text is scanned before the value is read, so broken JSON after the wanted
  // key is reported too.
  if (!tok.finish()) return wrap(tok.error_message());
  if (!found) {
    // An absent optional argument is a success that leaves `out` as the caller set it. Arguments
    // that are valid JSON but not an object also end up here, as nothing was found in them.
    if (optional) return {};
    return wrap(format(MISSING_REQUIRED_KEY, command, key));
  }
  // Base depth 1 stands for the argument object around the value, so an array passed as argument
  // is level 2.
  Reader r(args.substr(begin, end - begin), true, 1);
  Token first;
  if (!r.pull(first) || !ops.read(r, first, out)) return wrap(r.tok.error_message());
  return {};
}

}  // namespace halcyonbay::models::codec::detail
