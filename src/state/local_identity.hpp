#pragma once

// This device's identity as the transfer and pairing code use it. Held in memory only: its id,
// name and operating system travel in a hello, the private key lives in the credential store.

#include <cstdint>
#include <string>
#include <vector>

#include "models/command_results.hpp"
#include "models/hello.hpp"

namespace halcyonbay::state {

struct LocalIdentity {
  std::string device_id;
  std::string display_name;
  std::string os{models::THIS_DEVICE_OS};
  std::vector<std::uint8_t> private_key;  // 32-byte X25519 key; empty when the identity is unusable
  std::vector<std::uint8_t> public_key;   // decoded from the state file

  // Who this device is in a handshake, reachable at `listen_port`.
  models::DeviceHello hello(std::uint16_t listen_port) const {
    return models::DeviceHello{device_id, display_name, os, listen_port};
  }

  // This device as the front end shows it, with its key's fingerprint (state/identity.cpp).
  models::DeviceInfo info(std::uint16_t listen_port) const;

  friend bool operator==(const LocalIdentity&, const LocalIdentity&) = default;
};

}  // namespace halcyonbay::state
