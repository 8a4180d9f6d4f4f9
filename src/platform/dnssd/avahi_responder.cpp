/*
 * Announces services and browses for others through avahi-daemon, with Avahi's event loop running
 * on a thread of its own. Callers' threads take the loop's lock before they touch the client,
 * while browse callbacks already run inside the loop and push what they find into the channel
 * handed out for that browse. The client owns the Avahi objects made from it, so freeing it during
 * shutdown withdraws the announcements and ends the browsing. Connecting has to succeed before
 * anything else is used, and after shutdown new requests are refused.
 */
#include "platform/dnssd/avahi_responder.hpp"

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-client/publish.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/strlst.h>
#include <avahi-common/thread-watch.h>

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common/format.hpp"
#include "common/log.hpp"

namespace halcyonbay::platform::dnssd {

namespace {

// Avahi names without the trailing dot: "_x._tcp.local." is the type "_x._tcp" in "local".
struct TypeAndDomain {
  std::string type;
  std::string domain;
};

// Cuts at the second dot: "_x._tcp.local." loses its final dot, the dots are then at 2 and 7, and
// the parts are "_x._tcp" and "local". With no first dot the npos is passed on, so one check
// covers both missing dots.
Result<TypeAndDomain> split_service_type(std::string_view qualified) {
  if (qualified.ends_with('.')) qualified.remove_suffix(1);
  // "_name._proto" then the domain.
  const auto first = qualified.find('.');
  const auto second = first == std::string_view::npos ? first : qualified.find('.', first + 1);
  if (second == std::string_view::npos) {
    return fail(format("The DNS-SD service type {} names no domain", qualified));
  }
  return TypeAndDomain{std::string(qualified.substr(0, second)),
                       std::string(qualified.substr(second + 1))};
}

std::string without_final_dot(std::string_view name) {
  if (name.ends_with('.')) name.remove_suffix(1);
  return std::string(name);
}

// Both libraries keep address bytes in network order, so they are copied without swapping. An IPv6
// scope id has no place in the result and is dropped.
AvahiAddress to_avahi(const asio::ip::address& address) {
  AvahiAddress result{};
  if (address.is_v4()) {
    result.proto = AVAHI_PROTO_INET;
    const auto bytes = address.to_v4().to_bytes();
    std::memcpy(&result.data.ipv4.address, bytes.data(), bytes.size());
  } else {
    result.proto = AVAHI_PROTO_INET6;
    const auto bytes = address.to_v6().to_bytes();
    std::memcpy(result.data.ipv6.address, bytes.data(), bytes.size());
  }
  return result;
}

// Gives nothing for a protocol other than IPv4 or IPv6, so the caller can leave the address out.
std::optional<asio::ip::address> from_avahi(const AvahiAddress& address) {
  if (address.proto == AVAHI_PROTO_INET) {
    asio::ip::address_v4::bytes_type bytes;
    std::memcpy(bytes.data(), &address.data.ipv4.address, bytes.size());
    return asio::ip::address(asio::ip::address_v4(bytes));
  }
  if (address.proto == AVAHI_PROTO_INET6) {
    asio::ip::address_v6::bytes_type bytes;
    std::memcpy(bytes.data(), address.data.ipv6.address, bytes.size());
    return asio::ip::address(asio::ip::address_v6(bytes));
  }
  return std::nullopt;
}

// Keeps the difference between a key alone and a key with an empty value: "k" maps to nullopt,
// "k=" to an empty string. When a key repeats, emplace keeps the entry that comes first in the
// list. Values are copied by size, so they may contain NUL bytes.
std::map<std::string, std::optional<std::string>> read_txt(AvahiStringList* list) {
  std::map<std::string, std::optional<std::string>> txt;
  for (; list != nullptr; list = avahi_string_list_get_next(list)) {
    char* key = nullptr;
    char* value = nullptr;
    size_t size = 0;
    if (avahi_string_list_get_pair(list, &key, &value, &size) != 0) continue;
    std::optional<std::string> text;
    if (value != nullptr) text = std::string(value, size);
    txt.emplace(key, std::move(text));
    avahi_free(key);
    avahi_free(value);
  }
  return txt;
}

class AvahiResponder final : public Responder {
 public:
  AvahiResponder() = default;
  ~AvahiResponder() override { shutdown(); }

  // Expects a fresh object. A failure may leave the loop or the client allocated; the destructor's
  // shutdown releases whatever was made.
  Result<void, ResponderError> connect() {
    poll_ = avahi_threaded_poll_new();
    if (poll_ == nullptr) return ResponderError{fail("Could not start the DNS-SD event loop")};
    int error = 0;
    // The client is created before the loop thread starts, so no lock is needed yet.
    client_ = avahi_client_new(avahi_threaded_poll_get(poll_), AvahiClientFlags(0),
                               &AvahiResponder::on_client_state, this, &error);
    if (client_ == nullptr) {
      // The client reports "no daemon" both when nobody owns Avahi's bus name and when there is
      // no system bus to ask.
      return ResponderError{fail(format("Could not reach the DNS-SD service (avahi-daemon): {}",
                                        avahi_strerror(error))),
                            error == AVAHI_ERR_NO_DAEMON};
    }
    if (avahi_threaded_poll_start(poll_) < 0) {
      return ResponderError{fail("Could not start the DNS-SD event loop")};
    }
    // Set only after a successful start, so that shutdown does not stop a loop that never ran.
    running_ = true;
    return {};
  }

  Status register_service(const ServiceRecord& service) override {
    HB_TRY(validate(service));
    auto names = split_service_type(service.service_type);
    if (!names) return names.take_error();
    const std::string host = without_final_dot(service.host_name);

    AvahiStringList* txt = nullptr;
    for (const auto& [key, value] : service.txt) {
      txt = avahi_string_list_add_pair_arbitrary(
          txt, key.c_str(), reinterpret_cast<const uint8_t*>(value.data()), value.size());
    }
    // Each addition puts its entry at the front of the list, so a, b, c is held as c, b, a until
    // this restores the record's order.
    txt = avahi_string_list_reverse(txt);

    // Nothing else owns the TXT list, so every way out from here on has to free it.
    if (poll_ == nullptr) {
      avahi_string_list_free(txt);
      return fail("The DNS-SD responder was shut down");
    }
    Lock lock(poll_);
    // The group collects records without publishing them; the commit at the end announces the
    // addresses and the service together.
    AvahiEntryGroup* group = avahi_entry_group_new(client_, &AvahiResponder::on_group_state, this);
    if (group == nullptr) {
      avahi_string_list_free(txt);
      return client_error("Could not announce this device over DNS-SD");
    }
    groups_.push_back(group);
    // The service's host name is ours alone, so its address records are published with it; the
    // reverse records stay the machine's own.
    for (const auto& address : service.addresses) {
      const AvahiAddress avahi_address = to_avahi(address);
      if (avahi_entry_group_add_address(group, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC,
                                        AVAHI_PUBLISH_NO_REVERSE, host.c_str(),
                                        &avahi_address) < 0) {
        avahi_string_list_free(txt);
        return client_error("Could not announce this device's address over DNS-SD");
      }
    }
    // The no-cookie flag keeps Avahi from adding an entry of its own to the TXT data. Avahi copies
    // the list, so it can be freed straight after the call.
    const int added = avahi_entry_group_add_service_strlst(
        group, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, AVAHI_PUBLISH_NO_COOKIE,
        service.instance_name.c_str(), names->type.c_str(), names->domain.c_str(), host.c_str(),
        service.port, txt);
    avahi_string_list_free(txt);
    if (added < 0) return client_error("Could not announce this device over DNS-SD");
    // Success means only that the daemon accepted the group. A name collision found later reaches
    // on_group_state, which logs it, and not this caller.
    if (avahi_entry_group_commit(group) < 0) {
      return client_error("Could not announce this device over DNS-SD");
    }
    return {};
  }

  Result<std::shared_ptr<BrowseEvents>> browse(std::string_view service_type) override {
    auto names = split_service_type(service_type);
    if (!names) return names.take_error();
    if (poll_ == nullptr) return fail("The DNS-SD responder was shut down");
    auto browse = std::make_unique<Browse>();
    browse->events = std::make_shared<BrowseEvents>();

    Lock lock(poll_);
    // Avahi keeps the raw Browse pointer for its callbacks. The object is on the heap, so its
    // address stays the same when the unique_ptr moves into browses_, even if that vector grows
    // later.
    AvahiServiceBrowser* browser = avahi_service_browser_new(
        client_, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, names->type.c_str(), names->domain.c_str(),
        AvahiLookupFlags(0), &AvahiResponder::on_browse, browse.get());
    if (browser == nullptr) return client_error("Could not browse for devices over DNS-SD");
    // Copied before the move below empties the local pointer; the caller and the callbacks then
    // share one channel.
    auto events = browse->events;
    browses_.push_back(std::move(browse));
    return events;
  }

  // A second call returns at once, because a null poll_ marks the responder as shut down. It must
  // not run on the loop's own thread, which cannot stop and join itself.
  void shutdown() override {
    if (poll_ == nullptr) return;
    // Stopping comes first so that no callback can run while its objects are freed. The client
    // goes next, as its watches and timers belong to the loop, which is therefore freed last.
    if (running_) avahi_threaded_poll_stop(poll_);
    running_ = false;
    // Freeing the client frees its groups (withdrawing the announcements), browsers and resolvers.
    if (client_ != nullptr) avahi_client_free(client_);
    client_ = nullptr;
    groups_.clear();
    avahi_threaded_poll_free(poll_);
    poll_ = nullptr;
    // Closed only now, when no callback is left that could still push an event.
    for (const auto& browse : browses_)
      browse->events->close();
  }

 private:
  // Holds Avahi's loop still while the client is used from another thread.
  class Lock {
   public:
    explicit Lock(AvahiThreadedPoll* poll) : poll_(poll) { avahi_threaded_poll_lock(poll_); }
    ~Lock() { avahi_threaded_poll_unlock(poll_); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

   private:
    AvahiThreadedPoll* poll_;
  };

  // One browse: its channel, and for each service name the (interface, protocol) pairs it is
  // seen on, so a service is reported removed only once it is gone from all of them.
  struct Browse {
    std::shared_ptr<BrowseEvents> events;
    std::map<std::string, std::set<std::pair<AvahiIfIndex, AvahiProtocol>>> seen;
  };

  // Reads the client's last error, so it must be called with the lock held and before another
  // client call replaces that error. The callers' return values are built before their Lock is
  // released.
  Error client_error(std::string_view what) const {
    return fail(format("{}: {}", what, avahi_strerror(avahi_client_errno(client_))));
  }

  // Avahi can call this from inside avahi_client_new, before client_ has been assigned, so it must
  // not rely on that member.
  static void on_client_state(AvahiClient*, AvahiClientState state, void*) {
    if (state == AVAHI_CLIENT_FAILURE) {
      log::warn("network", "The DNS-SD service (avahi-daemon) went away");
    }
  }

  static void on_group_state(AvahiEntryGroup*, AvahiEntryGroupState state, void*) {
    if (state == AVAHI_ENTRY_GROUP_COLLISION || state == AVAHI_ENTRY_GROUP_FAILURE) {
      log::warn("network", "The DNS-SD announcement of this device failed");
    }
  }

  // Tracks one service per name across interfaces and protocols. If a name is seen on interfaces 2
  // and 3, removal from 2 only shrinks the set, and removal from 3 empties it and sends the single
  // ServiceRemoved. Each new sighting starts its own resolver, so one service can be reported as
  // resolved several times.
  static void on_browse(AvahiServiceBrowser* browser, AvahiIfIndex interface,
                        AvahiProtocol protocol, AvahiBrowserEvent event, const char* name,
                        const char* type, const char* domain, AvahiLookupResultFlags,
                        void* userdata) {
    auto* browse = static_cast<Browse*>(userdata);
    if (event == AVAHI_BROWSER_NEW) {
      browse->seen[name].insert({interface, protocol});
      // Only IPv4 addresses are dialled, so that is the family asked for.
      avahi_service_resolver_new(avahi_service_browser_get_client(browser), interface, protocol,
                                 name, type, domain, AVAHI_PROTO_INET, AvahiLookupFlags(0),
                                 &AvahiResponder::on_resolved, browse);
    } else if (event == AVAHI_BROWSER_REMOVE) {
      auto found = browse->seen.find(name);
      if (found == browse->seen.end()) return;
      found->second.erase({interface, protocol});
      if (!found->second.empty()) return;
      browse->seen.erase(found);
      // Puts back the final dot that split_service_type removed: "_x._tcp" and "local" become
      // "_x._tcp.local.".
      const std::string qualified_type = format("{}.{}.", type, domain);
      browse->events->push(ServiceRemoved{qualified_type, full_name(name, qualified_type)});
    }
  }

  static void on_resolved(AvahiServiceResolver* resolver, AvahiIfIndex, AvahiProtocol,
                          AvahiResolverEvent event, const char* name, const char* type,
                          const char* domain, const char*, const AvahiAddress* address,
                          uint16_t port, AvahiStringList* txt, AvahiLookupResultFlags,
                          void* userdata) {
    auto* browse = static_cast<Browse*>(userdata);
    // An answer may arrive after the service was removed. Without the lookup in seen it would be
    // reported again, with no later removal to take it back.
    if (event == AVAHI_RESOLVER_FOUND && browse->seen.contains(name)) {
      ServiceResolved resolved;
      resolved.full_name = full_name(name, format("{}.{}.", type, domain));
      resolved.port = port;
      if (address != nullptr) {
        if (auto ip = from_avahi(*address)) resolved.addresses.push_back(*ip);
      }
      resolved.txt = read_txt(txt);
      browse->events->push(std::move(resolved));
    }
    // Freed after its first event, failures included, so a resolver reports at most once and later
    // changes to the service are not followed through it.
    avahi_service_resolver_free(resolver);
  }

  AvahiThreadedPoll* poll_ = nullptr;
  AvahiClient* client_ = nullptr;
  bool running_ = false;
  // Not owned: freeing the client frees these groups, and shutdown then just drops the pointers.
  std::vector<AvahiEntryGroup*> groups_;
  // Entries stay until the responder is destroyed, which keeps the pointers held by Avahi's
  // callbacks valid for as long as the loop runs.
  std::vector<std::unique_ptr<Browse>> browses_;
};

}  // namespace

ResponderResult make_avahi_responder() {
  auto responder = std::make_unique<AvahiResponder>();
  // On failure this returns the connection error, and the responder's destructor cleans up what
  // had been set up.
  HB_TRY(responder->connect());
  return std::unique_ptr<Responder>(std::move(responder));
}

}  // namespace halcyonbay::platform::dnssd
