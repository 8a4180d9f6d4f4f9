#pragma once

// One device with approved folders and paired devices written straight into its state, for tests
// of the destination rules. Changes made here stay in memory; what the code under test saves is
// read back from the state file with saved().

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "models/codec/codec.hpp"
#include "models/paired_device.hpp"
#include "scheduler/testing/schedule_fixture.hpp"
#include "state/persisted_state.hpp"
#include "support/device_states.hpp"

namespace halcyonbay::destinations::testing {

// Where many folders are quick to make and remove: a memory file system when there is one, else
// the system's temporary folder.
inline std::filesystem::path scratch_base() {
  struct stat shm;
  if (::stat("/dev/shm", &shm) == 0 && S_ISDIR(shm.st_mode) && ::access("/dev/shm", W_OK) == 0)
    return "/dev/shm";
  return {};
}

// A paired device record; nothing here needs its key.
inline models::PairedDevice paired(std::string id, std::string name = "Studio desktop") {
  return scheduler::testing::paired(std::move(id), std::move(name));
}

class DestinationFixture {
 public:
  DestinationFixture() {
    std::filesystem::create_directories(receive_folder());
    // A saved starting point, so that a later "nothing saved" compares against this file.
    (void)state().persist();
  }

  state::KeelwayState& state() { return *device.state; }
  std::filesystem::path receive_folder() const { return device.dir / "Received"; }

  // In memory only: the state file does not change.
  template <class Change>
  void edit(Change change) {
    (void)state()->persisted.with_write(change);
  }

  void add_peer(models::PairedDevice peer) {
    edit([&](state::PersistedState& s) { s.peers.push_back(std::move(peer)); });
  }

  // A stored folder at `path` (created), in memory only.
  void store(std::string id, const std::filesystem::path& path, std::vector<std::string> allowed,
             bool browse = true, bool enabled = true) {
    std::filesystem::create_directories(path);
    state::StoredDestination stored{.id = std::move(id),
                                    .name = path.filename().string(),
                                    .path = path.string(),
                                    .enabled = enabled,
                                    .allowed_peer_ids = std::move(allowed),
                                    .browse_enabled = browse,
                                    .created_at = 1'700'000'000};
    edit([&](state::PersistedState& s) { s.approved_destinations.push_back(std::move(stored)); });
  }

  template <class Change>
  void update_peer(const std::string& id, Change change) {
    edit([&](state::PersistedState& s) {
      for (auto& p : s.peers)
        if (p.id == id) change(p);
    });
  }

  template <class Change>
  void update_stored(const std::string& id, Change change) {
    edit([&](state::PersistedState& s) {
      for (auto& d : s.approved_destinations)
        if (d.id == id) change(d);
    });
  }

  state::PersistedState memory() { return *state()->persisted.snapshot(); }

  state::PersistedState saved() const {
    return *models::codec::from_json<state::PersistedState>(device.dir.read("data/state.json"));
  }
  std::string saved_text() const { return device.dir.read("data/state.json"); }

  test_support::Device device{"dest"};
};

}  // namespace halcyonbay::destinations::testing
