// The share records whose JSON form is more than a list of fields: records
// that carry another record's keys on their own level, requests whose
// envelope is read before their patch, and the tagged share list entry.

#include <algorithm>

#include "git_domain/sharing/share_detail.hpp"
#include "git_domain/sharing/share_grant.hpp"
#include "git_domain/sharing/share_organization.hpp"
#include "git_domain/sharing/share_record.hpp"
#include "git_domain/sharing/share_requests.hpp"

namespace {

// The identity of a request read before its patch, so a missing identifier
// is reported before anything wrong in the patch.
struct SettingsEnvelope {
  // Filled from the same object as the patch, in a pass of its own that runs first.
  std::string request_id;
  std::optional<std::string> mutation_preview_id;
};

struct GrantUpdateEnvelope {
  std::string request_id;
  // Unlike the settings envelope this also takes the grant's id, so a problem with it is likewise
  // met before the patch is read.
  std::string grant_id;
  std::optional<std::string> mutation_preview_id;
};

}  // namespace

template <>
struct git_domain::json::RecordTraits<SettingsEnvelope> {
  using R = SettingsEnvelope;
  static constexpr std::string_view name = "ShareSettingsUpdate";
  static constexpr auto fields =
      std::make_tuple(field("requestId", &R::request_id), field("mutationPreviewId", &R::mutation_preview_id));
};

template <>
struct git_domain::json::RecordTraits<GrantUpdateEnvelope> {
  using R = GrantUpdateEnvelope;
  static constexpr std::string_view name = "ShareGrantUpdate";
  static constexpr auto fields = std::make_tuple(field("requestId", &R::request_id), field("grantId", &R::grant_id),
                                                 field("mutationPreviewId", &R::mutation_preview_id));
};

namespace git_domain::json {

namespace {

using namespace git_domain::sharing_types;

// An object node holding the given members, answering errors at the place
// of the object they were taken from.
Node object_of(const Node& from, std::vector<Member> members) {
  Node out;
  out.kind = NodeKind::Object;
  // Takes over the caller's vector, so the members gathered so far move into the new node without
  // another copy.
  out.members = std::move(members);
  out.end = from.end;
  out.from_text = from.from_text;
  return out;
}

// The members in ascending byte order of their keys: the order in which a
// parsed object's keys are met, whatever the text said.
std::vector<const Member*> sorted_members(const Node& n) {
  // The pointers refer to the members of `n`, which must outlive the result and stay unchanged
  // while it is in use.
  std::vector<const Member*> out;
  out.reserve(n.members.size());
  for (const auto& m : n.members) out.push_back(&m);
  // Being stable, the sort keeps repeated keys in the order of the text, so it is the later one
  // that gets reported as a duplicate.
  std::ranges::stable_sort(out, [](const Member* a, const Member* b) { return a->key < b->key; });
  return out;
}

// Gives nothing on success and the error otherwise. On an error `target` keeps its earlier value,
// since it is assigned only after the whole value has been read.
template <class T>
std::optional<ReadError> read_into(T& target, const Node& n) {
  auto value = Codec<T>::read(n);
  if (!value) return value.error();
  target = std::move(*value);
  return std::nullopt;
}

}  // namespace

// ---- share list -------------------------------------------------------------

Json Codec<ShareListEntry>::write(const ShareListEntry& entry) {
  Json out = Json::object();
  // The "kind" written beside the record tells a reader which of the two forms "share" holds.
  if (const auto* share = std::get_if<Share>(&entry.share)) {
    out["kind"] = "full";
    out["share"] = Codec<Share>::write(*share);
  } else {
    out["kind"] = "opaque";
    out["share"] = Codec<OpaqueShare>::write(std::get<OpaqueShare>(entry.share));
  }
  return out;
}

}  // namespace git_domain::json

namespace git_domain::sharing_types {

// Full shares come first and opaque ones after them, each group in the order given. The vectors
// are taken by value so that their records can be moved into the entries.
std::vector<ShareListEntry> share_list_entries(std::vector<Share> shares, std::vector<OpaqueShare> opaque) {
  std::vector<ShareListEntry> out;
  out.reserve(shares.size() + opaque.size());
  for (auto& share : shares) out.push_back(ShareListEntry{std::move(share)});
  for (auto& outline : opaque) out.push_back(ShareListEntry{std::move(outline)});
  return out;
}

}  // namespace git_domain::sharing_types

namespace git_domain::json {

// ---- share detail --------------------------------------------------------------

Json Codec<ShareDetail>::write(const ShareDetail& detail) {
  Json out = Json::object();
  out["integration"] = Codec<std::optional<ShareOwnerIntegration>>::write(detail.integration);
  // Writes the share's fields straight into `out`, so they stand beside "rules" and "grants" and
  // not in an object of their own. The reader has to separate them again.
  write_fields(out, detail.share);
  out["rules"] = Codec<std::vector<ShareRule>>::write(detail.rules);
  out["grants"] = Codec<std::vector<ShareGrant>>::write(detail.grants);
  out["findings"] = Codec<std::vector<ShareFinding>>::write(detail.findings);
  out["blockedFindings"] = Codec<std::vector<ShareBlockedFinding>>::write(detail.blocked_findings);
  return out;
}

// Splits the object in two: the five keys of the detail are read directly, and the other members
// are gathered and read as the share. Errors come in a fixed order: first bad or repeated detail
// keys, then missing ones, then whatever is wrong with the share.
ReadResult<ShareDetail> Codec<ShareDetail>::read(const Node& n) {
  if (!n.is_object()) return std::unexpected(invalid_type(n, expecting));
  ShareDetail detail;
  bool seen_integration = false, seen_rules = false, seen_grants = false, seen_findings = false, seen_blocked = false;
  std::vector<Member> rest;
  // Going by key order makes the reported error independent of the text. If both "grants" and
  // "rules" are bad, "grants" is reported even when "rules" was written first.
  for (const Member* m : sorted_members(n)) {
    std::optional<ReadError> error;
    // Returns true on the first sight of a key. On the second it sets the duplicate error and
    // returns false, so the repeated value is not read and cannot replace the first.
    auto once = [&](bool& seen) {
      if (seen) error = duplicate_field(*m);
      seen = true;
      return !error;
    };
    if (m->key == "integration") {
      if (once(seen_integration)) error = read_into(detail.integration, m->value);
    } else if (m->key == "rules") {
      if (once(seen_rules)) error = read_into(detail.rules, m->value);
    } else if (m->key == "grants") {
      if (once(seen_grants)) error = read_into(detail.grants, m->value);
    } else if (m->key == "findings") {
      if (once(seen_findings)) error = read_into(detail.findings, m->value);
    } else if (m->key == "blockedFindings") {
      if (once(seen_blocked)) error = read_into(detail.blocked_findings, m->value);
    } else {
      // Keys not known here go along too, which leaves the verdict on them to the reading of the
      // share.
      rest.push_back(*m);
    }
    if (error) return std::unexpected(std::move(*error));
  }
  // Only these three lists are required. An absent "integration" or "blockedFindings" leaves that
  // field as it was default-constructed.
  if (!seen_rules) return std::unexpected(missing_field(n, "rules"));
  if (!seen_grants) return std::unexpected(missing_field(n, "grants"));
  if (!seen_findings) return std::unexpected(missing_field(n, "findings"));
  if (auto error = read_object_fields(object_of(n, std::move(rest)), detail.share)) {
    return std::unexpected(std::move(*error));
  }
  return detail;
}

// ---- contribution ----------------------------------------------------------------

Json Codec<ShareContribution>::write(const ShareContribution& contribution) {
  Json out = Json::object();
  out["grantId"] = contribution.grant_id;
  // The branch's fields share one level with "grantId", which is why the reader sets that key
  // aside before it reads the branch.
  write_fields(out, contribution.branch);
  return out;
}

ReadResult<ShareContribution> Codec<ShareContribution>::read(const Node& n) {
  if (!n.is_object()) return std::unexpected(invalid_type(n, expecting));
  ShareContribution contribution;
  bool seen_grant = false;
  std::vector<Member> rest;
  // Walks the members in the order of the text. That suffices here, as a single key is handled and
  // the errors of the other members come up only in the later read of the branch.
  for (const auto& m : n.members) {
    if (m.key != "grantId") {
      rest.push_back(m);
      continue;
    }
    if (seen_grant) return std::unexpected(duplicate_field(m));
    seen_grant = true;
    if (auto error = read_into(contribution.grant_id, m.value)) return std::unexpected(std::move(*error));
  }
  // Checked before the branch is read, so a missing "grantId" is reported ahead of any fault in
  // the branch.
  if (!seen_grant) return std::unexpected(missing_field(n, "grantId"));
  if (auto error = read_object_fields(object_of(n, std::move(rest)), contribution.branch)) {
    return std::unexpected(std::move(*error));
  }
  return contribution;
}

// ---- organisation detail -----------------------------------------------------------

Json Codec<ShareOrganizationDetail>::write(const ShareOrganizationDetail& detail) {
  Json out = Json::object();
  // The summary's fields go on the top level beside "members", with no object of their own around
  // them.
  write_fields(out, detail.summary);
  out["members"] = Codec<std::vector<ShareOrganizationMember>>::write(detail.members);
  return out;
}

ReadResult<ShareOrganizationDetail> Codec<ShareOrganizationDetail>::read(const Node& n) {
  if (!n.is_object()) return std::unexpected(invalid_type(n, expecting));
  ShareOrganizationDetail detail;
  bool seen_members = false;
  std::vector<Member> rest;
  for (const auto& m : n.members) {
    if (m.key != "members") {
      rest.push_back(m);
      continue;
    }
    // Checked before the value is read, so a second "members" is refused as a duplicate even if
    // its content is malformed.
    if (seen_members) return std::unexpected(duplicate_field(m));
    seen_members = true;
    if (auto error = read_into(detail.members, m.value)) return std::unexpected(std::move(*error));
  }
  if (!seen_members) return std::unexpected(missing_field(n, "members"));
  // The summary gets the members left over, without "members", and errors in it surface last.
  if (auto error = read_object_fields(object_of(n, std::move(rest)), detail.summary)) {
    return std::unexpected(std::move(*error));
  }
  return detail;
}

// ---- settings update ------------------------------------------------------------------

Json Codec<ShareSettingsUpdate>::write(const ShareSettingsUpdate& update) {
  Json out = Json::object();
  out["requestId"] = update.request_id;
  write_fields(out, update.patch);
  // Without a preview id the key is left out altogether instead of being written as null.
  if (update.mutation_preview_id) out["mutationPreviewId"] = *update.mutation_preview_id;
  return out;
}

ReadResult<ShareSettingsUpdate> Codec<ShareSettingsUpdate>::read(const Node& n) {
  if (!n.is_object()) return std::unexpected(invalid_type(n, expecting));
  SettingsEnvelope envelope;
  // Both passes are given the whole object, so each also meets the keys that belong to the other.
  // The envelope must stay first: swapping the two would report a faulty patch before a missing
  // "requestId".
  if (auto error = read_object_fields(n, envelope)) return std::unexpected(std::move(*error));
  ShareSettingsUpdate update;
  update.request_id = std::move(envelope.request_id);
  update.mutation_preview_id = std::move(envelope.mutation_preview_id);
  // A fault in the patch discards the identifiers read so far, as only the error is returned.
  if (auto error = read_object_fields(n, update.patch)) return std::unexpected(std::move(*error));
  return update;
}

// ---- grant update ------------------------------------------------------------------------

Json Codec<ShareGrantUpdate>::write(const ShareGrantUpdate& update) {
  Json out = Json::object();
  out["requestId"] = update.request_id;
  write_fields(out, update.patch);  // the grant id names the path, never the body
  if (update.mutation_preview_id) out["mutationPreviewId"] = *update.mutation_preview_id;
  return out;
}

// Not the mirror image of write: the grant id is taken from the object here although write leaves
// it out. Output of write therefore needs "grantId" added before it is read back.
ReadResult<ShareGrantUpdate> Codec<ShareGrantUpdate>::read(const Node& n) {
  if (!n.is_object()) return std::unexpected(invalid_type(n, expecting));
  GrantUpdateEnvelope envelope;
  // Runs before the patch for the same reason as in the settings update, here covering both
  // identifiers.
  if (auto error = read_object_fields(n, envelope)) return std::unexpected(std::move(*error));
  ShareGrantUpdate update;
  update.request_id = std::move(envelope.request_id);
  update.grant_id = std::move(envelope.grant_id);
  update.mutation_preview_id = std::move(envelope.mutation_preview_id);
  if (auto error = read_object_fields(n, update.patch)) return std::unexpected(std::move(*error));
  return update;
}

}  // namespace git_domain::json
