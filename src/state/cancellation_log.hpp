#pragma once

// The cancellation receipts paired senders gave this device, oldest first, each key once. Peers
// drive its growth, so it is bounded: the newest keys of each paired device are kept, and a
// forgotten device's keys go. In the state file it is the same array of {"peer_id", "job_id"}
// records a set of keys was; a repeated key in an older file is read once.

#include <algorithm>
#include <cstddef>
#include <functional>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "models/codec/engine.hpp"
#include "models/schedule_messages.hpp"

namespace halcyonbay::state {

// Header-only, so that the record codec, which reads and writes PersistedState, needs no other
// library.
class CancellationLog {
 public:
  using Key = models::CancellationKey;

  CancellationLog() = default;
  CancellationLog(std::initializer_list<Key> keys) {
    for (const Key& key : keys)
      insert(key);
  }

  bool contains(std::string_view peer_id, std::string_view job_id) const {
    return std::any_of(keys_.begin(), keys_.end(), [&](const Key& key) {
      return key.peer_id == peer_id && key.job_id == job_id;
    });
  }

  // Appends the key unless it is there already; true when it was added.
  bool insert(Key key) {
    if (contains(key.peer_id, key.job_id)) return false;
    keys_.push_back(std::move(key));
    return true;
  }

  // Keeps only the keys of peers `keep_peer` accepts, and of each at most the newest `per_peer`.
  void retain(const std::function<bool(std::string_view peer_id)>& keep_peer,
              std::size_t per_peer) {
    std::map<std::string, std::size_t, std::less<>> seen;
    std::vector<bool> kept(keys_.size());
    for (std::size_t i = keys_.size(); i-- > 0;) {
      const std::string& peer = keys_[i].peer_id;
      kept[i] = keep_peer(peer) && ++seen[peer] <= per_peer;
    }
    std::size_t next = 0;
    for (std::size_t i = 0; i < keys_.size(); ++i) {
      if (!kept[i]) continue;
      if (next != i) keys_[next] = std::move(keys_[i]);
      ++next;
    }
    keys_.resize(next);
  }

  void erase_peer(std::string_view peer_id) {
    std::erase_if(keys_, [&](const Key& key) { return key.peer_id == peer_id; });
  }

  // Puts the keys of `older` in front of these, those already here staying where they are.
  void merge_older(CancellationLog older) {
    for (Key& key : keys_)
      older.insert(std::move(key));
    keys_ = std::move(older.keys_);
  }

  const std::vector<Key>& keys() const { return keys_; }
  std::vector<Key>::const_iterator begin() const { return keys_.begin(); }
  std::vector<Key>::const_iterator end() const { return keys_.end(); }
  std::size_t size() const { return keys_.size(); }
  bool empty() const { return keys_.empty(); }

  friend bool operator==(const CancellationLog&, const CancellationLog&) = default;

 private:
  std::vector<Key> keys_;
};

}  // namespace halcyonbay::state

namespace halcyonbay::models::codec::detail {

template <>
struct Codec<state::CancellationLog> {
  using Keys = std::vector<models::CancellationKey>;
  static bool read(Reader& r, Token t, void* out) {
    Keys keys;
    if (!Codec<Keys>::read(r, t, &keys)) return false;
    auto& log = *static_cast<state::CancellationLog*>(out);
    log = {};
    for (auto& key : keys)
      log.insert(std::move(key));
    return true;
  }
  static void write(json::Writer& w, const void* in) {
    Codec<Keys>::write(w, &static_cast<const state::CancellationLog*>(in)->keys());
  }
};

}  // namespace halcyonbay::models::codec::detail
