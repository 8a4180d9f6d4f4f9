/*
 * Builds full service names and checks a record field by field, answering with the first rule it
 * breaks.
 */
#include "platform/dnssd/service.hpp"

#include "common/format.hpp"

namespace halcyonbay::platform::dnssd {

namespace {

constexpr std::size_t kMaxLabel = 63;
constexpr std::size_t kMaxTxtEntry = 255;

// Needs a closing dot and no empty label: "_x._tcp.local." passes, while ".", "local", "a..b." and
// ".local." fail. The length of each label is not checked here.
bool fully_qualified(std::string_view name) {
  return name.size() > 1 && name.back() == '.' && name.find("..") == std::string_view::npos &&
         name.front() != '.';
}

}  // namespace

std::string full_name(std::string_view instance_name, std::string_view service_type) {
  return format("{}.{}", instance_name, service_type);
}

Status validate(const ServiceRecord& service) {
  if (!fully_qualified(service.service_type)) {
    return fail(format("The DNS-SD service type {} is not fully qualified", service.service_type));
  }
  if (!fully_qualified(service.host_name)) {
    return fail(format("The DNS-SD host name {} is not fully qualified", service.host_name));
  }
  if (service.instance_name.empty() || service.instance_name.size() > kMaxLabel) {
    return fail(
        format("The DNS-SD instance name {} must be 1 to 63 bytes long", service.instance_name));
  }
  for (const auto& [key, value] : service.txt) {
    if (key.empty() || key.find('=') != std::string::npos) {
      return fail(format("The DNS-SD TXT key \"{}\" is not valid", key));
    }
    // The 1 is the "=" between key and value, counted even when the value is empty: a 4-byte key
    // leaves 250 bytes for its value.
    if (key.size() + 1 + value.size() > kMaxTxtEntry) {
      return fail(format("The DNS-SD TXT entry {} is longer than 255 bytes", key));
    }
  }
  return {};
}

}  // namespace halcyonbay::platform::dnssd
