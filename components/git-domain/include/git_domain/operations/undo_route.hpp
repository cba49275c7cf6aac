#pragma once
// How a finished operation is undone, as the engine proposes it to the
// interface: its own inverse (planned and confirmed like any operation), the
// checkpoint it took put back whole, or no way here and why. Handed back
// with a transaction and never journaled: it is worked out from the
// transaction each time it is asked for.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "git_domain/enum_table.hpp"
#include "git_domain/operations/operation_type.hpp"
#include "git_domain/operations/requests.hpp"
#include "git_domain/record.hpp"

namespace git_domain::operations {

enum class UndoKind : std::uint8_t {
  Operation,
  Restore,
  None,
};

inline constexpr std::array<EnumEntry<UndoKind>, 3> undo_kind_table{{
    {UndoKind::Operation, "operation", "Operation"},
    {UndoKind::Restore, "restore", "Restore"},
    {UndoKind::None, "none", "None"},
}};
static_assert(positions_match(undo_kind_table));

// A ref at the value the change left it at; none: the ref must not exist.
struct ExpectedRef {
  std::string ref;
  std::optional<std::string> oid;

  friend bool operator==(const ExpectedRef&, const ExpectedRef&) = default;
};

// What the repository must still look like for an inverse to undo exactly
// this change: an inverse run after anything else moved these refs (or
// checked out another branch) would undo that later work too.
struct UndoExpectation {
  std::vector<ExpectedRef> refs;
  std::optional<std::string> head_on;

  friend bool operator==(const UndoExpectation&, const UndoExpectation&) = default;
};

struct InverseRequest {
  std::string repository_id;
  OperationType type = OperationType::Reset;
  Parameters parameters;
  // The stash entry the inverse pops; its object is read just before planning.
  std::optional<std::uint32_t> needs_stash_oid;
  std::optional<UndoExpectation> expect;

  friend bool operator==(const InverseRequest&, const InverseRequest&) = default;
};

struct UndoRoute {
  UndoKind kind = UndoKind::None;
  std::optional<InverseRequest> inverse;  // with kind operation
  std::optional<RestoreRequest> restore;  // with kind restore
  std::optional<std::string> reason;      // with kind none: why not, when known
  std::vector<std::string> steps;         // with kind none: what to do instead

  friend bool operator==(const UndoRoute&, const UndoRoute&) = default;
};

}  // namespace git_domain::operations

template <>
struct git_domain::json::EnumTraits<git_domain::operations::UndoKind> {
  static constexpr std::string_view name = "UndoKind";
  static constexpr auto values = enum_text_pairs(git_domain::operations::undo_kind_table);
};

template <>
struct git_domain::json::RecordTraits<git_domain::operations::ExpectedRef> {
  using R = git_domain::operations::ExpectedRef;
  static constexpr std::string_view name = "ExpectedRef";
  static constexpr auto fields = std::make_tuple(field("ref", &R::ref), field("oid", &R::oid, WhenAbsent::Null));
};

template <>
struct git_domain::json::RecordTraits<git_domain::operations::UndoExpectation> {
  using R = git_domain::operations::UndoExpectation;
  static constexpr std::string_view name = "UndoExpectation";
  static constexpr auto fields = std::make_tuple(field("refs", &R::refs), field("headOn", &R::head_on));
};

template <>
struct git_domain::json::RecordTraits<git_domain::operations::InverseRequest> {
  using R = git_domain::operations::InverseRequest;
  static constexpr std::string_view name = "InverseRequest";
  static constexpr auto fields = std::make_tuple(
      field("repositoryId", &R::repository_id), field("type", &R::type), field("parameters", &R::parameters),
      field("needsStashOid", &R::needs_stash_oid), field("expect", &R::expect));
};

template <>
struct git_domain::json::RecordTraits<git_domain::operations::UndoRoute> {
  using R = git_domain::operations::UndoRoute;
  static constexpr std::string_view name = "UndoRoute";
  static constexpr auto fields = std::make_tuple(
      field("kind", &R::kind), field("inverse", &R::inverse), field("restore", &R::restore),
      field("reason", &R::reason, WhenAbsent::Null), field("steps", &R::steps));
};
