#pragma once

// Whole devices for tests of code between peers: each a KeelwayState loaded from its own data
// folder with its own identity key in a memory credential store, and helpers to pair them by
// writing each other's records straight into their states.
//
//   test_support::Device ana("ana"), ben("ben");
//   test_support::pair(ana, ben);   // each now trusts the other's key

#include <memory>
#include <stdexcept>
#include <string>

#include "models/paired_device.hpp"
#include "platform/credentials/memory_credential_store.hpp"
#include "platform/crypto/base64.hpp"
#include "state/keelway_state.hpp"
#include "support/temp_dir.hpp"

namespace halcyonbay::test_support {

// How a device that paired with `identity` records it, reachable at `address`.
inline models::PairedDevice paired_record(const state::LocalIdentity& identity,
                                          std::string address) {
  models::PairedDevice peer;
  peer.id = identity.device_id;
  peer.display_name = identity.display_name;
  peer.os = identity.os;
  peer.public_key = platform::crypto::base64_encode(identity.public_key);
  peer.fingerprint = "AA:BB";
  peer.address = std::move(address);
  peer.paired_at = 1'700'000'000;
  peer.last_seen = 1'700'000'000;
  return peer;
}

struct Device {
  explicit Device(const std::string& name) : dir(name) {
    auto loaded = state::KeelwayState::load(dir / "data", dir / "Received", store);
    if (!loaded) throw std::runtime_error(loaded.error().message);
    state = std::make_unique<state::KeelwayState>(std::move(*loaded));
  }

  state::LocalIdentity identity() const { return *state->identity(); }
  std::string public_key_text() const {
    return platform::crypto::base64_encode(identity().public_key);
  }
  std::filesystem::path state_file() const { return dir / "data" / "state.json"; }

  // How another device records this one once paired.
  models::PairedDevice as_peer(std::string address = "192.0.2.10:40000") const {
    return paired_record(identity(), std::move(address));
  }

  // Adds or replaces a paired device in memory only.
  void trust(const models::PairedDevice& peer) {
    (void)(*state)->persisted.with_write([&](state::PersistedState& persisted) {
      std::erase_if(persisted.peers, [&](const auto& p) { return p.id == peer.id; });
      persisted.peers.push_back(peer);
    });
  }

  std::optional<models::PairedDevice> peer(const std::string& id) const {
    auto persisted = (*state)->persisted.snapshot();
    for (const auto& p : persisted->peers)
      if (p.id == id) return p;
    return std::nullopt;
  }

  TempDir dir;
  std::shared_ptr<platform::credentials::MemoryCredentialStore> store =
      std::make_shared<platform::credentials::MemoryCredentialStore>();
  std::unique_ptr<state::KeelwayState> state;
};

inline void pair(Device& a, Device& b) {
  a.trust(b.as_peer());
  b.trust(a.as_peer());
}

}  // namespace halcyonbay::test_support
