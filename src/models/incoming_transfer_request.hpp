#pragma once

// An incoming transfer that waits for the user's decision because its sender's incoming policy is
// "ask-every-time".

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "models/codec/describe.hpp"

namespace halcyonbay::models {

// The values of "status"; a plain string in the JSON form.
namespace request_status {
inline constexpr std::string_view Pending = "Pending";
inline constexpr std::string_view Approved = "Approved";
inline constexpr std::string_view Declined = "Declined";
}  // namespace request_status

struct IncomingTransferRequest {
  // The front end answers the request by it. It names one summary: a request renewed with
  // another summary, or another manifest, gets a new id, so an answer given for what was shown
  // before approves nothing.
  std::string id;
  std::string job_id;  // equals the id of the incoming schedule mirror of the same transfer
  std::string peer_id;
  std::string peer_name;
  std::string source_name;
  std::uint64_t file_count = 0;
  std::uint64_t total_bytes = 0;
  std::string destination_name;                 // the local destination as this device resolved it
  std::optional<std::string> destination_id;    // as the sender named it; none: the receive folder
  std::optional<std::string> destination_path;  // as the sender named it
  std::int64_t requested_at = 0;                // recorded or last renewed
  std::string status;
  // The manifest an acceptance covers: bound at the first attempt after it, so that accepting
  // once means these files only. None until then.
  std::optional<std::string> manifest_digest;
  // The id this request had before it was last renewed: a late answer to it is told the request
  // changed. None for a request never renewed.
  std::optional<std::string> previous_id;

  friend bool operator==(const IncomingTransferRequest&, const IncomingTransferRequest&) = default;
};

template <>
struct codec::Describe<IncomingTransferRequest> {
  using R = IncomingTransferRequest;
  static constexpr std::string_view name = "IncomingTransferRequest";
  static constexpr auto fields = std::make_tuple(
      codec::required("id", &R::id), codec::required("jobId", &R::job_id),
      codec::required("peerId", &R::peer_id), codec::required("peerName", &R::peer_name),
      codec::required("sourceName", &R::source_name), codec::required("fileCount", &R::file_count),
      codec::required("totalBytes", &R::total_bytes),
      codec::required("destinationName", &R::destination_name),
      codec::optional_default_none("destinationId", &R::destination_id),
      codec::optional_default_none("destinationPath", &R::destination_path),
      codec::required("requestedAt", &R::requested_at), codec::required("status", &R::status),
      codec::optional_default_none("manifestDigest", &R::manifest_digest),
      codec::optional_default_none("previousId", &R::previous_id));
};

}  // namespace halcyonbay::models
