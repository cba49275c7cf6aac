// Device-code sign-in and sign-out.

#include <algorithm>

#include "cloud_sync/sync.hpp"
#include "git_domain/fill.hpp"
#include "git_domain/uuid.hpp"

namespace cloud_sync::sync {

using git_domain::text::textf;
namespace {

using git_domain::fail;

// Compares against ASCII ranges by hand instead of calling isalnum, so the result does not depend
// on the locale and the bytes of a multi-byte UTF-8 character are refused.
bool is_id_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

bool all_id_chars(std::string_view s) { return std::all_of(s.begin(), s.end(), is_id_char); }

// Both bounds are inclusive: 8 and 128 characters pass, 7 and 129 do not. sign_in_start runs this
// check before it touches the pending slot, so a malformed id cannot displace an attempt that is
// already waiting.
Status validate_attempt_id(std::string_view id) {
  if (id.size() < 8 || id.size() > 128 || !all_id_chars(id)) {
    return fail(KvrError::invalid_input("the sign-in attempt id is not a valid opaque identifier"));
  }
  return {};
}

bool valid_installation_id(std::string_view id) { return id.size() >= 16 && id.size() <= 128 && all_id_chars(id); }

KvrError sign_in_superseded() {
  return KvrError::cloud_sync("this sign-in attempt was cancelled or replaced by a newer one");
}

// A version 4 UUID has 36 characters, 4 of them hyphens. The 32 hex digits left fit the 16 to 128
// that valid_installation_id demands when the stored value is read back.
std::string new_installation_id() {
  std::string id = git_domain::new_uuid_v4();
  std::erase(id, '-');
  return id;
}

}  // namespace

// Claims the slot with the attempt id alone, then adds the device code and link once the service
// has answered. Until then sign_in_poll and with_handoff_url_inner refuse the attempt, because
// each needs one of those fields. Starting replaces whatever attempt was waiting.
Result<Json> CloudSync::sign_in_start(std::string_view attempt_id, std::string_view device_name) {
  KVR_TRY_STATUS(validate_attempt_id(attempt_id));
  {
    std::lock_guard session_lock(session_mutex_);
    std::lock_guard slot_lock(pending_sign_in_mutex_);
    pending_sign_in_ = PendingSignInAttempt{std::string(attempt_id), std::nullopt, std::nullopt};
  }
  // The steps that can fail run in a lambda so that their early returns meet at the one cleanup
  // below. Its locks are released by then, which matters because cancel_sign_in takes the slot
  // lock itself.
  auto started = [&]() -> Result<Json> {
    KVR_TRY(auto origin, gateway_url());
    std::string installation_id;
    {
      // Reading and creating the id share one lock; otherwise two first sign-ins could both find
      // nothing stored and send different ids. The lock ends before the network request.
      std::lock_guard installation_lock(installation_mutex_);
      KVR_TRY(auto stored, setting_get("cloud", "installationId"));
      if (!stored) {
        installation_id = new_installation_id();
        KVR_TRY_STATUS(setting_set("cloud", "installationId", installation_id));
      } else if (!valid_installation_id(*stored)) {
        // A malformed stored id stops the sign-in and is left in place, not silently replaced by a
        // new identity.
        return fail(KvrError::cloud_sync("the local installation identity is corrupt; no sign-in request was sent"));
      } else {
        installation_id = *stored;
      }
    }
    const Json body{{"deviceName", device_name}, {"installationId", installation_id}, {"platform", "linux"}};
    KVR_TRY(auto answer, transport_->post_json(origin, origin_policy::api_path("/device/code"), body, std::nullopt));
    std::string link;
    if (answer.body.is_object() && answer.body.contains("verificationUri") &&
        answer.body["verificationUri"].is_string()) {
      link = answer.body["verificationUri"].get<std::string>();
    }
    if (auto reason = origin_policy::check_device_handoff_url(link, service_domain_)) {
      return fail(KvrError::cloud_sync(
          textf("the approval link this deployment returned is not one this app will open: it {}", *reason)));
    }
    std::string device_code;
    if (answer.body.is_object() && answer.body.contains("deviceCode") && answer.body["deviceCode"].is_string()) {
      device_code = answer.body["deviceCode"].get<std::string>();
    }
    if (device_code.empty()) return fail(KvrError::cloud_sync("the sign-in response carried no device code"));
    std::lock_guard slot_lock(pending_sign_in_mutex_);
    // The slot was unlocked during the request, so the attempt may have been cancelled or replaced
    // meanwhile. Without this second look the device code would be stored under another attempt.
    if (!pending_sign_in_ || pending_sign_in_->attempt_id != attempt_id) return fail(sign_in_superseded());
    pending_sign_in_->device_code = device_code;
    pending_sign_in_->approval_link = link;
    return std::move(answer.body);
  }();
  // Cancelling matches on the attempt id, so if this start failed because a newer one took over,
  // the newer attempt stays.
  if (!started) (void)cancel_sign_in(attempt_id);
  return started;
}

Result<Json> CloudSync::sign_in_poll(std::string_view attempt_id, std::string_view device_code,
                                     std::string_view device_name) {
  // The order is process guard, session lock, slot lock, as in sign_out. Taking them in another
  // order in one place could deadlock the two.
  KVR_TRY(auto guard, session_process_guard());
  std::lock_guard session_lock(session_mutex_);
  // Reads the slot without locking, so the caller must hold pending_sign_in_mutex_, as both uses
  // below do.
  auto still_pending = [&]() {
    return pending_sign_in_ && pending_sign_in_->attempt_id == attempt_id && pending_sign_in_->device_code &&
           *pending_sign_in_->device_code == device_code;
  };
  {
    std::lock_guard slot_lock(pending_sign_in_mutex_);
    if (!still_pending()) return fail(sign_in_superseded());
  }
  KVR_TRY(auto origin, gateway_url());
  const Json body{{"deviceCode", device_code}, {"deviceName", device_name}};
  KVR_TRY(auto answer, transport_->post_json(origin, origin_policy::api_path("/device/token"), body, std::nullopt));

  // The slot lock was not held during the request, which let with_handoff_url_inner read the link
  // in the meantime. The attempt is therefore checked again before an approval is acted on.
  std::lock_guard slot_lock(pending_sign_in_mutex_);
  if (!still_pending()) return fail(sign_in_superseded());
  std::string status;
  if (answer.body.is_object() && answer.body.contains("status") && answer.body["status"].is_string()) {
    status = answer.body["status"].get<std::string>();
  }
  if (status == "approved") {
    // Whatever happens to this answer, the attempt is spent.
    pending_sign_in_.reset();
    KVR_TRY(auto approved, validated_session_state(answer.body, "approved sign-in"));
    KVR_TRY_STATUS(persist_approved_sign_in(approved));
    // The tokens now live in the secret store; the interface that polls
    // never needs them and must never hold them.
    answer.body.erase("sessionToken");
    answer.body.erase("refreshToken");
  } else if (status == "denied" || status == "expired") {
    // These two answers are final. Any other status, including a missing one, leaves the slot
    // filled so the same device code can be polled again.
    pending_sign_in_.reset();
  }
  return std::move(answer.body);
}

bool CloudSync::cancel_sign_in(std::string_view attempt_id) {
  std::lock_guard session_lock(session_mutex_);
  std::lock_guard slot_lock(pending_sign_in_mutex_);
  if (pending_sign_in_ && pending_sign_in_->attempt_id == attempt_id) {
    pending_sign_in_.reset();
    return true;
  }
  return false;
}

// Without an attempt id, whichever attempt is waiting is used; with one, it must match.
Result<OpenerOutcome> CloudSync::with_handoff_url_inner(std::optional<std::string_view> attempt_id,
                                                        const Opener& opener) {
  std::lock_guard slot_lock(pending_sign_in_mutex_);
  if (!pending_sign_in_) return fail(KvrError::cloud_sync("there is no sign-in waiting to be approved"));
  if (attempt_id && *attempt_id != pending_sign_in_->attempt_id) return fail(sign_in_superseded());
  if (!pending_sign_in_->approval_link) return fail(KvrError::cloud_sync("the sign-in has no approval link yet"));
  if (auto reason = origin_policy::check_device_handoff_url(*pending_sign_in_->approval_link, service_domain_)) {
    return fail(KvrError::cloud_sync(textf("the approval link {}", *reason)));
  }
  // The opener runs under the slot lock, so the link cannot be replaced between the check and its
  // use.
  return opener(*pending_sign_in_->approval_link);
}

Result<Json> CloudSync::sign_out() {
  KVR_TRY(auto guard, session_process_guard());
  std::lock_guard session_lock(session_mutex_);

  bool revoked = false;
  std::optional<std::string> remote_error;
  auto stored = session();
  if (!stored) {
    remote_error = textf("the stored sign-in could not be read, so the server session was not revoked: {}",
                         stored.error().what_happened());
  } else if (!*stored) {
    // No stored session means there is nothing to revoke, which counts as success.
    revoked = true;
  } else if (auto origin = gateway_url(); !origin) {
    remote_error = textf("the sign-in service address is not usable, so the server session was not revoked: {}",
                         origin.error().what_happened());
  } else {
    auto answer = transport_->post_json(*origin, origin_policy::api_path("/session/logout"), Json::object(),
                                        std::string_view((*stored)->session_token));
    if (!answer) {
      remote_error = answer.error().what_happened();
    } else if (answer->status >= 200 && answer->status <= 299) {
      revoked = true;
    } else {
      remote_error = textf("the service answered HTTP {}", std::to_string(answer->status));
    }
  }

  // The local token is deleted whatever the server said, so being offline does not prevent signing
  // out. It goes before the settings: if deletion fails, they are still intact and match the token
  // that remains.
  if (auto deleted = secrets_->delete_token(kSessionSecretKey); !deleted) {
    return fail(KvrError::cloud_sync(
        textf("the stored sign-in could not be removed from this device, so it is still signed in: {}",
              deleted.error().what_happened())));
  }
  KVR_TRY_STATUS(clear_session_settings_batch());
  KVR_TRY_STATUS(clear_signed_out_workspace());
  {
    std::lock_guard slot_lock(pending_sign_in_mutex_);
    pending_sign_in_.reset();
  }
  return Json{
      {"localCredentialCleared", true},
      {"remoteSessionRevoked", revoked},
      {"remoteError", remote_error ? Json(*remote_error) : Json(nullptr)},
      {"note", revoked ? "Signed out on this device and the session was revoked."
                       : "Signed out on this device. The session could not be revoked on the server and stays valid "
                         "until it expires: revoke it from another device if this one may be compromised."},
  };
}

}  // namespace cloud_sync::sync
