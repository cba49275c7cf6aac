#pragma once
// Resolving one conflicted file, and one version of such a file as the
// conflict view shows it.

#include <optional>
#include <string>
#include <variant>

#include "git_domain/record.hpp"

namespace git_domain {

// The file gets exactly this content and is marked resolved.
struct WriteResolution {
  std::string content;
  friend bool operator==(const WriteResolution&, const WriteResolution&) = default;
};
// The path is deleted and marked resolved.
struct DeleteResolution {
  friend bool operator==(const DeleteResolution&, const DeleteResolution&) = default;
};
// Our side's version is taken.
struct UseOursResolution {
  friend bool operator==(const UseOursResolution&, const UseOursResolution&) = default;
};
// Their side's version is taken.
struct UseTheirsResolution {
  friend bool operator==(const UseTheirsResolution&, const UseTheirsResolution&) = default;
};
// The working-tree file is staged as it stands.
struct StageExistingResolution {
  friend bool operator==(const StageExistingResolution&, const StageExistingResolution&) = default;
};

using ConflictResolution =
    std::variant<WriteResolution, DeleteResolution, UseOursResolution, UseTheirsResolution, StageExistingResolution>;

// The argument "request" of the resolve-conflict command.
struct ConflictResolutionRequest {
  std::string path;
  std::string expected_state_token;  // refused when the conflict changed since it was shown
  ConflictResolution resolution;

  friend bool operator==(const ConflictResolutionRequest&, const ConflictResolutionRequest&) = default;
};

// One version of a conflicted file (base, ours, theirs or the working tree).
struct ConflictFileVersion {
  std::optional<std::string> oid;      // absent when the version does not exist
  std::optional<std::string> content;  // absent when missing or not shown as text

  friend bool operator==(const ConflictFileVersion&, const ConflictFileVersion&) = default;
};

}  // namespace git_domain

namespace git_domain::json {

template <>
struct RecordTraits<WriteResolution> {
  static constexpr std::string_view name = "WriteResolution";
  static constexpr std::string_view kind = "write";
  static constexpr auto fields = std::make_tuple(field("content", &WriteResolution::content));
};

template <>
struct RecordTraits<DeleteResolution> {
  static constexpr std::string_view name = "DeleteResolution";
  static constexpr std::string_view kind = "delete";
  static constexpr auto fields = std::make_tuple();
};

template <>
struct RecordTraits<UseOursResolution> {
  static constexpr std::string_view name = "UseOursResolution";
  static constexpr std::string_view kind = "use-ours";
  static constexpr auto fields = std::make_tuple();
};

template <>
struct RecordTraits<UseTheirsResolution> {
  static constexpr std::string_view name = "UseTheirsResolution";
  static constexpr std::string_view kind = "use-theirs";
  static constexpr auto fields = std::make_tuple();
};

template <>
struct RecordTraits<StageExistingResolution> {
  static constexpr std::string_view name = "StageExistingResolution";
  static constexpr std::string_view kind = "stage-existing";
  static constexpr auto fields = std::make_tuple();
};

template <>
struct UnionTraits<ConflictResolution> {
  static constexpr std::string_view name = "ConflictResolution";
};

template <>
struct RecordTraits<ConflictResolutionRequest> {
  static constexpr std::string_view name = "ConflictResolutionRequest";
  static constexpr auto fields = std::make_tuple(
      field("path", &ConflictResolutionRequest::path),
      field("expectedStateToken", &ConflictResolutionRequest::expected_state_token),
      field("resolution", &ConflictResolutionRequest::resolution));
};

template <>
struct RecordTraits<ConflictFileVersion> {
  static constexpr std::string_view name = "ConflictFileVersion";
  static constexpr auto fields =
      std::make_tuple(field("oid", &ConflictFileVersion::oid), field("content", &ConflictFileVersion::content));
};

}  // namespace git_domain::json
