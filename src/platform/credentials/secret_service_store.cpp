#include "platform/credentials/secret_service_store.hpp"

#include <libsecret/secret.h>

#include <memory>
#include <optional>

#include "common/format.hpp"
#include "platform/unicode/utf8.hpp"

namespace halcyonbay::platform::credentials {
namespace {

const SecretSchema* schema() {
  static const SecretSchema value = [] {
    SecretSchema s{};
    s.name = "org.halcyonbay.Halcyonbay.Credential";
    s.flags = SECRET_SCHEMA_NONE;
    s.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return s;
  }();
  return &value;
}

struct ErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
struct ObjectUnref {
  void operator()(gpointer o) const { g_object_unref(o); }
};
struct ValueUnref {
  void operator()(SecretValue* v) const { secret_value_unref(v); }
};
struct TableUnref {
  void operator()(GHashTable* t) const { g_hash_table_unref(t); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;
using ServicePtr = std::unique_ptr<SecretService, ObjectUnref>;
using ValuePtr = std::unique_ptr<SecretValue, ValueUnref>;
using TablePtr = std::unique_ptr<GHashTable, TableUnref>;

CredentialError failure_from(GError* raw) {
  ErrorPtr error(raw);
  return store_failure(error && error->message ? error->message : "The Secret Service failed.");
}

// D-Bus strings must be UTF-8 without NUL; anything else would make GLib reject the call.
bool is_dbus_text(std::string_view text) {
  return text.find('\0') == std::string_view::npos && unicode::is_valid_utf8(text);
}

// The item's attributes; the strings must outlive the table, which only points at them.
struct Attributes {
  std::string service;
  std::string account;
  TablePtr table{g_hash_table_new(g_str_hash, g_str_equal)};

  Attributes(std::string_view s, std::string_view a) : service(s), account(a) {
    g_hash_table_insert(table.get(), const_cast<char*>("service"), service.data());
    g_hash_table_insert(table.get(), const_cast<char*>("account"), account.data());
  }
};

CredentialResult<ServicePtr> connect() {
  GError* error = nullptr;
  // Opening the session up front means secrets travel encrypted between us and the service.
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
  if (service == nullptr) return failure_from(error);
  if (error != nullptr) g_error_free(error);
  return ServicePtr(service);
}

CredentialError not_found(std::string_view service, std::string_view account) {
  return no_such_item(format("The Secret Service holds no item for {} ({})", account, service));
}

// After a lookup or removal found nothing: was there an item it could not unlock? A locked keyring
// whose unlock prompt was dismissed (or cannot be shown) looks like an empty one to those calls,
// and calling that "no such item" would send the user to replace a key that still exists.
std::optional<CredentialError> locked_item_error(SecretService* connection,
                                                 const Attributes& attributes) {
  GError* error = nullptr;
  GList* items = secret_service_search_sync(connection, schema(), attributes.table.get(),
                                            SECRET_SEARCH_NONE, nullptr, &error);
  if (error != nullptr) {
    g_list_free_full(items, g_object_unref);
    return failure_from(error);
  }
  const bool found = items != nullptr;
  g_list_free_full(items, g_object_unref);
  if (!found) return std::nullopt;
  return store_failure("The keyring that holds this credential is locked");
}

const CredentialError kNotText =
    store_failure("A credential's service and account must be valid UTF-8 text");

}  // namespace

SecretServiceStore::SecretServiceStore(std::string label) : label_(std::move(label)) {}

CredentialResult<Secret> SecretServiceStore::read(std::string_view service,
                                                  std::string_view account) {
  if (!is_dbus_text(service) || !is_dbus_text(account)) return kNotText;
  std::lock_guard lock(mutex_);
  auto connection = connect();
  if (!connection) return connection.error();
  Attributes attributes(service, account);
  GError* error = nullptr;
  ValuePtr value(secret_service_lookup_sync(connection.value().get(), schema(),
                                            attributes.table.get(), nullptr, &error));
  if (error != nullptr) return failure_from(error);
  if (!value) {
    if (auto locked = locked_item_error(connection.value().get(), attributes)) return *locked;
    return not_found(service, account);
  }
  gsize length = 0;
  const gchar* bytes = secret_value_get(value.get(), &length);
  const auto* first = reinterpret_cast<const std::uint8_t*>(bytes);
  return Secret(first, first + length);
}

CredentialResult<void> SecretServiceStore::write(std::string_view service, std::string_view account,
                                                 std::span<const std::uint8_t> secret) {
  if (!is_dbus_text(service) || !is_dbus_text(account)) return kNotText;
  std::lock_guard lock(mutex_);
  auto connection = connect();
  if (!connection) return connection.error();
  Attributes attributes(service, account);
  // The value keeps its own copy in non-pageable memory and is wiped when released.
  ValuePtr value(secret_value_new(reinterpret_cast<const gchar*>(secret.data()),
                                  static_cast<gssize>(secret.size()), "application/octet-stream"));
  GError* error = nullptr;
  // Storing with the same attributes replaces the item's secret instead of adding a second item.
  const gboolean stored = secret_service_store_sync(
      connection.value().get(), schema(), attributes.table.get(), SECRET_COLLECTION_DEFAULT,
      label_.c_str(), value.get(), nullptr, &error);
  if (!stored || error != nullptr) return failure_from(error);
  return {};
}

CredentialResult<void> SecretServiceStore::remove(std::string_view service,
                                                  std::string_view account) {
  if (!is_dbus_text(service) || !is_dbus_text(account)) return kNotText;
  std::lock_guard lock(mutex_);
  auto connection = connect();
  if (!connection) return connection.error();
  Attributes attributes(service, account);
  GError* error = nullptr;
  const gboolean removed = secret_service_clear_sync(connection.value().get(), schema(),
                                                     attributes.table.get(), nullptr, &error);
  if (error != nullptr) return failure_from(error);
  if (!removed) {
    if (auto locked = locked_item_error(connection.value().get(), attributes)) return *locked;
    return not_found(service, account);
  }
  return {};
}

}  // namespace halcyonbay::platform::credentials
