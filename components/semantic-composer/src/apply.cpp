// Committing accepted composer groups and validating each new commit.

#include "semantic_composer/apply.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "git_domain/host_exec.hpp"
#include "git_domain/uuid.hpp"
#include "semantic_composer/partition.hpp"
#include "git_domain/operations/operation_status.hpp"
#include "git_domain/text.hpp"
#include "git_native_adapter/child_process.hpp"
#include "git_native_adapter/git_cli.hpp"
#include "git_native_adapter/redact.hpp"
#include "operation_orchestrator/orchestrator.hpp"
#include "repo_reads/repo_queries.hpp"

namespace semantic_composer::apply {

namespace {

using git_domain::KvrError;
using git_native_adapter::ChildProcess;
using git_native_adapter::Clock;

// This is only the first gate: parse_validation_command also compares the whole command with
// kProposedValidationCommands, so adding a name here does not by itself let a new command run.
constexpr std::array<std::string_view, 3> kAllowedPrograms{"npm", "cargo", "pnpm"};

// Runs of white space give no empty pieces, since a piece is stored only when it has length; blank
// text gives an empty vector. Quotes have no special meaning.
std::vector<std::string> split_white_space(std::string_view text) {
  std::vector<std::string> pieces;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = git_domain::text::find_white_space(text, at);
    if (end == std::string_view::npos) {
      pieces.emplace_back(text.substr(at));
      break;
    }
    if (end > at) pieces.emplace_back(text.substr(at, end - at));
    // Step over the white-space character, whatever its encoded length.
    const auto lead = static_cast<unsigned char>(text[end]);
    // The lead byte gives the UTF-8 length: a space steps 1 byte, U+00A0 (lead C2) 2, U+3000 (lead
    // E3) 3. A fixed step of 1 would leave continuation bytes at the front of the next piece.
    at = end + (lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2);
  }
  return pieces;
}

// The application's own PATH and HOME; nothing else reaches the program.
std::vector<std::pair<std::string, std::string>> validation_environment() {
  std::vector<std::pair<std::string, std::string>> env;
  for (const char* name : {"PATH", "HOME"}) {
    // An unset variable is left out instead of being passed on as an empty string.
    if (const char* value = std::getenv(name)) env.emplace_back(name, value);
  }
  return env;
}

std::string first_chars(std::string_view text, std::size_t count) {
  return std::string(text.substr(0, git_domain::text::char_prefix_bytes(text, count)));
}


// The index file of the checked-out worktree.
Result<std::filesystem::path> index_file(const git_native_adapter::GitCli& git) {
  // Git is asked for the path because a linked worktree keeps its index outside a plain
  // ".git/index". The absolute form lets this process open it whatever its own working directory
  // is.
  KVR_TRY(const auto out, git.run({"rev-parse", "--path-format=absolute", "--git-path", "index"}));
  return std::filesystem::path(std::string(git_domain::text::trim(out.text())));
}

// Replaces the index file by `bytes` the way git does: under "index.lock",
// created exclusively, then renamed over the index.
git_domain::Status install_index(const std::filesystem::path& index, const std::string& bytes) {
  const std::filesystem::path lock = index.string() + ".lock";
  // O_EXCL makes the open fail when the lock file already exists, so an index that another git
  // process is updating is never overwritten.
  const int fd = ::open(lock.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) {
    return git_domain::fail(KvrError::operation_failed("composer", "the index is locked by another git process"));
  }
  // A single write may take only part of the bytes, so the loop resumes at `written` and retries
  // after a signal. Any other stop leaves `written` short, which the check below turns into a
  // failure.
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    written += static_cast<std::size_t>(n);
  }
  // The data is flushed before the rename, so the index name does not come to point at content
  // that is still unwritten. On failure the lock is removed, because a leftover one would make
  // later git commands refuse to touch the index.
  const bool synced = written == bytes.size() && ::fsync(fd) == 0;
  ::close(fd);
  if (!synced || ::rename(lock.c_str(), index.c_str()) != 0) {
    ::unlink(lock.c_str());
    return git_domain::fail(KvrError::operation_failed("composer", "cannot write the index"));
  }
  return git_domain::ok();
}

// Returns nullopt when the file cannot be opened; an empty file gives an empty string, so callers
// must test the optional and not the size.
std::optional<std::string> read_whole(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Commits exactly the group's paths. They are staged first; when the index
// holds other staged changes too, the index is narrowed to HEAD plus the
// group's entries for the commit (built in a private index) and the full
// index is put back afterwards, so the other changes stay staged and out of
// this commit.
Result<git_domain::operations::OperationTransaction> commit_group(operation_orchestrator::Orchestrator& orchestrator,
                                                                  const git_native_adapter::GitCli& git,
                                                                  const std::string& repository_id,
                                                                  const CommitGroupProposal& group) {
  // Staging has to come first because the group's entries are read back from the real index below.
  // Returning early after this point leaves the paths staged.
  KVR_TRY_STATUS(git.stage(group.file_paths));
  // Used on two routes: directly when the index holds nothing but the group, or between the two
  // index swaps otherwise.
  auto commit = [&] {
    return orchestrator.execute_immediate(git, repository_id, git_domain::operations::OperationType::Commit,
                                          "Composer: " + group.purpose,
                                          {{"message", group.suggested_message},
                                           {"sign", "false"},
                                           {"intent", "composer group " + group.id}});
  };

  KVR_TRY(const auto index, index_file(git));
  // The UUID keeps two runs on the same repository from sharing one private index.
  const std::filesystem::path narrow = index.string() + ".kovra-composer-" + git_domain::new_uuid_v4();
  struct Remove {
    std::filesystem::path path;
    // Runs on every return, including the early failures. The error_code overload keeps a file
    // that was never created, or cannot be removed, from throwing out of the destructor.
    ~Remove() {
      std::error_code ec;
      std::filesystem::remove(path, ec);
    }
  } remove_narrow{narrow};
  const git_native_adapter::EnvPairs env{{"GIT_INDEX_FILE", narrow.string()}};
  // Before the first commit HEAD does not resolve, so the private index then starts empty instead
  // of from HEAD's tree.
  const bool has_head = repo_reads::rev_parse(git, "HEAD").has_value();
  auto fail_run = [](const git_domain::Result<git_native_adapter::GitOutput>& out, std::string_view what) {
    return KvrError::operation_failed("composer", std::string(what) + ": " +
                                                      (out ? out->stderr : out.error().to_text()));
  };
  {
    auto out = git.run_with_env_allow_failure(has_head ? std::vector<std::string>{"read-tree", "HEAD"}
                                                       : std::vector<std::string>{"read-tree", "--empty"},
                                              env);
    if (!out || !out->success()) return git_domain::fail(fail_run(out, "cannot read HEAD into a private index"));
  }
  std::vector<std::string> listing{"ls-files", "--stage", "-z", "--"};
  listing.insert(listing.end(), group.file_paths.begin(), group.file_paths.end());
  git_native_adapter::RunOptions literal;
  // Without literal matching, a file really named "a[1].txt" or "*.md" would act as a pattern, and
  // entries outside the group could enter the commit.
  literal.literal_pathspecs = true;
  literal.exit_policy = git_native_adapter::ExitPolicy::allow_failure;
  auto staged = git.run_with_options(listing, literal);
  if (!staged || !staged->success()) return git_domain::fail(fail_run(staged, "cannot list the group's entries"));
  // ls-files gives "mode oid stage\tpath"; --index-info takes the same
  // records. A group path the index no longer holds (a staged deletion) is
  // removed with mode 0.
  std::string info = staged->text();
  const std::string listed = info;
  auto format = git.run_allow_failure({"rev-parse", "--show-object-format"});
  // The all-zero id must be as long as the repository's object ids: 64 hex digits for SHA-256, 40
  // for SHA-1. If the query cannot be run, 40 is used.
  const bool sha256 = format && git_domain::text::trim(format->text()) == "sha256";
  const std::string zero_id(sha256 ? 64 : 40, '0');
  for (const auto& path : group.file_paths) {
    // The tab before and the NUL after bound the match to a whole path: "a.txt" is found neither
    // in "dir/a.txt" nor in "a.txt.bak".
    if (listed.find("\t" + path + std::string(1, '\0')) != std::string::npos) continue;
    info += "0 " + zero_id + "\t" + path;
    info.push_back('\0');
  }
  git_native_adapter::RunOptions feed;
  feed.env = env;
  feed.exit_policy = git_native_adapter::ExitPolicy::allow_failure;
  feed.input = info;
  auto fed = git.run_with_options({"update-index", "-z", "--index-info"}, feed);
  if (!fed || !fed->success()) return git_domain::fail(fail_run(fed, "cannot build the group's index"));
  auto narrow_tree = git.run_with_env_allow_failure({"write-tree"}, env);
  if (!narrow_tree || !narrow_tree->success()) return git_domain::fail(fail_run(narrow_tree, "cannot write the group's tree"));
  KVR_TRY(const std::string full_tree, git.index_tree_oid());
  // Equal tree ids mean equal content, so nothing besides the group is staged and the commit can
  // use the real index without any swap.
  if (git_domain::text::trim(narrow_tree->text()) == git_domain::text::trim(full_tree)) return commit();

  // Both files are read before the real index is replaced, so a failed read leaves it untouched.
  // The saved bytes were taken after staging and therefore include the group's entries.
  auto saved = read_whole(index);
  auto narrowed = read_whole(narrow);
  if (!saved || !narrowed) return git_domain::fail(KvrError::operation_failed("composer", "cannot read the index"));
  KVR_TRY_STATUS(install_index(index, *narrowed));
  // The result is held back, not checked here, because the full index must be put back even when
  // the commit failed.
  auto done = commit();
  // The group's entries in the full index equal the new commit, so putting
  // it back leaves exactly the other changes staged.
  if (auto restored = install_index(index, *saved); !restored) {
    // A failed restore takes the place of the commit's own result, even when the commit succeeded.
    return git_domain::fail(KvrError::operation_failed(
        "composer", "the other staged changes could not be put back in the index: " + restored.error().summary()));
  }
  return done;
}

}  // namespace

// Returns an argument vector whose first element is the program's resolved path, as run_validation
// requires. The comparison is by pieces, so extra spaces do not matter. "npm test" passes the
// program check but is refused by the second one, as no proposed command starts with npm.
Result<std::vector<std::string>> parse_validation_command(std::string_view command) {
  std::vector<std::string> pieces = split_white_space(command);
  if (pieces.empty()) return git_domain::fail(KvrError::invalid_input("empty validation command"));
  if (std::find(kAllowedPrograms.begin(), kAllowedPrograms.end(), pieces.front()) == kAllowedPrograms.end()) {
    return git_domain::fail(KvrError::invalid_input("validation command \"" + pieces.front() +
                                                    "\" is not on the allowlist (pnpm/cargo/npm)"));
  }
  // The program alone says little: "npm exec", "pnpm dlx" or a cargo
  // "--config" runner start anything. Only a command the composer itself
  // proposes runs, word for word.
  const bool proposed = std::any_of(kProposedValidationCommands.begin(), kProposedValidationCommands.end(),
                                    [&](std::string_view known) { return split_white_space(known) == pieces; });
  if (!proposed) {
    return git_domain::fail(KvrError::invalid_input("validation command \"" + std::string(command) +
                                                    "\" is not one the composer proposes"));
  }
  // Resolved only after the comparison, which needs the bare program name.
  KVR_TRY(const auto program, git_domain::host_exec::developer_tool(pieces.front()));
  pieces.front() = program.string();
  return pieces;
}

// An error means the program could not be started or watched. A failing or timed-out command is
// instead a normal outcome with `ok` false and its output kept.
Result<ValidationOutcome> run_validation(const git_native_adapter::GitCli& git, const std::vector<std::string>& argv,
                                         std::chrono::nanoseconds time_limit) {
  if (argv.empty() || !std::filesystem::path(argv.front()).is_absolute()) {
    return git_domain::fail(
        KvrError::invalid_input("a validation command must be an absolute program path; use parse_validation_command"));
  }
  git_native_adapter::ProcessSpec spec;
  spec.program = argv.front();
  spec.args.assign(argv.begin() + 1, argv.end());
  spec.cwd = git.cwd();
  spec.env = validation_environment();
  spec.stdin_mode = git_native_adapter::StdinMode::null_device;

  auto started = ChildProcess::spawn(spec);
  if (!started) {
    return git_domain::fail(KvrError::operation_failed("validation", "cannot start " + argv.front() + ": " + started.error()));
  }
  ChildProcess child = std::move(*started);
  // Both streams are captured before the wait, since a child whose output nobody reads can block
  // on a full pipe.
  if (auto r = child.capture_stdout(kValidationOutputKeep); !r) {
    return git_domain::fail(KvrError::operation_failed("validation", "cannot start " + argv.front() + ": " + r.error()));
  }
  if (auto r = child.capture_stderr(kValidationOutputKeep); !r) {
    return git_domain::fail(KvrError::operation_failed("validation", "cannot start " + argv.front() + ": " + r.error()));
  }

  const auto deadline = Clock::now() + time_limit;
  auto waited = child.wait_until(deadline);
  bool timed_out = false;
  if (waited.state == ChildProcess::WaitState::failed) {
    child.kill_and_reap();
    return git_domain::fail(
        KvrError::operation_failed("validation", "cannot wait for " + argv.front() + ": " + waited.error));
  }
  git_native_adapter::ExitStatus status = waited.status;
  if (waited.state == ChildProcess::WaitState::running) {
    timed_out = true;
    status = child.kill_and_reap();
  }
  // A process started by the child can hold the pipes open after the child has ended, so
  // collecting output gets its own short limit. It counts from now because the main deadline may
  // already have passed.
  const auto io = child.finish_io(Clock::now() + std::chrono::milliseconds(500));

  std::string combined = git_domain::text::utf8_lossy(io.stdout_bytes) + git_domain::text::utf8_lossy(io.stderr_bytes);
  if (timed_out) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(time_limit).count();
    // The notice goes in front so that the cut to kValidationOutputChars below does not drop it.
    // Seconds are truncated: a limit of 1500 ms reads "1 seconds".
    combined = "stopped after " + std::to_string(seconds) + " seconds: " + combined;
  }
  ValidationOutcome outcome;
  outcome.argv = argv;
  // Redaction sees the full text before the cut; cutting first could leave part of a secret that
  // no longer matches.
  outcome.output = first_chars(git_native_adapter::redact::redact(combined), kValidationOutputChars);
  // The timeout is tested separately because a child may still exit with success between the
  // deadline and the kill.
  outcome.ok = !timed_out && status.success();
  return outcome;
}

// `previous_head` is HEAD from before the first group, and is absent in a repository without
// commits, where "HEAD" is used. `created` includes the failed group's own commit when validation
// failed, but not when the commit itself did.
RollbackOffer build_offer(const CommitGroupProposal& failed, const std::vector<std::string>& created,
                          const std::optional<std::string>& previous_head) {
  return RollbackOffer{failed.id, created, previous_head.value_or("HEAD")};
}

// Groups are committed in the given order, and the first failure ends the run, so later groups get
// no entry in the outcome.
Result<ApplyOutcome> apply_groups(operation_orchestrator::Orchestrator& orchestrator,
                                  const git_native_adapter::GitCli& git, const std::string& repository_id,
                                  const std::vector<CommitGroupProposal>& groups) {

  // Every command is checked before anything is staged.
  std::vector<std::vector<std::vector<std::string>>> commands(groups.size());
  for (std::size_t i = 0; i < groups.size(); ++i) {
    for (const std::string& text : groups[i].validation_commands) {
      KVR_TRY(auto argv, parse_validation_command(text));
      commands[i].push_back(std::move(argv));
    }
  }

  ApplyOutcome outcome;
  outcome.pre_oid = repo_reads::rev_parse(git, "HEAD");
  std::vector<std::string> created;

  for (std::size_t i = 0; i < groups.size(); ++i) {
    const CommitGroupProposal& group = groups[i];
    // An empty group is recorded and skipped without ending the run; its commands were still
    // checked above but are not run.
    if (group.file_paths.empty()) {
      outcome.groups.push_back(GroupOutcome{group.id, std::nullopt, std::nullopt, "empty group"});
      continue;
    }
    // A failure from here on leaves the commits made so far in place: the
    // outcome names them instead of dropping them with the error.
    auto stop_with = [&](const KvrError& error) {
      outcome.groups.push_back(GroupOutcome{group.id, std::nullopt, std::nullopt, error.summary()});
      outcome.rollback_offer = build_offer(group, created, outcome.pre_oid);
      return outcome;
    };
    auto committed = commit_group(orchestrator, git, repository_id, group);
    if (!committed) {
      // With no commit made there is nothing to roll back, so the plain error is returned.
      if (created.empty()) return git_domain::fail(committed.error());
      return stop_with(committed.error());
    }
    const auto& transaction = *committed;
    if (transaction.status != git_domain::operations::OperationStatus::Succeeded) {
      outcome.rollback_offer = build_offer(group, created, outcome.pre_oid);
      return outcome;
    }
    const auto head = repo_reads::rev_parse(git, "HEAD");
    if (!head) {
      const KvrError unreadable = KvrError::operation_failed("composer", "HEAD unreadable after commit");
      if (created.empty()) return git_domain::fail(unreadable);
      return stop_with(unreadable);
    }
    // Recorded before validation, so that a rollback offer after a failed command also covers this
    // commit.
    created.push_back(*head);

    // Holds the latest command's outcome only; it stays empty for a group without commands.
    std::optional<ValidationOutcome> last;
    for (const auto& argv : commands[i]) {
      auto ran = run_validation(git, argv);
      // A command that could not be run becomes a failed outcome with the error as its output, so
      // the group's commit is still reported.
      last = ran ? std::move(*ran) : ValidationOutcome{argv, ran.error().summary(), false};
      if (!last->ok) {
        outcome.groups.push_back(GroupOutcome{group.id, *head, std::move(last), std::nullopt});
        outcome.rollback_offer = build_offer(group, created, outcome.pre_oid);
        return outcome;
      }
    }
    outcome.groups.push_back(GroupOutcome{group.id, *head, std::move(last), std::nullopt});
  }
  return outcome;
}

git_domain::json::Value to_value(const ApplyOutcome& outcome) { return git_domain::json::to_value(outcome); }

}  // namespace semantic_composer::apply
