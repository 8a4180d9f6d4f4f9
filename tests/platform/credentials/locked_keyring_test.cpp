/*
 * Proves that an item which exists but sits in a locked collection is reported as a failure, never
 * as missing, for read, write and remove alike. The item is stored first, then the helper locks
 * the default collection through libsecret directly, behind the store's back. The order matters,
 * because the write needs the collection to be unlocked.
 */
#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <cstdint>
#include <vector>

#include "platform/credentials/secret_service_store.hpp"

namespace halcyonbay::platform::credentials {
namespace {

// Locks the default collection; unlocking again needs a prompt, which a test session cannot show.
void lock_default_collection() {
  // The helper returns void because GoogleTest's ASSERT macros leave a function with a plain
  // return.
  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
  ASSERT_NE(service, nullptr) << (error ? error->message : "");
  SecretCollection* collection = secret_collection_for_alias_sync(
      service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
  ASSERT_NE(collection, nullptr) << (error ? error->message : "no default collection");
  GList* objects = g_list_append(nullptr, collection);
  const gint locked = secret_service_lock_sync(service, objects, nullptr, nullptr, &error);
  // Frees only the list nodes; the collection is a separate reference, released on the next line.
  g_list_free(objects);
  g_object_unref(collection);
  g_object_unref(service);
  // Checked after the releases, so a failed lock does not leak the objects. The call returns how
  // many objects it locked, and one was passed.
  ASSERT_EQ(locked, 1) << (error ? error->message : "");
}

// Its own CTest entry, with a keyring daemon of its own: the collection stays locked afterwards.
TEST(CredentialStoreService_LockedKeyring, ALockedItemIsAFailureNotAMissingItem) {
  SecretServiceStore store;
  const std::vector<std::uint8_t> key(32, 7);
  ASSERT_TRUE(store.write("org.halcyonbay.Halcyonbay.Tests", "locked", key).ok());
  lock_default_collection();
  const auto read = store.read("org.halcyonbay.Halcyonbay.Tests", "locked");
  ASSERT_FALSE(read.ok());
  EXPECT_FALSE(read.not_found()) << read.error().message;
  EXPECT_FALSE(read.error().message.empty());

  const auto write = store.write("org.halcyonbay.Halcyonbay.Tests", "locked", key);
  ASSERT_FALSE(write.ok());
  EXPECT_FALSE(write.not_found());
  const auto remove = store.remove("org.halcyonbay.Halcyonbay.Tests", "locked");
  ASSERT_FALSE(remove.ok());
  EXPECT_FALSE(remove.not_found()) << remove.error().message;
}

}  // namespace
}  // namespace halcyonbay::platform::credentials
