// Every non-PSK pattern's published test vector, run through both sides of the handshake and the
// transport that follows it.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "platform/crypto/hex.hpp"
#include "platform/noise/handshake.hpp"

namespace halcyonbay::platform::noise {
namespace {

using crypto::Bytes;
using crypto::from_hex;
using crypto::to_hex;

// An absent key stays nullopt, which differs from an empty one: the pattern does not use that key
// on this side. The ephemeral key is normally random and is fixed here so that the ciphertexts can
// be reproduced.
struct Side {
  Bytes prologue;
  std::optional<Bytes> static_key;
  std::optional<Bytes> ephemeral_key;
  std::optional<Bytes> remote_static;
};

struct Message {
  std::string payload;     // hex
  std::string ciphertext;  // hex
};

// The message list runs straight from the handshake into the transport phase with no marker
// between them. The test finds the boundary by asking the handshake whether it has finished.
struct Vector {
  std::string protocol_name;
  Side initiator;
  Side responder;
  std::string handshake_hash;  // hex
  std::vector<Message> messages;
};

std::optional<Bytes> hex_field(const nlohmann::json& object, const std::string& key) {
  if (!object.contains(key)) return std::nullopt;
  return from_hex(object.at(key).get<std::string>());
}

// The prefix selects the side, so "init" reads "init_prologue", "init_static" and so on. A missing
// prologue becomes empty, which Noise treats as the same thing.
Side side_of(const nlohmann::json& object, const std::string& prefix) {
  return {hex_field(object, prefix + "_prologue").value_or(Bytes{}),
          hex_field(object, prefix + "_static"), hex_field(object, prefix + "_ephemeral"),
          hex_field(object, prefix + "_remote_static")};
}

constexpr const char* kVectorFile = HB_TESTDATA_DIR "/noise/vectors-25519-chachapoly-blake2s.json";

// Read while the tests are listed, so a missing file yields no vectors here and fails
// NoiseVectorFile below, which names it.
std::vector<Vector> load_vectors() {
  std::ifstream file(kVectorFile);
  if (!file) return {};
  std::vector<Vector> vectors;
  const nlohmann::json document = nlohmann::json::parse(file);
  for (const auto& entry : document.at("vectors")) {
    Vector vector{entry.at("protocol_name"),
                  side_of(entry, "init"),
                  side_of(entry, "resp"),
                  entry.at("handshake_hash"),
                  {}};
    for (const auto& message : entry.at("messages"))
      vector.messages.push_back({message.at("payload"), message.at("ciphertext")});
    vectors.push_back(std::move(vector));
  }
  return vectors;
}

std::optional<KeyPair> key_pair(const std::optional<Bytes>& private_key) {
  if (!private_key) return std::nullopt;
  return *KeyPair::from_private_key(*private_key);
}

// Builds one side from a vector through the general create call, so a single path covers every
// pattern, with or without static keys.
Handshake make_side(const Vector& vector, const Side& side, Role role) {
  std::optional<PublicKey> remote;
  // emplace creates the key and returns it as the destination. The copy reads exactly kKeyLen
  // bytes, so a field that is present must hold at least that many.
  if (side.remote_static)
    std::copy_n(side.remote_static->begin(), kKeyLen, remote.emplace().begin());
  auto handshake = Handshake::create({vector.protocol_name, role, key_pair(side.static_key), remote,
                                      side.prologue, key_pair(side.ephemeral_key)});
  EXPECT_TRUE(handshake.ok()) << handshake.error().message;
  return *std::move(handshake);
}

class NoiseVectors : public ::testing::TestWithParam<Vector> {};

// Each message is compared with the published ciphertext before the other side reads it. A mistake
// made alike by both sides would survive a round trip but not this comparison.
TEST_P(NoiseVectors, HandshakeAndTransportMatchByteForByte) {
  const Vector& vector = GetParam();
  Handshake initiator = make_side(vector, vector.initiator, Role::initiator);
  Handshake responder = make_side(vector, vector.responder, Role::responder);
  bool one_way = pattern_of_protocol(vector.protocol_name)->one_way();

  // Empty until the handshake ends, since a transport can only be made from a finished one.
  std::optional<Transport> initiator_transport;
  std::optional<Transport> responder_transport;
  for (std::size_t i = 0; i < vector.messages.size(); ++i) {
    SCOPED_TRACE("message " + std::to_string(i));
    Bytes payload = *from_hex(vector.messages[i].payload);
    // The alternation carries on across the handover. In XX, messages 0 to 2 are the handshake, so
    // message 3, the first transport message, comes from the responder. In one-way patterns the
    // initiator sends them all.
    bool from_initiator = one_way || i % 2 == 0;

    if (!initiator.is_finished()) {
      Handshake& sender = from_initiator ? initiator : responder;
      Handshake& receiver = from_initiator ? responder : initiator;
      auto message = sender.write_message(payload);
      ASSERT_TRUE(message.ok()) << message.error().message;
      EXPECT_EQ(to_hex(*message), vector.messages[i].ciphertext);
      auto read = receiver.read_message(*message);
      ASSERT_TRUE(read.ok()) << read.error().message;
      EXPECT_EQ(*read, payload);
      // Both sides must finish on the same message. The hashes are compared before the moves
      // below, which consume the handshakes.
      if (initiator.is_finished()) {
        ASSERT_TRUE(responder.is_finished());
        EXPECT_EQ(to_hex(initiator.handshake_hash()), vector.handshake_hash);
        EXPECT_EQ(to_hex(responder.handshake_hash()), vector.handshake_hash);
        initiator_transport.emplace(*std::move(initiator).into_transport());
        responder_transport.emplace(*std::move(responder).into_transport());
      }
      continue;
    }

    Transport& sender = from_initiator ? *initiator_transport : *responder_transport;
    Transport& receiver = from_initiator ? *responder_transport : *initiator_transport;
    auto message = sender.encrypt(payload);
    ASSERT_TRUE(message.ok()) << message.error().message;
    EXPECT_EQ(to_hex(*message), vector.messages[i].ciphertext);
    auto read = receiver.decrypt(*message);
    ASSERT_TRUE(read.ok()) << read.error().message;
    EXPECT_EQ(*read, payload);
  }
  // Catches a vector with too few messages, where the loop would end with each message matching
  // but no transport ever made.
  EXPECT_TRUE(initiator_transport.has_value()) << "the handshake never finished";
}

// The function-local static loads the file once, on first use, and serves both the parameterised
// suite and the count check.
const std::vector<Vector>& all_vectors() {
  static const std::vector<Vector> vectors = load_vectors();
  return vectors;
}

INSTANTIATE_TEST_SUITE_P(AllPatterns, NoiseVectors, ::testing::ValuesIn(all_vectors()),
                         [](const ::testing::TestParamInfo<Vector>& info) {
                           // Test names allow no punctuation beyond underscores, so only the
                           // pattern is kept. In "Noise_XX_25519_ChaChaPoly_BLAKE2s" the prefix
                           // takes 6 characters and "_25519" starts at 8, which leaves the 2
                           // characters "XX".
                           std::string name = info.param.protocol_name;
                           return name.substr(6, name.find("_25519") - 6);
                         });

TEST(NoiseVectorFile, HoldsEveryNonPskPattern) {
  ASSERT_TRUE(std::filesystem::is_regular_file(kVectorFile)) << "missing test data: " << kVectorFile;
  // An empty or shortened list would just produce fewer tests above, so the exact count is what
  // makes the loss visible.
  EXPECT_EQ(all_vectors().size(), 38u);
}

}  // namespace
}  // namespace halcyonbay::platform::noise
