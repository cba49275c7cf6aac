#include "run_refs.hpp"

#include <algorithm>

#include "git_native_adapter/cli.hpp"
#include "git_native_adapter/git_cli.hpp"
#include "operation_orchestrator/reads.hpp"

namespace operation_orchestrator::exec {

namespace {

bool is_option(std::string_view arg) { return arg.starts_with("-"); }

// The arguments after git's own leading options ("-c key=value").
std::vector<std::string> command_words(const std::vector<std::string>& args) {
  std::size_t i = 0;
  while (i < args.size() && is_option(args[i])) i += args[i] == "-c" || args[i] == "-C" ? 2 : 1;
  return {args.begin() + static_cast<std::ptrdiff_t>(std::min(i, args.size())), args.end()};
}

// The words after the subcommand that are not options, skipping the values
// of the options listed in `with_value`.
std::vector<std::string> operands(const std::vector<std::string>& words, std::size_t from,
                                  std::initializer_list<std::string_view> with_value) {
  std::vector<std::string> out;
  for (std::size_t i = from; i < words.size(); ++i) {
    if (words[i] == "--") {
      out.insert(out.end(), words.begin() + static_cast<std::ptrdiff_t>(i + 1), words.end());
      break;
    }
    if (is_option(words[i])) {
      if (std::ranges::find(with_value, std::string_view(words[i])) != with_value.end()) ++i;
      continue;
    }
    out.push_back(words[i]);
  }
  return out;
}

bool has_any(const std::vector<std::string>& words, std::initializer_list<std::string_view> flags) {
  return std::ranges::any_of(words, [&](const std::string& w) {
    return std::ranges::find(flags, std::string_view(w)) != flags.end();
  });
}

}  // namespace

std::vector<std::string> refs_named_as_created(const std::vector<std::string>& args) {
  const std::vector<std::string> words = command_words(args);
  if (words.empty()) return {};
  const std::string& sub = words[0];
  std::vector<std::string> out;
  if (sub == "checkout" || sub == "switch") {
    for (std::size_t i = 1; i + 1 < words.size(); ++i) {
      if (words[i] == "-b" || words[i] == "-B" || words[i] == "-c" || words[i] == "-C") {
        out.push_back("refs/heads/" + words[i + 1]);
      }
    }
  } else if (sub == "branch") {
    if (has_any(words, {"-d", "-D", "--delete", "--unset-upstream", "-u", "--set-upstream-to", "--edit-description",
                        "--list", "-l"})) {
      return {};
    }
    const auto names = operands(words, 1, {});
    // "branch -m old new" (or "-c"): the new name; "branch name [start]": the name.
    if (has_any(words, {"-m", "-M", "--move", "-c", "-C", "--copy"})) {
      if (!names.empty()) out.push_back("refs/heads/" + names.back());
    } else if (!names.empty()) {
      out.push_back("refs/heads/" + names.front());
    }
  } else if (sub == "stash") {
    if (words.size() == 1 || words[1] == "push" || words[1] == "save" || words[1] == "store" || is_option(words[1])) {
      out.emplace_back("refs/stash");
    } else if (words[1] == "branch" && words.size() > 2) {
      out.push_back("refs/heads/" + words[2]);
    }
  } else if (sub == "update-ref") {
    if (has_any(words, {"-d", "--stdin"})) return {};
    const auto names = operands(words, 1, {"-m"});
    if (!names.empty()) out.push_back(names.front());
  } else if (sub == "tag") {
    if (has_any(words, {"-d", "--delete", "-l", "--list", "-v", "--verify"})) return {};
    const auto names = operands(words, 1, {"-m", "-F", "-u", "--local-user", "--message", "--file", "--cleanup"});
    if (!names.empty()) out.push_back("refs/tags/" + names.front());
  } else if (sub == "remote" && words.size() > 3 && words[1] == "rename") {
    // Every remote-tracking ref of the remote moves under its new name.
    out.push_back("refs/remotes/" + words[3] + "/");
  } else if (sub == "worktree" && words.size() > 1 && words[1] == "add") {
    for (std::size_t i = 2; i + 1 < words.size(); ++i) {
      if (words[i] == "-b" || words[i] == "-B") out.push_back("refs/heads/" + words[i + 1]);
    }
  }
  return out;
}

std::vector<std::string> announced_new_refs(std::string_view report) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < report.size()) {
    std::size_t end = report.find_first_of("\r\n", start);
    if (end == std::string_view::npos) end = report.size();
    const std::string_view line = report.substr(start, end - start);
    start = end + 1;
    const std::size_t tag = line.find("[new ");
    if (tag == std::string_view::npos) continue;
    const std::size_t arrow = line.find(" -> ", tag);
    if (arrow == std::string_view::npos) continue;
    std::string_view name = line.substr(arrow + 4);
    // A trailing note ("  (reason)") follows the name on some lines.
    name = name.substr(0, name.find(' '));
    if (!name.empty()) out.emplace_back(name);
  }
  return out;
}

RefScope::RefScope(std::optional<std::string> head_ref) {
  if (head_ref && head_ref->starts_with("refs/")) heads_.insert(*head_ref);
}

void RefScope::add_command(const std::vector<std::string>& args) {
  const auto at = git_native_adapter::cli::locate_subcommand(args);
  if (!at) {
    any_ = true;
    return;
  }
  const std::vector<std::string> words(args.begin() + static_cast<std::ptrdiff_t>(*at), args.end());
  const std::string& sub = words[0];
  for (const std::string& name : refs_named_as_created(args)) {
    if (name.ends_with('/')) prefixes_.insert(name);
    else names_.insert(name);
    if (name.starts_with("refs/heads/") && (sub == "checkout" || sub == "switch")) heads_.insert(name);
  }
  // Commands that change no ref (HEAD's own file is the checkpoint's to
  // restore, whatever it names).
  static constexpr std::string_view kNoRefs[] = {
      "add",        "rm",          "mv",         "restore",     "clean",     "apply",       "checkout-index",
      "read-tree",  "update-index", "gc",        "maintenance", "repack",    "prune",       "sparse-checkout",
      "config",     "submodule",   "lfs",        "symbolic-ref", "commit-tree", "hash-object", "mktree",
      "write-tree", "worktree",    "bisect"};
  if (std::ranges::find(kNoRefs, sub) != std::end(kNoRefs)) return;
  const auto rest = operands(words, 1, {"-m", "-F", "-u", "--local-user", "--message", "--file", "--cleanup"});
  if (sub == "checkout" || sub == "switch") {
    // Whichever of its operands is a branch, HEAD may now be on it.
    for (const std::string& operand : rest) heads_.insert("refs/heads/" + operand);
  } else if (sub == "reset" || sub == "merge" || sub == "cherry-pick" || sub == "revert" || sub == "commit" ||
             sub == "am") {
    moves_head_ = true;
  } else if (sub == "rebase" || sub == "pull") {
    // A rebase may update the other branches that point into what it
    // rewrites; a pull transfers as well.
    moves_head_ = true;
    prefixes_.insert("refs/heads/");
    if (sub == "pull") prefixes_.insert({"refs/remotes/", "refs/tags/"});
  } else if (sub == "fetch" || sub == "push") {
    prefixes_.insert({"refs/remotes/", "refs/tags/"});
  } else if (sub == "remote") {
    prefixes_.insert("refs/remotes/");
  } else if (sub == "stash") {
    names_.insert("refs/stash");
  } else if (sub == "branch") {
    for (const std::string& operand : rest) names_.insert("refs/heads/" + operand);
  } else if (sub == "tag") {
    for (const std::string& operand : rest) names_.insert("refs/tags/" + operand);
  } else if (sub == "update-ref") {
    for (const std::string& operand : rest) names_.insert(operand);
    if (std::ranges::find(rest, "HEAD") != rest.end()) moves_head_ = true;
  } else {
    any_ = true;
  }
}

bool RefScope::contains(const std::string& name) const {
  if (any_ || names_.contains(name) || (moves_head_ && heads_.contains(name))) return true;
  return std::ranges::any_of(prefixes_, [&](const std::string& prefix) { return name.starts_with(prefix); });
}

RunRefRecorder::RunRefRecorder(std::vector<std::string> planned_new, std::optional<std::string> head_ref)
    : scope_(std::move(head_ref)), exact_(planned_new.begin(), planned_new.end()) {}

restore::RunRecord RunRefRecorder::record() const {
  restore::RunRecord out;
  out.created = created_;
  out.may_have_moved = [scope = scope_](const std::string& name) { return scope.contains(name); };
  return out;
}

void RunRefRecorder::after_step(const gitops::GitCli& git, const std::vector<std::string>& args,
                                std::string_view transfer_report) {
  scope_.add_command(args);
  for (auto& name : refs_named_as_created(args)) exact_.insert(std::move(name));
  for (auto& name : announced_new_refs(transfer_report)) announced_.insert(std::move(name));
  if (exact_.empty() && announced_.empty()) return;

  auto listed = git.run_allow_failure({"for-each-ref", "--format=%(refname)%00%(objectname)"});
  if (!listed || !listed->success()) return;  // nothing learnt: nothing of this step is deleted later
  std::map<std::string, std::string> now;
  const std::string& text = listed->stdout;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    const std::size_t nul = line.find('\0');
    if (nul == std::string::npos) continue;
    now.emplace(line.substr(0, nul), line.substr(nul + 1));
  }
  // Made and then removed again by the run: nothing left to delete.
  std::erase_if(created_, [&](const auto& entry) { return !now.contains(entry.first); });
  for (const auto& [name, oid] : now) {
    bool ours = exact_.contains(name) || created_.contains(name);
    for (const std::string& prefix : exact_) {
      if (ours) break;
      ours = prefix.ends_with('/') && name.starts_with(prefix);
    }
    // A transfer makes remote-tracking refs and tags here, nothing else.
    const bool transfer_kind = name.starts_with("refs/remotes/") || name.starts_with("refs/tags/");
    for (const std::string& shown : announced_) {
      if (ours || !transfer_kind) break;
      ours = name.size() > shown.size() && name.ends_with(shown) && name[name.size() - shown.size() - 1] == '/';
    }
    if (ours) created_[name] = oid;
  }
}

std::map<std::string, std::optional<std::string>> result_refs(const std::map<std::string, std::string>& before,
                                                              const std::map<std::string, std::string>& after) {
  std::map<std::string, std::optional<std::string>> out;
  for (const auto& [name, oid] : after) {
    const auto was = before.find(name);
    if (was == before.end() || was->second != oid) out[name] = oid;
  }
  for (const auto& [name, oid] : before) {
    if (!after.contains(name)) out[name] = std::nullopt;
  }
  return out;
}

}  // namespace operation_orchestrator::exec
