#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "common/result.hpp"
#include "platform/crypto/bytes.hpp"
#include "platform/noise/key_pair.hpp"
#include "platform/noise/pattern.hpp"
#include "platform/noise/symmetric_state.hpp"
#include "platform/noise/transport.hpp"

namespace halcyonbay::platform::noise {

inline constexpr char kXxProtocolName[] = "Noise_XX_25519_ChaChaPoly_BLAKE2s";

enum class Role { initiator, responder };

struct HandshakeOptions {
  std::string protocol_name = kXxProtocolName;
  Role role = Role::initiator;
  std::optional<KeyPair> local_static;
  // The peer's static key when the pattern has it known beforehand (K, I and N-style patterns).
  std::optional<PublicKey> remote_static;
  crypto::Bytes prologue;
  // Only for reproducing published test vectors; a real handshake makes a fresh ephemeral key.
  std::optional<KeyPair> fixed_ephemeral;
};

// One side of a Noise handshake, driven by its pattern's tokens. Messages alternate, the first
// from the initiator; each carries a payload. After any failure the handshake is spent: every
// later call fails with "state error".
class Handshake {
 public:
  static Result<Handshake> create(HandshakeOptions options);
  // Noise_XX_25519_ChaChaPoly_BLAKE2s with this device's static key.
  static Result<Handshake> make_xx_initiator(const KeyPair& local_static,
                                             crypto::ByteView prologue = {});
  static Result<Handshake> make_xx_responder(const KeyPair& local_static,
                                             crypto::ByteView prologue = {});

  // The next message, carrying the payload; fails with "input error" over 65,535 bytes.
  Result<crypto::Bytes> write_message(crypto::ByteView payload);
  // The payload of the peer's next message.
  Result<crypto::Bytes> read_message(crypto::ByteView message);

  Role role() const { return role_; }
  bool is_finished() const { return next_message_ == pattern_.messages.size(); }
  bool is_my_turn() const;
  // The peer's static public key, once a message or the pattern revealed it.
  const std::optional<PublicKey>& remote_static() const { return remote_static_; }
  // The hash binding the whole handshake; final once is_finished().
  const HashOutput& handshake_hash() const { return symmetric_.handshake_hash(); }

  // The transport cipher states of a finished handshake.
  Result<Transport> into_transport() &&;

 private:
  Handshake(HandshakePattern pattern, HandshakeOptions options);

  Result<crypto::Bytes> write_tokens(crypto::ByteView payload);
  Result<crypto::Bytes> read_tokens(crypto::ByteView message);
  Status mix_dh(Token token);
  bool is_initiator() const { return role_ == Role::initiator; }

  HandshakePattern pattern_;
  Role role_;
  SymmetricState symmetric_;
  std::optional<KeyPair> static_;
  std::optional<KeyPair> ephemeral_;
  std::optional<PublicKey> remote_static_;
  std::optional<PublicKey> remote_ephemeral_;
  std::size_t next_message_ = 0;
  bool spent_ = false;
};

}  // namespace halcyonbay::platform::noise
