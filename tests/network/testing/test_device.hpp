#pragma once

// One installation for network tests: its own data folder, a memory credential store and a loaded
// shared state with a fresh identity. Two of them in one test are two devices.
//
//   TestDevice ana("Ana's laptop"), ben("Ben's desktop");
//   ana.enable_sharing();
//   ana.state->persisted.with_write(...);

#include <asio/ip/address.hpp>
#include <memory>
#include <stdexcept>
#include <string>

#include "models/codec/codec.hpp"
#include "models/paired_device.hpp"
#include "platform/credentials/memory_credential_store.hpp"
#include "platform/crypto/base64.hpp"
#include "platform/crypto/uuid.hpp"
#include "platform/noise/key_pair.hpp"
#include "state/identity.hpp"
#include "state/keelway_state.hpp"
#include "support/temp_dir.hpp"

namespace halcyonbay::network::testing {

class TestDevice {
 public:
  explicit TestDevice(std::string name) : state(load(dir, store, std::move(name))) {}

  state::LocalIdentity identity() const { return require(state.identity()); }

  void enable_sharing() const { require(state->network_safety.enable(60)); }

  // This device as another device would store it after pairing.
  models::PairedDevice as_peer(std::string address = "10.0.0.9:4000") const {
    const state::LocalIdentity id = identity();
    models::DeviceHello hello = id.hello(0);
    models::PairedDevice peer =
        models::newly_paired(hello, "10.0.0.9", platform::crypto::base64_encode(id.public_key),
                             state::fingerprint(id.public_key), 1'700'000'000);
    peer.address = std::move(address);
    return peer;
  }

  // Stores `peer` among this device's paired devices (in memory; nothing is saved).
  void add_peer(models::PairedDevice peer) const {
    require(state->persisted.with_write(
        [&](state::PersistedState& persisted) { persisted.peers.push_back(std::move(peer)); }));
  }

  std::vector<models::PairedDevice> peers() const {
    return require(state->persisted.with_read(
        [](const state::PersistedState& persisted) { return persisted.peers; }));
  }

  test_support::TempDir dir{"device"};
  std::shared_ptr<platform::credentials::MemoryCredentialStore> store =
      std::make_shared<platform::credentials::MemoryCredentialStore>();
  state::KeelwayState state;

  template <class T>
  static T require(Result<T> result) {
    if (!result) throw std::runtime_error(result.error().message);
    return std::move(result).value();
  }
  static void require(Status status) {
    if (!status) throw std::runtime_error(status.error().message);
  }

 private:
  static state::KeelwayState load(
      const test_support::TempDir& dir,
      std::shared_ptr<platform::credentials::MemoryCredentialStore> store, std::string name) {
    state::PersistedState initial;
    initial.device_id = require(platform::crypto::new_uuid_v4());
    initial.display_name = std::move(name);
    initial.receive_folder = (dir / "Received").string();
    dir.write("data/state.json", models::codec::to_json_pretty(initial));
    return require(state::KeelwayState::load(dir / "data", dir / "Received", std::move(store)));
  }
};

// A paired-device record with a fresh key, for devices that exist only as records.
inline models::PairedDevice fabricated_peer(std::string id, std::string name = "Spare laptop") {
  auto key = TestDevice::require(platform::noise::KeyPair::generate());
  models::DeviceHello hello{std::move(id), std::move(name), "linux", 4000};
  return models::newly_paired(hello, "10.0.0.7", platform::crypto::base64_encode(key.public_key()),
                              state::fingerprint(key.public_key()), 1'700'000'000);
}

}  // namespace halcyonbay::network::testing
