#pragma once

// A credential store held in memory, for tests of the code that keeps the device identity. A
// failure can be injected for one item to exercise the callers' error paths.

#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "platform/credentials/credential_store.hpp"

namespace halcyonbay::platform::credentials {

class MemoryCredentialStore final : public CredentialStore {
 public:
  CredentialResult<Secret> read(std::string_view service, std::string_view account) override;
  CredentialResult<void> write(std::string_view service, std::string_view account,
                               std::span<const std::uint8_t> secret) override;
  CredentialResult<void> remove(std::string_view service, std::string_view account) override;

  // Until cleared, every operation on (service, account) fails with `message` (not as not_found).
  void fail_with(std::string_view service, std::string_view account, std::string message);
  void clear_failure(std::string_view service, std::string_view account);

  // How many writes succeeded, so tests can check that an item was left alone.
  std::size_t write_count() const;
  // How many items are held, so tests can see that one was removed again.
  std::size_t item_count() const;

 private:
  using Key = std::pair<std::string, std::string>;
  static Key key(std::string_view service, std::string_view account);

  mutable std::mutex mutex_;
  std::map<Key, Secret> items_;
  std::map<Key, std::string> failures_;
  std::size_t writes_ = 0;
};

}  // namespace halcyonbay::platform::credentials
