#pragma once

// The short authentication string both users compare after a pairing handshake. It is derived
// from the handshake hash, which both ends of one handshake share and no one in the middle can
// make equal on both sides.

#include <string>

#include "platform/crypto/bytes.hpp"

namespace halcyonbay::network {

// "XXXX-XXXX-XXXX-XXXX": the first 8 bytes of SHA-256(label, hash) as upper-case hexadecimal.
std::string pairing_sas(platform::crypto::ByteView handshake_hash);

}  // namespace halcyonbay::network
