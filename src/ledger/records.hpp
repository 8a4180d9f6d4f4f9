#pragma once

// The lines of a transfer ledger log: each attempt is a header, one entry per file and a trailer.
// Each line is one compact JSON object whose "record" key names its kind.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>

#include "models/codec/describe.hpp"

namespace halcyonbay::ledger {

// The outcome words this system writes; the writer stores any word it is given.
namespace outcome {
inline constexpr std::string_view Transferred = "Transferred";                        // entry
inline constexpr std::string_view AlreadyIdentical = "AlreadyIdentical";              // entry
inline constexpr std::string_view AcknowledgedByReceiver = "AcknowledgedByReceiver";  // entry
inline constexpr std::string_view Incomplete = "Incomplete";  // entry; the only uncounted one
inline constexpr std::string_view Completed = "Completed";    // trailer
inline constexpr std::string_view Cancelled = "Cancelled";    // trailer
inline constexpr std::string_view Failed = "Failed";          // trailer
}  // namespace outcome

struct LedgerHeader {
  std::string job_id;
  std::string direction;  // "Sent", "Received" or "Local"
  std::string source_name;
  std::string peer_name;  // a local copy: the destination folder's last name, or "Local folder"
  std::int64_t started_at = 0;
  std::uint64_t planned_files = 0;
  std::uint64_t planned_bytes = 0;
  // A send: the first selected source path; a receive or local copy: the destination folder.
  std::optional<std::string> root;
  std::string app_version;

  friend bool operator==(const LedgerHeader&, const LedgerHeader&) = default;
};

struct LedgerEntry {
  std::string path;  // relative, "/" between components
  std::uint64_t size = 0;
  std::optional<std::string> sha256;  // lower-case hexadecimal
  std::string outcome;
  std::optional<std::string> local_path;     // the file on this device
  std::optional<std::string> original_path;  // a receive: the sender's name before a safe rename
  std::int64_t at = 0;
  // The attempt the entry belongs to (1 for the first header). Never written to a log: readers
  // fill it while grouping lines; 0 for entries before any header.
  std::uint32_t attempt = 0;

  friend bool operator==(const LedgerEntry&, const LedgerEntry&) = default;
};

struct LedgerTrailer {
  std::string outcome;
  bool verified = false;  // this device verified the result itself
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
  std::int64_t finished_at = 0;
  std::optional<std::string> log_error;  // the first problem the writer met

  friend bool operator==(const LedgerTrailer&, const LedgerTrailer&) = default;
};

using LedgerRecord = std::variant<LedgerHeader, LedgerEntry, LedgerTrailer>;

}  // namespace halcyonbay::ledger

namespace halcyonbay {

template <>
struct models::codec::Describe<ledger::LedgerHeader> {
  using R = ledger::LedgerHeader;
  static constexpr std::string_view name = "LedgerHeader";
  static constexpr auto fields = std::make_tuple(
      codec::required("jobId", &R::job_id), codec::required("direction", &R::direction),
      codec::required("sourceName", &R::source_name), codec::required("peerName", &R::peer_name),
      codec::required("startedAt", &R::started_at),
      codec::required("plannedFiles", &R::planned_files),
      codec::required("plannedBytes", &R::planned_bytes), codec::optional("root", &R::root),
      codec::defaulted("appVersion", &R::app_version));
};

template <>
struct models::codec::Describe<ledger::LedgerEntry> {
  using R = ledger::LedgerEntry;
  static constexpr std::string_view name = "LedgerEntry";
  static constexpr auto fields = std::make_tuple(
      codec::required("path", &R::path), codec::required("size", &R::size),
      codec::optional("sha256", &R::sha256), codec::required("outcome", &R::outcome),
      codec::optional("localPath", &R::local_path),
      codec::optional("originalPath", &R::original_path), codec::required("at", &R::at));
};

template <>
struct models::codec::Describe<ledger::LedgerTrailer> {
  using R = ledger::LedgerTrailer;
  static constexpr std::string_view name = "LedgerTrailer";
  static constexpr auto fields = std::make_tuple(
      codec::required("outcome", &R::outcome), codec::required("verified", &R::verified),
      codec::required("files", &R::files), codec::required("bytes", &R::bytes),
      codec::required("finishedAt", &R::finished_at), codec::optional("logError", &R::log_error));
};

template <>
struct models::codec::DescribeLines<ledger::LedgerRecord> {
  static constexpr std::string_view name = "LedgerRecord";
  static constexpr std::string_view tag = "record";
  static constexpr std::array<std::string_view, 3> kinds{"header", "entry", "trailer"};
};

}  // namespace halcyonbay
