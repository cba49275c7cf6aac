// History reads: pages of the commit graph, file history, the reflog, the
// ref list and the identity of the current refs.
#include <algorithm>
#include <string>
#include <vector>

#include "git_domain/text.hpp"
#include "git_engine/log_parser.hpp"
#include "git_engine/ref_parsers.hpp"
#include "git_native_adapter/git_cli.hpp"
#include "git_native_adapter/ops.hpp"
#include "history_internal.hpp"

namespace git_native_adapter {

using git_domain::CommitSummary;
using git_domain::GitRef;
using git_domain::ReflogEntry;
using git_domain::Result;

namespace history_detail {

namespace {

// Signature programs git may start while verifying, with the program it
// uses when nobody configured one. gpg.program and gpg.openpgp.program name
// the same program, so they share one entry.
struct SignatureProgram {
  std::vector<std::string_view> keys;  // lower-case, as git lists them
  std::string_view fallback;
};

const std::vector<SignatureProgram>& signature_programs() {
  static const std::vector<SignatureProgram> programs = {
      {{"gpg.program", "gpg.openpgp.program"}, "gpg"},
      {{"gpg.x509.program"}, "gpgsm"},
      {{"gpg.ssh.program"}, "ssh-keygen"},
  };
  return programs;
}

// Scopes whose values the repository itself brought along.
bool is_repository_scope(std::string_view scope) { return scope == "local" || scope == "worktree"; }

}  // namespace

Result<std::vector<std::string>> signature_program_overrides(const GitCli& git) {
  KVR_TRY(GitOutput out,
          git.run_allow_failure({"config", "--show-scope", "--get-regexp",
                                 R"(^gpg\.(program|openpgp\.program|x509\.program|ssh\.program)$)"}));
  std::vector<std::string> overrides;
  if (!out.success()) return overrides;  // exit 1: none of these keys is set anywhere

  struct Entry {
    std::string scope, key, value;
  };
  std::vector<Entry> entries;
  const std::string text = out.text();
  std::string_view rest = text;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    const std::size_t tab = line.find('\t');
    if (tab == std::string_view::npos) continue;
    const std::string_view key_value = line.substr(tab + 1);
    const std::size_t space = key_value.find(' ');
    entries.push_back(Entry{std::string(line.substr(0, tab)), std::string(key_value.substr(0, space)),
                            space == std::string_view::npos ? std::string() : std::string(key_value.substr(space + 1))});
  }

  for (const SignatureProgram& program : signature_programs()) {
    const auto is_program_key = [&](const Entry& e) {
      return std::find(program.keys.begin(), program.keys.end(), e.key) != program.keys.end();
    };
    bool chosen_by_repository = false;
    std::string user_value(program.fallback);
    for (const Entry& e : entries) {
      if (!is_program_key(e)) continue;
      if (is_repository_scope(e.scope)) {
        chosen_by_repository = true;
      } else {
        user_value = e.value;  // git reads in order; the last value wins
      }
    }
    if (!chosen_by_repository) continue;
    for (const std::string_view key : program.keys) {
      overrides.emplace_back("-c");
      overrides.push_back(std::string(key) + "=" + user_value);
    }
  }
  return overrides;
}

Result<GitOutput> run_commit_list(const GitCli& git, std::vector<std::string> args, bool literal_pathspecs) {
  KVR_TRY(std::vector<std::string> full, signature_program_overrides(git));
  full.insert(full.end(), std::make_move_iterator(args.begin()), std::make_move_iterator(args.end()));
  RunOptions options;
  options.literal_pathspecs = literal_pathspecs;
  return git.run_with_options(full, options);
}

std::string first_line_trimmed(std::string_view text) {
  const std::size_t end = text.find('\n');
  return std::string(git_domain::text::trim(text.substr(0, end)));
}

Result<std::optional<std::string>> verify_full_oid(const GitCli& git, std::string_view spec) {
  KVR_TRY(GitOutput out, git.run_allow_failure({"rev-parse", "--verify", "--end-of-options", std::string(spec)}));
  if (!out.success()) return std::optional<std::string>{};
  std::string line = first_line_trimmed(out.text());
  if (!ops::is_full_oid(line)) return std::optional<std::string>{};
  return std::optional<std::string>{std::move(line)};
}

}  // namespace history_detail

namespace {

// `rev-parse --verify HEAD`, tolerant: false when HEAD names no commit yet.
Result<bool> head_resolves(const GitCli& git) {
  KVR_TRY(GitOutput out, git.run_allow_failure({"rev-parse", "--verify", "HEAD"}));
  return out.success();
}

std::uint32_t bounded_count(std::uint32_t limit, std::uint32_t max) { return limit == 0 ? 1 : std::min(limit, max); }

}  // namespace

Result<std::vector<CommitSummary>> GitCli::log_page(std::uint32_t skip, std::uint32_t limit) const {
  KVR_TRY(const bool has_head, head_resolves(*this));
  if (!has_head) return std::vector<CommitSummary>{};
  std::vector<std::string> args = {"log",    "--topo-order",     "--branches", "--remotes",
                                   "--tags", "--decorate=short", std::string(history_detail::kLogFormat)};
  if (limit != 0) {
    args.emplace_back("-n");
    args.push_back(std::to_string(std::min(limit, kLogPageMax)));
  }
  if (skip != 0) args.push_back("--skip=" + std::to_string(skip));
  KVR_TRY(GitOutput out, history_detail::run_commit_list(*this, std::move(args)));
  return parsers::log_records(out.stdout);
}

Result<std::vector<CommitSummary>> GitCli::file_log(std::string_view path, std::uint32_t limit) const {
  KVR_TRY(const std::string normalized, ops::validate_repo_path(path));
  KVR_TRY(const bool has_head, head_resolves(*this));
  if (!has_head) return std::vector<CommitSummary>{};
  std::vector<std::string> args = {"log",
                                   "--topo-order",
                                   "--follow",
                                   "-n",
                                   std::to_string(bounded_count(limit, kFileLogMax)),
                                   "--decorate=short",
                                   std::string(history_detail::kLogFormat),
                                   "--",
                                   normalized};
  KVR_TRY(GitOutput out, history_detail::run_commit_list(*this, std::move(args), /*literal_pathspecs=*/true));
  return parsers::log_records(out.stdout);
}

Result<std::vector<ReflogEntry>> GitCli::reflog(std::uint32_t limit) const {
  KVR_TRY(GitOutput out, run_allow_failure({"reflog", "show", "--date=iso-strict", "--format=%x1e%H%x1f%gD%x1f%gs",
                                            "-n", std::to_string(bounded_count(limit, kReflogMax)), "HEAD"}));
  if (!out.success()) return std::vector<ReflogEntry>{};  // no reflog yet
  return parsers::reflog_records(out.stdout);
}

Result<std::vector<GitRef>> GitCli::refs() const {
  KVR_TRY(GitOutput out,
          run_inner_capped({"for-each-ref", "--format=%(refname)%00%(objectname)%00%(upstream)%00%(upstream:track)",
                            "refs/heads", "refs/remotes", "refs/tags"},
                           {}, kDefaultTimeout, /*allow_failure=*/false, kRefListStdoutCap));
  return parsers::for_each_ref(out.stdout);
}

Result<std::string> GitCli::history_snapshot_identity() const {
  KVR_TRY(GitOutput refs_out,
          run_inner_capped({"for-each-ref", "--format=%(refname)%00%(objectname)", "refs/heads", "refs/remotes",
                            "refs/tags", "refs/replace"},
                           {}, kDefaultTimeout, /*allow_failure=*/false, kRefListStdoutCap));
  KVR_TRY(GitOutput head_out, run_allow_failure({"rev-parse", "--verify", "HEAD"}));
  const std::string head =
      head_out.success() ? std::string(git_domain::text::trim(head_out.text())) : std::string("(unborn)");
  return "HEAD=" + head + "\n" + refs_out.text();
}

}  // namespace git_native_adapter
