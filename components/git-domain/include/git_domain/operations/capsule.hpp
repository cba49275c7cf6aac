/*
 * Two independent value records, each followed by a traits specialisation that maps its members to
 * JSON keys. Neither checks its contents, so whoever fills one must keep the fields consistent.
 * The full record keeps its domains as a list of enumerators, while the listing form carries them
 * flattened into one text.
 */
#pragma once
// The records that describe recovery capsules to the rest of the system and
// to the interface: a capsule in full, and the lighter listing form of a
// light checkpoint. Both are only written as JSON.

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "git_domain/operations/capsule_kinds.hpp"
#include "git_domain/record.hpp"

namespace git_domain::operations {

struct RecoveryCapsule {
  std::string id;
  std::string repository_id;
  CapsuleType type = CapsuleType::LightCheckpoint;
  std::string label;
  std::string created_at;
  CapsuleCreatedBy created_by = CapsuleCreatedBy::User;
  // The optional members are mapped without WhenAbsent::Null, so an empty one leaves its key out
  // of the JSON instead of writing null.
  std::optional<std::string> operation_id;
  std::uint64_t size_bytes = 0;
  std::string checksum;
  std::vector<CapsuleDomain> domains;
  bool pinned = false;
  std::optional<std::string> retention_expires_at;
  // Starts as unverified, so a capsule nobody has checked is not reported as intact.
  CapsuleIntegrity integrity = CapsuleIntegrity::Unverified;
  bool cloud_synced = false;
  std::optional<std::string> head_ref;
  std::optional<std::string> head_oid;

  // Compares every member, times as text: the same instant spelled in two ways makes two capsules
  // unequal.
  friend bool operator==(const RecoveryCapsule&, const RecoveryCapsule&) = default;
};

struct Checkpoint {
  std::string id;
  std::string repository_id;
  std::optional<std::string> capsule_id;
  std::string label;
  std::string created_at;
  std::uint64_t size_bytes = 0;
  bool pinned = false;
  std::optional<std::string> retention_expires_at;
  // Two domains with the texts "a" and "b" give "a, b"; the single string is meant for display,
  // and the separate values stay in RecoveryCapsule::domains.
  std::string scope;  // the capsule's domain texts joined by ", "

  friend bool operator==(const Checkpoint&, const Checkpoint&) = default;
};

}  // namespace git_domain::operations

template <>
struct git_domain::json::RecordTraits<git_domain::operations::RecoveryCapsule> {
  using R = git_domain::operations::RecoveryCapsule;
  static constexpr std::string_view name = "RecoveryCapsule";
  // A new member stays out of the JSON until it is listed here, although the defaulted comparison
  // picks it up at once.
  static constexpr auto fields = std::make_tuple(
      field("id", &R::id), field("repositoryId", &R::repository_id), field("type", &R::type),
      field("label", &R::label), field("createdAt", &R::created_at), field("createdBy", &R::created_by),
      field("operationId", &R::operation_id), field("sizeBytes", &R::size_bytes), field("checksum", &R::checksum),
      field("domains", &R::domains), field("pinned", &R::pinned),
      field("retentionExpiresAt", &R::retention_expires_at), field("integrity", &R::integrity),
      field("cloudSynced", &R::cloud_synced), field("headRef", &R::head_ref), field("headOid", &R::head_oid));
};

template <>
struct git_domain::json::RecordTraits<git_domain::operations::Checkpoint> {
  using R = git_domain::operations::Checkpoint;
  static constexpr std::string_view name = "Checkpoint";
  // Keys are written in this order. Many members share the string type, so a key paired with the
  // wrong one still compiles.
  static constexpr auto fields = std::make_tuple(
      field("id", &R::id), field("repositoryId", &R::repository_id), field("capsuleId", &R::capsule_id),
      field("label", &R::label), field("createdAt", &R::created_at), field("sizeBytes", &R::size_bytes),
      field("pinned", &R::pinned), field("retentionExpiresAt", &R::retention_expires_at), field("scope", &R::scope));
};
