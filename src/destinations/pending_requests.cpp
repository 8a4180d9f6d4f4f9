#include "destinations/pending_requests.hpp"

#include <algorithm>

#include "platform/crypto/uuid.hpp"
#include "state/clock.hpp"

namespace halcyonbay::destinations {

namespace {

using Requests = std::map<std::string, state::PendingDestinationRequest>;

enum class RequestUse { take, choose };

// The request while it has not expired (it is still valid in the second it expires), taken out
// or kept pending with a chooser open for it; an unknown or expired id answers REQUEST_EXPIRED,
// and an expired one is dropped.
Result<state::PendingDestinationRequest> live_request(const state::KeelwayState& state,
                                                      std::string_view request_id, std::int64_t now,
                                                      RequestUse use) {
  auto found = state->pending_destination_requests.with_write(
      [&](Requests& requests) -> Result<state::PendingDestinationRequest> {
        auto entry = requests.find(std::string(request_id));
        if (entry == requests.end()) return fail(std::string(REQUEST_EXPIRED));
        if (entry->second.expires_at < now) {
          requests.erase(entry);
          return fail(std::string(REQUEST_EXPIRED));
        }
        if (use == RequestUse::choose) {
          if (entry->second.choosing) return fail(std::string(ALREADY_CHOOSING));
          entry->second.choosing = true;
          return entry->second;
        }
        auto request = std::move(entry->second);
        requests.erase(entry);
        return request;
      });
  if (!found) return found.take_error();
  return std::move(*found);
}

}  // namespace

Result<state::PendingDestinationRequest> take_request(const state::KeelwayState& state,
                                                      std::string_view request_id) {
  return take_request_at(state, request_id, state::now_unix());
}

Result<state::PendingDestinationRequest> take_request_at(const state::KeelwayState& state,
                                                         std::string_view request_id,
                                                         std::int64_t now) {
  return live_request(state, request_id, now, RequestUse::take);
}

Result<state::PendingDestinationRequest> start_choosing(const state::KeelwayState& state,
                                                        std::string_view request_id) {
  return start_choosing_at(state, request_id, state::now_unix());
}

Result<state::PendingDestinationRequest> start_choosing_at(const state::KeelwayState& state,
                                                           std::string_view request_id,
                                                           std::int64_t now) {
  return live_request(state, request_id, now, RequestUse::choose);
}

void stop_choosing(const state::KeelwayState& state, std::string_view request_id) {
  // A poisoned lock leaves nothing to unmark that anyone could read.
  (void)state->pending_destination_requests.with_write([&](Requests& requests) {
    if (auto entry = requests.find(std::string(request_id)); entry != requests.end()) {
      entry->second.choosing = false;
    }
  });
}

Status deny_request(const state::KeelwayState& state, std::string_view request_id) {
  return state->pending_destination_requests.with_write(
      [&](Requests& requests) { requests.erase(std::string(request_id)); });
}

Result<RecordedRequest> record_request_at(const state::KeelwayState& state,
                                          const models::PairedDevice& device, std::int64_t now) {
  // Made before the locks: they are held for the in-memory step only.
  auto fresh_id = platform::crypto::new_uuid_v4();
  if (!fresh_id) return fresh_id.take_error();
  // Under the lock that knows the device is paired: remove_peer forgets the device under it
  // before it drops the device's requests, so a request recorded here is dropped with it.
  return state->persisted.with_read([&](const state::PersistedState& persisted) {
    const bool paired = std::any_of(persisted.peers.begin(), persisted.peers.end(),
                                    [&](const auto& peer) { return peer.id == device.id; });
    if (!paired) return Result<RecordedRequest>(fail(std::string(NO_LONGER_PAIRED)));
    return state->pending_destination_requests.with_write([&](Requests& requests) {
      state::remove_expired_destination_requests(requests, now);
      using Outcome = RecordedRequest::Outcome;
      const auto asked = std::find_if(requests.begin(), requests.end(), [&](const auto& entry) {
        return entry.second.peer_id == device.id;
      });
      if (asked != requests.end()) {
        return RecordedRequest{Outcome::already_pending, asked->first, asked->second.peer_name,
                               asked->second.expires_at};
      }
      if (requests.size() >= MAX_PENDING_REQUESTS) {
        return RecordedRequest{.outcome = Outcome::full};
      }
      const std::int64_t expires_at = now + state::PENDING_LIFETIME_SECONDS;
      requests.emplace(*fresh_id,
                       state::PendingDestinationRequest{device.id, device.display_name, expires_at});
      return RecordedRequest{Outcome::added, std::move(*fresh_id), device.display_name, expires_at};
    });
  });
}

}  // namespace halcyonbay::destinations
