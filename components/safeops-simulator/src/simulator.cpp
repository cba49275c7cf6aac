/*
 * Routes a planned operation to the rehearsal that fits its type and returns the preview, either
 * reworked by that rehearsal or only graded with a confidence. The request is taken by value, so
 * the paths that rehearse nothing move its preview straight out, while the strategies read it by
 * const reference. The functions below the dispatcher turn git's output and built commands into
 * plain strings. Two of them answer a git that cannot be run with an empty value, so a caller
 * cannot tell that case from "nothing found"; building commands returns a Result instead.
 */
#include "safeops_simulator/simulator.hpp"

#include "git_domain/text.hpp"
#include "operation_orchestrator/command_builder.hpp"
#include "repo_reads/repo_queries.hpp"
#include "strategies.hpp"

namespace safeops_simulator {

using git_domain::Result;
using git_domain::operations::SimulationConfidence;

Result<OperationPreview> simulate(SimulationRequest request) {
  using T = OperationType;
  const bool keep = repo_reads::params_bool(request.parameters, "keepForDebug");
  const bool in_progress = repo_reads::operation_in_progress(request.git);
  const T type = request.operation_type;
  // With another operation under way these types stop here: the planned preview goes back as
  // Unavailable and no strategy is called. Pull, Revert and Reset are not in the list, so they
  // reach their strategies even then.
  if (in_progress && (type == T::Merge || type == T::Rebase || type == T::InteractiveRebase || type == T::CherryPick)) {
    OperationPreview preview = std::move(request.preview);
    preview.simulation_confidence = SimulationConfidence::Unavailable;
    preview.simulation_limitations = std::string(kInProgressLimitation);
    return preview;
  }
  switch (type) {
    case T::Discard:
    case T::Restore: return strategies::discard_or_restore(request);
    case T::BranchDelete:
    case T::Clean:
    case T::WorktreeRemove: return strategies::branch_delete(request);
    case T::Pull: return strategies::pull(request, keep);
    case T::Push:
    case T::ForcePush: return strategies::push(request);
    case T::Merge: return strategies::merge(request, keep);
    case T::Rebase:
    case T::InteractiveRebase: return strategies::rebase(request, keep);
    case T::CherryPick: return strategies::cherry_pick(request, keep);
    case T::Revert: return strategies::revert(request, keep);
    case T::Reset: return strategies::reset(request, keep);
    // Unlike the default road, this one leaves the confidence exactly as the plan set it.
    case T::LfsFetch: return std::move(request.preview);
    default: break;
  }
  // Types without a case of their own, Commit for one, keep the planned preview and are only
  // marked Deterministic.
  OperationPreview preview = std::move(request.preview);
  preview.simulation_confidence = SimulationConfidence::Deterministic;
  return preview;
}

Result<std::vector<std::string>> exact_commands_for(const GitCli& git, OperationType type, const Params& params,
                                                    const git_domain::operations::Observations& seen) {
  KVR_TRY(const auto commands, operation_orchestrator::commands::build_commands(git, type, params, seen));
  std::vector<std::string> lines;
  lines.reserve(commands.size());
  // The preview holds the redacted form of each command, in the order the builder gave them.
  for (const auto& command : commands) lines.push_back(command.redacted());
  return lines;
}

std::vector<std::string> conflicted_paths(const GitCli& git) {
  std::vector<std::string> paths;
  // With -z git ends records with NUL and does not quote paths, so blanks and line breaks in a
  // name survive.
  auto out = git.run({"status", "--porcelain=v2", "-z"});
  if (!out) return paths;
  const std::string_view bytes = out->stdout;
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    std::size_t nul = bytes.find('\0', pos);
    if (nul == std::string_view::npos) nul = bytes.size();
    const std::string_view record = bytes.substr(pos, nul - pos);
    pos = nul + 1;
    // Only records of unmerged entries start with 'u'; the length test also drops empty records.
    if (record.size() < 3 || record.front() != 'u') continue;
    const std::string text = git_domain::text::utf8_lossy(record);
    // "u XY sub m1 m2 m3 mW h1 h2 h3 path": the path is everything after
    // the tenth blank, blanks of its own included.
    std::size_t at = 0;
    int blanks = 0;
    // For "u UU N... 100644 100644 100644 100644 h1 h2 h3 my file.txt" the tenth blank is the one
    // after h3, so `at` stops on the 'm' and the blank inside the name is never counted.
    while (blanks < 10 && at < text.size()) {
      if (text[at] == ' ') ++blanks;
      ++at;
    }
    if (blanks == 10 && at < text.size()) paths.push_back(text.substr(at));
  }
  return paths;
}

// A conflict makes merge-tree exit with a non-zero status, hence the call that tolerates failure:
// the status decides `clean` and the output is still read. If git cannot be run at all, the result
// is not clean and has no paths.
MergeTreePrediction merge_tree_conflicts(const GitCli& git, const std::string& ours, const std::string& theirs) {
  MergeTreePrediction prediction;
  auto out = git.run_allow_failure({"merge-tree", "--write-tree", "--name-only", ours, theirs});
  if (!out) return prediction;
  prediction.clean = out->success();
  const std::string text = out->text();
  std::size_t pos = text.find('\n');  // the first line is the tree id
  // `pos` sits on the line break before the next line. Output of just "id\n" gives a start equal
  // to the size, which substr accepts, and the empty line then ends the loop.
  while (pos != std::string::npos && pos + 1 <= text.size()) {
    const std::size_t start = pos + 1;
    pos = text.find('\n', start);
    const std::string_view line =
        git_domain::text::trim(std::string_view(text).substr(start, pos == std::string::npos ? std::string::npos
                                                                                             : pos - start));
    // Git's informational messages follow the first blank line.
    if (line.empty()) break;
    prediction.paths.emplace_back(line);
  }
  return prediction;
}

// Splits NUL-separated output and skips empty pieces; a last piece without its NUL still counts.
// Bytes that are not UTF-8 are replaced, so such a piece no longer equals the name on disk.
std::vector<std::string> split_z(std::string_view bytes) {
  std::vector<std::string> pieces;
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    std::size_t nul = bytes.find('\0', pos);
    if (nul == std::string_view::npos) nul = bytes.size();
    if (nul > pos) pieces.push_back(git_domain::text::utf8_lossy(bytes.substr(pos, nul - pos)));
    pos = nul + 1;
  }
  return pieces;
}

}  // namespace safeops_simulator
