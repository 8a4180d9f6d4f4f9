/*
 * Turns a C++ type into a pair of untyped functions at compile time. Codec<T> is chosen by exact
 * type, by container or by the description that exists for T, and ops_v<T> exposes its functions
 * as plain pointers. Tables refer to nested types through those pointers, and this is how a read
 * descends from a record into its fields without templates in the engine. The tables are
 * function-local statics, built on first use, initialised once even with several threads, and kept
 * until the program ends.
 */
#pragma once

// The machinery behind codec.hpp. Each described type gets a pair of functions (read, write) that
// are thin templates; the work (records, tagged messages, JSON-lines records, enumerations, the
// error texts) is done by non-template code over tables built once per type on first use.

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "common/result.hpp"
#include "json/tokenizer.hpp"
#include "json/value.hpp"
#include "json/writer.hpp"
#include "models/codec/describe.hpp"

namespace halcyonbay::models::codec::detail {

using json::Token;

// One read in progress: the tokenizer plus how failures are worded and placed.
class Reader {
 public:
  Reader(std::string_view text, bool value_semantics, std::size_t base_depth)
      : tok(text), value_semantics(value_semantics), base_depth(base_depth) {}

  // Holds the current token's payload as well as the failure message, so a payload has to be used
  // before the next pull.
  json::Tokenizer tok;
  // Reading a command argument: an enumeration of the wrong JSON type fails with "invalid type"
  // (expected "string or map") instead of the JSON text reader's "expected value".
  bool value_semantics;
  // Levels of nesting open around the text this reader sees (a buffered value read later).
  std::size_t base_depth;

  // On false the failure is already recorded in the tokenizer, and the caller has just to return
  // false.
  bool pull(Token& t) {
    t = tok.next();
    return t != Token::error;
  }
  // Called right after an object or array to be interpreted was opened.
  bool enter() {
    // The level just opened is included in depth(), so exactly kMaxDepth levels are allowed. Were
    // the limit 128, base 1 with depth 127 passes and depth 128 fails.
    if (base_depth + tok.depth() > json::kMaxDepth) return fail_here("recursion limit exceeded");
    return true;
  }
  // Placed where the tokenizer stands, which is behind the last token. Callers return the result
  // directly as their own failure.
  bool fail_here(std::string message) { return tok.fail(std::move(message), tok.offset()); }
  bool invalid_type(Token found, std::string_view expected);
  bool unknown_variant(std::string_view name, std::string_view expected_list);
};

// `read` gets its first token already pulled and consumes the value up to its last token, no
// further. `out` and `in` must point to a live object of the type these functions were made for,
// as nothing checks it at run time.
struct TypeOps {
  bool (*read)(Reader& r, Token first, void* out);
  void (*write)(json::Writer& w, const void* in);
};

// One member of a record. The key is a view, so its characters have to outlive the table.
struct FieldInfo {
  std::string_view key;
  // Decides what happens when the key or the array element is absent.
  Presence presence;
  std::size_t offset;
  // For an optional member these are the functions of the std::optional itself, so null is handled
  // there.
  const TypeOps* type;
  // Null for members that are not a std::optional.
  void (*reset)(void* field);  // optional fields: set to none
};

struct RecordInfo {
  std::string_view name;
  // The order matters: it gives the order of written keys and the meaning of positions in the
  // array form.
  std::vector<FieldInfo> fields;
  void (*reset)(void* record);  // back to a default-constructed record
  std::string expected;         // "struct X"
  std::string array_expected;   // "struct X with N elements"
};

struct EnumInfo {
  // A name's position is the numeric value of its enumerator, see enum_info.
  std::vector<std::string_view> values;
  std::string list;  // "`a` or `b`", "one of `a`, `b`, `c`"
  std::size_t (*get)(const void* value);
  void (*set)(void* value, std::size_t index);
};

// The shape says which pointer may be used: `content` for newtype, `record` for struct_, neither
// for unit.
struct VariantInfo {
  std::string_view name;
  Shape shape;
  const TypeOps* content;           // newtype
  const RecordInfo& (*record)();    // struct variant, JSON-lines kind
  std::string expected;             // "unit variant M::V", "struct variant M::V"
  void* (*emplace)(void* message);  // makes this the held alternative, default-constructed
  // Valid for the alternative currently held; the std::get behind it throws for another.
  const void* (*get)(const void* message);
};

struct TaggedInfo {
  std::string_view name;
  std::string_view tag;  // JSON-lines records: the kind's key; empty for "type"/"data" messages
  // In the order of the std::variant's alternatives, since the held index is used as a subscript.
  std::vector<VariantInfo> variants;
  std::string list;
  std::string expected;  // "adjacently tagged enum M", "internally tagged enum M"
  std::size_t (*index)(const void* message);
};

// Each of these derives the error texts from the rest of its table, so they are called last, after
// all entries are in.
void finish_record(RecordInfo& info);
void finish_enum(EnumInfo& info);
void finish_tagged(TaggedInfo& info);

// The non-template readers and writers.
bool read_string(Reader& r, Token t, void* out);
bool read_bool(Reader& r, Token t, void* out);
bool read_u64(Reader& r, Token t, void* out);
bool read_i64(Reader& r, Token t, void* out);
bool read_u32(Reader& r, Token t, void* out);
bool read_u16(Reader& r, Token t, void* out);
bool read_json_value(Reader& r, Token t, void* out);
void write_string(json::Writer& w, const void* in);
void write_bool(json::Writer& w, const void* in);
void write_u64(json::Writer& w, const void* in);
void write_i64(json::Writer& w, const void* in);
void write_u32(json::Writer& w, const void* in);
void write_u16(json::Writer& w, const void* in);
void write_json_value(json::Writer& w, const void* in);

bool read_record(Reader& r, Token t, void* out, const RecordInfo& info);
void write_record(json::Writer& w, const void* in, const RecordInfo& info);
bool read_enum(Reader& r, Token t, void* out, const EnumInfo& info);
void write_enum(json::Writer& w, const void* in, const EnumInfo& info);
bool read_tagged(Reader& r, Token t, void* out, const TaggedInfo& info);
void write_tagged(json::Writer& w, const void* in, const TaggedInfo& info);
bool read_lines(Reader& r, Token t, void* out, const TaggedInfo& info);
void write_lines(json::Writer& w, const void* in, const TaggedInfo& info);

std::string write_document(const TypeOps& ops, const void* in, bool pretty);
// Appends the document to `out`, whose capacity a caller that writes often can keep.
void write_document(const TypeOps& ops, const void* in, bool pretty, std::string& out);
// JSON text: errors carry their position.
Status read_document(std::string_view text, const TypeOps& ops, void* out);
// A value handed over as JSON (a command argument, a json::Value): no position in the errors.
Status read_unplaced(std::string_view text, const TypeOps& ops, void* out);
Status read_argument(std::string_view args, std::string_view command, std::string_view key,
                     const TypeOps& ops, void* out, bool optional);

// ---- Type dispatch ----

template <class T>
concept DescribedRecord = requires {
  Describe<T>::fields;
};
// These concepts test just whether a description has the named member. A type should satisfy one
// of them: with two, the constrained Codec specialisations would be ambiguous.
template <class T>
concept DescribedEnum = requires {
  DescribeEnum<T>::values;
};
template <class T>
concept DescribedTagged = requires {
  DescribeTagged<T>::variants;
};
template <class T>
concept DescribedLines = requires {
  DescribeLines<T>::kinds;
};

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

// Left undefined, so using a type without a codec is a compile error and not a failure at run
// time.
template <class T>
struct Codec;

// A single object per type with static storage, so tables can keep its address.
template <class T>
inline constexpr TypeOps ops_v{&Codec<T>::read, &Codec<T>::write};

// Ties a type to the read_ and write_ functions of the given suffix. The match is on the exact
// type, so another integer type needs its own line.
#define HB_CODEC_PRIMITIVE(Type, name)                                                 \
  template <>                                                                          \
  struct Codec<Type> {                                                                 \
    static bool read(Reader& r, Token t, void* out) { return read_##name(r, t, out); } \
    static void write(json::Writer& w, const void* in) { write_##name(w, in); }        \
  };
HB_CODEC_PRIMITIVE(std::string, string)
HB_CODEC_PRIMITIVE(bool, bool)
HB_CODEC_PRIMITIVE(std::uint64_t, u64)
HB_CODEC_PRIMITIVE(std::int64_t, i64)
HB_CODEC_PRIMITIVE(std::uint32_t, u32)
HB_CODEC_PRIMITIVE(std::uint16_t, u16)
HB_CODEC_PRIMITIVE(json::Value, json_value)
#undef HB_CODEC_PRIMITIVE

template <class T>
struct Codec<std::optional<T>> {
  static bool read(Reader& r, Token t, void* out) {
    auto& o = *static_cast<std::optional<T>*>(out);
    if (t == Token::null) {
      o.reset();
      return true;
    }
    // The value is created first and then read in place, so a failed read leaves the optional
    // engaged. For an optional of an optional, null empties the outer one.
    return Codec<T>::read(r, t, &o.emplace());
  }
  static void write(json::Writer& w, const void* in) {
    const auto& o = *static_cast<const std::optional<T>*>(in);
    if (o)
      Codec<T>::write(w, &*o);
    else
      w.null();
  }
};

template <class T>
struct Codec<std::vector<T>> {
  static bool read(Reader& r, Token t, void* out) {
    if (t != Token::begin_array) return r.invalid_type(t, "a sequence");
    if (!r.enter()) return false;
    auto& v = *static_cast<std::vector<T>*>(out);
    // The array replaces earlier contents; it does not add to them.
    v.clear();
    for (;;) {
      Token e;
      if (!r.pull(e)) return false;
      if (e == Token::end_array) return true;
      // The element is appended first and read in place. The pointer is used up before the next
      // append can move the storage.
      if (!Codec<T>::read(r, e, &v.emplace_back())) return false;
    }
  }
  static void write(json::Writer& w, const void* in) {
    w.begin_array();
    for (const T& item : *static_cast<const std::vector<T>*>(in))
      Codec<T>::write(w, &item);
    w.end_array();
  }
};

template <class T>
struct Codec<std::set<T>> {
  static bool read(Reader& r, Token t, void* out) {
    if (t != Token::begin_array) return r.invalid_type(t, "a sequence");
    if (!r.enter()) return false;
    auto& s = *static_cast<std::set<T>*>(out);
    s.clear();
    for (;;) {
      Token e;
      if (!r.pull(e)) return false;
      if (e == Token::end_array) return true;
      // Elements of a set cannot be changed in place, so each one is read into a local and moved
      // in.
      T item{};
      if (!Codec<T>::read(r, e, &item)) return false;
      // Repeated elements collapse into one without an error.
      s.insert(std::move(item));
    }
  }
  static void write(json::Writer& w, const void* in) {
    w.begin_array();
    // Goes out in the set's sort order, which need not be the order that was read.
    for (const T& item : *static_cast<const std::set<T>*>(in))
      Codec<T>::write(w, &item);
    w.end_array();
  }
};

// ---- Records ----

template <class F>
struct field_member;
// Recovers the member's type from its Field description, so that field_info can pick the matching
// ops_v.
template <class R, class M>
struct field_member<Field<R, M>> {
  using type = M;
};

template <class T, std::size_t I>
FieldInfo field_info(const T& sample) {
  constexpr auto field = std::get<I>(Describe<T>::fields);
  using M = typename field_member<std::remove_cv_t<decltype(field)>>::type;
  constexpr bool optional_presence =
      field.presence == Presence::optional || field.presence == Presence::optional_default_none;
  static_assert(!optional_presence || is_optional<M>::value,
                "an optional field must be a std::optional");
  // Stores the address of the member type's functions, not its table. A record that contains
  // itself through a vector can thus build its table without asking for it again midway.
  FieldInfo info{field.key, field.presence, 0, &ops_v<M>, nullptr};
  // The offset is measured on a real object: the member's address less the object's. A member 8
  // bytes into the record gives 8.
  info.offset = static_cast<std::size_t>(reinterpret_cast<const char*>(&(sample.*field.member)) -
                                         reinterpret_cast<const char*>(&sample));
  // Depends on the member's type, not on its presence, so a required std::optional gets a reset
  // too; the object reader still reports it when missing.
  if constexpr (is_optional<M>::value) info.reset = +[](void* p) { static_cast<M*>(p)->reset(); };
  return info;
}

template <class T, std::size_t... I>
RecordInfo make_record_info(std::index_sequence<I...>) {
  RecordInfo info;
  info.name = Describe<T>::name;
  // Needed just while the offsets are measured; the table keeps no pointer to it. The type has to
  // be default-constructible, here and in the reset below.
  const T sample{};
  (info.fields.push_back(field_info<T, I>(sample)), ...);
  info.reset = +[](void* p) { *static_cast<T*>(p) = T{}; };
  finish_record(info);
  return info;
}

template <class T>
const RecordInfo& record_info() {
  // One index per described field; the comma fold in make_record_info adds them in that order.
  static const RecordInfo info = make_record_info<T>(
      std::make_index_sequence<std::tuple_size_v<decltype(Describe<T>::fields)>>{});
  return info;
}

template <DescribedRecord T>
struct Codec<T> {
  static bool read(Reader& r, Token t, void* out) {
    return read_record(r, t, out, record_info<T>());
  }
  static void write(json::Writer& w, const void* in) { write_record(w, in, record_info<T>()); }
};

// ---- Unit enumerations ----

template <class T>
const EnumInfo& enum_info() {
  static const EnumInfo info = [] {
    EnumInfo e;
    for (std::string_view v : DescribeEnum<T>::values)
      e.values.push_back(v);
    // Converts straight between enumerator and position, so DescribeEnum<T>::values has to list
    // the names by value, counting from 0. The third name is position 2 and is read as
    // static_cast<T>(2).
    e.get = +[](const void* p) { return static_cast<std::size_t>(*static_cast<const T*>(p)); };
    e.set = +[](void* p, std::size_t i) { *static_cast<T*>(p) = static_cast<T>(i); };
    finish_enum(e);
    return e;
  }();
  return info;
}

template <DescribedEnum T>
struct Codec<T> {
  static bool read(Reader& r, Token t, void* out) { return read_enum(r, t, out, enum_info<T>()); }
  static void write(json::Writer& w, const void* in) { write_enum(w, in, enum_info<T>()); }
};

// ---- Tagged messages and JSON-lines records ----

template <class V, std::size_t I>
VariantInfo variant_info(std::string_view name, Shape shape) {
  // Content and record stay null here; the caller sets the one that fits the shape.
  VariantInfo info{name, shape, nullptr, nullptr, {}, nullptr, nullptr};
  // Chosen by index and not by type, so two alternatives of the same type remain distinct.
  info.emplace = +[](void* p) -> void* { return &static_cast<V*>(p)->template emplace<I>(); };
  info.get = +[](const void* p) -> const void* { return &std::get<I>(*static_cast<const V*>(p)); };
  return info;
}

template <class V, std::size_t... I>
TaggedInfo make_tagged_info(std::index_sequence<I...>) {
  using D = DescribeTagged<V>;
  // Checks the number alone; names in the wrong order still compile and would label the wrong
  // alternatives.
  static_assert(D::variants.size() == sizeof...(I), "one described variant per alternative");
  TaggedInfo info;
  info.name = D::name;
  (
      [&] {
        // Has to be constexpr, because the shape selects the branches of `if constexpr` below.
        constexpr Variant v = D::variants[I];
        using A = std::variant_alternative_t<I, V>;
        VariantInfo vi = variant_info<V, I>(v.name, v.shape);
        if constexpr (v.shape == Shape::newtype) vi.content = &ops_v<A>;
        // Keeps the function, not its result, so the alternative's record table is built when
        // first needed and not while this one is.
        if constexpr (v.shape == Shape::struct_) vi.record = &record_info<A>;
        info.variants.push_back(std::move(vi));
      }(),
      ...);
  info.index = +[](const void* p) { return static_cast<const V*>(p)->index(); };
  finish_tagged(info);
  return info;
}

// Kinds carry no shape of their own: each alternative is a described record and is entered as
// struct_. Setting the tag is what makes finish_tagged word the type as internally tagged.
template <class V, std::size_t... I>
TaggedInfo make_lines_info(std::index_sequence<I...>) {
  using D = DescribeLines<V>;
  static_assert(D::kinds.size() == sizeof...(I), "one described kind per alternative");
  TaggedInfo info;
  info.name = D::name;
  info.tag = D::tag;
  (
      [&] {
        using A = std::variant_alternative_t<I, V>;
        VariantInfo vi = variant_info<V, I>(D::kinds[I], Shape::struct_);
        vi.record = &record_info<A>;
        info.variants.push_back(std::move(vi));
      }(),
      ...);
  info.index = +[](const void* p) { return static_cast<const V*>(p)->index(); };
  finish_tagged(info);
  return info;
}

template <DescribedTagged V>
struct Codec<V> {
  // Shared by read and write, so both use the same table and the same variant order.
  static const TaggedInfo& info() {
    static const TaggedInfo i =
        make_tagged_info<V>(std::make_index_sequence<std::variant_size_v<V>>{});
    return i;
  }
  static bool read(Reader& r, Token t, void* out) { return read_tagged(r, t, out, info()); }
  static void write(json::Writer& w, const void* in) { write_tagged(w, in, info()); }
};

template <DescribedLines V>
struct Codec<V> {
  static const TaggedInfo& info() {
    static const TaggedInfo i =
        make_lines_info<V>(std::make_index_sequence<std::variant_size_v<V>>{});
    return i;
  }
  // Shares TaggedInfo with the tagged messages but goes through read_lines, which looks for
  // info.tag in place of "type" and "data".
  static bool read(Reader& r, Token t, void* out) { return read_lines(r, t, out, info()); }
  static void write(json::Writer& w, const void* in) { write_lines(w, in, info()); }
};

}  // namespace halcyonbay::models::codec::detail
