#pragma once

// The desktop's Secret Service (GNOME Keyring, KWallet and others speak it over D-Bus). Items live
// in the default collection under our own schema with the attributes "service" and "account"; the
// secret is stored as binary. Only the Secret Service is ever used: no file fallback.

#include <mutex>
#include <string>

#include "platform/credentials/credential_store.hpp"

namespace halcyonbay::platform::credentials {

class SecretServiceStore final : public CredentialStore {
 public:
  // `label` is what the user sees for new items in a keyring manager.
  explicit SecretServiceStore(std::string label = "Halcyonbay device identity");

  // A locked collection that cannot be unlocked, a refused prompt and an unreachable service are
  // all failures carrying the service's text; nothing here aborts.
  CredentialResult<Secret> read(std::string_view service, std::string_view account) override;
  CredentialResult<void> write(std::string_view service, std::string_view account,
                               std::span<const std::uint8_t> secret) override;
  CredentialResult<void> remove(std::string_view service, std::string_view account) override;

 private:
  std::string label_;
  std::mutex mutex_;  // one conversation with the service at a time
};

}  // namespace halcyonbay::platform::credentials
