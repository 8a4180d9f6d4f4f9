/*
 * Runs one set of expectations against both an in-memory store and the real Secret Service, so the
 * two cannot drift apart in what callers rely on. The typed fixture creates the store, hands out
 * account names and removes their items after each test. The central rule is that a missing item
 * and a failing store are different answers: not_found is true for the first only. Separate tests
 * cover injected failures, an unreachable service and names that are refused.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

#include "common/format.hpp"
#include "platform/credentials/memory_credential_store.hpp"
#include "platform/credentials/secret_service_store.hpp"

namespace halcyonbay::platform::credentials {
namespace {

// One behaviour, two backends. The Secret Service run needs a keyring daemon and is started by its
// own CTest entry (see tests.cmake); the plain run skips it by its name.
struct Memory {
  static std::unique_ptr<CredentialStore> make() {
    return std::make_unique<MemoryCredentialStore>();
  }
};
struct RealKeyring {
  static std::unique_ptr<CredentialStore> make() { return std::make_unique<SecretServiceStore>(); }
};

// GoogleTest calls GetName for each type in the list and makes the result part of the suite name,
// which is what a test filter matches. Renaming a backend here can therefore change which run
// picks it up.
struct BackendNames {
  template <class T>
  static std::string GetName(int) {
    return std::is_same_v<T, Memory> ? "Memory" : "Service_SecretService";
  }
};

const std::string kService = "org.halcyonbay.Halcyonbay.Tests";

// GoogleTest builds a new fixture object per test, so each test starts with its own store and an
// empty account list. The tests write `this->` because the base class depends on the template
// parameter and its members are not found by plain name.
template <class Backend>
class CredentialStoreBehaviour : public testing::Test {
 protected:
  // Runs after a failed assertion too, so a real keyring is not left with test items. The result
  // is dropped because many accounts were never written or are already removed, and not found is
  // normal here.
  void TearDown() override {
    for (const std::string& account : used_)
      (void)store_->remove(kService, account);
  }

  // A fresh account per use, so runs against a real keyring never see each other's items.
  std::string account() {
    // Static, so the number keeps rising across the tests of one backend in a process. The process
    // id and clock reading keep separate runs apart.
    static std::atomic<int> counter{0};
    used_.push_back(
        format("test-{}-{}-{}", static_cast<long long>(getpid()),
               static_cast<long long>(std::chrono::steady_clock::now().time_since_epoch().count()),
               counter++));
    return used_.back();
  }

  std::unique_ptr<CredentialStore> store_ = Backend::make();
  std::vector<std::string> used_;
};

using Backends = testing::Types<Memory, RealKeyring>;
TYPED_TEST_SUITE(CredentialStoreBehaviour, Backends, BackendNames);

// Zero bytes at the start, in the middle and at the end would cut the value short in a backend
// that treated it as a C string.
const Secret kKey = {0x00, 0x01, 0x02, 0x00, 0xff, 0x80, 0x7f, 0x00, 0x10, 0x20, 0x30,
                     0x40, 0x50, 0x60, 0x70, 0x80, 0x90, 0xa0, 0xb0, 0xc0, 0xd0, 0xe0,
                     0xf0, 0xfe, 0xc3, 0x28, 0xed, 0xa0, 0x80, 0x00, 0x00, 0x00};

TYPED_TEST(CredentialStoreBehaviour, MissingItemIsNotFound) {
  const auto read = this->store_->read(kService, this->account());
  ASSERT_FALSE(read.ok());
  EXPECT_TRUE(read.not_found());
  EXPECT_FALSE(read.error().message.empty());
}

TYPED_TEST(CredentialStoreBehaviour, ReadsBackWhatWasWrittenByteForByte) {
  const std::string account = this->account();
  ASSERT_TRUE(this->store_->write(kService, account, kKey).ok());
  const auto read = this->store_->read(kService, account);
  ASSERT_TRUE(read.ok()) << read.error().message;
  EXPECT_EQ(read.value(), kKey);

  // Covers each possible byte value once, and also overwrites the 32-byte key with a longer secret
  // under the same account.
  Secret every_byte(256);
  for (int i = 0; i < 256; ++i)
    every_byte[i] = static_cast<std::uint8_t>(i);
  ASSERT_TRUE(this->store_->write(kService, account, every_byte).ok());
  EXPECT_EQ(this->store_->read(kService, account).value(), every_byte);
}

TYPED_TEST(CredentialStoreBehaviour, WriteReplacesTheSecret) {
  const std::string account = this->account();
  // One byte shorter than kKey, so the replacement has to change the length as well as the
  // content.
  ASSERT_TRUE(this->store_->write(kService, account, Secret(31, 0x41)).ok());
  ASSERT_TRUE(this->store_->write(kService, account, kKey).ok());
  EXPECT_EQ(this->store_->read(kService, account).value(), kKey);
  // Replaced, not added beside: one removal leaves nothing behind.
  ASSERT_TRUE(this->store_->remove(kService, account).ok());
  EXPECT_TRUE(this->store_->read(kService, account).not_found());
}

TYPED_TEST(CredentialStoreBehaviour, RemoveDeletesAndReportsAMissingItem) {
  const std::string account = this->account();
  // Nothing was written under this fresh account, so removing it must report not found and not
  // quietly succeed.
  const auto missing = this->store_->remove(kService, account);
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(missing.not_found());

  ASSERT_TRUE(this->store_->write(kService, account, kKey).ok());
  ASSERT_TRUE(this->store_->remove(kService, account).ok());
  EXPECT_TRUE(this->store_->read(kService, account).not_found());
  EXPECT_TRUE(this->store_->remove(kService, account).not_found());
}

TYPED_TEST(CredentialStoreBehaviour, ItemsAreKeyedByServiceAndAccount) {
  const std::string first = this->account();
  const std::string second = this->account();
  ASSERT_TRUE(this->store_->write(kService, first, kKey).ok());
  ASSERT_TRUE(this->store_->write(kService, second, Secret{1, 2, 3}).ok());
  // Same account under another service name: a store that looked up the account alone would
  // wrongly find the key.
  EXPECT_TRUE(this->store_->read(kService + ".Other", first).not_found());
  EXPECT_EQ(this->store_->read(kService, first).value(), kKey);
  ASSERT_TRUE(this->store_->remove(kService, second).ok());
  // Removing the second account must leave its neighbour under the same service untouched.
  EXPECT_EQ(this->store_->read(kService, first).value(), kKey);
}

TEST(MemoryCredentialStore, InjectedFailureIsNotANotFound) {
  MemoryCredentialStore store;
  ASSERT_TRUE(store.write(kService, "device", kKey).ok());
  store.fail_with(kService, "device", "The keyring is locked.");
  // The list is built in full before the first pass, so all three operations have already run
  // against the injected failure. They must give the same error, whichever operation was asked.
  for (const CredentialError& error :
       {store.read(kService, "device").error(), store.write(kService, "device", kKey).error(),
        store.remove(kService, "device").error()}) {
    EXPECT_EQ(error, store_failure("The keyring is locked."));
  }
  EXPECT_TRUE(store.read(kService, "other").not_found());  // only the named item fails

  store.clear_failure(kService, "device");
  EXPECT_EQ(store.read(kService, "device").value(), kKey);
  // Only the first write counts; the one refused by the injected failure does not.
  EXPECT_EQ(store.write_count(), 1u);
}

// Run by its own CTest entry with the session bus pointed at nothing.
TEST(SecretServiceStoreNoService_Unreachable, EveryOperationFailsWithTheServiceText) {
  SecretServiceStore store;
  const auto read = store.read(kService, "device");
  ASSERT_FALSE(read.ok());
  // Reporting not found here would tell a caller that no secret exists, when in truth nobody could
  // look.
  EXPECT_FALSE(read.not_found());
  EXPECT_FALSE(read.error().message.empty());
  const auto write = store.write(kService, "device", kKey);
  ASSERT_FALSE(write.ok());
  EXPECT_FALSE(write.not_found());
  const auto remove = store.remove(kService, "device");
  ASSERT_FALSE(remove.ok());
  EXPECT_FALSE(remove.not_found());
}

TEST(SecretServiceStore, RefusesNamesTheServiceCannotCarry) {
  SecretServiceStore store;  // rejected before any connection is made
  EXPECT_FALSE(store.read(kService, "bad\xFF").ok());
  // The explicit length keeps the embedded zero; built from the literal alone, the string would
  // end after "a". The 0xFF byte in the name above can never occur in valid UTF-8.
  EXPECT_FALSE(store.write(std::string("a\0b", 3), "device", kKey).ok());
  EXPECT_FALSE(store.remove(kService, std::string("x\0", 2)).not_found());
}

}  // namespace
}  // namespace halcyonbay::platform::credentials
