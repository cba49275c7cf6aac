/*
 * Maps each raw credential operation to one blocking libsecret call. The three calls pass the same
 * schema and the same attributes, which is how a later read or removal finds what was stored.
 * Libsecret signals failure through a GError, so an error is kept apart from a plain "not found".
 */
#include <libsecret/secret.h>

#include <string>

#include "credential_broker/secret_store.hpp"

namespace credential_broker {

namespace {

// Items are matched by their attributes alone, whatever schema name another
// version of the application stored them under.
const SecretSchema* schema() {
  // Static, so the returned pointer stays valid. The null name ends the attribute list.
  static const SecretSchema kSchema = {
      "org.kovra.Credential",
      SECRET_SCHEMA_DONT_MATCH_NAME,
      {
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"username", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"target", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &kSchema;
}

// Frees the error on each return path; libsecret leaves the pointer null when nothing failed.
struct ErrorHolder {
  GError* error = nullptr;
  ~ErrorHolder() {
    if (error != nullptr) g_error_free(error);
  }
};

}  // namespace

NativeOutcome OsCredentialApi::set(std::string_view key, std::string_view secret_bytes) {
  const std::string k(key);
  const std::string label = "Kovra credential (" + k + ")";
  // The length is passed explicitly, so the bytes need no terminator and may contain zeros. The
  // value is a counted reference, released after the call.
  SecretValue* value = secret_value_new(secret_bytes.data(), static_cast<gssize>(secret_bytes.size()), "text/plain");
  ErrorHolder holder;
  const gboolean stored = secret_password_store_binary_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value,
                                                            nullptr, &holder.error, "service", k.c_str(), "username",
                                                            k.c_str(), "target", "default", nullptr);
  secret_value_unref(value);
  return stored && holder.error == nullptr ? NativeOutcome::Success : NativeOutcome::Failure;
}

NativeRead OsCredentialApi::get(std::string_view key) {
  const std::string k(key);
  ErrorHolder holder;
  SecretValue* value = secret_password_lookup_binary_sync(schema(), nullptr, &holder.error, "service", k.c_str(),
                                                          "username", k.c_str(), "target", "default", nullptr);
  // Must come before the null check: a failed lookup also returns null and would otherwise pass
  // for a missing entry.
  if (holder.error != nullptr) {
    if (value != nullptr) secret_value_unref(value);
    return {NativeOutcome::Failure, {}};
  }
  if (value == nullptr) return {NativeOutcome::NoEntry, {}};
  gsize length = 0;
  const gchar* data = secret_value_get(value, &length);
  // The bytes belong to `value`, so they are copied before it is released.
  NativeRead read{NativeOutcome::Success, std::string(data, length)};
  secret_value_unref(value);
  return read;
}

NativeOutcome OsCredentialApi::remove(std::string_view key) {
  const std::string k(key);
  ErrorHolder holder;
  const gboolean removed = secret_password_clear_sync(schema(), nullptr, &holder.error, "service", k.c_str(),
                                                      "username", k.c_str(), "target", "default", nullptr);
  // False is returned both for an error and for no match; only the error tells them apart.
  if (holder.error != nullptr) return NativeOutcome::Failure;
  return removed ? NativeOutcome::Success : NativeOutcome::NoEntry;
}

}  // namespace credential_broker
