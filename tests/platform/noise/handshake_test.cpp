/*
 * Runs the Noise XX handshake with both sides in one process, handing each written message
 * straight to the other side's read. Three messages alternate, starting with the initiator; on the
 * way each side learns the other's static key, and both end with the same handshake hash. Calls
 * out of turn, damaged or badly sized messages, differing prologues and unusable options must each
 * end in a particular error. Key pairs are also checked on their own.
 */
#include "platform/noise/handshake.hpp"

#include <gtest/gtest.h>

#include "platform/noise/errors.hpp"

namespace halcyonbay::platform::noise {
namespace {

using crypto::Bytes;

// Each call makes a new pair, so two calls give sides with different identities.
KeyPair fresh_key() {
  return *KeyPair::generate();
}

Bytes bytes_of(std::string_view text) {
  auto view = crypto::as_bytes(text);
  return {view.begin(), view.end()};
}

// Members are initialized in the order they are declared, so the keys must stay above the
// handshakes built from them. GoogleTest makes a new fixture for each test, which therefore starts
// with an unused handshake.
class XxHandshake : public ::testing::Test {
 protected:
  KeyPair initiator_key = fresh_key();
  KeyPair responder_key = fresh_key();
  Handshake initiator = *Handshake::make_xx_initiator(initiator_key);
  Handshake responder = *Handshake::make_xx_responder(responder_key);

  // Delivers one message from sender to receiver and returns the payload read.
  Bytes deliver(Handshake& sender, Handshake& receiver, std::string_view payload) {
    auto message = sender.write_message(crypto::as_bytes(payload));
    EXPECT_TRUE(message.ok()) << message.error().message;
    auto read = receiver.read_message(*message);
    EXPECT_TRUE(read.ok()) << read.error().message;
    // A failed read is already recorded by the EXPECT above; the empty result lets the test carry
    // on to its own checks.
    return read.ok() ? *read : Bytes{};
  }
};

TEST_F(XxHandshake, RevealsEachStaticKeyWhenItsMessageArrives) {
  EXPECT_TRUE(initiator.is_my_turn());
  EXPECT_FALSE(responder.is_my_turn());
  EXPECT_EQ(deliver(initiator, responder, ""), Bytes{});
  // The first message carries no static key, so the initiator's identity is still unknown to the
  // responder and the reverse.
  EXPECT_FALSE(initiator.remote_static().has_value());

  EXPECT_EQ(deliver(responder, initiator, "{\"id\":\"r\"}"), bytes_of("{\"id\":\"r\"}"));
  // The initiator can check the responder's key before sending its own identity.
  ASSERT_TRUE(initiator.remote_static().has_value());
  EXPECT_EQ(*initiator.remote_static(), responder_key.public_key());
  EXPECT_FALSE(responder.remote_static().has_value());
  EXPECT_FALSE(initiator.is_finished());

  EXPECT_EQ(deliver(initiator, responder, "{\"id\":\"i\"}"), bytes_of("{\"id\":\"i\"}"));
  ASSERT_TRUE(responder.remote_static().has_value());
  EXPECT_EQ(*responder.remote_static(), initiator_key.public_key());
  // The third message ends the handshake for both: the initiator finishes by writing it, the
  // responder by reading it.
  EXPECT_TRUE(initiator.is_finished());
  EXPECT_TRUE(responder.is_finished());
  EXPECT_EQ(initiator.handshake_hash(), responder.handshake_hash());
}

TEST_F(XxHandshake, RefusesCallsOutOfTurnOrAfterTheEnd) {
  EXPECT_EQ(responder.write_message({}).error().message, errors::kState);
  // 32 bytes is a valid length for a first message, so it is the turn that is refused here, not
  // the size.
  EXPECT_EQ(initiator.read_message(Bytes(32)).error().message, errors::kState);
  deliver(initiator, responder, "");
  EXPECT_EQ(initiator.write_message({}).error().message, errors::kState);
  deliver(responder, initiator, "");
  deliver(initiator, responder, "");
  EXPECT_EQ(initiator.write_message({}).error().message, errors::kState);
  EXPECT_EQ(responder.read_message(Bytes(64)).error().message, errors::kState);
}

TEST_F(XxHandshake, UnfinishedHandshakeHasNoTransport) {
  deliver(initiator, responder, "");
  deliver(responder, initiator, "");
  // Two of the three messages have passed, so the handshake still lacks the initiator's static key
  // and cannot become a transport.
  EXPECT_EQ(std::move(initiator).into_transport().error().message, errors::kState);
}

TEST_F(XxHandshake, DamagedOrShortMessagesFailAndSpendTheHandshake) {
  struct Case {
    const char* what;
    std::size_t message;  // which message of the three is damaged
    void (*damage)(Bytes&);
    const char* error;
  };
  // The sizes follow the layout of the second message: a 32-byte ephemeral key, the static key as
  // 32 bytes plus a 16-byte tag, then the payload and its own 16-byte tag. Cutting at 32 + 40 ends
  // inside the static key, byte 40 lies within it, and 32 + 48 + 15 leaves one byte too few for a
  // tag.
  const Case kCases[] = {
      {"first message shorter than a key", 0, [](Bytes& m) { m.resize(31); }, errors::kInput},
      {"second message cut inside the static key", 1, [](Bytes& m) { m.resize(32 + 40); },
       errors::kInput},
      {"second message's encrypted static key altered", 1, [](Bytes& m) { m[40] ^= 1; },
       errors::kDecrypt},
      {"second message's payload tag altered", 1, [](Bytes& m) { m.back() ^= 0x80; },
       errors::kDecrypt},
      {"second message without payload tag", 1, [](Bytes& m) { m.resize(32 + 48 + 15); },
       errors::kDecrypt},
      {"third message altered", 2, [](Bytes& m) { m[0] ^= 1; }, errors::kDecrypt},
      {"over the Noise message limit", 0, [](Bytes& m) { m.resize(kMaxMessageLen + 1); },
       errors::kInput},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    // Every case needs a new pair of sides, because a failed read spends the handshake.
    Handshake sides[2] = {*Handshake::make_xx_initiator(initiator_key),
                          *Handshake::make_xx_responder(responder_key)};
    // Even messages go from initiator to responder, odd ones back. For message 2, numbers 0 and 1
    // are delivered intact, and then sides[0] writes the one to be damaged for sides[1].
    for (std::size_t i = 0; i < c.message; ++i) {
      auto message = sides[i % 2].write_message(crypto::as_bytes("hello"));
      ASSERT_TRUE(sides[(i + 1) % 2].read_message(*message).ok());
    }
    Handshake& sender = sides[c.message % 2];
    Handshake& receiver = sides[(c.message + 1) % 2];
    Bytes message = *sender.write_message(crypto::as_bytes("hello"));
    c.damage(message);
    EXPECT_EQ(receiver.read_message(message).error().message, c.error);
    // After an intact first or second message the receiver would write next; after a damaged one
    // it may not, nor does it count as finished.
    EXPECT_EQ(receiver.write_message({}).error().message, errors::kState);
    EXPECT_FALSE(receiver.is_finished());
  }
}

TEST_F(XxHandshake, PayloadsUpToTheMessageLimitAndNoFurther) {
  // The first message carries only the 32-byte ephemeral key besides the payload.
  Bytes too_long(kMaxMessageLen - 32 + 1, 0x42);
  // One byte more than fits: 32 bytes of key and this payload come to kMaxMessageLen + 1.
  EXPECT_EQ(initiator.write_message(too_long).error().message, errors::kInput);
  // Refused before anything changed: the same handshake goes on.
  too_long.pop_back();
  auto message = initiator.write_message(too_long);
  ASSERT_TRUE(message.ok());
  // No key has been agreed yet, so the payload gains no tag and the message is exactly at the
  // limit.
  EXPECT_EQ(message->size(), kMaxMessageLen);
  EXPECT_EQ(*responder.read_message(*message), too_long);
}

TEST_F(XxHandshake, DifferentProloguesNeverAgree) {
  Handshake other = *Handshake::make_xx_responder(responder_key, crypto::as_bytes("other"));
  auto first = initiator.write_message({});
  // The first message has nothing encrypted in it, so the mismatch passes unnoticed until the
  // initiator has to decrypt the second, whose tags depend on the prologue.
  ASSERT_TRUE(other.read_message(*first).ok());
  auto second = other.write_message({});
  EXPECT_EQ(initiator.read_message(*second).error().message, errors::kDecrypt);
}

TEST(Handshake, RefusesWhatItCannotRun) {
  KeyPair key = fresh_key();
  struct Case {
    HandshakeOptions options;
    const char* error;
  };
  // The first three fail on the protocol name: another cipher and hash, a psk modifier, and an
  // empty pattern. The last two have a name that can run but lack a key the pattern needs from the
  // start: XX sends the responder's own static key, and in NK the initiator must know the
  // responder's beforehand.
  const Case kCases[] = {
      {{"Noise_XX_25519_AESGCM_SHA256", Role::initiator, key, {}, {}, {}},
       "unsupported Noise protocol: Noise_XX_25519_AESGCM_SHA256"},
      {{"Noise_XXpsk3_25519_ChaChaPoly_BLAKE2s", Role::initiator, key, {}, {}, {}},
       "unsupported Noise protocol: Noise_XXpsk3_25519_ChaChaPoly_BLAKE2s"},
      {{"Noise__25519_ChaChaPoly_BLAKE2s", Role::initiator, key, {}, {}, {}},
       "unsupported Noise protocol: Noise__25519_ChaChaPoly_BLAKE2s"},
      {{kXxProtocolName, Role::responder, std::nullopt, {}, {}, {}},
       "the handshake pattern needs a local static key"},
      {{"Noise_NK_25519_ChaChaPoly_BLAKE2s", Role::initiator, std::nullopt, {}, {}, {}},
       "the handshake pattern needs the remote static key"},
  };
  for (const Case& c : kCases) {
    auto handshake = Handshake::create(c.options);
    ASSERT_FALSE(handshake.ok()) << c.error;
    EXPECT_EQ(handshake.error().message, c.error);
  }
}

TEST(Handshake, SmallOrderEphemeralKeyIsRefused) {
  KeyPair key = fresh_key();
  Handshake responder = *Handshake::make_xx_responder(key);
  // The all-zero point would make every key agreement with it all zeros.
  EXPECT_TRUE(responder.read_message(Bytes(32, 0)).ok());
  // Reading the first message only takes in the peer's ephemeral key; the first key agreement is
  // made while writing the second, so that is where the error appears.
  EXPECT_EQ(responder.write_message({}).error().message, errors::kDh);
}

TEST(KeyPair, RebuildsFromItsStoredPrivateKey) {
  KeyPair key = fresh_key();
  EXPECT_EQ(key.private_key().size(), kKeyLen);
  // The private key alone is enough, since the public key is computed from it.
  auto rebuilt = KeyPair::from_private_key(key.private_key());
  ASSERT_TRUE(rebuilt.ok());
  EXPECT_EQ(rebuilt->public_key(), key.public_key());
  EXPECT_NE(fresh_key().public_key(), key.public_key());
  EXPECT_EQ(KeyPair::from_private_key(Bytes(31)).error().message,
            "A private key must be 32 bytes long.");
}

}  // namespace
}  // namespace halcyonbay::platform::noise
