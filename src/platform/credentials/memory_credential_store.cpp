/*
 * Keeps secrets in memory under a (service, account) key, with failures that can be set per key to
 * imitate a store that refuses. One mutex guards the items, the failures and the write count, so
 * each call sees them consistent. Reading, writing and removing look for a set failure before
 * touching the items.
 */
#include "platform/credentials/memory_credential_store.hpp"

#include "common/format.hpp"

namespace halcyonbay::platform::credentials {

MemoryCredentialStore::Key MemoryCredentialStore::key(std::string_view service,
                                                      std::string_view account) {
  return {std::string(service), std::string(account)};
}

CredentialResult<Secret> MemoryCredentialStore::read(std::string_view service,
                                                     std::string_view account) {
  std::lock_guard lock(mutex_);
  const Key k = key(service, account);
  // A set failure wins whether or not the item exists, and leaves not_found false, so the caller
  // sees a failing store and not a missing key.
  if (auto failure = failures_.find(k); failure != failures_.end()) {
    return store_failure(failure->second);
  }
  auto item = items_.find(k);
  if (item == items_.end()) {
    return no_such_item(format("No credential is stored for {} ({})", account, service));
  }
  return item->second;
}

CredentialResult<void> MemoryCredentialStore::write(std::string_view service,
                                                    std::string_view account,
                                                    std::span<const std::uint8_t> secret) {
  std::lock_guard lock(mutex_);
  const Key k = key(service, account);
  if (auto failure = failures_.find(k); failure != failures_.end()) {
    return store_failure(failure->second);
  }
  items_[k].assign(secret.begin(), secret.end());
  // Counts successful writes, replacements included: writing one key twice gives a write_count of
  // 2 and an item_count of 1.
  ++writes_;
  return {};
}

CredentialResult<void> MemoryCredentialStore::remove(std::string_view service,
                                                     std::string_view account) {
  std::lock_guard lock(mutex_);
  const Key k = key(service, account);
  if (auto failure = failures_.find(k); failure != failures_.end()) {
    return store_failure(failure->second);
  }
  if (items_.erase(k) == 0) {
    return no_such_item(format("No credential is stored for {} ({})", account, service));
  }
  return {};
}

void MemoryCredentialStore::fail_with(std::string_view service, std::string_view account,
                                      std::string message) {
  std::lock_guard lock(mutex_);
  // Stays in force for later calls on this key until clear_failure; a secret already stored is
  // kept and can be read again then.
  failures_[key(service, account)] = std::move(message);
}

void MemoryCredentialStore::clear_failure(std::string_view service, std::string_view account) {
  std::lock_guard lock(mutex_);
  failures_.erase(key(service, account));
}

std::size_t MemoryCredentialStore::write_count() const {
  std::lock_guard lock(mutex_);
  return writes_;
}

std::size_t MemoryCredentialStore::item_count() const {
  std::lock_guard lock(mutex_);
  return items_.size();
}

}  // namespace halcyonbay::platform::credentials
