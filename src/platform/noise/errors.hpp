#pragma once

// The Noise layer's own error texts. Callers show them unchanged and some peers' protocols
// compare against them, so they are part of the interface.
namespace halcyonbay::platform::noise::errors {

// A message or plaintext over the size limit, or a handshake message too short for its tokens.
inline constexpr char kInput[] = "input error";
// A ciphertext shorter than its tag or failing authentication.
inline constexpr char kDecrypt[] = "decrypt error";
// A cipher state whose nonce has reached 2^64 - 1, the value Noise reserves.
inline constexpr char kNonceExhausted[] = "nonce exhausted";
// Key agreement with a public key that yields no shared secret.
inline constexpr char kDh[] = "diffie-hellman error";
// OpenSSL failed inside a cipher operation with valid input (resources, not the message).
inline constexpr char kCipher[] = "cipher error";
// An operation the handshake or transport cannot perform in its current state.
inline constexpr char kState[] = "state error";

}  // namespace halcyonbay::platform::noise::errors
