#pragma once
// GitCli: the only way the system runs `git`.
//
// One runner per repository: the program to start, the folder to run in,
// whether the repository is in Safe Mode, and the Caches it keeps git's
// answers in (shared by its copies). It is an immutable value; any
// number of threads may run commands through the same runner at once, each
// run owning its own process, pipes and threads (see child_process.hpp).
//
// Every run gets a cleared environment (only PATH, HOME, TMPDIR and
// SSH_AUTH_SOCK are taken over), LC_ALL=C, no terminal prompts, no
// replacement objects or grafts, forced configuration (no file-system
// monitor, no pager, no ext:: transport, no automatic upkeep, and no hooks
// for read-only subcommands or in Safe Mode), a time-out, a cap on standard
// output, and standard error captured as redacted text. Errors name the
// command by its redacted summary.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "git_domain/result.hpp"
#include "git_native_adapter/caches.hpp"
#include "git_native_adapter/child_process.hpp"
#include "git_native_adapter/git_cli_worktree_types.hpp"
#include "git_native_adapter/git_cli_history_types.hpp"
#include "git_native_adapter/program_config.hpp"

namespace git_native_adapter {

using EnvPairs = std::vector<std::pair<std::string, std::string>>;

// Default limits of a run.
inline constexpr std::chrono::seconds kDefaultTimeout{30};
inline constexpr std::uint64_t kDefaultStdoutCap = 8 * 1024 * 1024;  // 8,388,608 bytes
// Standard error kept by plain and input runs (the rest is read and dropped).
inline constexpr std::uint64_t kStderrKeepLimit = 1024 * 1024 + 1;
// Standard error forwarded as lines by streaming runs.
inline constexpr std::uint64_t kStderrForwardLimit = 1024 * 1024;
// Longest wait between two looks at the cancel flag and the deadline.
inline constexpr std::chrono::milliseconds kCancelPollInterval{50};
// After git ended, how long its pipes may stay open (held by a process it
// left behind) before the runner stops reading them. What git itself wrote
// is already buffered and is always taken.
inline constexpr std::chrono::milliseconds kPostExitGrace{250};

// The captured result of one finished run.
struct GitOutput {
  std::string stdout;  // raw bytes, at most the run's cap
  std::string stderr;  // decoded as UTF-8 (U+FFFD for bad sequences) and redacted
  std::optional<std::int32_t> exit_code;  // absent when a signal ended git
  // Bytes git wrote to standard output: more than `stdout` holds only when
  // a run that keeps the beginning went over its cap.
  std::uint64_t stdout_total = 0;

  [[nodiscard]] bool stdout_cut() const { return stdout_total > stdout.size(); }

  // Exited normally with code 0.
  [[nodiscard]] bool success() const { return exit_code.has_value() && *exit_code == 0; }
  // Standard output decoded as UTF-8 with U+FFFD for invalid sequences; not
  // trimmed, line ends kept.
  [[nodiscard]] std::string text() const;
};

// Asks a streaming run to stop. Either a flag shared with the job that owns
// the run, or a stop token; the default never asks.
class CancelSignal {
 public:
  CancelSignal() = default;
  CancelSignal(const std::atomic<bool>* flag) : flag_(flag) {}  // NOLINT: implicit on purpose
  CancelSignal(const std::atomic<bool>& flag) : flag_(&flag) {}  // NOLINT
  CancelSignal(std::stop_token token) : token_(std::move(token)) {}  // NOLINT
  [[nodiscard]] bool requested() const {
    return (flag_ != nullptr && flag_->load(std::memory_order_relaxed)) || token_.stop_requested();
  }
  // Whether anything could ever ask: a run with a silent signal waits for
  // git in one blocking wait instead of looking at the signal.
  [[nodiscard]] bool watchable() const { return flag_ != nullptr || token_.stop_possible(); }

 private:
  const std::atomic<bool>* flag_ = nullptr;
  std::stop_token token_;
};

// Called on the caller's thread with each redacted standard-error line.
using LineCallback = std::function<void(const std::string& line)>;

// The value a variable of this process's environment has in every git run
// the runner starts: only PATH, HOME, TMPDIR and SSH_AUTH_SOCK are handed
// on (and only as valid UTF-8); none for any other name, whatever this
// process has. Who works out where git looks for its files asks here.
std::optional<std::string> inherited_by_git(std::string_view name);

enum class ExitPolicy {
  fail_on_nonzero,  // a finished git that did not succeed is an error
  allow_failure,    // the caller inspects the exit code
};

// The general form of a captured run.
enum class OverCap { fail, keep_beginning };

struct RunOptions {
  EnvPairs env;  // applied last: a pair replaces anything the runner set
  std::chrono::nanoseconds timeout = kDefaultTimeout;
  ExitPolicy exit_policy = ExitPolicy::fail_on_nonzero;
  std::uint64_t stdout_cap = kDefaultStdoutCap;
  // What an output over the cap does: fails the run, or keeps the first
  // `stdout_cap` bytes and counts the rest (git still runs to its end).
  OverCap over_cap = OverCap::fail;
  // Set for every run whose paths come from a caller: git then reads each
  // path literally, so a file named "*.txt" never widens an action to every
  // ".txt" file (GIT_LITERAL_PATHSPECS=1).
  bool literal_pathspecs = false;
  // When present, written to git's standard input by a writer thread; when
  // git succeeds but the input could not be delivered, the run fails.
  std::optional<std::string_view> input;
  // Ends the run (git killed with its process group) with
  // `KvrError::cancelled` once set; a run asked to start after it was set
  // does not start git at all.
  CancelSignal cancel;
};

// The general form of a streaming run (clone, fetch): standard-error lines
// go to a callback while the cancel signal is watched.
struct StreamOptions {
  EnvPairs env;
  std::chrono::nanoseconds timeout = kDefaultTimeout;
  CancelSignal cancel;
  bool literal_pathspecs = false;
};

// Where a repository keeps its Git data and its working tree.
struct RepoPaths {
  std::filesystem::path git_dir;     // canonical when it can be canonicalised
  std::filesystem::path common_dir;  // the main repository's for a linked worktree
  std::optional<std::filesystem::path> worktree;  // absent for a bare repository
  bool is_bare = false;

  friend bool operator==(const RepoPaths&, const RepoPaths&) = default;
};

class GitCli {
 public:
  // A runner for `program` in `cwd` (copied unchanged, not canonicalised)
  // keeping answers in `caches`; a runner given none gets its own.
  GitCli(std::filesystem::path program, std::filesystem::path cwd, bool safe_mode = false,
         std::shared_ptr<Caches> caches = {});

  [[nodiscard]] const std::filesystem::path& program() const { return program_; }
  [[nodiscard]] const std::filesystem::path& cwd() const { return cwd_; }
  [[nodiscard]] bool safe_mode() const { return safe_mode_; }
  [[nodiscard]] Caches& caches() const { return *caches_; }
  // For a runner made for another folder that keeps its answers in the same
  // place.
  [[nodiscard]] const std::shared_ptr<Caches>& shared_caches() const { return caches_; }

  // The same runner with every captured and streaming run also watching
  // `cancel`: work made of many reads (a health scan, a search for lost
  // commits) hands this copy down and stops as a whole, its running git
  // killed and no further git started, without each step taking a signal.
  [[nodiscard]] GitCli with_cancel(CancelSignal cancel) const;
  [[nodiscard]] const CancelSignal& cancel_signal() const { return cancel_; }

  // ---- describing and starting a run ----
  // "git " and the caller's arguments joined with blanks, redacted. Every
  // error of a run names the command by this text.
  static std::string argv_summary(const std::vector<std::string>& args);
  // Whether hooks follow the runner's rule (off for read-only subcommands
  // and in Safe Mode) or are off whatever the subcommand.
  enum class Hooks { by_subcommand, off };
  // The complete process description of a run: inserted arguments, the
  // cleared and forced environment, then `extra_env` in order. Fails when the
  // repository's configuration cannot be read whole.
  [[nodiscard]] git_domain::Result<ProcessSpec> invocation(const std::vector<std::string>& args, const EnvPairs& extra_env,
                                       StdinMode stdin_mode, bool literal_pathspecs = false,
                                       Hooks hooks = Hooks::by_subcommand) const;
  // Starts git as described by `invocation`. For callers that keep a git
  // process open (a batch session) and drive its pipes themselves.
  [[nodiscard]] git_domain::Result<ChildProcess> spawn_inner(const std::vector<std::string>& args,
                                                             const EnvPairs& extra_env, StdinMode stdin_mode,
                                                             bool literal_pathspecs = false,
                                                             Hooks hooks = Hooks::by_subcommand) const;

  // ---- captured runs (30 s and 8 MiB unless stated) ----
  [[nodiscard]] git_domain::Result<GitOutput> run(const std::vector<std::string>& args) const;
  [[nodiscard]] git_domain::Result<GitOutput> run_bytes(const std::vector<std::string>& args) const;
  [[nodiscard]] git_domain::Result<GitOutput> run_allow_failure(const std::vector<std::string>& args) const;
  [[nodiscard]] git_domain::Result<GitOutput> run_with_env_allow_failure(const std::vector<std::string>& args,
                                                                         const EnvPairs& env) const;
  [[nodiscard]] git_domain::Result<GitOutput> run_bounded_env(const std::vector<std::string>& args,
                                                              std::chrono::nanoseconds timeout, bool allow_failure,
                                                              const EnvPairs& env) const;
  [[nodiscard]] git_domain::Result<GitOutput> run_inner_capped(const std::vector<std::string>& args,
                                                               const EnvPairs& env, std::chrono::nanoseconds timeout,
                                                               bool allow_failure, std::uint64_t cap) const;
  // Failures are allowed; a successful git whose input could not be sent is
  // an error.
  [[nodiscard]] git_domain::Result<GitOutput> run_with_input_allow_failure(const std::vector<std::string>& args,
                                                                           std::string_view input) const;
  [[nodiscard]] git_domain::Result<GitOutput> run_with_options(const std::vector<std::string>& args,
                                                               const RunOptions& options) const;

  // ---- streaming runs (non-zero exit is an error) ----
  [[nodiscard]] git_domain::Result<GitOutput> run_streaming_stderr_cancellable(
      const std::vector<std::string>& args, std::chrono::nanoseconds timeout, CancelSignal cancel,
      const LineCallback& on_line) const;
  [[nodiscard]] git_domain::Result<GitOutput> run_streaming_stderr_cancellable_env(
      const std::vector<std::string>& args, std::chrono::nanoseconds timeout, const EnvPairs& env,
      CancelSignal cancel, const LineCallback& on_line) const;
  [[nodiscard]] git_domain::Result<GitOutput> run_streaming(const std::vector<std::string>& args,
                                                            const StreamOptions& options,
                                                            const LineCallback& on_line) const;

  // ---- repository paths and version ----
  // What `rev-parse --absolute-git-dir` answers, less its final newline (not
  // canonicalised).
  [[nodiscard]] git_domain::Result<std::filesystem::path> absolute_git_dir() const;
  [[nodiscard]] git_domain::Result<RepoPaths> repo_paths() const;
  // The version of the git program at `program`, probed in the system's
  // temporary directory.
  static git_domain::Result<std::string> probe_version(const std::filesystem::path& program);
  [[nodiscard]] git_domain::Result<std::string> version() const;
  // The same, asked once per program file (see Caches::git_version): for a
  // record that names the version of every command it ran.
  [[nodiscard]] git_domain::Result<std::string> known_version() const;

  // ---- transport safety ----
  // Refuses a network operation when the repository's own configuration
  // (its .git/config, the files it includes and its worktree configuration)
  // names a program git would run while talking to a remote, or when the
  // fetch or push URL of the remote to be contacted (the given one, else the
  // current branch's, else "origin") uses a transport that runs a program.
  [[nodiscard]] git_domain::Status assert_transport_config_safe(std::optional<std::string_view> remote) const;

  // ---- index tree snapshot ----
  // The tree id of the current index, from `write-tree` on a private copy of
  // the index: the repository's index is never written and its lock never
  // taken.
  [[nodiscard]] git_domain::Result<std::string> index_tree_oid() const;
  // The same for a Git directory the caller already resolved, so repeated
  // reads in one call do not ask git for it again.
  [[nodiscard]] git_domain::Result<std::string> index_tree_oid(const std::filesystem::path& git_dir) const;

#include "git_native_adapter/git_cli_worktree_methods.inc"
#include "git_native_adapter/git_cli_history_methods.inc"

  // What every run in this runner's folder applies for the program-valued
  // keys the repository's own configuration sets (see program_config.hpp).
  // Read with one git run when the configuration git reads changed since the
  // last read (see configuration_identity.hpp), from the caches otherwise. A configuration that
  // cannot be read whole is an error, and so is every run in that folder.
  [[nodiscard]] git_domain::Result<std::shared_ptr<const program_config::Plan>> repository_plan() const;

 private:
  // The complete standard output of a configuration listing run with the
  // forced configuration and no plan, or why it is not whole.
  [[nodiscard]] git_domain::Result<std::string> read_config_listing(const std::vector<std::string>& args,
                                                                   std::uint64_t cap = kDefaultStdoutCap) const;
  // The repository-scope configuration of every submodule Git folder a run
  // may enter, and the files and folders whose change must make it be read
  // again.
  struct SubmoduleConfiguration {
    std::vector<program_config::ScopedEntry> entries;
    std::vector<std::filesystem::path> watched;
    // The index whose submodule entries were looked at, and what they were.
    std::optional<std::filesystem::path> index;
    std::string index_signature;
  };
  // The paths of the index's submodule entries (no git run when the index
  // cannot hold any).
  [[nodiscard]] git_domain::Result<std::vector<std::string>> index_submodule_paths(
      const std::filesystem::path& git_dir) const;
  [[nodiscard]] git_domain::Result<SubmoduleConfiguration> submodule_configuration() const;
  ProcessSpec invocation_with(const std::vector<std::string>& args, const EnvPairs& extra_env, StdinMode stdin_mode,
                              bool literal_pathspecs, Hooks hooks, const program_config::Plan* plan) const;

  std::filesystem::path program_;
  std::filesystem::path cwd_;
  bool safe_mode_ = false;
  CancelSignal cancel_;
  std::shared_ptr<Caches> caches_;
};

}  // namespace git_native_adapter
