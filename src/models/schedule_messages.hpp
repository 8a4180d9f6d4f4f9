#pragma once

// Schedule synchronisation between paired devices: the notice of an upcoming transfer, the
// cancellation of one with its receipt, and the remembered cancellation keys of the state file.

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <variant>

#include "models/codec/describe.hpp"

namespace halcyonbay::models {

// What the receiver is told about one scheduled transfer; built from the sender's entry.
struct ScheduleNotice {
  std::string id;  // the sender's entry id, which is the job id
  std::string source_name;
  std::uint64_t file_count = 0;
  std::uint64_t total_bytes = 0;
  std::int64_t due_at = 0;
  std::int64_t created_at = 0;
  std::string status;
  std::string detail;
  std::optional<std::string> destination_id;    // none: the receiver's default receive folder
  std::optional<std::string> destination_name;  // as the sender shows it
  std::optional<std::string> destination_path;  // none: the destination's root

  friend bool operator==(const ScheduleNotice&, const ScheduleNotice&) = default;
};

namespace schedule_message {

// The sender cancelled the transfer whose job id this is.
struct Cancel {
  std::string id;
  friend bool operator==(const Cancel&, const Cancel&) = default;
};

}  // namespace schedule_message

// The one message of a schedule-synchronisation connection.
using ScheduleMessage = std::variant<ScheduleNotice, schedule_message::Cancel>;

// The receiver's answer to a Cancel, holding the id it acknowledges.
struct CancellationAck {
  std::string id;

  friend bool operator==(const CancellationAck&, const CancellationAck&) = default;
};

// One remembered cancellation: the device at the other end and the cancelled job.
struct CancellationKey {
  std::string peer_id;
  std::string job_id;

  friend bool operator==(const CancellationKey&, const CancellationKey&) = default;
  friend auto operator<=>(const CancellationKey&, const CancellationKey&) = default;
};

template <>
struct codec::Describe<ScheduleNotice> {
  using R = ScheduleNotice;
  static constexpr std::string_view name = "ScheduleNotice";
  static constexpr auto fields = std::make_tuple(
      codec::required("id", &R::id), codec::required("sourceName", &R::source_name),
      codec::required("fileCount", &R::file_count), codec::required("totalBytes", &R::total_bytes),
      codec::required("dueAt", &R::due_at), codec::required("createdAt", &R::created_at),
      codec::required("status", &R::status), codec::required("detail", &R::detail),
      codec::optional_default_none("destinationId", &R::destination_id),
      codec::optional_default_none("destinationName", &R::destination_name),
      codec::optional_default_none("destinationPath", &R::destination_path));
};

template <>
struct codec::Describe<schedule_message::Cancel> {
  using R = schedule_message::Cancel;
  static constexpr std::string_view name = "Cancel";
  static constexpr auto fields = std::make_tuple(codec::required("id", &R::id));
};

template <>
struct codec::DescribeTagged<ScheduleMessage> {
  static constexpr std::string_view name = "ScheduleMessage";
  static constexpr std::array<codec::Variant, 2> variants{{
      {"Upsert", codec::Shape::newtype},
      {"Cancel", codec::Shape::struct_},
  }};
};

template <>
struct codec::Describe<CancellationAck> {
  static constexpr std::string_view name = "CancellationAck";
  static constexpr auto fields = std::make_tuple(codec::required("id", &CancellationAck::id));
};

template <>
struct codec::Describe<CancellationKey> {
  using R = CancellationKey;
  static constexpr std::string_view name = "CancellationKey";
  static constexpr auto fields = std::make_tuple(codec::required("peer_id", &R::peer_id),
                                                 codec::required("job_id", &R::job_id));
};

}  // namespace halcyonbay::models
