#pragma once

// A data folder with a known device identity: a key pair whose private half is in a memory
// credential store and whose public half can be written into prepared state files.

#include <memory>
#include <string>

#include "models/codec/codec.hpp"
#include "platform/credentials/memory_credential_store.hpp"
#include "platform/crypto/base64.hpp"
#include "platform/host/app_paths.hpp"
#include "platform/noise/key_pair.hpp"
#include "state/keelway_state.hpp"
#include "support/temp_dir.hpp"

namespace halcyonbay::state::testing {

using platform::credentials::MemoryCredentialStore;
using platform::host::kApplicationId;

inline constexpr std::string_view kDeviceId = "5b0c1d2e-3f40-4a51-8b62-7c8d9e0fa1b2";

struct KnownIdentity {
  std::vector<std::uint8_t> private_key;
  std::vector<std::uint8_t> public_key;
  std::string public_key_text;

  static KnownIdentity make() {
    auto pair = platform::noise::KeyPair::generate();
    KnownIdentity id;
    id.private_key.assign(pair->private_key().begin(), pair->private_key().end());
    id.public_key.assign(pair->public_key().begin(), pair->public_key().end());
    id.public_key_text = platform::crypto::base64_encode(pair->public_key());
    return id;
  }
};

// A minimal valid state for the known identity; `name` tells states apart.
inline PersistedState state_named(const KnownIdentity& id, std::string name) {
  PersistedState state;
  state.device_id = std::string(kDeviceId);
  state.display_name = std::move(name);
  state.public_key = id.public_key_text;
  state.receive_folder = "/home/ana/Halcyonbay Received";
  return state;
}

class StateFixture {
 public:
  StateFixture() : key(KnownIdentity::make()) { store_key(); }

  void store_key() { (void)store->write(kApplicationId, kDeviceId, key.private_key); }

  std::filesystem::path data_dir() const { return dir / "data"; }
  std::filesystem::path state_path() const { return data_dir() / "state.json"; }
  std::filesystem::path backup_path() const { return data_dir() / "state.json.bak"; }

  void write_state(const PersistedState& state) {
    dir.write("data/state.json", models::codec::to_json_pretty(state));
  }
  void write_backup(const PersistedState& state) {
    dir.write("data/state.json.bak", models::codec::to_json_pretty(state));
  }

  Result<KeelwayState> load() { return KeelwayState::load(data_dir(), dir / "Received", store); }

  // A loaded state; fails the test when load fails.
  KeelwayState loaded(const std::string& name = "Ana's laptop") {
    write_state(state_named(key, name));
    auto state = load();
    if (!state) throw std::runtime_error(state.error().message);
    return std::move(*state);
  }

  test_support::TempDir dir{"state"};
  KnownIdentity key;
  std::shared_ptr<MemoryCredentialStore> store = std::make_shared<MemoryCredentialStore>();
};

// The persisted state as it is now in memory.
inline PersistedState persisted_of(const KeelwayState& state) {
  return *state->persisted.snapshot();
}

}  // namespace halcyonbay::state::testing
