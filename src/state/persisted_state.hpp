#pragma once

// The whole content of "state.json": this device's identity without its private key, its peers,
// history, transfer list, cancellation receipts, approved folders, pending incoming requests and
// settings. A default-constructed value is a fresh installation.

#include <cstdint>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "models/codec/describe.hpp"
#include "models/incoming_transfer_request.hpp"
#include "models/paired_device.hpp"
#include "models/schedule_messages.hpp"
#include "models/scheduled_transfer.hpp"
#include "models/transfer_record.hpp"
#include "state/cancellation_log.hpp"
#include "state/stored_destination.hpp"

namespace halcyonbay::state {

struct PersistedState {
  bool keep_awake = false;
  std::string device_id;                        // an empty value is replaced at load
  std::string display_name;                     // an empty value is replaced at load
  std::string public_key;                       // standard padded Base64
  std::vector<models::PairedDevice> peers;      // in pairing order
  std::string receive_folder;                   // an empty value is replaced at load
  std::vector<models::TransferRecord> history;  // newest first
  std::vector<models::ScheduledTransfer> schedules;
  std::set<models::CancellationKey> acknowledged_cancellations;  // outgoing, confirmed by the peer
  CancellationLog incoming_cancellations;  // sent to this device by peers, oldest first
  std::vector<StoredDestination> approved_destinations;
  std::vector<models::IncomingTransferRequest> incoming_transfer_requests;
  std::uint16_t last_listen_port = 0;  // the last sharing session's; 0 before the first

  friend bool operator==(const PersistedState&, const PersistedState&) = default;
};

}  // namespace halcyonbay::state

namespace halcyonbay {

template <>
struct models::codec::Describe<state::PersistedState> {
  using R = state::PersistedState;
  static constexpr std::string_view name = "PersistedState";
  static constexpr auto fields = std::make_tuple(
      codec::defaulted("keep_awake", &R::keep_awake), codec::required("device_id", &R::device_id),
      codec::required("display_name", &R::display_name),
      codec::required("public_key", &R::public_key), codec::required("peers", &R::peers),
      codec::required("receive_folder", &R::receive_folder),
      codec::defaulted("history", &R::history), codec::defaulted("schedules", &R::schedules),
      codec::defaulted("acknowledged_cancellations", &R::acknowledged_cancellations),
      codec::defaulted("incoming_cancellations", &R::incoming_cancellations),
      codec::defaulted("approved_destinations", &R::approved_destinations),
      codec::defaulted("incoming_transfer_requests", &R::incoming_transfer_requests),
      codec::defaulted("last_listen_port", &R::last_listen_port));
};

}  // namespace halcyonbay
