/*
 * Checks names, settings changes, push targets and source identities before they are used,
 * returning an invalid-input error with text meant for the user. Name checks decode the UTF-8 once
 * into code points with byte positions, so that trimming, counting and character tests work on
 * characters and not on bytes. The settings check runs from the name, through the demand for a
 * real change, to the rules on evidence ids. A source identity can be made leniently, by
 * normalising the origin first, or strictly, by demanding the canonical form; both end in the same
 * create.
 */
#include "share_engine/checks.hpp"

#include "cloud_sync/origin_policy.hpp"
#include "git_domain/sharing/rule_normalization.hpp"
#include "git_domain/url_policy.hpp"
#include "share_engine/cloud.hpp"
#include "utf8.hpp"

namespace share_engine {

using git_domain::fail;
using git_domain::KvrError;
using git_domain::Result;
using git_domain::Status;
using git_domain::sharing_types::ShareCreateMode;
using git_domain::sharing_types::ShareRecipientPushTarget;
using git_domain::sharing_types::ShareSettingsAction;

namespace {

// The bytes of one character are the half-open range from begin to end, so the original text can
// be cut without encoding it again.
struct CodePoint {
  char32_t value;
  std::size_t begin;
  std::size_t end;
};

std::vector<CodePoint> code_points(std::string_view text) {
  std::vector<CodePoint> out;
  for (std::size_t at = 0; at < text.size();) {
    const auto d = utf8::decode_at(text, at);
    // An invalid sequence is recorded as U+FFFD but keeps its own byte range. The loop moves on by
    // the decoded length, so it ends only if that length is at least 1 for bad input too.
    out.push_back({d.valid ? d.code_point : U'\uFFFD', at, at + d.length});
    at += d.length;
  }
  return out;
}

// The text without Unicode white space at either end, and its character count.
std::pair<std::string_view, std::size_t> trim_white_space(std::string_view text) {
  // For " é " there are three code points in four bytes; the result is a two-byte view and a count
  // of 1. The view points into the caller's text and must not outlive it.
  const auto points = code_points(text);
  std::size_t first = 0;
  std::size_t last = points.size();
  while (first < last && cloud_sync::origin_policy::is_unicode_white_space(points[first].value)) ++first;
  while (last > first && cloud_sync::origin_policy::is_unicode_white_space(points[last - 1].value)) --last;
  if (first == last) return {std::string_view(), 0};
  return {text.substr(points[first].begin, points[last - 1].end - points[first].begin), last - first};
}

// Covers the C0 range, DEL and the C1 range, so tab and newline count as well. It must look at
// code points: bytes 0x80 to 0x9F also occur inside ordinary characters, such as the second byte
// of "À" (C3 80).
bool has_control_character(std::string_view text) {
  for (const auto& p : code_points(text)) {
    if (p.value < 0x20 || (p.value >= 0x7F && p.value <= 0x9F)) return true;
  }
  return false;
}

// Characters that make a name read differently from what it holds: the
// direction overrides, embeddings, isolates and marks that reorder text on
// screen, and the zero-width and other invisible characters that hide in it.
// A recipient shown such a name could be told one organisation or share and
// get another. Variation selectors stay allowed: they only pick the form of
// the character before them (the colour form of an emoji).
bool is_spoofing_character(char32_t c) {
  // Tested first so that U+FE0F, for example, gives false whatever is_invisible_character says of
  // it.
  const bool variation_selector = (c >= 0xFE00 && c <= 0xFE0F) || (c >= 0xE0100 && c <= 0xE01EF);
  return !variation_selector && git_domain::sharing::is_invisible_character(c);
}

bool has_spoofing_character(std::string_view text) {
  for (const auto& p : code_points(text)) {
    if (is_spoofing_character(p.value)) return true;
  }
  return false;
}

// Refuses a name shown to recipients that holds control characters or
// characters that hide or reorder text. `what` names it in the message.
Status check_shown_name(std::string_view name, std::string_view what) {
  if (has_control_character(name) || has_spoofing_character(name)) {
    return fail(KvrError::invalid_input(
        std::string(what) +
        " cannot contain control, zero-width or text-direction characters; recipients would read a different name"));
  }
  return {};
}

KvrError not_canonical_origin() {
  return KvrError::invalid_input("the source instance origin must be a canonical https origin");
}

}  // namespace

// Callers should keep the returned string, not their input, because it is the trimmed one. The
// count is in code points after trimming, so outer spaces do not use up the allowance.
Result<std::string> check_organization_name(std::string_view name) {
  const auto [trimmed, chars] = trim_white_space(name);
  if (chars == 0) {
    return fail(KvrError::invalid_input("an organization needs a name; this is the name recipients see on the share"));
  }
  if (chars > kMaxOrganizationNameChars) {
    // The number is typed into the message, so a change to kMaxOrganizationNameChars has to be
    // made here too.
    return fail(KvrError::invalid_input("an organization name can be at most 120 characters"));
  }
  // Runs on the trimmed text, so a newline at the end is dropped, while one in the middle is
  // refused.
  KVR_TRY_STATUS(check_shown_name(trimmed, "an organization name"));
  return std::string(trimmed);
}

Status check_settings_patch(const git_domain::sharing_types::ShareSettingsPatch& patch) {
  if (patch.name && trim_white_space(*patch.name).second == 0) {
    return fail(KvrError::invalid_input(
        "a share name cannot be blank; leave the name out of the change to keep the current one"));
  }
  // Tests the name as sent, since the patch is not rewritten: a trailing newline is refused here,
  // unlike in an organization name.
  if (patch.name) {
    KVR_TRY_STATUS(check_shown_name(*patch.name, "a share name"));
  }
  // The evidence id is not in this list because it alters nothing by itself; a patch holding only
  // that id stops here.
  if (!patch.name && !patch.mode && !patch.action && !patch.recipient_push_target) {
    return fail(KvrError::invalid_input(
        "a share settings change must alter at least one of the name, the mode, where recipient pushes go, or the "
        "share's lifecycle"));
  }
  const auto& evidence = patch.source_authority_evidence_id;
  // An absent action compares unequal to any value, so no separate test for it is needed. This
  // branch comes before the mode: a patch that rebinds and also sets PrBridge is judged once, on
  // its single evidence id.
  if (patch.action == ShareSettingsAction::RebindAuthority) {
    if (!evidence) {
      return fail(KvrError::invalid_input(
          "rebinding a share's source authority needs the evidence id of a completed source-authority attempt"));
    }
    return cloud::check_opaque_id(*evidence, "source authority evidence id");
  }
  if (patch.mode == ShareCreateMode::PrBridge) {
    if (!evidence) {
      return fail(KvrError::invalid_input(
          "letting recipients push needs the evidence id of a completed source-authority attempt that proves write "
          "permission"));
    }
    return cloud::check_opaque_id(*evidence, "source authority evidence id");
  }
  // Reached only when the patch neither rebinds nor sets PrBridge. A change to ReadOnly with an
  // evidence id ends here, as does a mere rename with one.
  if (evidence) {
    return fail(KvrError::invalid_input(
        "a source authority evidence id belongs only to the rebind-authority action or to a mode change that lets "
        "recipients push; sent with anything else the service would ignore it and still report success"));
  }
  return {};
}

// Does not test for blankness: an empty name has no characters to object to and passes.
Status check_share_name(std::string_view name) { return check_shown_name(name, "a share name"); }

// Refuses only the pair Direct with ReadOnly; other combinations pass.
Status check_push_target(const git_domain::sharing_types::ShareCreateRequest& request) {
  if (request.recipient_push_target == ShareRecipientPushTarget::Direct &&
      request.mode == ShareCreateMode::ReadOnly) {
    return fail(
        KvrError::invalid_input("pushing straight to the source branch needs a share that lets recipients push"));
  }
  return {};
}

Result<ShareSourceIdentity> ShareSourceIdentity::create(std::string_view provider, std::string_view instance_origin,
                                                        std::string_view provider_repository_id) {
  // The comparison is exact, so "GitHub" is refused.
  if (provider != "github" && provider != "gitlab") {
    return fail(KvrError::invalid_input("the source provider must be github or gitlab"));
  }
  KVR_TRY_STATUS(cloud::check_opaque_id(provider_repository_id, "provider repository id"));
  // The limit of 200 is in bytes, unlike the organization name's. These tests come before parsing,
  // so that overlong or padded text never reaches the parser.
  if (instance_origin.empty() || instance_origin.size() > 200 ||
      trim_white_space(instance_origin).first != instance_origin || has_control_character(instance_origin)) {
    return fail(not_canonical_origin());
  }
  KVR_TRY(const auto origin, git_domain::url_policy::parse_origin(instance_origin));
  // Writing the parsed origin out again and comparing it with the input proves the input was
  // already canonical; a difference of a single character is refused.
  if (origin.scheme != "https" || origin.to_string() != instance_origin) return fail(not_canonical_origin());
  return ShareSourceIdentity(std::string(provider), std::string(instance_origin), std::string(provider_repository_id));
}

// For origins that may not be in canonical form: they are parsed and rewritten, and create then
// gets the rewritten text. The rest stays as strict, so an http origin still fails there.
Result<ShareSourceIdentity> share_source_identity(std::string_view provider, std::string_view instance_origin,
                                                  std::string_view provider_repository_id) {
  KVR_TRY(const auto origin, git_domain::url_policy::parse_origin(instance_origin));
  return ShareSourceIdentity::create(provider, origin.to_string(), provider_repository_id);
}

}  // namespace share_engine
