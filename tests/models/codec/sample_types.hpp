/*
 * Declares plain structs, enumerations and variants, then tells the codec how each described one
 * looks in JSON through specialisations of its Describe templates. A record's description lists
 * key, member pointer and presence rule, and the order of that list is both the order of writing
 * and the element order of the array form. Enumerations and variants are matched to their names by
 * position, so the two lists must be changed together. A specialisation has to be visible before
 * the first use that would instantiate its template, which is why tests include this header before
 * using the types. The defaulted comparisons let a test check a whole decoded value at once.
 */
#pragma once

// Small described types that exercise every feature of the codec; used by the codec tests and
// the fuzz target.

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include "json/value.hpp"
#include "models/codec/codec.hpp"

namespace halcyonbay::models::codec::sample {

// The enumerators carry no explicit values, so they count from 0 and line up with the names in
// DescribeEnum below.
enum class Policy { KeepBoth, SkipIdentical };
enum class Mode { ReceiveOnly, SendOnly, Both };
// One accepted name, against two for Policy and three for Mode; the wording of an unknown-variant
// error changes with that count.
enum class Single { Only };

struct Stats {
  std::uint64_t bytes = 0;
  std::uint64_t files = 0;
  friend bool operator==(const Stats&, const Stats&) = default;
};

struct Entry {
  std::string path;
  std::uint64_t size = 0;
  bool directory = false;
  friend bool operator==(const Entry&, const Entry&) = default;
};

// Every kind of field and presence.
struct Everything {
  std::string name;
  // This and the other non-zero initialisers are what an absent key leaves behind. They differ
  // from a zeroed field, so a lost default shows up in a comparison.
  bool flag = true;
  std::int64_t when = -5;
  std::uint32_t attempts = 3;
  // The 0 is what a default-built record writes. It is no fallback when reading, since port is
  // described as required.
  std::uint16_t port = 0;
  // note and limit are both optional, but their descriptions differ: the array form may stop
  // before limit, never before note.
  std::optional<std::string> note;
  std::optional<std::uint64_t> limit;
  Stats stats{7, 8};
  std::vector<Entry> entries;
  // Sorted and free of duplicates, so the array written may differ in order and length from the
  // one read.
  std::set<std::string> keys;
  Policy policy = Policy::SkipIdentical;
  std::optional<Mode> mode;
  // Holds JSON of whatever shape, and null when absent. Its content is interpreted, so its depth
  // counts towards the nesting limit.
  json::Value extra;
  friend bool operator==(const Everything&, const Everything&) = default;
};

// Shaped like a job announcement: four required fields, then defaults with optional ones between.
struct Start {
  std::string job_id;
  std::string source_name;
  std::uint64_t total_files = 0;
  std::uint64_t total_bytes = 0;
  bool scheduled = false;
  std::optional<std::string> schedule_id;
  std::uint16_t protocol_version = 0;
  std::optional<std::string> destination_id;
  std::uint64_t rename_count = 0;
  std::vector<Entry> renames;
  friend bool operator==(const Start&, const Start&) = default;
};

// A defaulted field followed by a required one, and an optional (not defaulted) one last.
struct Gap {
  std::uint64_t first = 0;
  std::uint64_t defaulted = 9;
  std::uint64_t second = 0;
  std::optional<std::string> tail;
  friend bool operator==(const Gap&, const Gap&) = default;
};

struct One {
  std::string id;
  friend bool operator==(const One&, const One&) = default;
};

// Nests itself through a list, to reach any depth.
struct Tree {
  // std::vector may name Tree while Tree is still incomplete; a std::optional<Tree> or a plain
  // Tree member could not stand here.
  std::vector<Tree> children;
  friend bool operator==(const Tree&, const Tree&) = default;
};

namespace control {
struct Auth {
  bool accepted = false;
  std::string message;
  std::uint16_t protocol_version = 0;
  friend bool operator==(const Auth&, const Auth&) = default;
};
// No fields and no Describe: the unit shape writes the name alone. Two values of it compare equal
// whatever happens, so inside Control the alternative held is what tells them apart from other
// messages.
struct KeepAlive {
  friend bool operator==(const KeepAlive&, const KeepAlive&) = default;
};
struct Paused {
  bool paused = false;
  friend bool operator==(const Paused&, const Paused&) = default;
};
struct Resume {
  std::uint64_t bytes_done = 0;
  std::string message;
  Stats reused;
  friend bool operator==(const Resume&, const Resume&) = default;
};
struct Finish {
  friend bool operator==(const Finish&, const Finish&) = default;
};
}  // namespace control

using Control = std::variant<control::Auth, Start, control::KeepAlive, control::Paused, Entry,
                             control::Resume, std::vector<Entry>, control::Finish>;

namespace schedule {
struct Cancel {
  std::string id;
  friend bool operator==(const Cancel&, const Cancel&) = default;
};
}  // namespace schedule
using Schedule = std::variant<Start, schedule::Cancel>;

struct Header {
  std::string id;
  std::uint64_t version = 1;
  json::Value extra;
  friend bool operator==(const Header&, const Header&) = default;
};
struct Trailer {
  std::string outcome;
  std::optional<std::string> error;
  friend bool operator==(const Trailer&, const Trailer&) = default;
};
using Line = std::variant<Header, Entry, Trailer>;

// Everything nested once more, as a record holding messages and lines.
struct Envelope {
  std::vector<Control> controls;
  std::optional<Schedule> schedule;
  std::vector<Line> lines;
  std::optional<Tree> tree;
  friend bool operator==(const Envelope&, const Envelope&) = default;
};

}  // namespace halcyonbay::models::codec::sample

namespace halcyonbay::models::codec {

// Specialisations have to stand in a namespace that encloses the template, so sample is closed
// first and codec reopened. Position ties name to value: KeepBoth is 0 and takes values[0],
// "keep-both". Reordering one side alone would still compile and swap the names.
template <>
struct DescribeEnum<sample::Policy> {
  static constexpr std::string_view name = "Policy";
  static constexpr std::array<std::string_view, 2> values{"keep-both", "skip-identical"};
};
template <>
struct DescribeEnum<sample::Mode> {
  static constexpr std::string_view name = "Mode";
  static constexpr std::array<std::string_view, 3> values{"receive-only", "send-only", "both"};
};
template <>
struct DescribeEnum<sample::Single> {
  static constexpr std::string_view name = "Single";
  static constexpr std::array<std::string_view, 1> values{"only"};
};

template <>
struct Describe<sample::Stats> {
  static constexpr std::string_view name = "Stats";
  static constexpr auto fields = std::make_tuple(required("bytes", &sample::Stats::bytes),
                                                 required("files", &sample::Stats::files));
};
template <>
struct Describe<sample::Entry> {
  static constexpr std::string_view name = "Entry";
  static constexpr auto fields = std::make_tuple(required("path", &sample::Entry::path),
                                                 required("size", &sample::Entry::size),
                                                 required("directory", &sample::Entry::directory));
};
// The thirteen entries follow the members. In the object form optional and optional_default_none
// both read an absent key as none. They part in the array form, where limit may be left off the
// end but note and mode need an element.
template <>
struct Describe<sample::Everything> {
  using E = sample::Everything;
  static constexpr std::string_view name = "Everything";
  static constexpr auto fields = std::make_tuple(
      required("name", &E::name), defaulted("flag", &E::flag), defaulted("when", &E::when),
      defaulted("attempts", &E::attempts), required("port", &E::port), optional("note", &E::note),
      optional_default_none("limit", &E::limit), defaulted("stats", &E::stats),
      defaulted("entries", &E::entries), defaulted("keys", &E::keys),
      defaulted("policy", &E::policy), optional("mode", &E::mode), defaulted("extra", &E::extra));
};
template <>
struct Describe<sample::Start> {
  using S = sample::Start;
  static constexpr std::string_view name = "Start";
  static constexpr auto fields = std::make_tuple(
      required("job_id", &S::job_id), required("source_name", &S::source_name),
      required("total_files", &S::total_files), required("total_bytes", &S::total_bytes),
      defaulted("scheduled", &S::scheduled), optional_default_none("schedule_id", &S::schedule_id),
      defaulted("protocol_version", &S::protocol_version),
      optional_default_none("destination_id", &S::destination_id),
      defaulted("rename_count", &S::rename_count), defaulted("renames", &S::renames));
};
// Here a default does not help a short array: [1] could skip index 1, but index 2 is required, so
// the reader asks for it and fails.
template <>
struct Describe<sample::Gap> {
  using G = sample::Gap;
  static constexpr std::string_view name = "Gap";
  static constexpr auto fields =
      std::make_tuple(required("first", &G::first), defaulted("defaulted", &G::defaulted),
                      required("second", &G::second), optional("tail", &G::tail));
};
template <>
struct Describe<sample::One> {
  static constexpr std::string_view name = "One";
  static constexpr auto fields = std::make_tuple(required("id", &sample::One::id));
};
// With children defaulted, {} is a complete leaf. Each generation adds two levels of nesting, the
// object and its list.
template <>
struct Describe<sample::Tree> {
  static constexpr std::string_view name = "Tree";
  static constexpr auto fields = std::make_tuple(defaulted("children", &sample::Tree::children));
};
template <>
struct Describe<sample::control::Auth> {
  using A = sample::control::Auth;
  static constexpr std::string_view name = "Auth";
  static constexpr auto fields =
      std::make_tuple(required("accepted", &A::accepted), required("message", &A::message),
                      defaulted("protocol_version", &A::protocol_version));
};
template <>
struct Describe<sample::control::Paused> {
  static constexpr std::string_view name = "Paused";
  static constexpr auto fields =
      std::make_tuple(required("paused", &sample::control::Paused::paused));
};
// Without the key, reused is a Stats of zeros; with a null it is an error, because a defaulted
// field still expects its own type.
template <>
struct Describe<sample::control::Resume> {
  using R = sample::control::Resume;
  static constexpr std::string_view name = "Resume";
  static constexpr auto fields =
      std::make_tuple(required("bytes_done", &R::bytes_done), required("message", &R::message),
                      defaulted("reused", &R::reused));
};
// Entry i names alternative i of the std::variant, so Entries at index 6 stands for
// std::vector<Entry>, which has no record name of its own. The shape sets what "data" may be. A
// unit has none or null, struct_ takes an object and refuses the array form, and newtype takes
// whatever the held type accepts, so a Start may come as an array.
template <>
struct DescribeTagged<sample::Control> {
  static constexpr std::string_view name = "Control";
  static constexpr std::array<Variant, 8> variants{{
      {"Auth", Shape::struct_},
      {"Start", Shape::newtype},
      {"KeepAlive", Shape::unit},
      {"Paused", Shape::struct_},
      {"Entry", Shape::newtype},
      {"Resume", Shape::struct_},
      {"Entries", Shape::newtype},
      {"Finish", Shape::unit},
  }};
};
template <>
struct Describe<sample::schedule::Cancel> {
  static constexpr std::string_view name = "Cancel";
  static constexpr auto fields = std::make_tuple(required("id", &sample::schedule::Cancel::id));
};
// The JSON name need not match the C++ type: Upsert carries a Start. Cancel is struct_, so
// {"id":"x"} is read as its content while ["x"] is refused.
template <>
struct DescribeTagged<sample::Schedule> {
  static constexpr std::string_view name = "Schedule";
  static constexpr std::array<Variant, 2> variants{{
      {"Upsert", Shape::newtype},
      {"Cancel", Shape::struct_},
  }};
};
template <>
struct Describe<sample::Header> {
  static constexpr std::string_view name = "Header";
  static constexpr auto fields = std::make_tuple(required("id", &sample::Header::id),
                                                 defaulted("version", &sample::Header::version),
                                                 defaulted("extra", &sample::Header::extra));
};
template <>
struct Describe<sample::Trailer> {
  static constexpr std::string_view name = "Trailer";
  static constexpr auto fields = std::make_tuple(required("outcome", &sample::Trailer::outcome),
                                                 optional("error", &sample::Trailer::error));
};
// The kind is written under "record" beside the fields of the held type, with no wrapper around
// them. A described field of that same name would put the key in the object twice, which the
// reader rejects as a duplicate. kinds follows the order of Line's alternatives.
template <>
struct DescribeLines<sample::Line> {
  static constexpr std::string_view name = "Line";
  static constexpr std::string_view tag = "record";
  static constexpr std::array<std::string_view, 3> kinds{"header", "entry", "trailer"};
};
template <>
struct Describe<sample::Envelope> {
  using E = sample::Envelope;
  static constexpr std::string_view name = "Envelope";
  static constexpr auto fields =
      std::make_tuple(defaulted("controls", &E::controls), optional("schedule", &E::schedule),
                      defaulted("lines", &E::lines), optional("tree", &E::tree));
};

}  // namespace halcyonbay::models::codec
