// Remotes: add, rename, change the address of, remove, prune, and delete a
// branch on one.

#include <algorithm>
#include <set>

#include "git_domain/fill.hpp"
#include "git_domain/refs.hpp"
#include "git_domain/sha256.hpp"
#include "git_domain/split.hpp"
#include "git_domain/text.hpp"
#include "git_native_adapter/git_cli.hpp"
#include "git_native_adapter/ops.hpp"
#include "repo_reads/repo_queries.hpp"
#include "operations/family.hpp"
#include "operations/reflog_of_deletion.hpp"
#include "operations/deleted_reflog.hpp"


// ---- what the undo of an add or a rename keeps and checks --------------------
//
// A remote's settings are kept as each key with a digest of its value, in
// the order of the configuration file: enough to tell that nothing changed
// since and to put the keys back in their order, and never a URL (which can
// hold credentials) in the clear. Who uses the remote (a branch's upstream
// or push remote, the default push remote) is kept by name.

namespace operation_orchestrator::remote_undo {

namespace {

using repo_reads::GitCli;

// One key of a remote's section: its name after "remote.<name>." and its
// value, none for a key written without "=".
struct Setting {
  std::string key;
  std::optional<std::string> value;
};

// The repository's own configuration entries matching `pattern`, in file
// order; none when git could not say.
std::optional<std::vector<std::pair<std::string, std::optional<std::string>>>> local_entries(const GitCli& git,
                                                                                              const std::string& pattern) {
  auto out = git.run_allow_failure({"config", "--local", "--null", "--get-regexp", pattern});
  if (!out) return std::nullopt;
  std::vector<std::pair<std::string, std::optional<std::string>>> entries;
  if (out->exit_code == 1) return entries;  // nothing matches
  if (out->exit_code != 0) return std::nullopt;
  for (const std::string_view record : git_domain::text::records(out->stdout, '\0')) {
    const auto newline = record.find('\n');
    if (newline == std::string_view::npos) entries.emplace_back(std::string(record), std::nullopt);
    else entries.emplace_back(std::string(record.substr(0, newline)), std::string(record.substr(newline + 1)));
  }
  return entries;
}

}  // namespace

// The keys of `remote`'s section, in file order.
std::optional<std::vector<Setting>> settings_of(const GitCli& git, const std::string& remote) {
  auto entries = local_entries(git, "^remote\\.");
  if (!entries) return std::nullopt;
  const std::string prefix = "remote." + remote + ".";
  std::vector<Setting> out;
  for (auto& [key, value] : *entries) {
    if (!key.starts_with(prefix)) continue;
    std::string rest = key.substr(prefix.size());
    if (rest.empty() || rest.find('.') != std::string::npos) continue;  // a longer remote name
    out.push_back({std::move(rest), std::move(value)});
  }
  return out;
}

std::string digest_of(const std::optional<std::string>& value) {
  return value ? git_domain::sha256::sha256_hex(*value) : std::string("-");
}

std::string setting_word(const std::string& key, const std::optional<std::string>& value) {
  return key + "=" + digest_of(value);
}

// The settings as kept: "<key>=<digest>" words, in file order.
std::string settings_text(const std::vector<Setting>& settings) {
  std::string out;
  for (const auto& s : settings) out += (out.empty() ? "" : " ") + setting_word(s.key, s.value);
  return out;
}

std::vector<std::string> words_of(std::string_view text) {
  std::vector<std::string> out;
  for (const std::string_view word : git_domain::text::records(text, ' ')) out.emplace_back(word);
  return out;
}

// The same keys and values, whatever their order.
bool same_settings(const std::string& a, const std::string& b) {
  auto x = words_of(a);
  auto y = words_of(b);
  std::ranges::sort(x);
  std::ranges::sort(y);
  return x == y;
}

// A fetch refspec as `git remote rename from to` rewrites it: the first
// destination under "refs/remotes/<from>/" moves under "refs/remotes/<to>/";
// any other is left as it is.
std::string renamed_refspec(const std::string& refspec, const std::string& from, const std::string& to) {
  const std::string old_place = ":refs/remotes/" + from + "/";
  const auto at = refspec.find(old_place);
  if (at == std::string::npos) return refspec;
  std::string out = refspec;
  out.replace(at + std::string_view(":refs/remotes/").size(), from.size(), to);
  return out;
}

// The section as `git remote rename from to` leaves it under the new name:
// the keys in place but the fetch refspecs, which it writes again (rewritten)
// after them.
std::vector<Setting> renamed_settings(const std::vector<Setting>& settings, const std::string& from,
                                      const std::string& to) {
  std::vector<Setting> out;
  std::vector<Setting> fetches;
  for (const auto& s : settings) {
    if (s.key == "fetch" && s.value) fetches.push_back({s.key, renamed_refspec(*s.value, from, to)});
    else out.push_back(s);
  }
  out.insert(out.end(), fetches.begin(), fetches.end());
  return out;
}

// Who uses `remote`, by name: "remote:<branch>" and "pushremote:<branch>"
// for a branch's upstream remote and push remote, "pushdefault" for the
// default push remote; sorted, separated by blanks (no branch name holds
// one).
std::optional<std::string> users_of(const GitCli& git, const std::string& remote) {
  auto entries = local_entries(git, "^(branch\\..*\\.(remote|pushremote)|remote\\.pushdefault)$");
  if (!entries) return std::nullopt;
  std::vector<std::string> users;
  for (const auto& [key, value] : *entries) {
    if (value != remote) continue;
    if (key == "remote.pushdefault") {
      users.emplace_back("pushdefault");
    } else if (key.starts_with("branch.")) {
      const auto dot = key.rfind('.');
      users.push_back(key.substr(dot + 1) + ":" + key.substr(7, dot - 7));
    }
  }
  std::ranges::sort(users);
  std::string out;
  for (const auto& u : users) out += (out.empty() ? "" : " ") + u;
  return out;
}

// Whether any ref lies under "refs/remotes/<remote>/"; none when git could
// not say.
std::optional<bool> has_tracking_refs(const GitCli& git, const std::string& remote) {
  auto out = git.run_allow_failure({"for-each-ref", "--count=1", "--format=%(refname)", "refs/remotes/" + remote + "/"});
  if (!out || out->exit_code != 0) return std::nullopt;
  return !git_domain::text::trim(out->stdout).empty();
}

// The commands that put the section of `to`, as `git remote rename` leaves
// it, back in the order `before` kept: the keys from the first one out of
// place are taken out and written again in their old order, with their
// values as they stand now. Nothing when it is in order already, or when its
// keys no longer match what was kept (the plan refuses that case).
std::vector<std::vector<std::string>> reorder_commands(const std::vector<Setting>& left, const std::string& before,
                                                       const std::string& to) {
  const std::vector<std::string> wanted = words_of(before);
  if (wanted.size() != left.size()) return {};
  std::vector<const Setting*> target;
  std::vector<bool> used(left.size(), false);
  for (const std::string& word : wanted) {
    const Setting* found = nullptr;
    for (std::size_t k = 0; k < left.size(); ++k) {
      if (!used[k] && setting_word(left[k].key, left[k].value) == word) {
        used[k] = true;
        found = &left[k];
        break;
      }
    }
    if (found == nullptr || !found->value) return {};  // a key without "=" cannot be written back as it was
    target.push_back(found);
  }
  std::size_t from = 0;
  while (from < left.size() && target[from] == &left[from]) ++from;
  if (from == left.size()) return {};
  // A key taken out goes with every value it has: start where no key of
  // the rest appears before.
  const auto appears_before = [&](std::size_t at) {
    for (std::size_t k = at; k < left.size(); ++k) {
      for (std::size_t j = 0; j < at; ++j) {
        if (left[j].key == left[k].key) return true;
      }
    }
    return false;
  };
  while (from > 0 && appears_before(from)) --from;
  std::vector<std::vector<std::string>> commands;
  std::set<std::string> taken_out;
  for (std::size_t k = from; k < left.size(); ++k) {
    if (taken_out.insert(left[k].key).second) {
      commands.push_back({"config", "--local", "--unset-all", "remote." + to + "." + left[k].key});
    }
  }
  for (std::size_t k = from; k < target.size(); ++k) {
    commands.push_back({"config", "--local", "--add", "--", "remote." + to + "." + target[k]->key, *target[k]->value});
  }
  return commands;
}

}  // namespace operation_orchestrator::remote_undo

// ---- plan -------------------------------------------------------------------

namespace operation_orchestrator::plan::arms {

namespace {

constexpr std::string_view kFilesUntouched = "Your branches, commits, and files are not touched.";

std::string not_configured(const std::string& remote) {
  return textf("No remote named {} is already configured", in_quotes(remote));
}

std::string trimmed_param(const Params& params, std::string_view key) {
  const auto value = repo_reads::params_exact(params, key);
  return value ? std::string(git_domain::text::trim(*value)) : std::string();
}

// The removal that undoes an add: only while the remote is as the add left
// it and nothing has come to depend on it, or the removal would take more
// than the add made (settings changed since, branches fetched, branches
// set to track it).
void add_checks_of_undone_add(const PlanContext& ctx, PlanParts& parts, const std::string& name,
                              const std::string& expected) {
  const auto settings = remote_undo::settings_of(ctx.git, name);
  add(parts, textf("Remote {} is unchanged since it was added", in_quotes(name)),
      settings && remote_undo::same_settings(remote_undo::settings_text(*settings), expected));
  const auto fetched = remote_undo::has_tracking_refs(ctx.git, name);
  add(parts, textf("No branches have been fetched from remote {} since it was added", in_quotes(name)),
      fetched && !*fetched);
  const auto users = remote_undo::users_of(ctx.git, name);
  add(parts, textf("No branch tracks or pushes to remote {}, and it is not the default push remote", in_quotes(name)),
      users && users->empty());
}

// The rename back that undoes a rename: only while the remote's settings
// and the branches that use it are as the rename left them, and nothing
// stands under the old name's remote-tracking folder.
void add_checks_of_undone_rename(const PlanContext& ctx, PlanParts& parts, const std::string& current,
                                 const std::string& back_to) {
  const std::string before = repo_reads::params_exact(ctx.params, "settingsBefore").value_or("");
  const auto settings = remote_undo::settings_of(ctx.git, current);
  add(parts, textf("Remote {} is unchanged since it was renamed", in_quotes(current)),
      settings && remote_undo::same_settings(
                      remote_undo::settings_text(remote_undo::renamed_settings(*settings, current, back_to)), before));
  const auto users_now = remote_undo::users_of(ctx.git, current);
  const auto users_of_target = remote_undo::users_of(ctx.git, back_to);
  add(parts,
      textf("The branches that used remote {} before the rename use {}, and no others", in_quotes(back_to),
            in_quotes(current)),
      users_now && users_of_target && users_of_target->empty() &&
          *users_now == repo_reads::params_exact(ctx.params, "usersBefore").value_or(""));
  const auto taken = remote_undo::has_tracking_refs(ctx.git, back_to);
  add(parts, textf("No remote-tracking branches of {} exist", in_quotes(back_to)), taken && !*taken);
}

}  // namespace

Status remote(const PlanContext& ctx, PlanParts& parts) {
  const auto& git = ctx.git;
  switch (ctx.type) {
    case T::RemoteAdd: {
      const std::string name = trimmed_param(ctx.params, "name");
      add(parts, not_configured(name), !repo_reads::remote_exists(git, name));
      parts.risk_level = RiskLevel::Safe;
      parts.summary = textf("Add remote {} to this local repository.", in_quotes(name));
      parts.remote_implication =
          "No network connection is made. The URL is saved only in this repository's Git configuration.";
      parts.working_tree_implication = kFilesUntouched;
      set_rollback(parts, {textf("Remove remote {} if it was added by mistake.", in_quotes(name))}, true);
      parts.checkpoint_scope = kNoCheckpointConfig;
      parts.simulation_confidence = SimulationConfidence::Deterministic;
      break;
    }
    case T::RemoteRename: {
      const std::string old_name = trimmed_param(ctx.params, "oldName");
      const std::string new_name = trimmed_param(ctx.params, "newName");
      add(parts, configured(old_name), repo_reads::remote_exists(git, old_name));
      add(parts, not_configured(new_name), !repo_reads::remote_exists(git, new_name));
      if (repo_reads::params_exact(ctx.params, "settingsBefore")) add_checks_of_undone_rename(ctx, parts, old_name, new_name);
      parts.risk_level = RiskLevel::Safe;
      parts.summary = textf("Rename remote {} to {}.", in_quotes(old_name), in_quotes(new_name));
      parts.remote_implication =
          "No network connection is made. Branch tracking configuration is updated to use the new remote name.";
      parts.working_tree_implication = kFilesUntouched;
      set_rollback(parts, {textf("Rename {} back to {}.", in_quotes(new_name), in_quotes(old_name))}, true);
      parts.checkpoint_scope = kNoCheckpointConfig;
      parts.simulation_confidence = SimulationConfidence::Deterministic;
      break;
    }
    case T::RemoteSetUrl: {
      const std::string name = trimmed_param(ctx.params, "name");
      add(parts, configured(name), repo_reads::remote_exists(git, name));
      parts.risk_level = RiskLevel::Safe;
      parts.summary = textf("Set the {} URL for remote {}.", params_bool(ctx.params, "push") ? "push" : "fetch", in_quotes(name));
      parts.remote_implication =
          "No network connection is made. Future fetches or pushes use the changed Git configuration.";
      parts.working_tree_implication = kFilesUntouched;
      set_rollback(parts, {}, false,
                   "The previous URL is intentionally not retained in the operation journal because a URL can contain "
                   "sensitive data. Set it back manually if needed.");
      parts.checkpoint_scope = kNoCheckpointConfig;
      parts.simulation_confidence = SimulationConfidence::Deterministic;
      break;
    }
    case T::RemoteRemove: {
      const std::string name = trimmed_param(ctx.params, "name");
      add(parts, configured(name), repo_reads::remote_exists(git, name));
      if (const auto expected = repo_reads::params_exact(ctx.params, "expectedSettings")) {
        add_checks_of_undone_add(ctx, parts, name, *expected);
      }
      parts.risk_level = RiskLevel::Caution;
      parts.summary = textf("Remove remote {} from this local repository.", in_quotes(name));
      parts.remote_implication =
          "No network connection is made and the server is untouched. This removes local remote configuration and "
          "its remote-tracking references.";
      parts.working_tree_implication = "Your working files and local branches are not touched.";
      set_rollback(parts, {}, false,
                   "The previous URL is not stored by the app. Re-add the remote manually if you need it again.");
      parts.checkpoint_scope =
          "Light checkpoint for local refs; remote configuration itself is not recoverable from a checkpoint.";
      parts.simulation_confidence = SimulationConfidence::Deterministic;
      break;
    }
    case T::RemotePrune: {
      const std::string name = trimmed_param(ctx.params, "name");
      add(parts, configured(name), repo_reads::remote_exists(git, name));
      parts.risk_level = RiskLevel::Caution;
      parts.summary = textf("Prune stale remote-tracking branches for {}.", in_quotes(name));
      parts.remote_implication =
          "Git contacts the remote and deletes only local tracking references whose branches no longer exist there.";
      parts.working_tree_implication = "Your working files and local branches are not touched.";
      set_rollback(parts,
                   {"Fetch the remote again if a tracking reference needs to be restored and still exists on the "
                    "server."},
                   true);
      parts.checkpoint_scope = checkpoint_scope_for(RiskLevel::Caution);
      parts.simulation_confidence = SimulationConfidence::High;
      parts.simulation_limitations = "The server may change before Git performs the prune.";
      break;
    }
    case T::RemoteBranchDelete: {
      const std::string remote_name = params_opt(ctx.params, "remote").value_or("origin");
      const std::string branch_name = trimmed_param(ctx.params, "branch");
      add(parts, configured(remote_name), repo_reads::remote_exists(git, remote_name));
      parts.risk_level = RiskLevel::Destructive;
      parts.summary = textf("Delete branch {} from remote {}.", in_quotes(branch_name), in_quotes(remote_name));
      parts.remote_implication =
          "The remote branch is deleted for every collaborator. Server-side recovery, retention, and protection rules "
          "are controlled by that host.";
      parts.working_tree_implication = "Your local branch and working files are not touched.";
      set_rollback(parts, {}, false,
                   "A local checkpoint cannot restore a deleted server-side branch. You may be able to publish an "
                   "existing local branch again if the server permits it.");
      parts.checkpoint_scope = "Local checkpoint only; it cannot recover the deleted remote branch.";
      parts.simulation_confidence = SimulationConfidence::Advisory;
      parts.simulation_limitations = "The server can reject protected branches or change between planning and execution.";
      break;
    }
    default: break;
  }
  return git_domain::ok();
}

}  // namespace operation_orchestrator::plan::arms

// ---- commands ---------------------------------------------------------------

namespace operation_orchestrator::commands::arms {

using git_domain::text::textf;

Commands remote(const GitCli& git, OperationType type, const Params& params) {
  std::vector<PlannedCommand> commands;
  switch (type) {
    case T::RemoteAdd: {
      KVR_TRY(const std::string name, get_trimmed(params, "name"));
      KVR_TRY(const std::string url, get_trimmed(params, "url"));
      KVR_TRY_STATUS(repo_reads::validate_remote_name(git, name));
      KVR_TRY_STATUS(git_native_adapter::ops::validate_remote_url(url));
      commands.push_back(PlannedCommand::cmd({"remote", "add", name, url}, "remote-add", Does::quick()));
      return commands;
    }
    case T::RemoteRename: {
      KVR_TRY(const std::string old_name, get_trimmed(params, "oldName"));
      KVR_TRY(const std::string new_name, get_trimmed(params, "newName"));
      KVR_TRY_STATUS(repo_reads::validate_remote_name(git, old_name));
      KVR_TRY_STATUS(repo_reads::validate_remote_name(git, new_name));
      // Every remote-tracking ref of the remote moves under its new name.
      commands.push_back(
          PlannedCommand::cmd({"remote", "rename", old_name, new_name}, "remote-rename",
                              Does::quick().renames("refs/remotes/" + old_name + "/", "refs/remotes/" + new_name + "/")));
      // Renamed back as the undo of a rename: git writes the fetch
      // refspecs again after the other keys, so the keys go back into the
      // order they had.
      if (const auto before = repo_reads::params_exact(params, "settingsBefore")) {
        if (const auto settings = remote_undo::settings_of(git, old_name)) {
          for (auto& args : remote_undo::reorder_commands(remote_undo::renamed_settings(*settings, old_name, new_name),
                                                          *before, new_name)) {
            commands.push_back(PlannedCommand::cmd(std::move(args), "remote-settings", Does::quick()));
          }
        }
      }
      return commands;
    }
    case T::RemoteSetUrl: {
      KVR_TRY(const std::string name, get_trimmed(params, "name"));
      KVR_TRY(const std::string url, get_trimmed(params, "url"));
      KVR_TRY_STATUS(repo_reads::validate_remote_name(git, name));
      KVR_TRY_STATUS(git_native_adapter::ops::validate_remote_url(url));
      std::vector<std::string> args = {"remote", "set-url"};
      if (params_bool(params, "push")) args.push_back("--push");
      args.push_back(name);
      args.push_back(url);
      commands.push_back(PlannedCommand::cmd(std::move(args), "remote-set-url", Does::quick()));
      return commands;
    }
    case T::RemoteRemove:
    case T::RemotePrune: {
      KVR_TRY(const std::string name, get_trimmed(params, "name"));
      KVR_TRY_STATUS(repo_reads::validate_remote_name(git, name));
      if (type == T::RemoteRemove) {
        commands.push_back(PlannedCommand::cmd({"remote", "remove", name}, "remote-remove",
                                               Does::quick().moves_below("refs/remotes/" + name + "/")));
      } else {
        commands.push_back(cmd_with({"remote", "prune", name}, "remote-prune", kNonCancellable,
                                    Does::quick().moves_below("refs/remotes/" + name + "/")));
      }
      return commands;
    }
    case T::RemoteBranchDelete: {
      const std::string remote_name = params_opt(params, "remote").value_or("origin");
      KVR_TRY(const std::string branch_name, get_trimmed(params, "branch"));
      KVR_TRY_STATUS(repo_reads::validate_remote_name(git, remote_name));
      KVR_TRY_STATUS(repo_reads::validate_branch_name(git, branch_name));
      KVR_TRY_STATUS(git.assert_transport_config_safe(remote_name));
      commands.push_back(
          cmd_with({"push", remote_name, "--delete", branch_name}, "remote-branch-delete", kNonCancellable, transfers()));
      return commands;
    }
    default: break;
  }
  return fail(KvrError::invalid_input("operation type is not plannable in this phase"));
}

}  // namespace operation_orchestrator::commands::arms

// ---- checks after the run ---------------------------------------------------

namespace operation_orchestrator::checks {

namespace {

void verify_remote_added(const CheckInput& in, Results& results) {
  const std::string name = param(in.tx.input_parameters, "name");
  results.add(textf("Remote {} is configured", in_quotes(name)), repo_reads::remote_exists(in.git, name));
}

void verify_remote_removed(const CheckInput& in, Results& results) {
  const std::string name = param(in.tx.input_parameters, "name");
  results.add(textf("Remote {} is no longer configured", in_quotes(name)), !repo_reads::remote_exists(in.git, name));
}

void verify_remote_pruned(const CheckInput& in, Results& results) {
  const std::string name = param(in.tx.input_parameters, "name");
  results.add(textf("Remote {} remains configured after pruning", in_quotes(name)), repo_reads::remote_exists(in.git, name));
}

void verify_remote_renamed(const CheckInput& in, Results& results) {
  const std::string old_name = param(in.tx.input_parameters, "oldName");
  const std::string new_name = param(in.tx.input_parameters, "newName");
  results.add(textf("Remote {} was renamed to {}", in_quotes(old_name), in_quotes(new_name)),
              !repo_reads::remote_exists(in.git, old_name) && repo_reads::remote_exists(in.git, new_name));
}

void verify_remote_url(const CheckInput& in, Results& results) {
  const repo_reads::Params& params = in.tx.input_parameters;
  const std::string name = param(params, "name");
  const bool push = params_bool(params, "push");
  const auto url = params_exact(params, "url").transform(trimmed_value);
  const auto actual = repo_reads::remote_url(in.git, name, push);
  results.add(textf("Remote {} {} URL matches the reviewed value", in_quotes(name), push ? "push" : "fetch"),
              url && actual && *url == *actual);
}

void verify_remote_branch_deleted(const CheckInput& in, Results& results) {
  const repo_reads::Params& params = in.tx.input_parameters;
  const std::string remote = params_opt(params, "remote").value_or("origin");
  const std::string branch = param(params, "branch");
  const auto listed = ls_remote(in.git, {remote, "refs/heads/" + branch});
  results.add(textf("Remote branch {} is absent from {}", in_quotes(branch), in_quotes(remote)),
              listed && !first_word(*listed));
}

}  // namespace

}  // namespace operation_orchestrator::checks

namespace operation_orchestrator::operations {

namespace {

using namespace family;
using git_domain::text::textf;

constexpr auto kRemotePlan = Part<PlanFn>::of(&plan::arms::remote);
constexpr auto kRemoteCommands = Part<CommandsFn>::of(commands_of<&commands::arms::remote>);

std::string remote_param(const OperationTransaction& tx, const std::string& key) {
  return std::string(git_domain::text::trim(param(tx, key)));
}

// Before an add: the settings the name already has (normally none) and who
// already names it.
void keep_before_add(const RunContext& ctx, OperationTransaction& tx) {
  const std::string name = remote_param(tx, "name");
  const auto settings = remote_undo::settings_of(ctx.git, name);
  const auto users = remote_undo::users_of(ctx.git, name);
  if (!settings || !users) return;
  keep_for_undo(tx, exec::kKeptRemoteSettings, remote_undo::settings_text(*settings));
  keep_for_undo(tx, exec::kKeptRemoteUsers, *users);
}

// Before a rename: the old name's settings in their order, who uses the old
// name, and who already names the new one.
void keep_before_rename(const RunContext& ctx, OperationTransaction& tx) {
  const std::string old_name = remote_param(tx, "oldName");
  const std::string new_name = remote_param(tx, "newName");
  const auto settings = remote_undo::settings_of(ctx.git, old_name);
  const auto users = remote_undo::users_of(ctx.git, old_name);
  const auto users_of_new = remote_undo::users_of(ctx.git, new_name);
  if (!settings || !users || !users_of_new) return;
  keep_for_undo(tx, exec::kKeptRemoteSettings, remote_undo::settings_text(*settings));
  keep_for_undo(tx, exec::kKeptRemoteUsers, *users);
  keep_for_undo(tx, exec::kKeptNewNameUsers, *users_of_new);
  // git moves a remote-tracking ref with its reflog, but makes a symbolic
  // one (the remote's HEAD) anew, without it: kept here as bytes, each
  // under its name below the remote's folder.
  if (ctx.common_dir.empty()) return;
  auto listed =
      ctx.git.run_allow_failure({"for-each-ref", "--format=%(refname) %(symref)", "refs/remotes/" + old_name + "/"});
  if (!listed || listed->exit_code != 0) return;
  const std::string folder = "refs/remotes/" + old_name + "/";
  for (const std::string_view line : git_domain::text::records(listed->stdout, '\n')) {
    const auto blank = line.find(' ');
    if (blank == std::string_view::npos || blank + 1 == line.size()) continue;  // not symbolic
    const std::string ref(line.substr(0, blank));
    if (!ref.starts_with(folder)) continue;
    exec::KeptReflog log = exec::keep_ref_reflog(ctx.common_dir, ref, "ref");
    if (log.why_not) {
      tx.validation_results.push_back({textf("The reflog of remote-tracking ref {} is not kept for the undo: {}",
                                             git_domain::text::display_name(ref.substr(13)), *log.why_not),
                                       true});
    }
    if (!log.bytes) continue;
    keep_for_undo(tx, std::string(exec::kKeptSymrefReflogPrefix) + ref.substr(folder.size()), std::move(*log.bytes));
  }
}

// After the rename back: the reflogs of the symbolic remote-tracking refs,
// which git made anew, as the rename found them.
bool give_back_remote_reflogs(const RunContext& ctx, OperationTransaction& tx) {
  if (param(tx, std::string(exec::kUndoOf)).empty()) return true;
  const std::string back_to = remote_param(tx, "newName");
  const std::string from = remote_param(tx, "oldName");
  const auto row = undone_row(ctx, tx, exec::kUndoOf, T::RemoteRename, [&](const OperationTransaction& r) {
    return remote_param(r, "oldName") == back_to && remote_param(r, "newName") == from;
  });
  if (!row || ctx.common_dir.empty()) {
    tx.validation_results.push_back(
        {"What the undone change kept was not put back: its record could not be read", false});
    return false;
  }
  bool whole = true;
  if (!row->observations.kept) return whole;
  for (const auto& [name, bytes] : *row->observations.kept) {
    if (!name.starts_with(exec::kKeptSymrefReflogPrefix)) continue;
    const std::string below = name.substr(exec::kKeptSymrefReflogPrefix.size());
    tx.validation_results.push_back(exec::give_back_kept_reflog(
        ctx.git, ctx.common_dir, "refs/remotes/" + back_to + "/" + below, "remote-tracking ref",
        git_domain::text::display_name(back_to + "/" + below), bytes.value));
    whole = whole && tx.validation_results.back().passed;
  }
  return whole;
}

// The settings a finished add gives the remote: the address it was given
// and git's default fetch refspec, as kept words.
std::string added_settings(const OperationTransaction& tx) {
  const std::string name = remote_param(tx, "name");
  return remote_undo::setting_word("url", remote_param(tx, "url")) + " " +
         remote_undo::setting_word("fetch", "+refs/heads/*:refs/remotes/" + name + "/*");
}

// An added remote is removed again, while it is as the add left it: the
// address it was given and git's default fetch refspec. A name that had
// settings or users before the add would lose them with the removal, so it
// has no exact inverse.
std::optional<InverseRequest> unadd_remote(const OperationTransaction& tx, const std::string& repository_id) {
  if (!left_as_finished(tx)) return std::nullopt;
  const auto settings = kept_bytes(tx, exec::kKeptRemoteSettings);
  const auto users = kept_bytes(tx, exec::kKeptRemoteUsers);
  if (!settings || !users || !settings->empty() || !users->empty()) return std::nullopt;
  const std::string name = remote_param(tx, "name");
  const std::string url = remote_param(tx, "url");
  if (name.empty() || url.empty()) return std::nullopt;
  InverseRequest inverse;
  inverse.repository_id = repository_id;
  inverse.type = T::RemoteRemove;
  inverse.parameters = {{"name", name}, {std::string(exec::kUndoOf), tx.id}, {"expectedSettings", added_settings(tx)}};
  return inverse;
}

// After a failed add: the removal undoes it exactly only where git had
// written the whole section (nothing else stood under the name before),
// and nothing names the remote yet.
void keep_after_failed_add(const RunContext& ctx, OperationTransaction& tx) {
  const std::string name = remote_param(tx, "name");
  const auto before = kept_bytes(tx, exec::kKeptRemoteSettings);
  const auto settings = remote_undo::settings_of(ctx.git, name);
  const auto users = remote_undo::users_of(ctx.git, name);
  const auto fetched = remote_undo::has_tracking_refs(ctx.git, name);
  keep_left_as_finished(
      tx,
      before && before->empty() && settings && users && users->empty() && fetched && !*fetched &&
          remote_undo::same_settings(remote_undo::settings_text(*settings), added_settings(tx)),
      textf("git did not leave remote {} as a finished add does, so removing it could take more or less than the "
            "add made.",
            git_domain::text::quoted_name(name)));
}

// A renamed remote is renamed back, with its settings in their old order.
// When a branch already named the new name before, the rename back would
// move it to the old one too: no exact inverse.
std::optional<InverseRequest> unrename_remote(const OperationTransaction& tx, const std::string& repository_id) {
  if (!left_as_finished(tx)) return std::nullopt;
  const auto settings = kept_bytes(tx, exec::kKeptRemoteSettings);
  const auto users = kept_bytes(tx, exec::kKeptRemoteUsers);
  const auto users_of_new = kept_bytes(tx, exec::kKeptNewNameUsers);
  if (!settings || !users || !users_of_new || settings->empty() || !users_of_new->empty()) return std::nullopt;
  const std::string old_name = remote_param(tx, "oldName");
  const std::string new_name = remote_param(tx, "newName");
  if (old_name.empty() || new_name.empty()) return std::nullopt;
  InverseRequest inverse;
  inverse.repository_id = repository_id;
  inverse.type = T::RemoteRename;
  inverse.parameters = {{"oldName", new_name},
                        {"newName", old_name},
                        {std::string(exec::kUndoOf), tx.id},
                        {"settingsBefore", *settings},
                        {"usersBefore", *users}};
  return inverse;
}

// After a failed rename: the rename back undoes it exactly only where git
// had moved the whole section, the branches that used the remote and its
// remote-tracking refs to the new name, leaving nothing under the old one.
void keep_after_failed_rename(const RunContext& ctx, OperationTransaction& tx) {
  const std::string old_name = remote_param(tx, "oldName");
  const std::string new_name = remote_param(tx, "newName");
  const auto before = kept_bytes(tx, exec::kKeptRemoteSettings);
  const auto users_before = kept_bytes(tx, exec::kKeptRemoteUsers);
  const auto moved = remote_undo::settings_of(ctx.git, new_name);
  const auto left = remote_undo::settings_of(ctx.git, old_name);
  const auto users_now = remote_undo::users_of(ctx.git, new_name);
  const auto users_left = remote_undo::users_of(ctx.git, old_name);
  const auto refs_left = remote_undo::has_tracking_refs(ctx.git, old_name);
  const bool finished =
      before && users_before && moved && left && left->empty() && users_now && users_left && users_left->empty() &&
      refs_left && !*refs_left && *users_now == *users_before &&
      remote_undo::same_settings(
          remote_undo::settings_text(remote_undo::renamed_settings(*moved, new_name, old_name)), *before);
  keep_left_as_finished(tx, finished,
                        textf("git did not move everything of remote {} to {} as a finished rename does, so renaming "
                              "it back would not give the remote back as it was.",
                              git_domain::text::quoted_name(old_name), git_domain::text::quoted_name(new_name)));
}

constexpr OperationSpec kRemotesSpecs[] = {
    {.type = T::RemoteAdd,
     .family = Family::Remotes,
     .parse = kNoParse,
     .plan = kRemotePlan,
     .commands = kRemoteCommands,
     .reading = Reading::WholeStatus,
     .checkpoint = Scope::WholeTree,
     .history = History::None,
     .fingerprint = Print::None,
     .conflicts = Conflicts::Never,
     .lease = Lease::None,
     .loss = Loss::None,
     .commit = Commits::No,
     .checks = Checks::Remote,
     .verify = Part<CheckFn>::of(&checks::verify_remote_added),
     .head_check = Head::Skipped,
     .after_failed_checks = Failed::RollsBack,
     .undo = Undo::InverseFirst,
     .inverse = Part<InverseFn>::of(&unadd_remote),
     .stash = StashUse::None,
     .cancel = Cancel::BeforeStart,
     .keep_before = &keep_before_add,
     .keep_after_failure = &keep_after_failed_add},
    {.type = T::RemoteRename,
     .family = Family::Remotes,
     .parse = kNoParse,
     .plan = kRemotePlan,
     .commands = kRemoteCommands,
     .reading = Reading::WholeStatus,
     .checkpoint = Scope::WholeTree,
     .history = History::Keep,
     .fingerprint = Print::None,
     .conflicts = Conflicts::Never,
     .lease = Lease::None,
     .loss = Loss::None,
     .commit = Commits::No,
     .checks = Checks::Remote,
     .verify = Part<CheckFn>::of(&checks::verify_remote_renamed),
     .head_check = Head::Skipped,
     .after_failed_checks = Failed::RollsBack,
     .undo = Undo::InverseFirst,
     .inverse = Part<InverseFn>::of(&unrename_remote),
     .stash = StashUse::None,
     .cancel = Cancel::BeforeStart,
     .keep_before = &keep_before_rename,
     .after_commands = &give_back_remote_reflogs,
     .keep_after_failure = &keep_after_failed_rename},
    {.type = T::RemoteSetUrl,
     .family = Family::Remotes,
     .parse = kNoParse,
     .plan = kRemotePlan,
     .commands = kRemoteCommands,
     .reading = Reading::WholeStatus,
     .checkpoint = Scope::WholeTree,
     .history = History::None,
     .fingerprint = Print::None,
     .conflicts = Conflicts::Never,
     .lease = Lease::None,
     .loss = Loss::None,
     .commit = Commits::No,
     .checks = Checks::Remote,
     .verify = Part<CheckFn>::of(&checks::verify_remote_url),
     .head_check = Head::Skipped,
     .after_failed_checks = Failed::RollsBack,
     .undo = Undo::CheckpointOnly,
     .inverse = kNoInverse,
     .stash = StashUse::None,
     .cancel = Cancel::BeforeStart},
    {.type = T::RemoteRemove,
     .family = Family::Remotes,
     .parse = kNoParse,
     .plan = kRemotePlan,
     .commands = kRemoteCommands,
     .reading = Reading::WholeStatus,
     .checkpoint = Scope::WholeTree,
     .history = History::Keep,
     .fingerprint = Print::None,
     .conflicts = Conflicts::Never,
     .lease = Lease::None,
     .loss = Loss::None,
     .commit = Commits::No,
     .checks = Checks::Remote,
     .verify = Part<CheckFn>::of(&checks::verify_remote_removed),
     .head_check = Head::Skipped,
     .after_failed_checks = Failed::RollsBack,
     .undo = Undo::CheckpointOnly,
     .inverse = kNoInverse,
     .stash = StashUse::None,
     .cancel = Cancel::BeforeStart,
     .refs_without_after = git_domain::operations::RefEnd::Deleted},
    {.type = T::RemotePrune,
     .family = Family::Remotes,
     .parse = kNoParse,
     .plan = kRemotePlan,
     .commands = kRemoteCommands,
     .reading = Reading::WholeStatus,
     .checkpoint = Scope::WholeTree,
     .history = History::Keep,
     .fingerprint = Print::None,
     .conflicts = Conflicts::Never,
     .lease = Lease::None,
     .loss = Loss::None,
     .commit = Commits::No,
     .checks = Checks::Remote,
     .verify = Part<CheckFn>::of(&checks::verify_remote_pruned),
     .head_check = Head::Skipped,
     .after_failed_checks = Failed::RollsBack,
     .undo = Undo::CheckpointOnly,
     .inverse = kNoInverse,
     .stash = StashUse::None,
     .cancel = Cancel::BeforeStart},
    {.type = T::RemoteBranchDelete,
     .family = Family::Remotes,
     .parse = kNoParse,
     .plan = kRemotePlan,
     .commands = kRemoteCommands,
     .reading = Reading::WholeStatus,
     .checkpoint = Scope::WholeTree,
     .history = History::Keep,
     .fingerprint = Print::None,
     .conflicts = Conflicts::Never,
     .lease = Lease::None,
     .loss = Loss::None,
     .commit = Commits::No,
     .checks = Checks::Remote,
     .verify = Part<CheckFn>::of(&checks::verify_remote_branch_deleted),
     .head_check = Head::Skipped,
     .after_failed_checks = Failed::Keeps,
     .undo = Undo::CheckpointOnly,
     .inverse = kNoInverse,
     .stash = StashUse::None,
     .cancel = Cancel::BeforeStart,
     .refs_without_after = git_domain::operations::RefEnd::Deleted},
};

}  // namespace

std::span<const OperationSpec> remote_records() { return kRemotesSpecs; }

}  // namespace operation_orchestrator::operations
