/*
 * Runs one side of a Noise handshake by interpreting the token lists of its pattern. create()
 * checks that the keys the pattern relies on are present and hashes what both sides already know;
 * write_message() and read_message() then take turns, each working through the list at
 * next_message_. Both sides must feed symmetric_ the same data in the same order, or the next
 * authenticated decryption fails. That state cannot be rolled back, so a failure in the middle of
 * a message sets spent_. After the last message into_transport() yields the transport ciphers.
 */
#include "platform/noise/handshake.hpp"

#include <openssl/crypto.h>

#include <algorithm>

#include "platform/noise/errors.hpp"

namespace halcyonbay::platform::noise {
namespace {

bool contains(const std::vector<Token>& tokens, Token token) {
  return std::find(tokens.begin(), tokens.end(), token) != tokens.end();
}

// Whether the side's static key appears anywhere: before the handshake or in its messages.
bool side_has_static(const HandshakePattern& pattern, bool initiator) {
  if (contains(initiator ? pattern.initiator_premessage : pattern.responder_premessage, Token::s))
    return true;
  // Even indexes are the initiator's messages and odd ones the responder's. In XX the initiator
  // finds its s in message 2 and the responder in message 1; the initiator of NK finds none and so
  // needs no static key.
  for (std::size_t i = initiator ? 0 : 1; i < pattern.messages.size(); i += 2)
    if (contains(pattern.messages[i], Token::s)) return true;
  return false;
}

}  // namespace

Handshake::Handshake(HandshakePattern pattern, HandshakeOptions options)
    : pattern_(std::move(pattern)),
      role_(options.role),
      symmetric_(options.protocol_name),
      static_(std::move(options.local_static)),
      ephemeral_(std::move(options.fixed_ephemeral)),
      remote_static_(options.remote_static) {
  // The prologue is hashed even when empty, and before the pre-message keys, so both sides need
  // identical bytes here for their hashes to agree.
  symmetric_.mix_hash(options.prologue);
}

Result<Handshake> Handshake::create(HandshakeOptions options) {
  auto pattern = pattern_of_protocol(options.protocol_name);
  if (!pattern) return pattern.take_error();
  bool initiator = options.role == Role::initiator;
  if (side_has_static(*pattern, initiator) && !options.local_static)
    return fail("the handshake pattern needs a local static key");
  const auto& remote_premessage =
      initiator ? pattern->responder_premessage : pattern->initiator_premessage;
  if (contains(remote_premessage, Token::s) && !options.remote_static)
    return fail("the handshake pattern needs the remote static key");

  Handshake handshake(*std::move(pattern), std::move(options));
  // The pre-messages are hashed in pattern order: the initiator's statement, then the
  // responder's. Only static keys are stated beforehand by the supported patterns.
  for (bool from_initiator : {true, false}) {
    const auto& tokens = from_initiator ? handshake.pattern_.initiator_premessage
                                        : handshake.pattern_.responder_premessage;
    if (contains(tokens, Token::s)) {
      bool ours = from_initiator == initiator;
      handshake.symmetric_.mix_hash(ours ? ByteView(handshake.static_->public_key())
                                         : ByteView(*handshake.remote_static_));
    }
  }
  return handshake;
}

Result<Handshake> Handshake::make_xx_initiator(const KeyPair& local_static,
                                               crypto::ByteView prologue) {
  return create({kXxProtocolName, Role::initiator, local_static, std::nullopt,
                 crypto::Bytes(prologue.begin(), prologue.end()), std::nullopt});
}

Result<Handshake> Handshake::make_xx_responder(const KeyPair& local_static,
                                               crypto::ByteView prologue) {
  return create({kXxProtocolName, Role::responder, local_static, std::nullopt,
                 crypto::Bytes(prologue.begin(), prologue.end()), std::nullopt});
}

bool Handshake::is_my_turn() const {
  return (next_message_ % 2 == 0) == is_initiator();
}

// The first letter of a DH token names the initiator's key and the second the responder's, so both
// sides reach the same secret from opposite halves. For es the initiator uses its ephemeral key
// with the responder's static key, while the responder uses its static key with the initiator's
// ephemeral key.
Status Handshake::mix_dh(Token token) {
  const std::optional<KeyPair>* local = nullptr;
  const std::optional<PublicKey>* remote = nullptr;
  switch (token) {
    case Token::ee:
      local = &ephemeral_, remote = &remote_ephemeral_;
      break;
    case Token::es:
      if (is_initiator())
        local = &ephemeral_, remote = &remote_static_;
      else
        local = &static_, remote = &remote_ephemeral_;
      break;
    case Token::se:
      if (is_initiator())
        local = &static_, remote = &remote_ephemeral_;
      else
        local = &ephemeral_, remote = &remote_static_;
      break;
    case Token::ss:
      local = &static_, remote = &remote_static_;
      break;
    case Token::e:
    case Token::s:
      return fail(errors::kState);
  }
  if (!local->has_value() || !remote->has_value()) return fail(errors::kState);
  std::array<std::uint8_t, kKeyLen> shared{};
  Status agreed = (*local)->agree(**remote, shared);
  if (agreed) symmetric_.mix_key(shared);
  // The stack copy is wiped after a refused agreement too; a plain fill could be optimised away
  // because nothing reads the array again.
  OPENSSL_cleanse(shared.data(), shared.size());
  return agreed;
}

Result<crypto::Bytes> Handshake::write_message(crypto::ByteView payload) {
  if (spent_ || is_finished() || !is_my_turn()) return fail(errors::kState);
  auto message = write_tokens(payload);
  if (!message) {
    // An oversized payload is refused before anything changed; any other failure leaves the
    // symmetric state half-advanced.
    if (message.error().message != errors::kInput) spent_ = true;
    return message;
  }
  ++next_message_;
  return message;
}

Result<crypto::Bytes> Handshake::write_tokens(crypto::ByteView payload) {
  const auto& tokens = pattern_.messages[next_message_];
  // The length is known before anything is mixed: a key exists once any DH token has run.
  std::size_t length = 0;
  // This pass has to predict the has_key() changes that the loop below will cause. The second XX
  // message (e, ee, s, es) with an empty payload takes 32 bytes for e, 48 for s because ee came
  // first, and 16 for the payload's tag, 96 in all.
  bool keyed = symmetric_.has_key();
  for (Token token : tokens) {
    if (token == Token::e)
      length += kKeyLen;
    else if (token == Token::s)
      length += kKeyLen + (keyed ? kTagLen : 0);
    else
      keyed = true;
  }
  length += payload.size() + (keyed ? kTagLen : 0);
  // The payload is also tested alone, since adding a huge size to length could wrap round to a
  // small number.
  if (payload.size() > kMaxMessageLen || length > kMaxMessageLen) return fail(errors::kInput);

  crypto::Bytes message(length);
  std::span<std::uint8_t> rest(message);
  for (Token token : tokens) {
    if (token == Token::e) {
      if (!ephemeral_) {
        auto fresh = KeyPair::generate();
        if (!fresh) return fresh.take_error();
        ephemeral_ = *std::move(fresh);
      }
      const PublicKey& key = ephemeral_->public_key();
      std::copy(key.begin(), key.end(), rest.begin());
      symmetric_.mix_hash(key);
      rest = rest.subspan(kKeyLen);
    } else if (token == Token::s) {
      auto written = symmetric_.encrypt_and_hash(static_->public_key(), rest);
      if (!written) return written.take_error();
      rest = rest.subspan(*written);
    } else {
      HB_TRY(mix_dh(token));
    }
  }
  // The payload goes last and is processed even when empty: its tag, once a key exists,
  // authenticates the hash of everything before it.
  auto written = symmetric_.encrypt_and_hash(payload, rest);
  if (!written) return written.take_error();
  return message;
}

Result<crypto::Bytes> Handshake::read_message(crypto::ByteView message) {
  if (spent_ || is_finished() || is_my_turn()) return fail(errors::kState);
  if (message.size() > kMaxMessageLen) return fail(errors::kInput);
  auto payload = read_tokens(message);
  if (!payload) {
    // The tokens read so far may already have changed the hash and the keys, so the message cannot
    // be tried again. The checks above fail before that point and leave the handshake usable.
    spent_ = true;
    return payload;
  }
  ++next_message_;
  return payload;
}

Result<crypto::Bytes> Handshake::read_tokens(crypto::ByteView message) {
  crypto::ByteView rest = message;
  for (Token token : pattern_.messages[next_message_]) {
    if (token == Token::e) {
      if (rest.size() < kKeyLen) return fail(errors::kInput);
      PublicKey key;
      std::copy_n(rest.begin(), kKeyLen, key.begin());
      remote_ephemeral_ = key;
      symmetric_.mix_hash(key);
      rest = rest.subspan(kKeyLen);
    } else if (token == Token::s) {
      std::size_t length = kKeyLen + (symmetric_.has_key() ? kTagLen : 0);
      if (rest.size() < length) return fail(errors::kInput);
      PublicKey key;
      auto read = symmetric_.decrypt_and_hash(rest.first(length), key);
      if (!read) return read.take_error();
      // Stored only after decrypt_and_hash() succeeds, so a field that fails authentication never
      // becomes the remote key.
      remote_static_ = key;
      rest = rest.subspan(length);
    } else {
      HB_TRY(mix_dh(token));
    }
  }
  // Without this test a keyed remainder of, say, 10 bytes would make the subtraction below wrap
  // round to an enormous payload size.
  if (symmetric_.has_key() && rest.size() < kTagLen) return fail(errors::kDecrypt);
  crypto::Bytes payload(rest.size() - (symmetric_.has_key() ? kTagLen : 0));
  auto read = symmetric_.decrypt_and_hash(rest, payload);
  if (!read) return read.take_error();
  return payload;
}

Result<Transport> Handshake::into_transport() && {
  if (spent_ || !is_finished()) return fail(errors::kState);
  auto [initiator_to_responder, responder_to_initiator] = symmetric_.split();
  // split() yields two keyed ciphers; replacing the second with a keyless one makes Transport
  // refuse the direction a one-way pattern does not have.
  if (pattern_.one_way()) responder_to_initiator = CipherState();
  if (is_initiator())
    return Transport(std::move(initiator_to_responder), std::move(responder_to_initiator));
  return Transport(std::move(responder_to_initiator), std::move(initiator_to_responder));
}

}  // namespace halcyonbay::platform::noise
