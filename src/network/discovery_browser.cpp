#include "network/discovery_browser.hpp"

#include <set>
#include <utility>

#include "common/format.hpp"
#include "common/log.hpp"
#include "models/command_results.hpp"
#include "models/event_payloads.hpp"
#include "network/discovery_token.hpp"
#include "network/mdns_announcement.hpp"
#include "state/clock.hpp"

namespace halcyonbay::network {

namespace dnssd = platform::dnssd;

namespace {

constexpr auto kPollInterval = std::chrono::seconds(1);
constexpr int kTokenKeys = 16;

std::set<std::string> announced_tokens(const dnssd::ServiceResolved& service) {
  std::set<std::string> tokens;
  for (int i = 0; i < kTokenKeys; ++i) {
    auto found = service.txt.find(format("p{}", i));
    if (found != service.txt.end() && found->second) tokens.insert(*found->second);
  }
  return tokens;
}

}  // namespace

void StopSignal::raise() {
  {
    std::lock_guard lock(mutex_);
    raised_ = true;
  }
  raised_changed_.notify_all();
}

bool StopSignal::raised() const {
  std::lock_guard lock(mutex_);
  return raised_;
}

bool StopSignal::wait_for(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return raised_changed_.wait_for(lock, timeout, [this] { return raised_; });
}

bool DiscoveryBrowser::session_on() const {
  return context_.state->network_safety.session_on(context_.generation);
}

// The one place that decides whether what the browse saw still belongs to the session on now.
// The decision and the change share the list's lock, and a session's end clears the list under
// that lock after ending the session, so a browse that outlives its session (the end abandons a
// discovery shutdown that does not answer) can neither list what the next session announces nor
// list anything after the end cleared the list.
bool DiscoveryBrowser::change_devices(const std::function<bool(Devices&)>& change) {
  auto changed = context_.state->discovered_devices.with_write(
      [&](Devices& devices) { return session_on() && change(devices); });
  return changed && *changed;
}

void DiscoveryBrowser::run(dnssd::BrowseEvents& events, StopSignal& stop) {
  while (!stop.raised() && session_on()) {
    auto event = events.next(std::chrono::duration_cast<std::chrono::milliseconds>(kPollInterval));
    if (!event) {
      // A closed channel answers at once; keep checking the end conditions without spinning.
      if (events.closed()) stop.wait_for(kPollInterval);
      continue;
    }
    if (stop.raised()) return;
    if (context_.on_notice) context_.on_notice();
    if (const auto* resolved = std::get_if<dnssd::ServiceResolved>(&*event)) {
      on_resolved(*resolved);
    } else if (const auto* removed = std::get_if<dnssd::ServiceRemoved>(&*event)) {
      on_removed(*removed);
    }
  }
}

void DiscoveryBrowser::on_resolved(const dnssd::ServiceResolved& service) {
  auto session = service.txt.find("session");
  if (session == service.txt.end() || !session->second) return;
  const std::string& session_id = *session->second;
  // An unmatched service is listed under its session identifier, so only the identifier's own
  // shape may pass: anything else could take a paired device's id and with it the address that
  // device is dialled at.
  if (!is_session_id(session_id) || session_id == context_.own_session_id) return;

  const asio::ip::address* ipv4 = nullptr;
  for (const auto& address : service.addresses) {
    if (address.is_v4()) {
      ipv4 = &address;
      break;
    }
  }
  if (ipv4 == nullptr) return;

  const std::set<std::string> tokens = announced_tokens(service);
  std::optional<models::PairedDevice> match;
  if (!tokens.empty()) {
    auto found = context_.state->persisted.with_read(
        [&](const state::PersistedState& persisted) -> std::optional<models::PairedDevice> {
          for (const auto& peer : persisted.peers) {
            if (!peer.enabled) continue;
            auto token = discovery_token(context_.identity, peer, session_id);
            if (token && tokens.contains(*token)) return peer;
          }
          return std::nullopt;
        });
    if (found) match = std::move(*found);
  }

  models::DiscoveredDevice device;
  if (match) {
    device.id = match->id;
    device.display_name = match->display_name;
    device.os = match->os;
  } else {
    device.id = session_id;
    device.display_name = std::string(models::UNKNOWN_DEVICE_NAME);
    device.os = std::string(models::UNKNOWN_DEVICE_OS);
  }
  device.address = format("{}:{}", ipv4->to_string(), service.port);
  device.last_seen = state::now_unix();

  const bool listed = change_devices([&](Devices& devices) {
    // A name that now resolves to another device leaves its earlier entry behind, unless another
    // name still holds that one.
    auto [name, inserted] = names_.try_emplace(service.full_name, device.id);
    if (!inserted && name->second != device.id) {
      const std::string previous = std::exchange(name->second, device.id);
      forget_if_unnamed(devices, previous);
    }
    devices.insert_or_assign(device.id, device);
    return true;
  });
  if (!listed) return;
  (void)context_.events->emit(models::event_name::DevicesChanged, "null");

  if (match) {
    if (context_.on_paired_device_found) context_.on_paired_device_found(match->id);
    context_.state->cancellation_wakeup.notify_one();
  }
}

void DiscoveryBrowser::on_removed(const dnssd::ServiceRemoved& service) {
  auto name = names_.find(service.full_name);
  if (name == names_.end()) return;
  const bool forgotten = change_devices([&](Devices& devices) {
    const std::string id = std::move(name->second);
    names_.erase(name);
    return forget_if_unnamed(devices, id);
  });
  if (forgotten) (void)context_.events->emit(models::event_name::DevicesChanged, "null");
}

bool DiscoveryBrowser::forget_if_unnamed(Devices& devices, const std::string& id) {
  for (const auto& [name, named_id] : names_) {
    if (named_id == id) return false;
  }
  return devices.erase(id) > 0;
}

}  // namespace halcyonbay::network
