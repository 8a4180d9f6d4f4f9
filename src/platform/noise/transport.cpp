/*
 * Encrypts and decrypts the messages that follow a handshake, with one cipher for each direction.
 * The associated data is empty and no nonce is passed along, so messages must be decrypted in the
 * order they were encrypted. encrypt() and decrypt() allocate the result and leave the work to
 * encrypt_into() and decrypt_into().
 */
#include "platform/noise/transport.hpp"

#include "platform/noise/errors.hpp"

namespace halcyonbay::platform::noise {

Transport::Transport(CipherState sending, CipherState receiving)
    : sending_(std::move(sending)), receiving_(std::move(receiving)) {}

Result<std::size_t> Transport::encrypt_into(crypto::ByteView plaintext,
                                            std::span<std::uint8_t> out) {
  if (plaintext.size() > kMaxPlaintextLen) return fail(errors::kInput);
  // A one-way pattern leaves the responder nothing to send with; never send in the clear.
  if (!sending_.has_key()) return fail(errors::kState);
  return sending_.encrypt_with_ad({}, plaintext, out);
}

Result<crypto::Bytes> Transport::encrypt(crypto::ByteView plaintext) {
  if (plaintext.size() > kMaxPlaintextLen) return fail(errors::kInput);
  crypto::Bytes message(plaintext.size() + kTagLen);
  auto written = encrypt_into(plaintext, message);
  if (!written) return written.take_error();
  return message;
}

Result<std::size_t> Transport::decrypt_into(crypto::ByteView message, std::span<std::uint8_t> out) {
  if (message.size() > kMaxMessageLen) return fail(errors::kInput);
  // The initiator of a one-way pattern has no receiving key; a keyless cipher cannot authenticate
  // anything, so the message is refused.
  if (!receiving_.has_key()) return fail(errors::kState);
  return receiving_.decrypt_with_ad({}, message, out);
}

Result<crypto::Bytes> Transport::decrypt(crypto::ByteView message) {
  if (message.size() > kMaxMessageLen) return fail(errors::kInput);
  // A message shorter than its tag gets an empty buffer instead of a wrapped size, and
  // decrypt_into() then reports the failure.
  crypto::Bytes plaintext(message.size() >= kTagLen ? message.size() - kTagLen : 0);
  auto written = decrypt_into(message, plaintext);
  if (!written) return written.take_error();
  return plaintext;
}

}  // namespace halcyonbay::platform::noise
