// Clone, fetch and the read-only remote access test.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "git_domain/text.hpp"
#include "git_native_adapter/git_cli.hpp"
#include "git_native_adapter/ops.hpp"
#include "git_native_adapter/remote_access.hpp"

namespace git_native_adapter {

using git_domain::KvrError;
using git_domain::RemoteAccessCheck;
using git_domain::RemoteAccessStatus;
using git_domain::Result;
using git_domain::Status;
using git_domain::fail;

namespace {

using Clock = std::chrono::steady_clock;

// git writes a clone URL into the new repository's configuration as given,
// so a token in it would be stored there in clear text. The rule and its
// words are those applied to a remote URL being added.
Status refuse_embedded_credentials(std::string_view url) {
  const std::string lower = git_domain::text::ascii_lower(git_domain::text::trim(url));
  const std::size_t scheme_end = lower.find("://");
  if (scheme_end == std::string::npos) return git_domain::ok();
  const std::string_view scheme = std::string_view(lower).substr(0, scheme_end);
  const std::string_view after = std::string_view(lower).substr(scheme_end + 3);
  const std::string_view authority = after.substr(0, after.find('/'));
  if (scheme == "ssh") {
    // A user name is how ssh logs in; only a password is a secret.
    const std::size_t at = authority.rfind('@');
    if (at != std::string_view::npos && authority.substr(0, at).find(':') != std::string_view::npos) {
      return fail(KvrError::invalid_input("an SSH remote URL must not embed a password"));
    }
    return git_domain::ok();
  }
  if (authority.find('@') != std::string_view::npos) {
    return fail(KvrError::invalid_input("a remote URL must not embed credentials"));
  }
  return git_domain::ok();
}

// Watches a transfer from its own thread: asks the run to stop when the
// caller cancels or when git has been silent for too long. A transfer that
// keeps reporting progress is never stopped for being slow, only by the
// overall cap the runner enforces.
class TransferWatch {
 public:
  TransferWatch(CancelSignal caller, std::chrono::nanoseconds idle)
      : caller_(std::move(caller)), idle_(idle), last_activity_(now_ns()), thread_([this](std::stop_token stop) {
          watch(stop);
        }) {}
  ~TransferWatch() { finish(); }
  TransferWatch(const TransferWatch&) = delete;
  TransferWatch& operator=(const TransferWatch&) = delete;

  [[nodiscard]] CancelSignal signal() const { return CancelSignal(stop_.get_token()); }
  void activity() { last_activity_.store(now_ns(), std::memory_order_relaxed); }
  [[nodiscard]] bool went_idle() const { return went_idle_.load(); }
  void finish() {
    if (thread_.joinable()) {
      thread_.request_stop();
      wake_.notify_all();
      thread_.join();
    }
  }

 private:
  static std::int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
  }

  void watch(const std::stop_token& stop) {
    constexpr auto kStep = std::chrono::milliseconds(50);
    std::unique_lock lock(mutex_);
    while (!stop.stop_requested()) {
      if (caller_.requested()) {
        stop_.request_stop();
        return;
      }
      const auto silent = std::chrono::nanoseconds(now_ns() - last_activity_.load(std::memory_order_relaxed));
      if (silent >= idle_) {
        went_idle_.store(true);
        stop_.request_stop();
        return;
      }
      wake_.wait_for(lock, stop, kStep, [] { return false; });
    }
  }

  CancelSignal caller_;
  std::chrono::nanoseconds idle_;
  std::atomic<std::int64_t> last_activity_;
  std::atomic<bool> went_idle_{false};
  std::stop_source stop_;
  std::mutex mutex_;
  std::condition_variable_any wake_;
  std::jthread thread_;  // last: starts after everything it uses exists
};

Result<GitOutput> run_transfer(const GitCli& git, const std::vector<std::string>& args, const EnvPairs& env,
                               CancelSignal cancel, const LineCallback& on_line, const TransferLimits& limits) {
  TransferWatch watch(std::move(cancel), limits.idle);
  StreamOptions options;
  options.env = env;
  options.timeout = limits.overall;
  options.cancel = watch.signal();
  auto result = git.run_streaming(args, options, [&](const std::string& line) {
    watch.activity();
    if (on_line) on_line(line);
  });
  watch.finish();
  if (!result && watch.went_idle() && result.error().code() == KvrError::cancelled("").code()) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limits.idle).count();
    return fail(KvrError::git_timeout(GitCli::argv_summary(args), static_cast<std::uint64_t>(seconds)));
  }
  return result;
}

}  // namespace

Status GitCli::clone_into(std::string_view url, const std::filesystem::path& destination, const CloneOptions& options,
                          CancelSignal cancel, const LineCallback& on_line, const TransferLimits& limits) const {
  KVR_TRY_STATUS(ops::validate_clone_url(url));
  KVR_TRY_STATUS(refuse_embedded_credentials(url));

  std::vector<std::string> args;
  if (ops::is_explicitly_allowed_local_clone_source(url)) {
    // The user's own local source may use the file transport; the submodules
    // of what is cloned (run with GIT_PROTOCOL_FROM_USER=0) may not.
    args = {"-c", "protocol.file.allow=user"};
  }
  args.insert(args.end(), {"clone", "--progress"});
  if (options.depth) {
    args.emplace_back("--depth");
    args.push_back(std::to_string(*options.depth));
  }
  if (options.partial) args.emplace_back("--filter=blob:none");
  if (options.sparse) args.emplace_back("--sparse");
  if (options.submodules) args.emplace_back("--recurse-submodules");
  args.emplace_back("--");
  args.emplace_back(url);
  args.push_back(destination.string());

  EnvPairs env;
  if (!options.lfs) env.emplace_back("GIT_LFS_SKIP_SMUDGE", "1");
  KVR_TRY_STATUS(run_transfer(*this, args, env, std::move(cancel), on_line, limits));
  return git_domain::ok();
}

Status GitCli::fetch(const LineCallback& on_line, CancelSignal cancel, const TransferLimits& limits) const {
  KVR_TRY_STATUS(assert_transport_config_safe(std::nullopt));
  KVR_TRY_STATUS(run_transfer(*this, {"fetch", "--progress"}, {}, std::move(cancel), on_line, limits));
  return git_domain::ok();
}

Result<RemoteAccessCheck> GitCli::test_remote_access(std::string_view remote) const {
  KVR_TRY_STATUS(ops::validate_remote_name(remote));
  const std::string name(git_domain::text::trim(remote));
  KVR_TRY(GitOutput url_out, run_allow_failure({"remote", "get-url", "--", name}));
  if (!url_out.success()) {
    return fail(KvrError::invalid_input("the requested remote is not configured for this repository"));
  }
  KVR_TRY_STATUS(assert_transport_config_safe(std::string_view(name)));

  auto lookup = run_inner_capped({"ls-remote", "--symref", name, "HEAD"}, {}, kRemoteTestTimeout,
                                 /*allow_failure=*/true, kDefaultStdoutCap);
  if (!lookup) return classify_remote_access_failure(name, lookup.error().what_happened());
  if (!lookup->success()) return classify_remote_access_failure(name, lookup->stderr);

  RemoteAccessCheck check;
  check.remote = name;
  check.reachable = true;
  check.status = RemoteAccessStatus::Ok;
  check.message = "The remote accepted a read-only ref lookup.";
  check.default_branch = default_branch_from_ls_remote(lookup->text());
  return check;
}

}  // namespace git_native_adapter
