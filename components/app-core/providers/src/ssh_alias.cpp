/*
 * Resolves an SSH host alias in a git remote to the real host name, so that a remote such as
 * git@work:octo/hello.git can be matched to its provider. remote_through_ssh_alias decides whether
 * a lookup is worthwhile, remote_ssh_hostname finds the login and the ssh program, and
 * ssh_effective_hostname runs ssh and hands its output to the dump parser. A lookup that fails at
 * one of these steps yields no value, and the remote then goes back to the caller unchanged.
 */
#include "app_core/providers/ssh_alias.hpp"

#include <unistd.h>

#include <future>
#include <memory>
#include <thread>

#include "git_domain/host_exec.hpp"
#include "git_domain/text.hpp"
#include "git_native_adapter/child_process.hpp"

// POSIX leaves it to the program to declare this variable.
extern char** environ;

namespace app_core::providers {

namespace {

constexpr std::uint64_t kDumpLimit = 1024 * 1024;

// Written out by hand because std::isalnum depends on the locale and is undefined for negative
// char values.
bool is_ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// The application's own environment: ssh reads the user's configuration
// and agent exactly as the user's shell would.
std::vector<std::pair<std::string, std::string>> own_environment() {
  std::vector<std::pair<std::string, std::string>> env;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    std::string_view text(*entry);
    // Splitting at the first '=' keeps later ones in the value: "A=b=c" becomes "A" and "b=c".
    const auto eq = text.find('=');
    if (eq == std::string_view::npos || eq == 0) continue;
    env.emplace_back(std::string(text.substr(0, eq)), std::string(text.substr(eq + 1)));
  }
  return env;
}

std::optional<std::string> login_user(std::string_view url) {
  std::string_view piece;
  if (const auto scheme = url.find("://"); scheme != std::string_view::npos) {
    piece = url.substr(scheme + 3);
    if (const auto slash = piece.find('/'); slash != std::string_view::npos) piece = piece.substr(0, slash);
  } else {
    const auto colon = url.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    piece = url.substr(0, colon);
  }
  // The last '@' separates login and host, so a login that itself holds '@' or ':' stays whole and
  // is then refused by the token check.
  const auto at = piece.rfind('@');
  if (at == std::string_view::npos) return std::nullopt;
  const std::string_view user = piece.substr(0, at);
  if (!is_safe_ssh_token(user)) return std::nullopt;
  return std::string(user);
}

}  // namespace

std::optional<std::filesystem::path> system_ssh_program() { return git_domain::host_exec::system_tool("ssh"); }

// Accepted text may become an ssh argument, hence no leading '-', which would read as an option.
// "git.example.com" passes; "-v", "a b" and an empty text do not.
bool is_safe_ssh_token(std::string_view text) {
  if (text.empty() || text.front() == '-') return false;
  for (char c : text) {
    if (!is_ascii_alnum(c) && c != '.' && c != '-' && c != '_') return false;
  }
  return true;
}

std::optional<std::string> hostname_from_ssh_config_dump(std::string_view dump) {
  std::size_t start = 0;
  while (start < dump.size()) {
    auto end = dump.find('\n', start);
    std::string_view line = dump.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // The trailing space is part of the key, so a longer key with the same beginning does not
    // match. The first hostname line decides: an unusable value ends the search with no result.
    if (line.size() >= 9 && line.starts_with("hostname ")) {
      const std::string value = git_domain::text::ascii_lower(git_domain::text::trim(line.substr(9)));
      if (value.empty() || !is_safe_ssh_token(value)) return std::nullopt;
      return value;
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return std::nullopt;
}

std::optional<std::string> ssh_effective_hostname(const std::filesystem::path& program,
                                                  const std::optional<std::string>& user, std::string_view alias,
                                                  std::chrono::milliseconds deadline_after) {
  using git_native_adapter::ChildProcess;
  using git_native_adapter::Clock;
  git_native_adapter::ProcessSpec spec;
  spec.program = program;
  // With -G ssh prints the configuration it would use for the host and exits without connecting.
  // The login is passed too, because Match blocks can depend on the user.
  spec.args = {"-G"};
  if (user) {
    spec.args.emplace_back("-l");
    spec.args.push_back(*user);
  }
  // Ends the options, so the alias can only be read as a host.
  spec.args.emplace_back("--");
  spec.args.emplace_back(alias);
  std::error_code ec;
  // The working directory may have been deleted, in which case the root is used.
  spec.cwd = std::filesystem::current_path(ec);
  if (ec) spec.cwd = "/";
  spec.env = own_environment();
  spec.stdin_mode = git_native_adapter::StdinMode::null_device;

  auto spawned = ChildProcess::spawn(spec);
  if (!spawned) return std::nullopt;
  ChildProcess child = std::move(*spawned);
  const auto deadline = Clock::now() + deadline_after;

  // One reader drains standard output; standard error is drained and
  // dropped so a chatty ssh cannot block on a full pipe.
  if (!child.capture_stdout(kDumpLimit) || !child.capture_stderr(64 * 1024)) {
    child.kill_and_reap();
    return std::nullopt;
  }
  auto waited = child.wait_until(deadline);
  // Covers a timeout as well as a failed wait. The child is killed and reaped before its output
  // readers are finished.
  if (waited.state != ChildProcess::WaitState::exited) {
    child.kill_and_reap();
    child.finish_io(Clock::now());
    return std::nullopt;
  }
  // ssh may exit right at the deadline, so the limit is never earlier than the present moment. The
  // exit status is checked afterwards, which closes the readers for a failing ssh too.
  auto io = child.finish_io(std::max(deadline, Clock::now()));
  if (!waited.status.success()) return std::nullopt;
  if (io.stdout_failed || !git_domain::text::is_valid_utf8(io.stdout_bytes)) return std::nullopt;
  return hostname_from_ssh_config_dump(io.stdout_bytes);
}

std::optional<std::string> remote_ssh_hostname(const git_native_adapter::GitCli& git, std::string_view remote_name,
                                               std::string_view alias, const SshLocator& locate_ssh) {
  auto run = git.run_allow_failure({"remote", "get-url", std::string(remote_name)});
  if (!run || !run->success()) return std::nullopt;
  const std::string url(git_domain::text::trim(run->text()));
  const auto user = login_user(url);
  // An empty locator falls back to the system's ssh.
  auto program = locate_ssh ? locate_ssh() : system_ssh_program();
  if (!program) return std::nullopt;
  return ssh_effective_hostname(*program, user, alias);
}

provider_adapters::mapping::ParsedRemote remote_through_ssh_alias(std::string_view expected_host,
                                                                  std::string_view remote_url,
                                                                  provider_adapters::mapping::ParsedRemote remote,
                                                                  const git_native_adapter::GitCli& git,
                                                                  std::string_view remote_name,
                                                                  const SshLocator& locate_ssh) {
  // A URL without "://" is the short user@host:path form and goes on. With a scheme only ssh
  // qualifies, in any capitals, because ssh aliases mean nothing to https.
  if (const auto scheme = remote_url.find("://"); scheme != std::string_view::npos) {
    if (scheme != 3 || git_domain::text::ascii_lower(remote_url.substr(0, 3)) != "ssh") return remote;
  }
  // A host that already matches needs neither git nor ssh to be run.
  if (remote.host == expected_host) return remote;
  if (!is_safe_ssh_token(remote.host)) return remote;
  auto answer = remote_ssh_hostname(git, remote_name, remote.host, locate_ssh);
  if (!answer) return remote;
  // The kind parsed earlier was based on the alias, so it is worked out again from the real host.
  remote.kind = provider_adapters::mapping::provider_kind_for_host(*answer);
  remote.host = *answer;
  return remote;
}

}  // namespace app_core::providers
