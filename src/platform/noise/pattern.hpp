#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace halcyonbay::platform::noise {

enum class Token : std::uint8_t { e, s, ee, es, se, ss };

// A handshake pattern: what each side states before the handshake, then the messages, the
// first from the initiator and alternating from there.
struct HandshakePattern {
  std::string name;
  std::vector<Token> initiator_premessage;
  std::vector<Token> responder_premessage;
  std::vector<std::vector<Token>> messages;

  // One-way patterns (N, K, X) carry transport messages from the initiator only.
  bool one_way() const { return messages.size() == 1; }
};

// The interactive and one-way patterns and their deferred variants; nothing for other names.
std::optional<HandshakePattern> find_pattern(std::string_view name);

// The pattern of a full protocol name; only the 25519, ChaChaPoly and BLAKE2s functions exist.
Result<HandshakePattern> pattern_of_protocol(std::string_view protocol_name);

}  // namespace halcyonbay::platform::noise
