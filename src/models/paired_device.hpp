#pragma once

// A peer this device has paired with: the identity it presented, the key pinned at pairing, where
// it was last reached, and the user's settings for it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "models/codec/describe.hpp"
#include "models/hello.hpp"
#include "models/policies.hpp"

namespace halcyonbay::models {

struct PairedDevice {
  std::string id;  // unique within the paired devices; every lookup goes by it
  std::string display_name;
  std::string os;
  std::string public_key;   // standard padded Base64 of the 32-byte key; compared as text
  std::string fingerprint;  // short form of the key for people
  std::string address;      // "{ipv4}:{port}" where the peer was last reached
  std::int64_t paired_at = 0;
  std::int64_t last_seen = 0;
  // The defaults below are those of a stored record that predates the settings; a new pairing
  // asks every time instead (newly_paired).
  bool enabled = true;
  IncomingPolicy incoming_policy = IncomingPolicy::AlwaysAllow;
  ConnectionMode connection_mode = ConnectionMode::Both;
  std::optional<std::string> receive_destination_id;  // none: the default receive folder
  bool allow_folder_access = false;

  friend bool operator==(const PairedDevice&, const PairedDevice&) = default;
};

// The record a new pairing makes, on either device, from the peer's hello, the IPv4 address it
// was reached at and the key it proved in the handshake: enabled, asking every time, both
// directions, the default receive folder, no folder access, paired and seen now. The hello's
// name and operating system are kept at most MAX_KEPT_TEXT_BYTES long (kept_text.hpp).
PairedDevice newly_paired(const DeviceHello& hello, std::string_view ip, std::string public_key,
                          std::string fingerprint, std::int64_t now);

template <>
struct codec::Describe<PairedDevice> {
  using R = PairedDevice;
  static constexpr std::string_view name = "PairedDevice";
  static constexpr auto fields = std::make_tuple(
      codec::required("id", &R::id), codec::required("displayName", &R::display_name),
      codec::required("os", &R::os), codec::required("publicKey", &R::public_key),
      codec::required("fingerprint", &R::fingerprint), codec::required("address", &R::address),
      codec::required("pairedAt", &R::paired_at), codec::required("lastSeen", &R::last_seen),
      codec::defaulted("enabled", &R::enabled),
      codec::defaulted("incomingPolicy", &R::incoming_policy),
      codec::defaulted("connectionMode", &R::connection_mode),
      codec::optional_default_none("receiveDestinationId", &R::receive_destination_id),
      codec::defaulted("allowFolderAccess", &R::allow_folder_access));
};

}  // namespace halcyonbay::models
