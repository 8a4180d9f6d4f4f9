#pragma once

// The receiver's pre-transfer checks of a manifest, sent to the sender and to the front end.

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "models/codec/describe.hpp"
#include "models/manifest.hpp"
#include "preflight/blocked_prefix.hpp"

namespace halcyonbay::preflight {

struct PreflightReport {
  std::string destination;  // display name of the receiving folder
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
  std::uint64_t available_bytes = 0;
  std::uint64_t required_bytes = 0;
  std::uint64_t existing_files = 0;
  std::vector<std::string> issues;  // empty when nothing needs attention
  std::uint64_t renamed_file_count = 0;
  std::vector<models::DestinationRename> renamed_files;

  friend bool operator==(const PreflightReport&, const PreflightReport&) = default;
};

// How a job that met these issues ends: the blocked prefix, then the issues joined by " · ".
inline std::string blocked_by_issues(const std::vector<std::string>& issues) {
  std::string sentence(kBlockedPrefix);
  for (std::size_t i = 0; i < issues.size(); ++i) {
    if (i > 0) sentence += " · ";
    sentence += issues[i];
  }
  return sentence;
}

}  // namespace halcyonbay::preflight

namespace halcyonbay {

template <>
struct models::codec::Describe<preflight::PreflightReport> {
  using R = preflight::PreflightReport;
  static constexpr std::string_view name = "PreflightReport";
  static constexpr auto fields = std::make_tuple(
      codec::required("destination", &R::destination), codec::required("files", &R::files),
      codec::required("bytes", &R::bytes), codec::required("availableBytes", &R::available_bytes),
      codec::required("requiredBytes", &R::required_bytes),
      codec::required("existingFiles", &R::existing_files), codec::required("issues", &R::issues),
      codec::defaulted("renamedFileCount", &R::renamed_file_count),
      codec::defaulted("renamedFiles", &R::renamed_files));
};

}  // namespace halcyonbay
