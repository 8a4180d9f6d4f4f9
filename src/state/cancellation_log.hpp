#pragma once

// The cancellation receipts paired senders gave this device, oldest first, each key once. Peers
// drive its growth, so it is bounded: the newest keys of each paired device are kept, and a
// forgotten device's keys go. In the state file it is the same array of {"peer_id", "job_id"}
// records a set of keys was; a repeated key in an older file is read once.

#include <cstddef>
#include <functional>
#include <initializer_list>
#include <string_view>
#include <vector>

#include "models/codec/engine.hpp"
#include "models/schedule_messages.hpp"

namespace halcyonbay::state {

class CancellationLog {
 public:
  using Key = models::CancellationKey;

  CancellationLog() = default;
  CancellationLog(std::initializer_list<Key> keys);

  bool contains(std::string_view peer_id, std::string_view job_id) const;
  // Appends the key unless it is there already; true when it was added.
  bool insert(Key key);
  // Keeps only the keys of peers `keep_peer` accepts, and of each at most the newest `per_peer`.
  void retain(const std::function<bool(std::string_view peer_id)>& keep_peer, std::size_t per_peer);
  void erase_peer(std::string_view peer_id);
  // Puts the keys of `older` in front of these, those already here staying where they are.
  void merge_older(CancellationLog older);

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
