// The account profile, the cloud status and the audit queue entry points.

#include <glib.h>

#include <memory>

#include "cloud_sync/sync.hpp"
#include "git_domain/fill.hpp"
#include "git_domain/text.hpp"
#include "git_domain/time.hpp"
#include "git_domain/uuid.hpp"

namespace cloud_sync::sync {

using git_domain::text::textf;
namespace {

using git_domain::fail;
using transport::JsonResponse;

// GLib allocates the normalized text, so it must be released with g_free and not with delete.
struct GFreeDeleter {
  void operator()(gchar* p) const { g_free(p); }
};

// Letters, numbers, punctuation and symbols count as visible. Marks, separators, private-use and
// unassigned code points fall to the default, so a name made only of combining accents is not
// visible.
bool is_visible(GUnicodeType type) {
  switch (type) {
    case G_UNICODE_UPPERCASE_LETTER:
    case G_UNICODE_LOWERCASE_LETTER:
    case G_UNICODE_TITLECASE_LETTER:
    case G_UNICODE_MODIFIER_LETTER:
    case G_UNICODE_OTHER_LETTER:
    case G_UNICODE_DECIMAL_NUMBER:
    case G_UNICODE_LETTER_NUMBER:
    case G_UNICODE_OTHER_NUMBER:
    case G_UNICODE_CONNECT_PUNCTUATION:
    case G_UNICODE_DASH_PUNCTUATION:
    case G_UNICODE_OPEN_PUNCTUATION:
    case G_UNICODE_CLOSE_PUNCTUATION:
    case G_UNICODE_INITIAL_PUNCTUATION:
    case G_UNICODE_FINAL_PUNCTUATION:
    case G_UNICODE_OTHER_PUNCTUATION:
    case G_UNICODE_MATH_SYMBOL:
    case G_UNICODE_CURRENCY_SYMBOL:
    case G_UNICODE_MODIFIER_SYMBOL:
    case G_UNICODE_OTHER_SYMBOL:
      return true;
    default:
      return false;
  }
}

}  // namespace

// ---- display names ---------------------------------------------------------------

bool is_javascript_trim_whitespace(char32_t cp) {
  // Differs from is_unicode_white_space in two code points: U+FEFF is included and U+0085 is not.
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0xA0 || cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) ||
         cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000 || cp == 0xFEFF;
}

Result<std::string> normalize_display_name(std::string_view requested) {
  if (!git_domain::text::is_valid_utf8(requested)) {
    return fail(KvrError::invalid_input("a display name must be valid UTF-8 text"));
  }
  // Composing first makes equal-looking spellings equal and settles the length counted below: e
  // followed by U+0301 becomes the single code point U+00E9.
  std::unique_ptr<gchar, GFreeDeleter> normalized(
      g_utf8_normalize(requested.data(), static_cast<gssize>(requested.size()), G_NORMALIZE_NFC));
  if (!normalized) return fail(KvrError::invalid_input("a display name must be valid UTF-8 text"));
  const std::string text(normalized.get());
  std::u32string points = origin_policy::code_points(text);
  for (char32_t cp : points) {
    // This runs before trimming, so a trailing tab or newline is an error and is not quietly
    // removed. Format characters include the zero-width joiner U+200D, so joined emoji are refused
    // as well.
    const GUnicodeType type = g_unichar_type(static_cast<gunichar>(cp));
    if (type == G_UNICODE_CONTROL || type == G_UNICODE_FORMAT) {
      return fail(KvrError::invalid_input("a display name cannot contain control or formatting characters"));
    }
  }
  std::size_t begin = 0;
  std::size_t end = points.size();
  while (begin < end && is_javascript_trim_whitespace(points[begin])) ++begin;
  while (end > begin && is_javascript_trim_whitespace(points[end - 1])) --end;
  // Only the ends are trimmed; spaces inside the name are kept as typed.
  const std::u32string trimmed = points.substr(begin, end - begin);
  bool visible = false;
  for (char32_t cp : trimmed) visible = visible || is_visible(g_unichar_type(static_cast<gunichar>(cp)));
  if (trimmed.empty() || !visible) {
    return fail(KvrError::invalid_input("a display name must contain at least one visible character"));
  }
  // The limit counts code points after composing and trimming, not bytes. Sixty-four pairs of e
  // and U+0301 pass, since they have become 64 code points.
  if (trimmed.size() > 64) return fail(KvrError::invalid_input("a display name must be at most 64 characters"));
  std::string out;
  for (char32_t cp : trimmed) git_domain::text::append_utf8(out, cp);
  return out;
}

// ---- account -----------------------------------------------------------------------

Result<std::optional<Json>> CloudSync::cached_profile() const {
  // No stored profile is a normal, empty result, while stored text that does not parse is an
  // error, so callers can tell the two apart.
  KVR_TRY(auto text, setting_get("cloud", "profile"));
  if (!text) return std::optional<Json>();
  try {
    return std::optional<Json>(Json::parse(*text));
  } catch (const std::exception& e) {
    return fail(KvrError::cloud_sync(textf("corrupt cached profile: {}", e.what())));
  }
}

Result<Json> CloudSync::account_from_cached_profile(const Json& profile) {
  KVR_TRY(auto id, required_string(profile, {"userId"}, "account id", "cached profile"));
  KVR_TRY(auto email, required_string(profile, {"email"}, "email address", "cached profile"));
  // The display name only has to be a string and may be empty, unlike the id and the email. The
  // required_string calls above have already failed for a profile that is not an object, so the
  // member lookup here has an object to work on.
  if (!profile.contains("displayName") || !profile["displayName"].is_string()) {
    return fail(KvrError::cloud_sync("the cached profile carried an invalid display name"));
  }
  return Json{{"displayName", profile["displayName"]}, {"email", email}, {"id", id}, {"state", "signed-in"}};
}

Result<std::optional<Json>> CloudSync::account() {
  // Answers from local storage only, with no request. A missing session and a missing profile both
  // give an empty result, whereas a damaged profile is an error.
  std::lock_guard session_lock(session_mutex_);
  KVR_TRY(auto stored, session());
  if (!stored) return std::optional<Json>();
  KVR_TRY(auto profile, cached_profile());
  if (!profile) return std::optional<Json>();
  KVR_TRY(auto account, account_from_cached_profile(*profile));
  return std::optional<Json>(std::move(account));
}

Result<Json> CloudSync::update_account_profile(std::string_view display_name) {
  // The name is checked before any lock is taken or request sent, and the normalized form is what
  // gets sent and later compared.
  KVR_TRY(auto name, normalize_display_name(display_name));
  // Locks are taken in the order process guard, refresh mutex, session mutex, the same as in
  // cloud_status. Another order in either place could leave two threads waiting for each other.
  // All three are held until the return, across the request too.
  KVR_TRY(auto guard, session_process_guard());
  std::lock_guard refresh_lock(refresh_mutex_);
  std::lock_guard session_lock(session_mutex_);

  KVR_TRY_STATUS(refresh_session_locked(false));
  // Read after the refresh, because a refresh can replace or remove the stored session. The token
  // and user id used below must come from what is stored now.
  KVR_TRY(auto stored, session());
  if (!stored) return fail(KvrError::cloud_auth_required());
  KVR_TRY(auto profile, cached_profile());
  if (!profile) {
    return fail(KvrError::cloud_sync("the signed-in account has no cached profile; sign in again before changing it"));
  }
  KVR_TRY(auto cached_id, required_string(*profile, {"userId"}, "cached account id", "cached profile"));
  KVR_TRY(auto cached_email, required_string(*profile, {"email"}, "cached email address", "cached profile"));
  // The profile and the session are stored separately, so they can disagree. Without this check a
  // change could be sent for one account and saved into the cached profile of another.
  if (cached_id != stored->user_id) {
    return fail(KvrError::cloud_sync("the cached account belongs to a different session; sign in again before changing it"));
  }
  KVR_TRY(auto origin, gateway_url());
  const std::string path = origin_policy::api_path("/account/profile");
  const Json body{{"displayName", name}};
  // The callback receives the origin and token as parameters instead of capturing the session, so
  // the helper decides which token each attempt carries.
  KVR_TRY(auto answer, send_with_one_retry(origin, stored->session_token,
                                           [&](const std::string& o, const std::string& token) {
                                             return transport_->put_json(o, path, body, std::string_view(token));
                                           }));
  if (answer.status < 200 || answer.status > 299) {
    return fail(KvrError::cloud_sync(
        textf("the account service refused the profile update with HTTP {}", std::to_string(answer.status))));
  }
  constexpr std::string_view context = "profile update response";
  // The whole answer is checked before the cached profile is touched: same account, same email,
  // and the exact name requested. Any mismatch returns early and leaves the local profile as it
  // was.
  KVR_TRY(auto id, required_string(answer.body, {"user", "id"}, "account id", context));
  if (id != stored->user_id) return fail(KvrError::cloud_sync("the profile update response belongs to a different account"));
  KVR_TRY(auto email, required_string(answer.body, {"user", "email"}, "email address", context));
  if (email != cached_email) {
    return fail(KvrError::cloud_sync(
        "the profile update response changed the account email; no local profile was updated"));
  }
  KVR_TRY(auto confirmed, required_string(answer.body, {"user", "displayName"}, "display name", context));
  // Compared with the normalized name, byte for byte. A request for Ann with spaces around it is
  // sent as Ann and must come back as Ann.
  if (confirmed != name) {
    return fail(KvrError::cloud_sync("the profile update response did not confirm the requested display name"));
  }
  if (!profile->is_object()) return fail(KvrError::cloud_sync("the cached account profile is not an object; sign in again"));
  (*profile)["displayName"] = confirmed;
  std::string text;
  // dump throws when a string is not valid UTF-8; the catch turns that into an error result like
  // the other failures here.
  try {
    text = profile->dump();
  } catch (const std::exception& e) {
    return fail(KvrError::cloud_sync(textf("cannot serialize the updated account profile: {}", e.what())));
  }
  // The service already holds the new name at this point. If saving fails, the cached profile
  // keeps the old one, which is why the message separates the two outcomes.
  if (auto saved = setting_set("cloud", "profile", text); !saved) {
    return fail(KvrError::cloud_sync(textf(
        "the profile was updated by the service but could not be saved on this device: {}",
        saved.error().what_happened())));
  }
  return account_from_cached_profile(*profile);
}

// ---- status ---------------------------------------------------------------------------

Result<Json> CloudSync::cloud_status() {
  // Held for the whole call, so other holders of this guard, in this process or another, cannot
  // refresh or clear the session between the probe and the final report.
  KVR_TRY(auto guard, session_process_guard());
  KVR_TRY(auto origin, gateway_url());
  KVR_TRY(auto first_read, session());

  bool reachable = false;
  bool requires_reauth = false;
  std::optional<std::string> session_error;

  // Without a session no request is made: reachable stays false and the state ends as signed-out.
  // The lambda gives the mutexes a scope of their own, so they are released before the settings
  // are written below.
  if (first_read) {
    auto checked = [&]() -> Status {
      std::lock_guard refresh_lock(refresh_mutex_);
      std::lock_guard session_lock(session_mutex_);
      // Read again now that both mutexes are held; the first read only decided whether a check was
      // needed at all.
      KVR_TRY(auto stored, session());
      if (!stored) return {};
      // Clears the session the service refused or disowned.
      auto clear_session = [&]() -> Status {
        // The secret goes first, then the settings, then the account data. A failing step ends the
        // sequence and is returned as the error of the whole status call.
        KVR_TRY_STATUS(secrets_->delete_token(kSessionSecretKey));
        KVR_TRY_STATUS(clear_session_settings_batch());
        return clear_refused_account();
      };
      // A refresh that failed: the session may or may not remain.
      auto after_failed_refresh = [&](const KvrError& error) -> Status {
        session_error = error.what_happened();
        // A refused sign-in removes the local session and asks for a new one. After other failures
        // the stored session decides: if it is still there, the user stays signed in and only sees
        // the error text.
        if (error.code() == "KVR-CLOUD-0401") {
          KVR_TRY_STATUS(clear_local_session_locked());
          requires_reauth = true;
          return {};
        }
        KVR_TRY(auto now_stored, session());
        requires_reauth = !now_stored.has_value();
        return {};
      };

      KVR_TRY(bool due, session_needs_refresh());
      if (due) {
        // A failed refresh ends the check without a probe, and its error becomes part of the
        // report instead of failing the call.
        if (auto refreshed = refresh_session_locked(false); !refreshed) return after_failed_refresh(refreshed.error());
        KVR_TRY(stored, session());
        if (!stored) return {};
      }

      // Refused means the sign-in was rejected. Foreign means a successful answer with an invalid
      // or different account or device. Unreachable covers transport failures and other statuses,
      // such as 503, which say nothing about the session. Only the first two can lead to the
      // session being cleared.
      enum class Probe { Accepted, Refused, Foreign, Unreachable };
      // Makes one request and compares its answer with the given session. It fills in error for
      // each outcome except Accepted and changes no stored state itself; the loop below acts on
      // the outcome.
      auto probe = [&](const StoredSession& s, KvrError& error) -> Probe {
        auto answer = transport_->get_json(origin, origin_policy::api_path("/session"), std::string_view(s.session_token));
        if (!answer) {
          error = answer.error();
          // The transport can report a refused sign-in as an error instead of a status, so both
          // forms must lead to the same outcome.
          return answer.error().code() == "KVR-CLOUD-0401" ? Probe::Refused : Probe::Unreachable;
        }
        if (answer->status == 401) {
          error = KvrError::cloud_auth_required();
          return Probe::Refused;
        }
        if (answer->status < 200 || answer->status > 299) {
          error = KvrError::cloud_sync(
              textf("the session check was refused with HTTP {}", std::to_string(answer->status)));
          return Probe::Unreachable;
        }
        auto user_id = required_string(answer->body, {"user", "id"}, "user id", "session probe");
        if (!user_id) {
          error = user_id.error();
          return Probe::Foreign;
        }
        // A missing or null device id means none. An empty string or another type is not treated
        // as none but makes the answer Foreign.
        std::optional<std::string> device;
        if (answer->body.is_object() && answer->body.contains("deviceId")) {
          const Json& d = answer->body["deviceId"];
          if (d.is_string() && !d.get_ref<const std::string&>().empty()) {
            device = d.get<std::string>();
          } else if (!d.is_null()) {
            error = KvrError::cloud_sync("the session probe carried an invalid device id");
            return Probe::Foreign;
          }
        }
        if (*user_id != s.user_id) {
          error = KvrError::cloud_sync("the session probe belongs to a different account");
          return Probe::Foreign;
        }
        // Two optionals are compared: none on both sides matches, but an id on only one side
        // counts as a different device.
        if (device != s.device_id) {
          error = KvrError::cloud_sync("the session probe belongs to a different device");
          return Probe::Foreign;
        }
        return Probe::Accepted;
      };

      // Allows one forced refresh, so at most two probes are made. With a 401 both times, the path
      // is probe, refresh, probe, clear. A second probe that is accepted ends the loop with
      // reachable set.
      bool forced = false;
      while (true) {
        KvrError error = KvrError::cloud_auth_required();
        const Probe outcome = probe(*stored, error);
        if (outcome == Probe::Accepted) {
          reachable = true;
          return {};
        }
        // The session is kept and no new sign-in is asked for, so being without a network reports
        // offline and does not sign the user out.
        if (outcome == Probe::Unreachable) {
          session_error = error.what_happened();
          return {};
        }
        // Only a refusal is worth a refresh, since a new token may be accepted. A Foreign answer
        // skips this and goes straight to clearing.
        if (outcome == Probe::Refused && !forced) {
          forced = true;
          if (auto refreshed = refresh_session_locked(true); !refreshed) return after_failed_refresh(refreshed.error());
          // The next probe must use the token the refresh stored; repeating the old one would only
          // be refused again.
          KVR_TRY(stored, session());
          if (!stored) return {};
          continue;
        }
        // Refused again, or the session belongs to someone else.
        KVR_TRY_STATUS(clear_session());
        session_error = error.what_happened();
        requires_reauth = true;
        return {};
      }
    }();
    // Only local failures, such as being unable to clear or read the session, arrive here. Network
    // and sign-in problems were recorded in session_error and still give a full status.
    if (!checked) return fail(std::move(checked).error());
  }

  KVR_TRY_STATUS(setting_set("cloud", "lastReachable", std::string(reachable ? "yes" : "no")));
  // Read once more because the check may have removed the session. The earlier copy would report
  // offline where signed-out is right.
  KVR_TRY(auto now_stored, session());
  KVR_TRY(bool capsule_sync, capsule_sync_enabled());
  KVR_TRY(auto last_sync, setting_get("cloud", "lastSyncAt"));
  audit::AuditQueue queue(store_.clone());
  KVR_TRY(auto pending, queue.pending_count());
  // The missing session is tested first, so offline is reported only while someone is still signed
  // in.
  const char* state = !now_stored ? "signed-out" : (reachable ? "online" : "offline");
  return Json{
      {"auditQueuePending", pending},
      {"baseUrl", origin},
      {"capsuleSync", capsule_sync},
      {"lastSyncAt", last_sync ? Json(*last_sync) : Json(nullptr)},
      {"note", "Local Git work never depends on this state; only cloud features degrade."},
      {"requiresReauth", requires_reauth},
      {"sessionError", session_error ? Json(*session_error) : Json(nullptr)},
      {"state", state},
  };
}

// ---- audit -------------------------------------------------------------------------------

// The caller holds the audit guard: two processes creating the first key
// at once would each sign events with a key only one of them kept.
Result<std::string> CloudSync::audit_key() {
  KVR_TRY(auto stored, secrets_->retrieve_token(kAuditKeySecretKey));
  if (stored) return *stored;
  std::string key = "ak-" + git_domain::new_uuid_v4();
  // The key is stored before it is returned. If storing fails, the caller gets the error and no
  // event is signed with a key that was not kept.
  KVR_TRY_STATUS(secrets_->store_token(kAuditKeySecretKey, key));
  return key;
}

Status CloudSync::audit_enqueue(std::string_view org_id, const Json& event) {
  // Taken before the key is read and held through the enqueue, as audit_key requires. The key may
  // be created here on first use.
  KVR_TRY(auto guard, audit_process_guard());
  KVR_TRY(auto key, audit_key());
  return audit::AuditQueue(store_.clone()).enqueue(org_id, event, key);
}

Result<AuditFlushCounts> CloudSync::audit_flush() {
  KVR_TRY(auto stored, session());
  // Being signed out is not an error: nothing is sent and the queued events stay for a later
  // flush.
  if (!stored) return AuditFlushCounts{};
  KVR_TRY(auto origin, gateway_url());
  // One upload at a time, across processes too: two flushes reading the
  // same rows would each send them.
  KVR_TRY(auto guard, audit_process_guard());
  KVR_TRY(auto key, audit_key());
  return audit::AuditQueue(store_.clone())
      .flush(*transport_, origin, stored->session_token, key, git_domain::time::iso_now());
}

}  // namespace cloud_sync::sync
