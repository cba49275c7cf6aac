#pragma once
// What the engine itself read for one operation, kept apart from the
// parameters the caller gave.
//
// Planning pins a run to the state the preview showed: the HEAD, branch,
// parents, staged paths and tree of a commit, the remote tip a forced push
// may overwrite, the stash entry a stash operation addresses. Where the
// caller named one of these as an expectation ("expectedTree", "leaseBasis",
// "stashOid" ...) the plan checks it against the repository and the run is
// pinned to the caller's value; otherwise to the value read. The run adds
// what it learns (the commit it made, the refs it left) for the checks after
// it, a rollback and an undo.
//
// The journal keeps the record in its own column beside the parameters, so
// the parameters read back are exactly what the caller sent. Rows journaled
// before that column existed kept these values inside the parameters, under
// the names `from_parameters` reads.

#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "git_domain/record.hpp"

namespace git_domain::operations {

struct Observations {
  // The commit HEAD named when a commit or amend was planned; absent on an
  // unborn branch. A commit is made on it and moves the branch from it.
  std::optional<std::string> head;
  // "refs/heads/<branch>", or "HEAD" when detached.
  std::optional<std::string> head_ref;
  // Amend only: the parents of the commit it replaces, in order.
  std::optional<std::vector<std::string>> parents;
  // The paths staged against HEAD, sorted.
  std::optional<std::vector<std::string>> staged_paths;
  // The tree the commit is made of.
  std::optional<std::string> tree;
  // Message-only amend: the tree the index held when the edit was planned.
  std::optional<std::string> message_only_index_tree;
  // The remote tip a push may overwrite.
  std::optional<std::string> lease_basis;
  // The object of the stash entry the operation addresses.
  std::optional<std::string> stash_oid;
  // The commit a commit or amend made.
  std::optional<std::string> generated_commit;
  // The refs the run left that differ from before it: full name -> value,
  // none for a ref it deleted. Absent when the run left no record.
  std::optional<std::map<std::string, std::optional<std::string>>> result_refs;
  // Branch delete only: the branch's reflog as the run found it, read just
  // before git deleted it with the branch, so that recreating the branch
  // can give it back.
  std::optional<std::string> ref_log;
  // What the type's undo needs that git changes or drops, read just before
  // git ran (a lock's reason, a remote's settings and who uses it), in the
  // form the type's record reads back. Absent when the type keeps none or
  // it could not be read.
  std::optional<std::vector<std::string>> undo_basis;

  [[nodiscard]] bool empty() const { return *this == Observations{}; }

  // The record of a row journaled when these values were kept inside the
  // parameters: "beforeHead", "beforeHeadRef", "beforeParents" (commas),
  // "expectedStagedPaths" (a JSON array in text), "expectedTree",
  // "messageOnlyIndexTree", "leaseBasis", "stashOid", "generatedCommitOid"
  // and "resultRefs" (one "<name> <value>" line per ref, "-" for deleted).
  // A value that does not read is left out.
  static Observations from_parameters(const std::map<std::string, std::string>& parameters);

  friend bool operator==(const Observations&, const Observations&) = default;
};

}  // namespace git_domain::operations

template <>
struct git_domain::json::RecordTraits<git_domain::operations::Observations> {
  using R = git_domain::operations::Observations;
  static constexpr std::string_view name = "Observations";
  static constexpr auto fields = std::make_tuple(
      field("head", &R::head), field("headRef", &R::head_ref), field("parents", &R::parents),
      field("stagedPaths", &R::staged_paths), field("tree", &R::tree),
      field("messageOnlyIndexTree", &R::message_only_index_tree), field("leaseBasis", &R::lease_basis),
      field("stashOid", &R::stash_oid), field("generatedCommit", &R::generated_commit),
      field("resultRefs", &R::result_refs), field("refLog", &R::ref_log),
      field("undoBasis", &R::undo_basis));
};
