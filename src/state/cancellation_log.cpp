/*
 * Keeps pairs of peer and job id in a vector whose order is their age, oldest first. Insertion
 * appends and refuses duplicates, so trimming and merging can go by position alone.
 */
#include "state/cancellation_log.hpp"

#include <algorithm>
#include <map>
#include <string>

namespace halcyonbay::state {

CancellationLog::CancellationLog(std::initializer_list<Key> keys) {
  for (const Key& key : keys)
    insert(key);
}

bool CancellationLog::contains(std::string_view peer_id, std::string_view job_id) const {
  return std::any_of(keys_.begin(), keys_.end(), [&](const Key& key) {
    return key.peer_id == peer_id && key.job_id == job_id;
  });
}

bool CancellationLog::insert(Key key) {
  if (contains(key.peer_id, key.job_id)) return false;
  keys_.push_back(std::move(key));
  return true;
}

void CancellationLog::retain(const std::function<bool(std::string_view)>& keep_peer,
                             std::size_t per_peer) {
  std::map<std::string, std::size_t, std::less<>> seen;
  std::vector<bool> kept(keys_.size());
  for (std::size_t i = keys_.size(); i-- > 0;) {
    const std::string& peer = keys_[i].peer_id;
    // Counted from the newest end: with `per_peer` 2, the keys A1 A2 B1 A3 become A2 B1 A3.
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

void CancellationLog::erase_peer(std::string_view peer_id) {
  std::erase_if(keys_, [&](const Key& key) { return key.peer_id == peer_id; });
}

// A key in both logs takes its place from `older`: [a, b] merged in front of [b, c] gives [a, b,
// c].
void CancellationLog::merge_older(CancellationLog older) {
  for (Key& key : keys_)
    older.insert(std::move(key));
  keys_ = std::move(older.keys_);
}

}  // namespace halcyonbay::state
