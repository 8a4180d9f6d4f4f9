// An XX handshake and transport between two threads over a real TCP connection on loopback, each
// Noise message carried behind a two-byte big-endian length.

#include <gtest/gtest.h>

#include <asio.hpp>
#include <future>
#include <thread>

#include "platform/noise/errors.hpp"
#include "platform/noise/handshake.hpp"

namespace halcyonbay::platform::noise {
namespace {

using asio::ip::tcp;
using crypto::Bytes;

// The size check matters because the casts keep only the low 16 bits. A 300-byte message gets the
// prefix 0x01 0x2C. Prefix and body go out through one gathered write, so the body is not copied
// to join them.
void send_message(tcp::socket& socket, crypto::ByteView message) {
  ASSERT_LE(message.size(), kMaxMessageLen);
  std::uint8_t length[2] = {std::uint8_t(message.size() >> 8), std::uint8_t(message.size())};
  asio::write(socket, std::array<asio::const_buffer, 2>{
                          asio::buffer(length), asio::buffer(message.data(), message.size())});
}

// Blocks until a whole message has arrived, because asio::read returns only once its buffer is
// full, however TCP split the bytes.
Bytes receive_message(tcp::socket& socket) {
  std::uint8_t length[2];
  asio::read(socket, asio::buffer(length));
  // The shift binds tighter than the OR, so 0x01 0x2C gives 256 + 44 = 300.
  Bytes message(std::size_t(length[0]) << 8 | length[1]);
  asio::read(socket, asio::buffer(message));
  return message;
}

// The seed makes the two directions carry different bytes, so an endpoint that got its own data
// back would be noticed. With seed 1, byte 10 is 311 mod 256 = 55.
Bytes big_plaintext(std::uint8_t seed) {
  Bytes bytes(kMaxPlaintextLen);
  for (std::size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = std::uint8_t(i * 31 + seed);
  return bytes;
}

struct Outcome {
  HashOutput handshake_hash{};
  PublicKey peer{};
  Bytes received;
};

// The write, read, write order here mirrors the read, write, read of run_responder. Both use
// blocking sockets, so a step out of turn leaves the two threads waiting for each other.
Outcome run_initiator(tcp::socket socket, const KeyPair& key) {
  Outcome outcome;
  Handshake handshake = *Handshake::make_xx_initiator(key);
  send_message(socket, *handshake.write_message({}));
  EXPECT_EQ(*handshake.read_message(receive_message(socket)), Bytes{'r'});
  send_message(socket, *handshake.write_message(Bytes{'i'}));
  // The hash and peer key are taken first, since into_transport consumes the handshake.
  outcome.handshake_hash = handshake.handshake_hash();
  outcome.peer = *handshake.remote_static();
  Transport transport = *std::move(handshake).into_transport();

  // This refusal must not advance the sending nonce, or the responder could not decrypt the next
  // message.
  EXPECT_EQ(transport.encrypt(Bytes(kMaxPlaintextLen + 1)).error().message, errors::kInput);
  send_message(socket, *transport.encrypt(big_plaintext(1)));
  outcome.received = *transport.decrypt(receive_message(socket));
  return outcome;
}

Outcome run_responder(tcp::socket socket, const KeyPair& key) {
  Outcome outcome;
  Handshake handshake = *Handshake::make_xx_responder(key);
  EXPECT_EQ(*handshake.read_message(receive_message(socket)), Bytes{});
  send_message(socket, *handshake.write_message(Bytes{'r'}));
  EXPECT_EQ(*handshake.read_message(receive_message(socket)), Bytes{'i'});
  outcome.handshake_hash = handshake.handshake_hash();
  outcome.peer = *handshake.remote_static();
  Transport transport = *std::move(handshake).into_transport();

  Bytes message = receive_message(socket);
  EXPECT_EQ(message.size(), kMaxMessageLen);
  outcome.received = *transport.decrypt(message);
  EXPECT_EQ(transport.decrypt(message).error().message, errors::kDecrypt);  // replayed
  send_message(socket, *transport.encrypt(big_plaintext(2)));
  return outcome;
}

TEST(NoiseLoopback, XxHandshakeAndLargestMessagesOverTcp) {
  KeyPair initiator_key = *KeyPair::generate();
  KeyPair responder_key = *KeyPair::generate();
  asio::io_context io;
  // Port 0 lets the system pick a free port, which the connect below reads back from the acceptor.
  // The acceptor listens from construction, so connecting before the other thread reaches accept
  // still works.
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0));

  // A deferred launch would run the responder only at get(), after run_initiator had already
  // blocked waiting for its reply.
  auto responder = std::async(std::launch::async,
                              [&] { return run_responder(acceptor.accept(), responder_key); });
  tcp::socket socket(io);
  socket.connect(acceptor.local_endpoint());
  Outcome initiator = run_initiator(std::move(socket), initiator_key);
  Outcome responded = responder.get();

  EXPECT_EQ(initiator.handshake_hash, responded.handshake_hash);
  EXPECT_EQ(initiator.peer, responder_key.public_key());
  EXPECT_EQ(responded.peer, initiator_key.public_key());
  EXPECT_EQ(responded.received, big_plaintext(1));
  EXPECT_EQ(initiator.received, big_plaintext(2));
}

}  // namespace
}  // namespace halcyonbay::platform::noise
