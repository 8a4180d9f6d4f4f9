/*
 * Keeps one list of registrations and one of browsers under a single mutex, and matches them by
 * exact service type. Each responder is a thin handle with an owner number and a shared pointer to
 * the network; it passes that number on, so that shutting it down finds and drops just its own
 * entries. Registering pushes a resolved notice to the matching browsers, browsing first replays
 * what is already registered, and removal pushes removed notices to the browsers that stay.
 */
#include "platform/dnssd/memory_network.hpp"

#include <algorithm>
#include <utility>

namespace halcyonbay::platform::dnssd {

namespace {

ServiceResolved resolved(const ServiceRecord& service) {
  ServiceResolved event;
  event.full_name = full_name(service.instance_name, service.service_type);
  event.port = service.port;
  event.addresses = service.addresses;
  // emplace keeps the first value of a repeated key: a=1 followed by a=2 is reported as a=1.
  for (const auto& [key, value] : service.txt)
    event.txt.emplace(key, value);
  return event;
}

}  // namespace

class MemoryNetwork::Member final : public Responder {
 public:
  Member(std::shared_ptr<MemoryNetwork> network, std::uint64_t id)
      : network_(std::move(network)), id_(id) {}
  ~Member() override { shutdown(); }

  Status register_service(const ServiceRecord& service) override {
    if (!network_) return fail("The DNS-SD responder was shut down");
    return network_->add(id_, service);
  }

  Result<std::shared_ptr<BrowseEvents>> browse(std::string_view service_type) override {
    if (!network_) return fail("The DNS-SD responder was shut down");
    return network_->browse(id_, service_type);
  }

  void shutdown() override {
    if (!network_) return;
    network_->remove_member(id_);
    // An empty pointer marks the handle as shut down, so a second call, or the destructor's,
    // returns at once.
    network_.reset();
  }

 private:
  std::shared_ptr<MemoryNetwork> network_;
  std::uint64_t id_;
};

std::shared_ptr<MemoryNetwork> MemoryNetwork::create() {
  // std::make_shared could not reach the private constructor.
  return std::shared_ptr<MemoryNetwork>(new MemoryNetwork());
}

std::unique_ptr<Responder> MemoryNetwork::responder() {
  std::lock_guard lock(mutex_);
  return std::make_unique<Member>(shared_from_this(), next_owner_++);
}

void MemoryNetwork::fail_next_registration(std::string sentence) {
  std::lock_guard lock(mutex_);
  registration_failure_ = std::move(sentence);
}

std::vector<ServiceRecord> MemoryNetwork::services() const {
  std::lock_guard lock(mutex_);
  std::vector<ServiceRecord> services;
  for (const auto& entry : registered_)
    services.push_back(entry.service);
  return services;
}

Status MemoryNetwork::add(std::uint64_t owner, const ServiceRecord& service) {
  HB_TRY(validate(service));
  std::lock_guard lock(mutex_);
  // A planned failure is used up by the first record that passes validation; an invalid record
  // leaves it in place.
  if (registration_failure_) {
    std::string sentence = std::move(*registration_failure_);
    registration_failure_.reset();
    return fail(std::move(sentence));
  }
  const std::string name = full_name(service.instance_name, service.service_type);
  for (const auto& entry : registered_) {
    if (full_name(entry.service.instance_name, entry.service.service_type) == name) {
      return fail("Local name collision");
    }
  }
  registered_.push_back(Registered{owner, service});
  for (const auto& browser : browsers_) {
    if (browser.service_type == service.service_type) browser.events->push(resolved(service));
  }
  return {};
}

std::shared_ptr<BrowseEvents> MemoryNetwork::browse(std::uint64_t owner,
                                                    std::string_view service_type) {
  auto events = std::make_shared<BrowseEvents>();
  // The lock spans both the replay and the insertion, so a service registered meanwhile by another
  // thread is reported once, neither missed nor repeated.
  std::lock_guard lock(mutex_);
  for (const auto& entry : registered_) {
    if (entry.service.service_type == service_type) events->push(resolved(entry.service));
  }
  browsers_.push_back(Browser{owner, std::string(service_type), events});
  return events;
}

void MemoryNetwork::remove_member(std::uint64_t owner) {
  std::lock_guard lock(mutex_);
  std::vector<ServiceRecord> withdrawn;
  std::erase_if(registered_, [&](const Registered& entry) {
    if (entry.owner != owner) return false;
    withdrawn.push_back(entry.service);
    return true;
  });
  // The leaving owner's browsers go before the notices are sent, so its channels close without
  // hearing of its own withdrawals.
  std::erase_if(browsers_, [&](const Browser& browser) {
    if (browser.owner != owner) return false;
    browser.events->close();
    return true;
  });
  for (const auto& service : withdrawn) {
    for (const auto& browser : browsers_) {
      if (browser.service_type != service.service_type) continue;
      browser.events->push(ServiceRemoved{service.service_type,
                                          full_name(service.instance_name, service.service_type)});
    }
  }
}

}  // namespace halcyonbay::platform::dnssd
