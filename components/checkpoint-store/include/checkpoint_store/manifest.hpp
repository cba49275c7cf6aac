#pragma once
// The two JSON files every capsule carries: "manifest.json", describing what
// was captured and what had to be left out, and "checksums.json", the SHA-256
// of every other entry, which `verify` checks and whose own digest is kept in
// the capsule's database row.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "git_domain/json.hpp"
#include "git_domain/operations/capsule_kinds.hpp"
#include "git_domain/record.hpp"

namespace checkpoint_store {

// (entry name, lower-case hex SHA-256), in the order the entries were written.
using ChecksumList = std::vector<std::pair<std::string, std::string>>;

// The capsule whose bundle this capsule's bundle builds on: an incremental
// bundle holds only the objects its base chain does not, so restoring its
// objects applies the base chain first. `checksum` is the base capsule's
// checksum (the digest of its "checksums.json"), so a base replaced or
// altered later is refused rather than trusted. `chain_length` counts the
// capsules from the full bundle up to this one's base, inclusive.
struct BundleBase {
  std::string capsule_id;
  std::string checksum;
  std::uint32_t chain_length = 1;

  friend bool operator==(const BundleBase&, const BundleBase&) = default;
};

struct CapsuleManifest {
  std::uint32_t version = 1;
  std::string id;
  std::string repository_id;
  git_domain::operations::CapsuleType type = git_domain::operations::CapsuleType::LightCheckpoint;
  std::string label;
  std::string created_at;
  git_domain::operations::CapsuleCreatedBy created_by = git_domain::operations::CapsuleCreatedBy::User;
  std::optional<std::string> operation_id;
  std::optional<std::string> head_ref;
  std::optional<std::string> head_oid;
  std::vector<git_domain::operations::CapsuleDomain> domains;
  std::string git_version;
  // Untracked files left out by the archive's size caps, in git's order.
  std::vector<std::string> skipped_untracked;
  // Warnings in the order they arose: everything the capsule could not hold.
  std::vector<std::string> notes;
  // Set only when the capsule's history is an increment over another
  // capsule's; absent for a full bundle, a light checkpoint and every
  // capsule written before increments existed.
  std::optional<BundleBase> bundle_base;
  // The working-tree paths a scoped capsule keeps, each in the exact text
  // form of `git_domain::text::path_to_text`; absent for a whole-tree
  // capsule, so older readers and capsules are unchanged.
  std::optional<std::vector<std::string>> scope_paths;
  // How the capsule keeps the objects it names (see history_keep.hpp):
  // `kHistoryKeptByRefs` or `kHistoryNotKept`. Absent in every capsule
  // written before, whose history is its "repository.bundle" (and chain).
  std::optional<std::string> history;

  friend bool operator==(const CapsuleManifest&, const CapsuleManifest&) = default;
};

// The indented form of every JSON file in a capsule: two blanks per level,
// each key on its own line, a blank after each colon, no final line feed.
std::string dump_indented(const git_domain::json::Json& value);

// "checksums.json": one key per entry name in ascending byte order; when a
// name was written twice the later digest (the file now on disk) wins.
std::string checksums_json(const ChecksumList& list);

// Reads "checksums.json" back: a JSON object whose values are all texts.
std::optional<std::map<std::string, std::string>> parse_checksums(std::string_view text);

}  // namespace checkpoint_store

template <>
struct git_domain::json::RecordTraits<checkpoint_store::BundleBase> {
  using R = checkpoint_store::BundleBase;
  static constexpr std::string_view name = "BundleBase";
  static constexpr auto fields = std::make_tuple(field("capsuleId", &R::capsule_id), field("checksum", &R::checksum),
                                                 field("chainLength", &R::chain_length));
};

template <>
struct git_domain::json::RecordTraits<checkpoint_store::CapsuleManifest> {
  using R = checkpoint_store::CapsuleManifest;
  static constexpr std::string_view name = "CapsuleManifest";
  static constexpr auto fields = std::make_tuple(
      field("version", &R::version), field("id", &R::id), field("repositoryId", &R::repository_id),
      field("type", &R::type), field("label", &R::label), field("createdAt", &R::created_at),
      field("createdBy", &R::created_by), field("operationId", &R::operation_id), field("headRef", &R::head_ref),
      field("headOid", &R::head_oid), field("domains", &R::domains), field("gitVersion", &R::git_version),
      field("skippedUntracked", &R::skipped_untracked), field("notes", &R::notes),
      field("bundleBase", &R::bundle_base), field("scopePaths", &R::scope_paths),
      field("history", &R::history));
};

