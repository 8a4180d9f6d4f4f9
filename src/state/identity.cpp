/*
 * Settles at start-up which key pair the device runs with, and afterwards hands out copies of it.
 * establish_identity compares the public key in the state with the private key in the credential
 * store, and makes a new pair only when the state has no public key and the store answers without
 * a usable private key. When a known public key has no usable private key beside it, start-up
 * continues with an empty private key and a problem sentence. KeelwayState::identity checks that
 * sentence before it gives out a key.
 */
#include "state/identity.hpp"

#include "common/format.hpp"
#include "platform/crypto/base64.hpp"
#include "platform/crypto/hex.hpp"
#include "platform/crypto/sha256.hpp"
#include "platform/host/app_paths.hpp"
#include "platform/noise/key_pair.hpp"
#include "state/keelway_state.hpp"

namespace halcyonbay::state {

namespace crypto = platform::crypto;
using platform::host::kApplicationId;

std::string fingerprint(crypto::ByteView public_key) {
  const crypto::Sha256Digest digest = crypto::sha256(public_key);
  std::string text;
  // Ten pairs of two digits and nine colons: 20 + 9 = 29 characters.
  text.reserve(29);
  for (std::size_t i = 0; i < 10; ++i) {
    if (i > 0) text += ':';
    text += crypto::to_hex_upper(crypto::ByteView(&digest[i], 1));
  }
  return text;
}

models::DeviceInfo LocalIdentity::info(std::uint16_t listen_port) const {
  return models::DeviceInfo{device_id, display_name, os, fingerprint(public_key), listen_port};
}

Result<EstablishedIdentity> establish_identity(PersistedState& state,
                                               platform::credentials::CredentialStore& store) {
  constexpr std::size_t kKeyLen = platform::noise::kKeyLen;
  const bool has_public_key = !state.public_key.empty();
  std::vector<std::uint8_t> private_key;
  std::optional<std::string> problem;
  bool generate = false;

  auto secret = store.read(kApplicationId, state.device_id);
  if (secret && secret.value().size() == kKeyLen) {
    // Generating a pair here would write over a full-length private key stored under this same
    // device id, so start-up stops instead.
    if (!has_public_key) {
      return fail(
          "Device public key is missing. Remove the Halcyonbay credential and state file, then "
          "relaunch.");
    }
    private_key = std::move(secret.value());
  } else if (secret || secret.not_found()) {
    // A secret of another length, or none at all.
    if (has_public_key) {
      // A secret that was read but has the wrong length is damaged; otherwise the store reported
      // not found. The private key stays empty in both cases.
      problem = std::string(secret ? IDENTITY_DAMAGED : IDENTITY_MISSING);
    } else {
      generate = true;
    }
  } else if (has_public_key) {
    problem = format(IDENTITY_UNREADABLE, secret.error().message);
  } else {
    return fail(format("Could not initialize Halcyonbay's Keychain credential: {}",
                       secret.error().message));
  }

  if (generate) {
    auto pair = platform::noise::KeyPair::generate();
    if (!pair) return pair.take_error();
    // The private key is stored before the state gets its public key, so a failed write leaves the
    // public key empty and does not record a key that has no private half.
    if (auto stored = store.write(kApplicationId, state.device_id, pair->private_key()); !stored) {
      return fail(stored.error().message);
    }
    state.public_key = crypto::base64_encode(pair->public_key());
    private_key.assign(pair->private_key().begin(), pair->private_key().end());
  }

  auto public_key = crypto::base64_decode(state.public_key);
  if (!public_key) return public_key.take_error();

  EstablishedIdentity established;
  established.identity.device_id = state.device_id;
  established.identity.display_name = state.display_name;
  established.identity.os = std::string(models::THIS_DEVICE_OS);
  established.identity.private_key = std::move(private_key);
  established.identity.public_key = std::move(*public_key);
  established.problem = std::move(problem);
  return established;
}

Result<LocalIdentity> KeelwayState::identity() const {
  auto problem = identity_status();
  if (!problem) return problem.take_error();
  if (*problem) return fail(**problem);
  auto copy = inner_->identity.snapshot();
  if (!copy) return copy.take_error();
  // Catches an empty or short private key even when no problem is recorded.
  if (copy->private_key.size() != platform::noise::kKeyLen) {
    return fail(std::string(IDENTITY_UNAVAILABLE));
  }
  return copy;
}

Result<std::optional<std::string>> KeelwayState::identity_status() const {
  return inner_->identity_status.snapshot();
}

}  // namespace halcyonbay::state
