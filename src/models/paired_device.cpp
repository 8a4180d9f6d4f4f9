#include "models/paired_device.hpp"

#include <utility>

#include "models/kept_text.hpp"

namespace halcyonbay::models {

PairedDevice newly_paired(const DeviceHello& hello, std::string_view ip, std::string public_key,
                          std::string fingerprint, std::int64_t now) {
  PairedDevice device;
  device.id = hello.id;
  // Kept for as long as the pairing lasts, and copied into every record of this device's work.
  device.display_name = kept_text(hello.display_name);
  device.os = kept_text(hello.os);
  device.public_key = std::move(public_key);
  device.fingerprint = std::move(fingerprint);
  device.address = std::string(ip) + ":" + std::to_string(hello.listen_port);
  device.paired_at = now;
  device.last_seen = now;
  device.incoming_policy = IncomingPolicy::AskEveryTime;
  return device;
}

}  // namespace halcyonbay::models
