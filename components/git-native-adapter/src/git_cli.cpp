#include "git_native_adapter/git_cli.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>

#include "git_domain/text.hpp"
#include "git_native_adapter/cli.hpp"
#include "git_native_adapter/redact.hpp"
#include "git_cli_internal.hpp"

namespace git_native_adapter {

using git_domain::KvrError;
using git_domain::Result;
using git_domain::fail;
using git_cli_detail::deadline_after;
using git_cli_detail::decode_stderr;
using git_cli_detail::plus_one_saturating;
using git_cli_detail::whole_seconds;

// ---- GitOutput -------------------------------------------------------------

std::string GitOutput::text() const { return git_domain::text::utf8_lossy(stdout); }

// ---- GitCli: invocation ----------------------------------------------------

namespace {

// Variables taken over from this process's environment; nothing else of it
// reaches git.
constexpr std::array<const char*, 4> kInheritedVariables = {"PATH", "HOME", "TMPDIR", "SSH_AUTH_SOCK"};

void set_env(EnvPairs& env, std::string name, std::string value) {
  for (auto& [k, v] : env) {
    if (k == name) {
      v = std::move(value);
      return;
    }
  }
  env.emplace_back(std::move(name), std::move(value));
}

KvrError reader_start_failure(std::string_view summary, std::string_view why) {
  return KvrError::git_command_failed(summary, std::nullopt, "could not read git's output: " + std::string(why));
}

}  // namespace

std::optional<std::string> inherited_by_git(std::string_view name) {
  for (const char* inherited : kInheritedVariables) {
    if (name != inherited) continue;
    const char* value = std::getenv(inherited);
    if (value == nullptr || !git_domain::text::is_valid_utf8(value)) return std::nullopt;
    return std::string(value);
  }
  return std::nullopt;
}

GitCli::GitCli(std::filesystem::path program, std::filesystem::path cwd, bool safe_mode,
               std::shared_ptr<Caches> caches)
    : program_(std::move(program)),
      cwd_(std::move(cwd)),
      safe_mode_(safe_mode),
      caches_(caches ? std::move(caches) : std::make_shared<Caches>()) {}

GitCli GitCli::with_cancel(CancelSignal cancel) const {
  GitCli copy = *this;
  copy.cancel_ = std::move(cancel);
  return copy;
}

std::string GitCli::argv_summary(const std::vector<std::string>& args) {
  std::string joined = "git ";
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i > 0) joined.push_back(' ');
    joined.append(args[i]);
  }
  return redact::redact(joined);
}

Result<ProcessSpec> GitCli::invocation(const std::vector<std::string>& args, const EnvPairs& extra_env,
                                       StdinMode stdin_mode, bool literal_pathspecs, Hooks hooks) const {
  KVR_TRY(const auto plan, repository_plan());
  return invocation_with(args, extra_env, stdin_mode, literal_pathspecs, hooks, plan.get());
}

ProcessSpec GitCli::invocation_with(const std::vector<std::string>& args, const EnvPairs& extra_env,
                                    StdinMode stdin_mode, bool literal_pathspecs, Hooks hooks,
                                    const program_config::Plan* plan) const {
  ProcessSpec spec;
  spec.program = program_;
  spec.cwd = cwd_;
  spec.stdin_mode = stdin_mode;

  const auto sub = cli::locate_subcommand(args);
  const bool inserts = sub && (args[*sub] == "log" || args[*sub] == "diff" || args[*sub] == "show" ||
                               args[*sub] == "blame" || cli::is_stash_show(args, *sub));
  if (inserts) {
    // Filters and external diff drivers configured by the repository would
    // run programs and change what the system parses.
    spec.args.assign(args.begin(), args.begin() + static_cast<std::ptrdiff_t>(*sub) + 1);
    spec.args.emplace_back("--no-textconv");
    spec.args.emplace_back("--no-ext-diff");
    spec.args.insert(spec.args.end(), args.begin() + static_cast<std::ptrdiff_t>(*sub) + 1, args.end());
  } else {
    spec.args = args;
  }

  for (const char* name : kInheritedVariables) {
    if (auto value = inherited_by_git(name)) spec.env.emplace_back(name, std::move(*value));
  }
  set_env(spec.env, "LC_ALL", "C");
  set_env(spec.env, "GIT_TERMINAL_PROMPT", "0");
  // A repository can make another object stand for a commit (a ref under
  // refs/replace) or give a commit other parents (info/grafts): history,
  // details, blame and comparisons would then show what the repository chose
  // rather than what the objects hold, and operations would build on it.
  // Every run reads each object as it is. The graft file is pointed below a
  // device, where no file can ever exist, so git reads none and says nothing.
  set_env(spec.env, "GIT_NO_REPLACE_OBJECTS", "1");
  set_env(spec.env, "GIT_GRAFT_FILE", "/dev/null/no-grafts");

  // color.ui: a user's "always" would put colour escapes into the diffs and
  // logs the system parses. apply.whitespace: a user's "fix" would make
  // `git apply` change the bytes of reviewed lines after their dry run.
  // log.showSignature: the verification program's own output would land in
  // front of the history records the system parses. core.useReplaceRefs: a
  // repository's "true" would turn replacements back on despite the
  // environment. gc.auto and maintenance.auto: a commit, merge or fetch would
  // otherwise start git's upkeep on the repository's own settings, which can
  // expire the reflog and prune the commits only it still reaches; upkeep
  // runs only when the user asks for it by name.
  std::vector<std::pair<std::string, std::string>> forced = {
      {"core.fsmonitor", "false"},      {"core.pager", "cat"},          {"protocol.ext.allow", "never"},
      {"color.ui", "never"},            {"apply.whitespace", "nowarn"}, {"log.showSignature", "false"},
      {"core.useReplaceRefs", "false"}, {"gc.auto", "0"},               {"maintenance.auto", "false"}};
  const bool hooks_off =
      hooks == Hooks::off || safe_mode_ || (sub && cli::is_read_only_subcommand(args[*sub]));
  // `git config` starts no program (bar its editor), and its listings must
  // show the repository's values as they are, not the runner's overrides.
  if (plan != nullptr && !cli::only_reads_config(args)) {
    for (const auto& o : plan->overrides) forced.emplace_back(o.key, o.value);
  }
  if (hooks_off) forced.emplace_back("core.hooksPath", "/dev/null");
  for (std::size_t n = 0; n < forced.size(); ++n) {
    set_env(spec.env, "GIT_CONFIG_KEY_" + std::to_string(n), forced[n].first);
    set_env(spec.env, "GIT_CONFIG_VALUE_" + std::to_string(n), forced[n].second);
  }
  set_env(spec.env, "GIT_CONFIG_COUNT", std::to_string(forced.size()));
  if (literal_pathspecs) set_env(spec.env, "GIT_LITERAL_PATHSPECS", "1");
  for (const auto& [name, value] : extra_env) set_env(spec.env, name, value);
  return spec;
}

Result<ChildProcess> GitCli::spawn_inner(const std::vector<std::string>& args, const EnvPairs& extra_env,
                                         StdinMode stdin_mode, bool literal_pathspecs, Hooks hooks) const {
  // Reading configuration starts no program and must give git's own answer
  // (a configuration git cannot parse included), so it needs no plan.
  std::shared_ptr<const program_config::Plan> plan;
  if (!cli::only_reads_config(args)) {
    KVR_TRY(plan, repository_plan());
  } else {
    plan = std::make_shared<program_config::Plan>();
  }
  if (!plan->refused_for_merging.empty() || !plan->refused_for_transport.empty()) {
    const auto sub = cli::locate_subcommand(args);
    if (sub && !plan->refused_for_merging.empty() && cli::merges_into_worktree(args, *sub)) {
      return fail(program_config::repository_program_refusal(plan->refused_for_merging.front()));
    }
    // In a partial clone any run that reads an object may fetch it.
    const bool may_contact_remote = plan->fetches_lazily || (sub && cli::contacts_remote(args, *sub));
    if (!plan->refused_for_transport.empty() && may_contact_remote) {
      return fail(program_config::repository_program_refusal(plan->refused_for_transport.front(),
                                                             /*while_contacting_remote=*/true));
    }
  }
  auto child = ChildProcess::spawn(invocation_with(args, extra_env, stdin_mode, literal_pathspecs, hooks, plan.get()));
  if (!child) {
    return fail(KvrError::git_command_failed(argv_summary(args), std::nullopt, "could not start git: " + child.error()));
  }
  return std::move(*child);
}

// ---- GitCli: captured runs -------------------------------------------------

Result<GitOutput> GitCli::run(const std::vector<std::string>& args) const { return run_with_options(args, {}); }

Result<GitOutput> GitCli::run_bytes(const std::vector<std::string>& args) const { return run(args); }

Result<GitOutput> GitCli::run_allow_failure(const std::vector<std::string>& args) const {
  RunOptions options;
  options.exit_policy = ExitPolicy::allow_failure;
  return run_with_options(args, options);
}

Result<GitOutput> GitCli::run_with_env_allow_failure(const std::vector<std::string>& args, const EnvPairs& env) const {
  RunOptions options;
  options.env = env;
  options.exit_policy = ExitPolicy::allow_failure;
  return run_with_options(args, options);
}

Result<GitOutput> GitCli::run_bounded_env(const std::vector<std::string>& args, std::chrono::nanoseconds timeout,
                                          bool allow_failure, const EnvPairs& env) const {
  return run_inner_capped(args, env, timeout, allow_failure, kDefaultStdoutCap);
}

Result<GitOutput> GitCli::run_inner_capped(const std::vector<std::string>& args, const EnvPairs& env,
                                           std::chrono::nanoseconds timeout, bool allow_failure,
                                           std::uint64_t cap) const {
  RunOptions options;
  options.env = env;
  options.timeout = timeout;
  options.exit_policy = allow_failure ? ExitPolicy::allow_failure : ExitPolicy::fail_on_nonzero;
  options.stdout_cap = cap;
  return run_with_options(args, options);
}

Result<GitOutput> GitCli::run_with_input_allow_failure(const std::vector<std::string>& args,
                                                       std::string_view input) const {
  RunOptions options;
  options.exit_policy = ExitPolicy::allow_failure;
  options.input = input;
  return run_with_options(args, options);
}

Result<GitOutput> GitCli::run_with_options(const std::vector<std::string>& args, const RunOptions& options) const {
  const std::string summary = argv_summary(args);
  const auto cancelled = [&] { return options.cancel.requested() || cancel_.requested(); };
  const bool watch_cancel = options.cancel.watchable() || cancel_.watchable();
  if (watch_cancel && cancelled()) return fail(KvrError::cancelled(summary));
  const StdinMode stdin_mode = options.input ? StdinMode::piped : StdinMode::null_device;
  KVR_TRY(ChildProcess child, spawn_inner(args, options.env, stdin_mode, options.literal_pathspecs));

  if (auto r = child.capture_stdout(plus_one_saturating(options.stdout_cap)); !r) {
    return fail(reader_start_failure(summary, r.error()));
  }
  if (auto r = child.capture_stderr(kStderrKeepLimit); !r) return fail(reader_start_failure(summary, r.error()));
  if (options.input) {
    if (auto r = child.feed_stdin(std::string(*options.input)); !r) {
      return fail(reader_start_failure(summary, r.error()));
    }
  }

  const auto deadline = deadline_after(options.timeout);
  ChildProcess::WaitResult waited;
  if (!watch_cancel) {
    waited = child.wait_until(deadline);
  } else {
    // Short waits with a look at the signal between them; git is killed
    // with its whole process group, so nothing it started keeps running.
    while (true) {
      waited = child.wait_until(std::min(deadline, Clock::now() + kCancelPollInterval));
      if (waited.state != ChildProcess::WaitState::running || Clock::now() >= deadline) break;
      if (cancelled()) {
        child.kill_and_reap();
        child.finish_io(Clock::now() + kPostExitGrace);
        return fail(KvrError::cancelled(summary));
      }
    }
  }
  if (waited.state == ChildProcess::WaitState::failed) {
    // Dropping the child kills and reaps whatever is left of it.
    return fail(KvrError::git_command_failed(summary, std::nullopt,
                                             "failed to wait for the process: " + waited.error));
  }
  if (waited.state == ChildProcess::WaitState::running) {
    child.kill_and_reap();
    child.finish_io(Clock::now() + kPostExitGrace);
    return fail(KvrError::git_timeout(summary, whole_seconds(options.timeout)));
  }

  ChildProcess::IoResults io = child.finish_io(Clock::now() + kPostExitGrace);
  if (io.stdout_bytes.size() > options.stdout_cap) {
    if (options.over_cap == OverCap::fail) return fail(KvrError::git_output_too_large(summary, options.stdout_cap));
    io.stdout_bytes.resize(static_cast<std::size_t>(options.stdout_cap));
  }
  GitOutput output;
  output.stdout_total = std::max<std::uint64_t>(io.stdout_total, io.stdout_bytes.size());
  output.stdout = std::move(io.stdout_bytes);
  output.stderr = decode_stderr(io.stderr_bytes);
  output.exit_code = waited.status.code;

  if (!output.success()) {
    if (options.exit_policy == ExitPolicy::allow_failure) return output;
    const std::string reason = cli::tail(output.stderr);
    return fail(KvrError::git_command_failed(summary, output.exit_code, reason)
                    .with_details(git_domain::error::git_failure_details(reason)));
  }
  if (options.input) {
    std::optional<std::string> write_error = io.write_error;
    if (io.writer_failed) write_error = "the Git stdin writer thread panicked";
    if (write_error) {
      return fail(KvrError::git_command_failed(summary, 0, "could not send generated input to Git: " + *write_error));
    }
  }
  return output;
}

// ---- GitCli: streaming runs ------------------------------------------------

Result<GitOutput> GitCli::run_streaming_stderr_cancellable(const std::vector<std::string>& args,
                                                           std::chrono::nanoseconds timeout, CancelSignal cancel,
                                                           const LineCallback& on_line) const {
  return run_streaming_stderr_cancellable_env(args, timeout, {}, std::move(cancel), on_line);
}

Result<GitOutput> GitCli::run_streaming_stderr_cancellable_env(const std::vector<std::string>& args,
                                                               std::chrono::nanoseconds timeout, const EnvPairs& env,
                                                               CancelSignal cancel, const LineCallback& on_line) const {
  StreamOptions options;
  options.env = env;
  options.timeout = timeout;
  options.cancel = std::move(cancel);
  return run_streaming(args, options, on_line);
}

Result<GitOutput> GitCli::run_streaming(const std::vector<std::string>& args, const StreamOptions& options,
                                        const LineCallback& on_line) const {
  const std::string summary = argv_summary(args);
  const auto cancelled = [&] { return options.cancel.requested() || cancel_.requested(); };
  if (cancelled()) return fail(KvrError::cancelled(summary));
  KVR_TRY(ChildProcess child, spawn_inner(args, options.env, StdinMode::null_device, options.literal_pathspecs));
  if (auto r = child.capture_stdout(plus_one_saturating(kDefaultStdoutCap)); !r) {
    return fail(reader_start_failure(summary, r.error()));
  }
  auto queue_or = child.stream_stderr_lines(kStderrForwardLimit);
  if (!queue_or) return fail(reader_start_failure(summary, queue_or.error()));
  const std::shared_ptr<LineQueue> queue = std::move(*queue_or);

  const auto deadline = deadline_after(options.timeout);
  std::vector<std::string> lines;
  auto deliver = [&](std::string_view raw) {
    std::string line = decode_stderr(raw);
    if (on_line) on_line(line);
    lines.push_back(std::move(line));
  };
  auto stop_and = [&](KvrError error) -> Result<GitOutput> {
    child.kill_and_reap();
    child.finish_io(Clock::now() + kPostExitGrace);
    return fail(std::move(error));
  };

  // Forward lines while git runs, looking at the cancel signal and the
  // deadline between short waits.
  while (true) {
    if (cancelled()) return stop_and(KvrError::cancelled(summary));
    const auto now = Clock::now();
    if (now >= deadline) return stop_and(KvrError::git_timeout(summary, whole_seconds(options.timeout)));
    std::string line;
    const auto received = queue->receive_until(line, std::min(deadline, now + kCancelPollInterval));
    if (received == LineQueue::Receive::line) {
      deliver(line);
      continue;
    }
    if (received == LineQueue::Receive::closed) break;
    if (child.try_wait().state != ChildProcess::WaitState::running) break;
  }

  // Standard error ended (or git did): wait for git itself, still watching
  // the cancel signal, since a git that closed standard error may run on.
  while (!child.reaped()) {
    const auto waited = child.wait_until(std::min(deadline, Clock::now() + kCancelPollInterval));
    if (waited.state == ChildProcess::WaitState::failed) {
      return fail(KvrError::git_command_failed(summary, std::nullopt,
                                               "failed to wait for the process: " + waited.error));
    }
    if (waited.state == ChildProcess::WaitState::exited) break;
    if (cancelled()) return stop_and(KvrError::cancelled(summary));
    if (Clock::now() >= deadline) return stop_and(KvrError::git_timeout(summary, whole_seconds(options.timeout)));
  }

  // git has ended: take every line it wrote, waiting a short grace for the
  // queue to close. Its last line is usually the "fatal:" line that explains
  // a failure, so it must not be left behind in the queue.
  const auto drain_bound = Clock::now() + kPostExitGrace;
  while (true) {
    std::string line;
    if (queue->receive_until(line, drain_bound) != LineQueue::Receive::line) break;
    deliver(line);
  }
  ChildProcess::IoResults io = child.finish_io(drain_bound);
  for (std::string line; queue->try_receive(line);) deliver(line);

  if (io.stdout_bytes.size() > kDefaultStdoutCap) {
    return fail(KvrError::git_output_too_large(summary, kDefaultStdoutCap));
  }
  GitOutput output;
  output.stdout = std::move(io.stdout_bytes);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) output.stderr.push_back('\n');
    output.stderr.append(lines[i]);
  }
  const auto status = child.try_wait().status;
  output.exit_code = status.code;
  if (!output.success()) {
    const std::string reason = cli::tail(output.stderr);
    return fail(KvrError::git_command_failed(summary, output.exit_code, reason)
                    .with_details(git_domain::error::git_failure_details(reason)));
  }
  return output;
}

}  // namespace git_native_adapter
