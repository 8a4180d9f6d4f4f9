#pragma once

// This device's identity: a device id, a display name, the operating system and a Noise static key
// pair. The public key lives in "state.json", the private key in the credential store as one item
// per device id (service: the application id).

#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "platform/credentials/credential_store.hpp"
#include "platform/crypto/bytes.hpp"
#include "state/local_identity.hpp"
#include "state/persisted_state.hpp"

namespace halcyonbay::state {

// The sentences that mark the identity unusable (the only values of `identity_status`).
inline constexpr std::string_view IDENTITY_DAMAGED =
    "This device's Halcyonbay Keychain credential is damaged. Network sharing is disabled until "
    "you reset this device identity and pair again.";
inline constexpr std::string_view IDENTITY_MISSING =
    "This device's Halcyonbay Keychain credential is missing. Network sharing is disabled until "
    "you restore it or reset this device identity and pair again.";
// With the store's own text in place of the braces.
inline constexpr std::string_view IDENTITY_UNREADABLE =
    "Halcyonbay could not read its Keychain credential ({}). Network sharing is disabled; unlock "
    "Keychain and retry, or reset this device identity and pair again.";
inline constexpr std::string_view IDENTITY_UNAVAILABLE =
    "Halcyonbay's device identity is unavailable. Reset it and pair again before using the "
    "network.";

// The fingerprint people compare: the first 10 bytes of the key's SHA-256 as upper-case
// hexadecimal pairs joined by ":" (29 characters).
std::string fingerprint(platform::crypto::ByteView public_key);

struct EstablishedIdentity {
  LocalIdentity identity;
  std::optional<std::string> problem;  // set when the identity is unusable
};

// The identity at start-up, from the state (its device id, display name and "public_key") and the
// item in `store`. A first start generates a key pair, stores the private key and sets
// "public_key". A missing, damaged or unreadable item beside a known public key is a problem, not
// a failure; the failures are those that leave no way to a key.
Result<EstablishedIdentity> establish_identity(PersistedState& state,
                                               platform::credentials::CredentialStore& store);

}  // namespace halcyonbay::state
