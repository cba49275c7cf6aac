/*
 * Turns the three outcomes of the raw credential API into optional values and errors, with the
 * native mutex of the key held for each operation. Reads share `read_unlocked`, which `remove`
 * also uses to confirm that the entry is gone. An absent entry is an empty result, not an error.
 */
#include "credential_broker/secret_store.hpp"
#include "git_domain/kvr_error.hpp"
#include "git_domain/text.hpp"
#include "locks.hpp"

namespace credential_broker {

using git_domain::KvrError;

namespace {
constexpr std::string_view kOperation = "credential-store";
}

git_domain::Result<std::optional<std::string>> NativeSecretStore::read_unlocked(std::string_view key,
                                                                                Content content) {
  NativeRead read = api_->get(key);
  switch (read.outcome) {
    case NativeOutcome::Success:
      // Bytes that are not UTF-8 leave the switch and end in the same error as a refused read,
      // unless the caller asked for raw bytes.
      if (content == Content::AnyBytes || git_domain::text::is_valid_utf8(read.bytes)) {
        return std::optional<std::string>(std::move(read.bytes));
      }
      break;
    case NativeOutcome::NoEntry: return std::optional<std::string>();
    case NativeOutcome::Failure: break;
  }
  return std::unexpected(KvrError::operation_failed(
      kOperation, "the OS credential store refused the read (it may be locked, unavailable, or access may have been denied)"));
}

git_domain::Result<std::optional<std::string>> NativeSecretStore::retrieve(std::string_view key) {
  std::lock_guard lock(locks::native_mutex(key));
  return read_unlocked(key, Content::Text);
}

git_domain::Result<std::optional<std::string>> NativeSecretStore::retrieve_bytes(std::string_view key) {
  std::lock_guard lock(locks::native_mutex(key));
  return read_unlocked(key, Content::AnyBytes);
}

git_domain::Status NativeSecretStore::store_secret(std::string_view key, std::string_view secret) {
  std::lock_guard lock(locks::native_mutex(key));
  if (api_->set(key, secret) != NativeOutcome::Success) {
    return std::unexpected(KvrError::operation_failed(
        kOperation,
        "the OS credential store refused the write (it may be locked, unavailable, or access may have been denied)"));
  }
  return {};
}

git_domain::Status NativeSecretStore::remove(std::string_view key) {
  std::lock_guard lock(locks::native_mutex(key));
  // NoEntry passes, so deleting an absent secret succeeds.
  if (api_->remove(key) == NativeOutcome::Failure) {
    return std::unexpected(KvrError::operation_failed(
        kOperation,
        "the OS credential store refused the delete (it may be locked, unavailable, or access may have been denied)"));
  }
  // Calls `read_unlocked` because the native mutex is already held; `retrieve_bytes` would lock it
  // a second time. Raw bytes are requested so that a leftover that is not text is reported as
  // still present.
  KVR_TRY(std::optional<std::string> still, read_unlocked(key, Content::AnyBytes));
  if (still) {
    return std::unexpected(
        KvrError::operation_failed(kOperation, "the OS credential store reported success but the credential is still present"));
  }
  return {};
}

}  // namespace credential_broker
