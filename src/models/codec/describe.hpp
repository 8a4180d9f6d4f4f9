#pragma once

// The vocabulary in which every record, tagged message, JSON-lines record and unit enumeration of
// the system is described once, as data. One generic reader and writer (codec.hpp) serves them all.
//
// A record is a plain struct whose member initialisers hold the defaults of its defaulted fields:
//
//   struct ReuseStats {
//     std::uint64_t bytes = 0;
//     std::uint64_t files = 0;
//     friend bool operator==(const ReuseStats&, const ReuseStats&) = default;
//   };
//   template <>
//   struct codec::Describe<ReuseStats> {
//     static constexpr std::string_view name = "ReuseStats";
//     static constexpr auto fields = std::make_tuple(
//         codec::required("bytes", &ReuseStats::bytes),
//         codec::required("files", &ReuseStats::files));
//   };
//
// Field value types: std::string, bool, std::uint64_t, std::int64_t, std::uint32_t, std::uint16_t,
// std::optional<T> (for optional fields), std::vector<T> (list), std::set<T> (set), json::Value
// (any JSON), and any described record, enumeration or tagged message.
//
// A unit enumeration is an enum class whose enumerators follow the order of its values:
//
//   enum class ConflictPolicy { KeepBoth, SkipIdentical };
//   template <>
//   struct codec::DescribeEnum<ConflictPolicy> {
//     static constexpr std::string_view name = "ConflictPolicy";
//     static constexpr std::array<std::string_view, 2> values{"keep-both", "skip-identical"};
//   };
//
// An adjacently tagged message ("type" and "data") is a std::variant whose alternatives follow the
// order of its variants. A unit variant's alternative is an empty struct; a struct variant's
// alternative is a struct with its own Describe (its name there is not used: the expected text is
// "struct variant {message}::{variant}"); a newtype variant's alternative is the carried record (or
// list) itself:
//
//   using DestinationRequest = std::variant<destination_request::List,
//       destination_request::ListChildren, destination_request::RequestApproval,
//       destination_request::Revoke>;
//   template <>
//   struct codec::DescribeTagged<DestinationRequest> {
//     static constexpr std::string_view name = "DestinationRequest";
//     static constexpr std::array<codec::Variant, 4> variants{{
//         {"List", codec::Shape::unit},
//         {"ListChildren", codec::Shape::struct_},
//         {"RequestApproval", codec::Shape::struct_},
//         {"Revoke", codec::Shape::struct_},
//     }};
//   };
//
// An internally tagged JSON-lines record is a std::variant of described records, one per kind:
//
//   using LedgerRecord = std::variant<LedgerHeader, LedgerEntry, LedgerTrailer>;
//   template <>
//   struct codec::DescribeLines<LedgerRecord> {
//     static constexpr std::string_view name = "LedgerRecord";
//     static constexpr std::string_view tag = "record";
//     static constexpr std::array<std::string_view, 3> kinds{"header", "entry", "trailer"};
//   };

#include <array>
#include <string_view>
#include <tuple>

namespace halcyonbay::models::codec {

// How a field behaves when its key is absent (object form) or its element missing (array form).
enum class Presence {
  required,               // absent fails the read
  defaulted,              // absent takes the member initialiser's value
  optional,               // std::optional; absent or null gives none; written as null
  optional_default_none,  // like optional, and also defaulted in the array form
};

template <class Record, class Member>
struct Field {
  std::string_view key;
  Member Record::*member;
  Presence presence;
};

template <class Record, class Member>
constexpr Field<Record, Member> required(std::string_view key, Member Record::*member) {
  return {key, member, Presence::required};
}
template <class Record, class Member>
constexpr Field<Record, Member> defaulted(std::string_view key, Member Record::*member) {
  return {key, member, Presence::defaulted};
}
template <class Record, class Member>
constexpr Field<Record, Member> optional(std::string_view key, Member Record::*member) {
  return {key, member, Presence::optional};
}
template <class Record, class Member>
constexpr Field<Record, Member> optional_default_none(std::string_view key,
                                                      Member Record::*member) {
  return {key, member, Presence::optional_default_none};
}

enum class Shape { unit, newtype, struct_ };

struct Variant {
  std::string_view name;
  Shape shape;
};

// Specialised once per record, enumeration, tagged message and JSON-lines record.
template <class T>
struct Describe;
template <class T>
struct DescribeEnum;
template <class T>
struct DescribeTagged;
template <class T>
struct DescribeLines;

}  // namespace halcyonbay::models::codec
