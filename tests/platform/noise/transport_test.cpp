/*
 * Checks the encrypted channel left by a finished handshake, and the nonce-counting cipher state
 * on its own. Most transport tests take a fresh pair from connected_pair, encrypt at one end and
 * decrypt at the other, then look at the error or the nonce counters. The counters are the shared
 * thread: both ends must stay in step, so a refused or failed message must leave them where they
 * were. The cipher state tests set the key and nonce directly to reach the end of the counter,
 * which no test could reach by sending messages.
 */
#include "platform/noise/transport.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "platform/noise/errors.hpp"
#include "platform/noise/handshake.hpp"

namespace halcyonbay::platform::noise {
namespace {

using crypto::Bytes;

// Both ends of a finished XX handshake, in memory.
struct Pair {
  Transport initiator;
  Transport responder;
};

// Each side gets the other's static public key up front, so one helper serves XX and also one-way
// patterns whose initiator must know the responder's key beforehand.
Pair connected_pair(std::string_view protocol = kXxProtocolName) {
  KeyPair initiator_key = *KeyPair::generate();
  KeyPair responder_key = *KeyPair::generate();
  Handshake initiator = *Handshake::create(
      {std::string(protocol), Role::initiator, initiator_key, responder_key.public_key(), {}, {}});
  Handshake responder = *Handshake::create(
      {std::string(protocol), Role::responder, responder_key, initiator_key.public_key(), {}, {}});
  bool from_initiator = true;
  // Asking the initiator alone is enough, since both sides have handled the same messages after
  // each pass. XX takes three passes, and the one-way X pattern ends after one.
  while (!initiator.is_finished()) {
    Handshake& sender = from_initiator ? initiator : responder;
    Handshake& receiver = from_initiator ? responder : initiator;
    EXPECT_TRUE(receiver.read_message(*sender.write_message({})).ok());
    from_initiator = !from_initiator;
  }
  return {*std::move(initiator).into_transport(), *std::move(responder).into_transport()};
}

// Varied bytes expose shifted or truncated output that a constant fill would hide. Byte 36 is 255,
// and byte 37 wraps to 262 - 256 = 6.
Bytes pattern_bytes(std::size_t size) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i)
    bytes[i] = std::uint8_t(i * 7 + 3);
  return bytes;
}

TEST(Transport, LargestPlaintextFillsOneMaximalMessageBothWays) {
  Pair pair = connected_pair();
  Bytes plaintext = pattern_bytes(kMaxPlaintextLen);
  // Pointers make both passes use the same two transports, so the second pass also shows that the
  // reverse direction was not disturbed by the first.
  for (auto [sender, receiver] :
       {std::pair{&pair.initiator, &pair.responder}, std::pair{&pair.responder, &pair.initiator}}) {
    auto message = sender->encrypt(plaintext);
    ASSERT_TRUE(message.ok());
    EXPECT_EQ(message->size(), kMaxMessageLen);
    EXPECT_EQ(*receiver->decrypt(*message), plaintext);
  }
}

TEST(Transport, SizeLimitsAndShortMessages) {
  Pair pair = connected_pair();
  EXPECT_EQ(pair.initiator.encrypt(Bytes(kMaxPlaintextLen + 1)).error().message, errors::kInput);
  EXPECT_EQ(pair.initiator.sending_nonce(), 0u);  // nothing was used up

  struct Case {
    std::size_t size;
    const char* error;
  };
  // Sizes 0 and 15 cannot hold the 16-byte tag and count as failed decryption, while anything
  // above the maximum is refused as bad input.
  for (Case c : {Case{0, errors::kDecrypt}, Case{15, errors::kDecrypt},
                 Case{kMaxMessageLen + 1, errors::kInput}, Case{1'048'576, errors::kInput}}) {
    EXPECT_EQ(pair.responder.decrypt(Bytes(c.size)).error().message, c.error) << c.size;
  }
  EXPECT_EQ(pair.responder.receiving_nonce(), 0u);

  // An empty plaintext is a 16-byte message, the shortest there is.
  auto empty = pair.initiator.encrypt({});
  ASSERT_EQ(empty->size(), kTagLen);
  EXPECT_EQ(*pair.responder.decrypt(*empty), Bytes{});
}

// The first message is sealed under nonce 0 and the second under nonce 1. The receiver tries its
// current nonce only and moves on only after a success, so a message that came too early can be
// offered again later.
TEST(Transport, ReplayedReorderedOrDamagedMessagesFailWithoutLosingTheStream) {
  Pair pair = connected_pair();
  Bytes first = *pair.initiator.encrypt(crypto::as_bytes("first"));
  Bytes second = *pair.initiator.encrypt(crypto::as_bytes("second"));
  Bytes damaged = first;
  // The text has five bytes, so index 2 changes the ciphertext itself and not the tag behind it.
  damaged[2] ^= 0x01;

  EXPECT_EQ(pair.responder.decrypt(second).error().message, errors::kDecrypt);   // reordered
  EXPECT_EQ(pair.responder.decrypt(damaged).error().message, errors::kDecrypt);  // altered
  EXPECT_EQ(pair.responder.receiving_nonce(), 0u);
  EXPECT_TRUE(pair.responder.decrypt(first).ok());
  EXPECT_EQ(pair.responder.decrypt(first).error().message, errors::kDecrypt);  // replayed
  // The same bytes failed above while the receiver stood at nonce 0. Decrypting the first message
  // moved it to 1, where they match.
  EXPECT_EQ(*pair.responder.decrypt(second),
            Bytes(crypto::as_bytes("second").begin(), crypto::as_bytes("second").end()));
  // A message for the other direction never decrypts in this one.
  Bytes reply = *pair.responder.encrypt(crypto::as_bytes("reply"));
  EXPECT_EQ(pair.responder.decrypt(reply).error().message, errors::kDecrypt);
}

TEST(Transport, InPlaceVariantsReuseOneBuffer) {
  Pair pair = connected_pair();
  Bytes plaintext = pattern_bytes(1000);
  Bytes buffer = plaintext;
  buffer.resize(plaintext.size() + kTagLen);
  // Input and output overlap: the first 1000 bytes are overwritten with ciphertext, and the tag
  // fills the 16 bytes added by the resize, 1016 in all.
  auto written = pair.initiator.encrypt_into(std::span(buffer).first(plaintext.size()), buffer);
  ASSERT_EQ(*written, plaintext.size() + kTagLen);
  auto read = pair.responder.decrypt_into(buffer, buffer);
  ASSERT_EQ(*read, plaintext.size());
  EXPECT_TRUE(std::equal(plaintext.begin(), plaintext.end(), buffer.begin()));

  Bytes small(10);
  // The output would need 1016 bytes, so a ten-byte buffer is refused.
  EXPECT_EQ(pair.initiator.encrypt_into(plaintext, small).error().message, errors::kInput);
}

TEST(Transport, OneWayPatternsOnlySendFromTheInitiator) {
  Pair pair = connected_pair("Noise_X_25519_ChaChaPoly_BLAKE2s");
  EXPECT_EQ(pair.responder.encrypt(crypto::as_bytes("no")).error().message, errors::kState);
  // Twenty bytes are long enough to hold a tag, so the error comes from the direction and not from
  // the length.
  EXPECT_EQ(pair.initiator.decrypt(Bytes(20)).error().message, errors::kState);
  EXPECT_TRUE(pair.responder.decrypt(*pair.initiator.encrypt(crypto::as_bytes("yes"))).ok());
}

TEST(CipherState, TheLastNonceIsReserved) {
  std::array<std::uint8_t, 32> key{};
  CipherState sender, receiver;
  sender.initialize_key(key);
  receiver.initialize_key(key);
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  // One below the maximum is the last usable nonce. One message each succeeds and moves both
  // counters to the maximum, where every further call here is refused.
  sender.set_nonce(kMax - 1);
  receiver.set_nonce(kMax - 1);

  Bytes message(kTagLen + 3), plaintext(3);
  ASSERT_TRUE(sender.encrypt_with_ad({}, crypto::as_bytes("end"), message).ok());
  ASSERT_TRUE(receiver.decrypt_with_ad({}, message, plaintext).ok());
  EXPECT_EQ(sender.encrypt_with_ad({}, crypto::as_bytes("end"), message).error().message,
            errors::kNonceExhausted);
  EXPECT_EQ(receiver.decrypt_with_ad({}, message, plaintext).error().message,
            errors::kNonceExhausted);
  // The counter stays put instead of wrapping to 0, which would repeat nonces under the same key.
  EXPECT_EQ(sender.nonce(), kMax);
}

TEST(CipherState, WithoutAKeyPassesBytesThroughAsNoiseRequires) {
  CipherState cipher;
  Bytes out(5);
  // The result is 5 and not 21, because without a key no tag is appended.
  EXPECT_EQ(*cipher.encrypt_with_ad({}, crypto::as_bytes("plain"), out), 5u);
  EXPECT_EQ(out, Bytes(crypto::as_bytes("plain").begin(), crypto::as_bytes("plain").end()));
}

}  // namespace
}  // namespace halcyonbay::platform::noise
