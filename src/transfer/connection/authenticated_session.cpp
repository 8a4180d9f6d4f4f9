#include "transfer/connection/authenticated_session.hpp"

#include <string>

#include "common/format.hpp"
#include "common/log.hpp"
#include "models/codec/codec.hpp"
#include "models/hello.hpp"
#include "network/connection_progress.hpp"
#include "network/frames.hpp"
#include "network/peer_address.hpp"
#include "platform/crypto/base64.hpp"
#include "platform/noise/handshake.hpp"

namespace halcyonbay::transfer {

namespace {

using platform::crypto::Bytes;
using platform::noise::Handshake;
using platform::noise::KeyPair;

constexpr std::string_view kRemoteIdentityMissing = "Remote identity missing";

Result<KeyPair> static_key(const state::KeelwayState& state) {
  auto identity = state.identity();
  if (!identity) return identity.take_error();
  return KeyPair::from_private_key(identity->private_key);
}

// This device's hello, carrying the running session's listen port.
Result<std::string> hello_json(const state::KeelwayState& state) {
  auto identity = state.identity();
  if (!identity) return identity.take_error();
  auto port = state->listen_port.snapshot();
  if (!port) return port.take_error();
  return models::codec::to_json(identity->hello(*port));
}

asio::awaitable<Status> write_message(asio::ip::tcp::socket& stream, Handshake& handshake,
                                      std::string_view payload) {
  auto message = handshake.write_message(platform::crypto::as_bytes(payload));
  if (!message) co_return message.take_error();
  co_return co_await network::write_frame(stream, *message);
}

asio::awaitable<Result<Bytes>> read_message(asio::ip::tcp::socket& stream, Handshake& handshake) {
  auto frame = co_await network::read_frame(stream);
  if (!frame) co_return frame.take_error();
  co_return handshake.read_message(*frame);
}

Result<std::string> remote_key_text(const Handshake& handshake) {
  const auto& key = handshake.remote_static();
  if (!key) return fail(std::string(kRemoteIdentityMissing));
  return platform::crypto::base64_encode(*key);
}

}  // namespace

asio::awaitable<Result<AuthenticatedPeer>> authenticated_initiator(asio::ip::tcp::socket& stream,
                                                                   state::KeelwayState state,
                                                                   models::PairedDevice device) {
  auto key = static_key(state);
  if (!key) co_return key.take_error();
  auto handshake = Handshake::make_xx_initiator(*key);
  if (!handshake) co_return handshake.take_error();

  if (auto sent = co_await write_message(stream, *handshake, {}); !sent)
    co_return sent.take_error();
  // Message 2's payload (empty from this version on, a hello from older ones) is not needed.
  if (auto second = co_await read_message(stream, *handshake); !second) {
    co_return second.take_error();
  }
  auto remote = remote_key_text(*handshake);
  if (!remote) co_return remote.take_error();
  if (*remote != device.public_key) co_return fail(std::string(IDENTITY_CHANGED_MESSAGE));

  auto hello = hello_json(state);
  if (!hello) co_return hello.take_error();
  if (auto sent = co_await write_message(stream, *handshake, *hello); !sent) {
    co_return sent.take_error();
  }
  auto transport = std::move(*handshake).into_transport();
  if (!transport) co_return transport.take_error();
  auto presence = network::hold_presence(state, device.id);
  co_return AuthenticatedPeer{std::move(*transport), std::move(device), std::move(presence)};
}

asio::awaitable<Result<AuthenticatedPeer>> authenticated_responder(asio::ip::tcp::socket& stream,
                                                                   state::KeelwayState state,
                                                                   asio::ip::tcp::endpoint peer) {
  auto key = static_key(state);
  if (!key) co_return key.take_error();
  auto handshake = Handshake::make_xx_responder(*key);
  if (!handshake) co_return handshake.take_error();

  if (auto first = co_await read_message(stream, *handshake); !first) {
    co_return first.take_error();
  }
  // Message 2 goes out before the caller is known to be paired, and the announcement promises not
  // to name this device: it carries no hello. The caller learns who answered from the pinned key.
  if (auto sent = co_await write_message(stream, *handshake, {}); !sent) {
    co_return sent.take_error();
  }
  auto third = co_await read_message(stream, *handshake);
  if (!third) co_return third.take_error();
  auto hello = models::codec::from_json<models::DeviceHello>(
      std::string_view(reinterpret_cast<const char*>(third->data()), third->size()));
  if (!hello) co_return hello.take_error();

  auto remote = remote_key_text(*handshake);
  if (!remote) co_return remote.take_error();
  // The id and the pinned key must belong to one enabled device: a stranger, a re-keyed device
  // and a disabled one all get the same answer.
  auto matched = state->persisted.with_read(
      [&](const state::PersistedState& persisted) -> std::optional<models::PairedDevice> {
        for (const auto& device : persisted.peers) {
          if (device.enabled && device.id == hello->id && device.public_key == *remote) {
            return device;
          }
        }
        return std::nullopt;
      });
  if (!matched) co_return matched.take_error();
  const std::string ip = peer.address().to_string();
  if (!*matched) co_return fail(format("Untrusted transfer attempt from {}", ip));

  auto transport = std::move(*handshake).into_transport();
  if (!transport) co_return transport.take_error();
  // Where the peer listens: its IP as seen here and the port from its hello, not its source port.
  // Only a hint for dialling back, kept in memory when it cannot be saved (a full data folder):
  // refused for that, the caller would see nothing but a dropped connection, while the work it
  // came for says why it cannot go on, if it cannot.
  if (Status recorded = network::promote_peer_address(state, (*matched)->id,
                                                      format("{}:{}", ip, hello->listen_port));
      !recorded) {
    log::warn("transfer", "Could not save where {} is reached: {}", (*matched)->display_name,
              recorded.error().message);
  }
  // From here on the connection keeps its slot though strangers crowd in.
  network::note_proven(state, peer);
  auto presence = network::hold_presence(state, (*matched)->id);
  co_return AuthenticatedPeer{std::move(*transport), std::move(**matched), std::move(presence)};
}

}  // namespace halcyonbay::transfer
