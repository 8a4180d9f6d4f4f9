#include "models/paired_device.hpp"

#include <utility>

namespace halcyonbay::models {

PairedDevice newly_paired(const DeviceHello& hello, std::string_view ip, std::string public_key,
                          std::string fingerprint, std::int64_t now) {
  PairedDevice device;
  device.id = hello.id;
  device.display_name = hello.display_name;
  device.os = hello.os;
  device.public_key = std::move(public_key);
  device.fingerprint = std::move(fingerprint);
  device.address = std::string(ip) + ":" + std::to_string(hello.listen_port);
  device.paired_at = now;
  device.last_seen = now;
  device.incoming_policy = IncomingPolicy::AskEveryTime;
  return device;
}

}  // namespace halcyonbay::models
