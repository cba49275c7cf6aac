// The table of what each git command the engine runs does, read once as the
// command is built. Everything downstream (the step runner's time limit,
// the loss check, the checkpoint's scope, the rollback's refs) reads the
// traits it gives and never the command's words again.

#include <algorithm>
#include <initializer_list>
#include <string_view>

#include "git_native_adapter/cli.hpp"
#include "operation_orchestrator/command_builder.hpp"

namespace operation_orchestrator::commands {

namespace {

bool is_option_word(std::string_view arg) { return arg.starts_with("-"); }

// The arguments after git's own leading options ("-c key=value").
std::vector<std::string> command_words(const std::vector<std::string>& args) {
  std::size_t i = 0;
  while (i < args.size() && is_option_word(args[i])) i += args[i] == "-c" || args[i] == "-C" ? 2 : 1;
  return {args.begin() + static_cast<std::ptrdiff_t>(std::min(i, args.size())), args.end()};
}

// The words after the subcommand that are not options, skipping the values
// of the options listed in `with_value`.
std::vector<std::string> operands_of(const std::vector<std::string>& words, std::size_t from,
                                     std::initializer_list<std::string_view> with_value) {
  std::vector<std::string> out;
  for (std::size_t i = from; i < words.size(); ++i) {
    if (words[i] == "--") {
      out.insert(out.end(), words.begin() + static_cast<std::ptrdiff_t>(i + 1), words.end());
      break;
    }
    if (is_option_word(words[i])) {
      if (std::ranges::find(with_value, std::string_view(words[i])) != with_value.end()) ++i;
      continue;
    }
    out.push_back(words[i]);
  }
  return out;
}

bool has_any_of(const std::vector<std::string>& words, std::initializer_list<std::string_view> flags) {
  return std::ranges::any_of(words, [&](const std::string& w) {
    return std::ranges::find(flags, std::string_view(w)) != flags.end();
  });
}

// Full names of the refs a command creates by what its arguments say (see
// `RefMoves::created`).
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
    if (has_any_of(words, {"-d", "-D", "--delete", "--unset-upstream", "-u", "--set-upstream-to",
                           "--edit-description", "--list", "-l"})) {
      return {};
    }
    const auto names = operands_of(words, 1, {});
    // "branch -m old new" (or "-c"): the new name; "branch name [start]": the name.
    if (has_any_of(words, {"-m", "-M", "--move", "-c", "-C", "--copy"})) {
      if (!names.empty()) out.push_back("refs/heads/" + names.back());
    } else if (!names.empty()) {
      out.push_back("refs/heads/" + names.front());
    }
  } else if (sub == "stash") {
    if (words.size() == 1 || words[1] == "push" || words[1] == "save" || words[1] == "store" ||
        is_option_word(words[1])) {
      out.emplace_back("refs/stash");
    } else if (words[1] == "branch" && words.size() > 2) {
      out.push_back("refs/heads/" + words[2]);
    }
  } else if (sub == "update-ref") {
    if (has_any_of(words, {"-d", "--stdin"})) return {};
    const auto names = operands_of(words, 1, {"-m"});
    if (!names.empty()) out.push_back(names.front());
  } else if (sub == "tag") {
    if (has_any_of(words, {"-d", "--delete", "-l", "--list", "-v", "--verify"})) return {};
    const auto names =
        operands_of(words, 1, {"-m", "-F", "-u", "--local-user", "--message", "--file", "--cleanup"});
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

// What a command writes in the index and the working tree that the loss
// check looks at. The command's verb is its first word: a command with
// git's options in front ("--literal-pathspecs") names paths, and a path
// checkout writes tracked paths only.
TreeWrites tree_writes_of(const std::vector<std::string>& args) {
  TreeWrites out;
  const auto at = git_native_adapter::cli::locate_subcommand(args);
  if (at && args[*at] == "clean") {
    out.kind = TreeWrite::Clean;
    const auto first = args.begin() + static_cast<std::ptrdiff_t>(*at);
    const auto dashes = std::find(first, args.end(), "--");
    out.ignored_too = std::find(first, dashes, "-x") != dashes;
    out.pathspec.assign(dashes, args.end());
    return out;
  }
  if (args.size() < 2) return out;
  const std::string& verb = args.front();
  const auto has = [&](std::string_view arg) { return std::ranges::find(args, arg) != args.end(); };
  if (verb == "reset" && has("--hard")) {
    out.kind = TreeWrite::ResetHardTo;
    out.sole = args.size() == 3 && args[1] == "--hard" && !args[2].starts_with('-');
  } else if (verb == "read-tree" && has("-m") && has("-u")) {
    out.kind = TreeWrite::TwoTreeMergeTo;
  } else if (verb == "checkout" && !has("--")) {
    out.kind = TreeWrite::CheckoutTo;
    out.sole = args.size() == 2 && !args[1].starts_with('-');
  } else if (verb == "merge") {
    out.kind = TreeWrite::MergeOf;
  } else {
    return out;
  }
  out.target = args.back();
  return out;
}

// The refs a command may have moved or deleted: the names its arguments
// give, the branch HEAD is on for commands that move it, every branch for a
// rebase (it can update other branches), the remote-tracking refs and tags
// for a transfer, the stash for stash commands; any ref at all after a
// command the table does not know.
RefMoves ref_moves_of(const std::vector<std::string>& args) {
  RefMoves out;
  out.created = refs_named_as_created(args);
  const auto at = git_native_adapter::cli::locate_subcommand(args);
  if (!at) {
    out.any = true;
    return out;
  }
  const std::vector<std::string> words(args.begin() + static_cast<std::ptrdiff_t>(*at), args.end());
  const std::string& sub = words[0];
  for (const std::string& name : out.created) {
    if (name.ends_with('/')) out.prefixes.push_back(name);
    else out.names.push_back(name);
    if (name.starts_with("refs/heads/") && (sub == "checkout" || sub == "switch")) out.heads.push_back(name);
  }
  // Commands that change no ref (HEAD's own file is the checkpoint's to
  // restore, whatever it names).
  static constexpr std::string_view kNoRefs[] = {
      "add",        "rm",          "mv",         "restore",     "clean",     "apply",       "checkout-index",
      "read-tree",  "update-index", "gc",        "maintenance", "repack",    "prune",       "sparse-checkout",
      "config",     "submodule",   "lfs",        "symbolic-ref", "commit-tree", "hash-object", "mktree",
      "write-tree", "worktree",    "bisect"};
  if (std::ranges::find(kNoRefs, sub) != std::end(kNoRefs)) return out;
  const auto rest = operands_of(words, 1, {"-m", "-F", "-u", "--local-user", "--message", "--file", "--cleanup"});
  if (sub == "checkout" || sub == "switch") {
    // Whichever of its operands is a branch, HEAD may now be on it.
    for (const std::string& operand : rest) out.heads.push_back("refs/heads/" + operand);
  } else if (sub == "reset" || sub == "merge" || sub == "cherry-pick" || sub == "revert" || sub == "commit" ||
             sub == "am") {
    out.moves_head = true;
  } else if (sub == "rebase" || sub == "pull") {
    // A rebase may update the other branches that point into what it
    // rewrites; a pull transfers as well.
    out.moves_head = true;
    out.prefixes.emplace_back("refs/heads/");
    if (sub == "pull") out.prefixes.insert(out.prefixes.end(), {"refs/remotes/", "refs/tags/"});
  } else if (sub == "fetch" || sub == "push") {
    out.prefixes.insert(out.prefixes.end(), {"refs/remotes/", "refs/tags/"});
  } else if (sub == "remote") {
    out.prefixes.emplace_back("refs/remotes/");
  } else if (sub == "stash") {
    out.names.emplace_back("refs/stash");
  } else if (sub == "branch") {
    for (const std::string& operand : rest) out.names.push_back("refs/heads/" + operand);
  } else if (sub == "tag") {
    for (const std::string& operand : rest) out.names.push_back("refs/tags/" + operand);
  } else if (sub == "update-ref") {
    for (const std::string& operand : rest) out.names.push_back(operand);
    if (std::ranges::find(rest, "HEAD") != rest.end()) out.moves_head = true;
  } else {
    out.any = true;
  }
  return out;
}

}  // namespace

CommandClass command_class(const std::vector<std::string>& args) {
  const auto at = git_native_adapter::cli::locate_subcommand(args);
  if (!at) return CommandClass::Quick;
  const std::string& sub = args[*at];
  static constexpr std::string_view kNetwork[] = {"fetch", "pull", "push", "clone", "ls-remote", "submodule", "lfs"};
  static constexpr std::string_view kWorkingTree[] = {
      "checkout", "switch",  "rebase", "merge", "reset",       "restore",         "stash",     "cherry-pick",
      "revert",   "clean",   "worktree", "add", "rm",          "mv",              "apply",     "am",
      "gc",       "maintenance", "repack", "prune", "sparse-checkout", "read-tree", "checkout-index"};
  if (std::ranges::find(kNetwork, sub) != std::end(kNetwork)) return CommandClass::Network;
  if (std::ranges::find(kWorkingTree, sub) != std::end(kWorkingTree)) return CommandClass::WorkingTree;
  return CommandClass::Quick;
}

CommandTraits traits_of(const std::vector<std::string>& args) {
  return CommandTraits{.cls = command_class(args), .writes = tree_writes_of(args), .refs = ref_moves_of(args)};
}

}  // namespace operation_orchestrator::commands
