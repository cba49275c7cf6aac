#include "git_domain/fill.hpp"
#include "operation_orchestrator/undo_route.hpp"

#include "git_domain/text.hpp"
#include "git_native_adapter/git_cli.hpp"
#include "git_native_adapter/ops.hpp"
#include "operations/operation_record.hpp"
#include "repo_reads/repo_queries.hpp"

namespace operation_orchestrator {

using git_domain::operations::CapsuleDomain;
using git_domain::operations::OperationStatus;
using git_domain::operations::RestoreRequest;
using git_domain::operations::UndoKind;
using git_domain::operations::UndoRoute;

namespace {

UndoRoute restore_route(const std::string& repository_id, const std::string& checkpoint_id) {
  UndoRoute route;
  route.kind = UndoKind::Restore;
  RestoreRequest request;
  request.repository_id = repository_id;
  request.checkpoint_id = checkpoint_id;
  request.domains = {CapsuleDomain::Complete};
  route.restore = std::move(request);
  return route;
}

}  // namespace

UndoRoute undo_route_of(const git_domain::operations::OperationTransaction& tx,
                        const std::optional<std::string>& fallback_repository_id) {
  const auto& spec = operations::record_for(tx.type);
  UndoRoute none;
  none.kind = UndoKind::None;
  none.reason = tx.rollback_plan.limitations;
  if (!none.reason && !spec.no_undo_reason.empty()) none.reason = std::string(spec.no_undo_reason);
  none.steps = tx.rollback_plan.steps;
  const std::optional<std::string> repository_id = tx.repository_id ? tx.repository_id : fallback_repository_id;
  if (!repository_id || repository_id->empty()) return none;
  const std::optional<std::string> checkpoint_id =
      tx.rollback_plan.checkpoint_id ? tx.rollback_plan.checkpoint_id : tx.checkpoint_id;
  const bool restorable = checkpoint_id && tx.rollback_plan.available;
  std::optional<git_domain::operations::InverseRequest> inverse;
  const auto by_inverse = [&] {
    UndoRoute route;
    route.kind = UndoKind::Operation;
    route.inverse = std::move(inverse);
    return route;
  };
  if (tx.status != OperationStatus::Succeeded) {
    // A run that stopped half-way is put back from its checkpoint, when it
    // has one. A run that failed is rolled back from its checkpoint as it
    // ends; one without a checkpoint whose git had changed the repository
    // before it reported the failure lists the refs it moved, and the
    // inverse a finished run would get undoes those. A run that failed
    // before git ran changed nothing.
    if (restorable && tx.status != OperationStatus::Failed) return restore_route(*repository_id, *checkpoint_id);
    if (tx.status == OperationStatus::Failed && !tx.executed_steps.empty() && spec.inverse.given()) {
      inverse = spec.inverse.fn(tx, *repository_id);
      if (inverse) return by_inverse();
    }
    return none;
  }
  if (spec.inverse.given()) inverse = spec.inverse.fn(tx, *repository_id);
  // An inverse is exact where a restore would leave a made ref behind; for
  // the rest the checkpoint is the closer way back.
  if (inverse && (!checkpoint_id || spec.undo == operations::Undo::InverseFirst)) return by_inverse();
  if (restorable) return restore_route(*repository_id, *checkpoint_id);
  if (inverse) return by_inverse();
  return none;
}

UndoRoute undo_route_of(const git_domain::operations::OperationTransaction& tx,
                        const std::optional<std::string>& fallback_repository_id,
                        const git_native_adapter::GitCli& git) {
  UndoRoute route = undo_route_of(tx, fallback_repository_id);
  const std::string_view needs = operations::record_for(tx.type).inverse_needs_commit;
  if (route.kind != UndoKind::Operation || !route.inverse || needs.empty()) return route;
  const auto named = route.inverse->parameters.find(std::string(needs));
  if (named == route.inverse->parameters.end()) return route;
  // git's cleanup prunes a commit nothing holds any more: offering to send
  // it would end in git's refusal after the user confirmed.
  if (git_native_adapter::ops::is_full_oid(named->second)) {
    const auto found = git.run_allow_failure({"cat-file", "-e", named->second + "^{commit}"});
    if (found && found->success()) return route;
  }
  UndoRoute none;
  none.kind = UndoKind::None;
  none.reason = git_domain::text::textf(
      "The commit {} this undo would send back is no longer in this repository, so the change cannot be undone "
      "from here.",
      named->second.substr(0, 7));
  none.steps = tx.rollback_plan.steps;
  return none;
}

std::optional<std::string> moved_since(const git_domain::operations::UndoExpectation& expect,
                                       const git_native_adapter::GitCli& git) {
  const auto named = [](std::string_view ref) {
    for (const std::string_view prefix : {"refs/heads/", "refs/remotes/"}) {
      if (ref.starts_with(prefix) && ref.size() > prefix.size()) ref.remove_prefix(prefix.size());
    }
    return git_domain::text::display_name(ref);
  };
  const auto shown = [](const std::optional<std::string>& oid) {
    return oid ? oid->substr(0, 7) : std::string("nothing");
  };
  if (expect.head_on) {
    const std::string now = repo_reads::head_ref(git);
    if (now != *expect.head_on) {
      return git_domain::text::textf(
          "This change was made on {}, but {} is checked out now. Reversing it would move the wrong branch.",
          named(*expect.head_on), now == "HEAD" ? std::string("a detached HEAD") : named(now));
    }
  }
  for (const auto& expected : expect.refs) {
    const auto now = repo_reads::rev_parse(git, expected.ref);
    if (now == expected.oid) continue;
    return git_domain::text::textf(
        "{} has moved since this change: the change left it at {}, it is at {} now. Reversing the change now would "
        "also undo what came after it.",
        named(expected.ref), shown(expected.oid), shown(now));
  }
  return std::nullopt;
}

}  // namespace operation_orchestrator
