#include "network/mdns_announcement.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

#include "common/format.hpp"
#include "network/discovery_token.hpp"
#include "platform/crypto/hex.hpp"
#include "platform/crypto/random.hpp"

namespace halcyonbay::network {

namespace crypto = platform::crypto;

bool is_session_id(std::string_view text) {
  return text.size() == 32 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

Result<std::vector<std::string>> announcement_entries(
    const state::LocalIdentity& identity, const std::vector<models::PairedDevice>& peers,
    std::string_view session_id) {
  std::vector<std::string> entries;
  for (const auto& peer : peers) {
    if (entries.size() == MAX_ANNOUNCED_TOKENS) break;
    if (auto token = discovery_token(identity, peer, session_id)) entries.push_back(*token);
  }
  // A decoy is 16 uniformly random bytes, as a token is 16 bytes of a hash: a UUID's fixed version
  // and variant digits would set decoys apart from tokens at a glance.
  while (entries.size() < MIN_ANNOUNCED_ENTRIES) {
    std::array<std::uint8_t, DISCOVERY_TOKEN_BYTES> decoy{};
    HB_TRY(crypto::fill_random(decoy));
    entries.push_back(crypto::to_hex(decoy));
  }
  // Fisher-Yates: every position takes part, so a token's place says nothing about its peer.
  for (std::size_t i = entries.size() - 1; i > 0; --i) {
    auto j = crypto::random_uniform(0, i);
    if (!j) return j.take_error();
    std::swap(entries[i], entries[*j]);
  }
  return entries;
}

platform::dnssd::ServiceRecord announcement(
    std::string_view session_id, const std::vector<platform::host::Ipv4Address>& addresses,
    std::uint16_t port, const std::vector<std::string>& entries) {
  platform::dnssd::ServiceRecord service;
  service.service_type = std::string(SERVICE_TYPE);
  service.instance_name = format("Halcyonbay-{}", session_id.substr(0, 6));
  service.host_name = format("keelway-{}.local.", session_id.substr(0, 12));
  for (const auto& address : addresses) {
    service.addresses.emplace_back(asio::ip::address_v4(address.octets));
  }
  service.port = port;
  service.txt.emplace_back("v", "2");
  service.txt.emplace_back("session", std::string(session_id));
  for (std::size_t i = 0; i < entries.size(); ++i) {
    service.txt.emplace_back(format("p{}", i), entries[i]);
  }
  return service;
}

}  // namespace halcyonbay::network
