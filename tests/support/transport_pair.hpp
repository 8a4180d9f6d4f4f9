#pragma once

// The two transports of an XX handshake run in memory between fresh key pairs: for tests and
// benchmarks of what travels after the handshake.

#include <utility>

#include "platform/noise/handshake.hpp"

namespace halcyonbay::test_support {

struct Transports {
  platform::noise::Transport initiator;
  platform::noise::Transport responder;
};

inline Transports transport_pair() {
  auto a = *platform::noise::KeyPair::generate();
  auto b = *platform::noise::KeyPair::generate();
  auto initiator = *platform::noise::Handshake::make_xx_initiator(a);
  auto responder = *platform::noise::Handshake::make_xx_responder(b);
  (void)*responder.read_message(*initiator.write_message({}));
  (void)*initiator.read_message(*responder.write_message({}));
  (void)*responder.read_message(*initiator.write_message({}));
  return {*std::move(initiator).into_transport(), *std::move(responder).into_transport()};
}

}  // namespace halcyonbay::test_support
