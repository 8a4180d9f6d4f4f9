#pragma once

// One device with a loaded state, a recording event sink and a paired peer, plus builders for
// schedule entries put straight into the state, for tests of the schedule store.
//
//   ScheduleFixture f;
//   f.put({outgoing("job-1", f.peer.id)});
//   ASSERT_TRUE(scheduler::cancel(f.events, f.state(), "job-1"));

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "models/codec/codec.hpp"
#include "models/paired_device.hpp"
#include "models/scheduled_transfer.hpp"
#include "state/keelway_state.hpp"
#include "support/device_states.hpp"
#include "support/recording_event_sink.hpp"

namespace halcyonbay::scheduler::testing {

inline constexpr std::int64_t kLongAgo = 1'700'000'000;

// A paired device record; nothing needs its key here.
inline models::PairedDevice paired(std::string id, std::string name) {
  models::PairedDevice peer;
  peer.id = std::move(id);
  peer.display_name = std::move(name);
  peer.os = "linux";
  peer.public_key = "AAAA";
  peer.fingerprint = "AA:BB";
  peer.address = "127.0.0.1:9";
  peer.paired_at = kLongAgo;
  peer.last_seen = kLongAgo;
  return peer;
}

// An outgoing device entry, due long ago, "Waiting", 10 files of 1000 bytes.
inline models::ScheduledTransfer outgoing(std::string id, std::optional<std::string> peer_id,
                                          std::string_view status = "Waiting") {
  models::ScheduledTransfer entry;
  entry.id = std::move(id);
  entry.direction = "Outgoing";
  entry.kind = "Scheduled";
  entry.paths = {"/home/ana/photos"};
  entry.peer_id = std::move(peer_id);
  entry.peer_name = "Ben's desktop";
  entry.destination_name = "Ben's desktop";
  entry.source_name = "photos";
  entry.file_count = 10;
  entry.total_bytes = 1000;
  entry.due_at = kLongAgo;
  entry.created_at = kLongAgo;
  entry.next_attempt_at = kLongAgo;
  entry.status = std::string(status);
  entry.detail = "Ready to run at the scheduled time";
  return entry;
}

// A mirror of `peer_id`'s entry.
inline models::ScheduledTransfer mirror(std::string id, std::string peer_id,
                                        std::string_view status = "Scheduled") {
  models::ScheduledTransfer entry = outgoing(std::move(id), std::move(peer_id), status);
  entry.direction = "Incoming";
  entry.paths.clear();
  entry.detail = "Upcoming transfer from Ben's desktop";
  return entry;
}

struct ScheduleFixture {
  ScheduleFixture() { device.trust(peer); }

  const state::KeelwayState& state() const { return *device.state; }

  void put(const std::vector<models::ScheduledTransfer>& entries) {
    (void)state()->persisted.with_write([&](state::PersistedState& persisted) {
      persisted.schedules.insert(persisted.schedules.end(), entries.begin(), entries.end());
    });
  }
  template <class F>
  void change(F fn) {
    (void)state()->persisted.with_write(fn);
  }

  state::PersistedState persisted() const { return *state()->persisted.snapshot(); }
  // What the state file holds now.
  state::PersistedState saved() const {
    return *models::codec::from_json<state::PersistedState>(device.dir.read("data/state.json"));
  }
  std::vector<models::ScheduledTransfer> schedules() const { return persisted().schedules; }
  models::ScheduledTransfer entry(std::string_view id) const {
    for (const auto& e : schedules())
      if (e.id == id) return e;
    throw std::runtime_error("no entry " + std::string(id));
  }
  std::size_t changed_events() const {
    auto names = events.names();
    return static_cast<std::size_t>(std::count(names.begin(), names.end(), "schedules-changed"));
  }

  // Every save fails until mend_saves(): a file stands where the data folder was.
  void break_saves() {
    saved_text = device.dir.read("data/state.json");
    std::filesystem::remove_all(device.dir / "data");
    device.dir.write("data", "not a folder");
  }
  void mend_saves() {
    std::filesystem::remove(device.dir / "data");
    device.dir.write("data/state.json", saved_text);
  }

  test_support::Device device{"schedule"};
  models::PairedDevice peer = paired("ben-id", "Ben's desktop");
  ::test_support::RecordingEventSink events;
  std::string saved_text;
};

}  // namespace halcyonbay::scheduler::testing
