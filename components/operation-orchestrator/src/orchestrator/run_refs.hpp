#pragma once
// The refs a run's own commands create, noted as the run goes: a rollback
// deletes these and no other ref, so a branch or tag that someone made in
// the repository while the run was going survives the run's failure.

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "operation_orchestrator/command_builder.hpp"
#include "operation_orchestrator/run_record.hpp"

namespace operation_orchestrator::exec {

// The names a transfer report (the standard error of fetch, pull or push)
// announces as new: the right-hand name of each "[new branch]", "[new tag]"
// or "[new ref]" line, as git shortens it ("origin/topic", "v2").
std::vector<std::string> announced_new_refs(std::string_view report);

// The refs a run may have moved or deleted, from what the commands it ran
// say they move (`commands::RefMoves`).
class RefScope {
 public:
  explicit RefScope(std::optional<std::string> head_ref);
  void add_command(const commands::RefMoves& moves);
  [[nodiscard]] bool contains(const std::string& name) const;

 private:
  bool any_ = false;
  bool moves_head_ = false;
  std::set<std::string> names_;
  std::set<std::string> heads_;  // the branches HEAD can be on during the run
  std::set<std::string> prefixes_;
};

class RunRefRecorder {
 public:
  // `planned_new`: the refs the plan itself says it creates (full names);
  // `head_ref`: the branch HEAD was on before the run.
  RunRefRecorder(std::vector<std::string> planned_new, std::optional<std::string> head_ref);

  // After a step (whether it succeeded or not): notes the refs it may have
  // created and reads, with one git run, the values of all the refs the run
  // has made so far. Nothing is read when the run can have made none.
  void after_step(const repo_reads::GitCli& git, const commands::RefMoves& moves, std::string_view transfer_report);

  // Full name -> the value the run last saw; a ref the run made and then
  // removed again (a stash that was popped) is not here.
  [[nodiscard]] const std::map<std::string, std::string>& created() const { return created_; }

  // What the rollback needs to know: the refs made, and which saved refs the
  // commands run so far may have moved.
  [[nodiscard]] restore::RunRecord record() const;

 private:
  RefScope scope_;
  std::set<std::string> exact_;
  std::set<std::string> announced_;
  std::map<std::string, std::string> created_;
};

// The refs an operation left, kept in its observations so that an undo can
// tell the operation's result from a later move: each ref whose value
// differs between `before` and `after`, with the value left, none for a ref
// the operation deleted.
std::map<std::string, std::optional<std::string>> result_refs(const std::map<std::string, std::string>& before,
                                                              const std::map<std::string, std::string>& after);

}  // namespace operation_orchestrator::exec
