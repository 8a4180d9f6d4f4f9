#pragma once

// Reading a ledger log without changing it: its shape (attempts, first header, entry count,
// whether it ended with a trailer) and one page of its entries for the user.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <tuple>
#include <vector>

#include "common/result.hpp"
#include "ledger/records.hpp"
#include "models/codec/describe.hpp"

namespace halcyonbay::state {
class KeelwayState;
}

namespace halcyonbay::ledger {

// The most entries one page holds, whatever the caller asks for.
inline constexpr std::uint64_t kMaxPageEntries = 2000;

struct LedgerAttempt {
  std::uint32_t attempt = 0;  // 1 for the first header line of the log, 2 for the second, ...
  std::int64_t started_at = 0;
  std::uint64_t entries = 0;             // entry lines after this header and before the next one
  std::optional<LedgerTrailer> trailer;  // the last trailer line of the attempt

  friend bool operator==(const LedgerAttempt&, const LedgerAttempt&) = default;
};

struct LedgerShape {
  std::vector<LedgerAttempt> attempts;
  std::optional<LedgerHeader> header;  // the first header line
  std::uint64_t total_entries = 0;     // every entry line, also those before the first header
  bool closed = false;                 // the last record read was a trailer

  // The trailer of the last attempt: none without attempts or when the last has none.
  const std::optional<LedgerTrailer>& final_trailer() const;
};

struct LedgerView {
  LedgerHeader header;
  std::vector<LedgerAttempt> attempts;
  std::vector<LedgerEntry> entries;  // the requested page, in file order
  std::optional<LedgerTrailer> trailer;
  std::uint64_t total_entries = 0;
  bool truncated = false;  // the log did not end with a trailer

  friend bool operator==(const LedgerView&, const LedgerView&) = default;
};

// Reads the whole log once. Errors: "No file-by-file log was kept for this transfer", "Could not
// read the transfer log: {}".
Result<LedgerShape> shape(const std::filesystem::path& log);

// One page of the log of (direction, job id) in the ledger folder of `data_folder`: at most
// min(limit, 2000) entries from entry number `offset` on (counted from 0 across attempts), with
// the log's header, attempts, final trailer, entry count and whether it is complete. A log
// without a valid header before reading stops is "This transfer log is unreadable".
Result<LedgerView> read(const std::filesystem::path& data_folder, std::string_view direction,
                        std::string_view job_id, std::uint64_t offset, std::uint64_t limit);
Result<LedgerView> read(const state::KeelwayState& state, std::string_view direction,
                        std::string_view job_id, std::uint64_t offset, std::uint64_t limit);

}  // namespace halcyonbay::ledger

namespace halcyonbay {

template <>
struct models::codec::Describe<ledger::LedgerAttempt> {
  using R = ledger::LedgerAttempt;
  static constexpr std::string_view name = "LedgerAttempt";
  static constexpr auto fields = std::make_tuple(
      codec::required("attempt", &R::attempt), codec::required("startedAt", &R::started_at),
      codec::required("entries", &R::entries), codec::optional("trailer", &R::trailer));
};

template <>
struct models::codec::Describe<ledger::LedgerView> {
  using R = ledger::LedgerView;
  static constexpr std::string_view name = "LedgerView";
  static constexpr auto fields = std::make_tuple(
      codec::required("header", &R::header), codec::required("attempts", &R::attempts),
      codec::required("entries", &R::entries), codec::optional("trailer", &R::trailer),
      codec::required("totalEntries", &R::total_entries),
      codec::required("truncated", &R::truncated));
};

}  // namespace halcyonbay
