#pragma once

// What a transfer between two paired devices carries: the job announcement, one manifest entry,
// one destination-safe rename and the totals the receiver already held.

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "models/codec/describe.hpp"

namespace halcyonbay::models {

// The transfer protocol version this build speaks; peers gate their behaviour on it.
inline constexpr std::uint16_t PROTOCOL_VERSION = 12;

// One selected relative path and the destination-safe path that replaced it.
struct DestinationRename {
  std::string source;
  std::string destination;

  friend bool operator==(const DestinationRename&, const DestinationRename&) = default;
};

// Files and bytes the receiver already held as identical copies and did not need again.
struct ReuseStats {
  std::uint64_t bytes = 0;
  std::uint64_t files = 0;

  friend bool operator==(const ReuseStats&, const ReuseStats&) = default;
};

// One file or folder of a job's manifest; paths are relative, components joined by "/".
struct TransferEntry {
  std::string path;
  std::uint64_t size = 0;  // 0 for a folder
  bool directory = false;

  friend bool operator==(const TransferEntry&, const TransferEntry&) = default;
};

// The sender's announcement of a job.
struct TransferStart {
  std::string job_id;
  std::string source_name;
  std::uint64_t total_files = 0;  // file entries only
  std::uint64_t total_bytes = 0;
  bool scheduled = false;  // a scheduled job rather than a queued send
  std::optional<std::string> schedule_id;
  std::uint16_t protocol_version = 0;           // a sender that omits it counts as version 0
  std::optional<std::string> destination_id;    // none: the receiver's default destination
  std::optional<std::string> destination_path;  // none: the destination's root
  std::uint64_t rename_count = 0;               // always the job's full rename count
  std::vector<DestinationRename> renames;       // inline only for receivers at version 10 or lower

  friend bool operator==(const TransferStart&, const TransferStart&) = default;
};

template <>
struct codec::Describe<DestinationRename> {
  static constexpr std::string_view name = "DestinationRename";
  static constexpr auto fields =
      std::make_tuple(codec::required("source", &DestinationRename::source),
                      codec::required("destination", &DestinationRename::destination));
};

template <>
struct codec::Describe<ReuseStats> {
  static constexpr std::string_view name = "ReuseStats";
  static constexpr auto fields = std::make_tuple(codec::required("bytes", &ReuseStats::bytes),
                                                 codec::required("files", &ReuseStats::files));
};

template <>
struct codec::Describe<TransferEntry> {
  static constexpr std::string_view name = "TransferEntry";
  static constexpr auto fields = std::make_tuple(
      codec::required("path", &TransferEntry::path), codec::required("size", &TransferEntry::size),
      codec::required("directory", &TransferEntry::directory));
};

template <>
struct codec::Describe<TransferStart> {
  static constexpr std::string_view name = "TransferStart";
  static constexpr auto fields = std::make_tuple(
      codec::required("job_id", &TransferStart::job_id),
      codec::required("source_name", &TransferStart::source_name),
      codec::required("total_files", &TransferStart::total_files),
      codec::required("total_bytes", &TransferStart::total_bytes),
      codec::defaulted("scheduled", &TransferStart::scheduled),
      codec::optional_default_none("schedule_id", &TransferStart::schedule_id),
      codec::defaulted("protocol_version", &TransferStart::protocol_version),
      codec::optional_default_none("destination_id", &TransferStart::destination_id),
      codec::optional_default_none("destination_path", &TransferStart::destination_path),
      codec::defaulted("rename_count", &TransferStart::rename_count),
      codec::defaulted("renames", &TransferStart::renames));
};

}  // namespace halcyonbay::models
