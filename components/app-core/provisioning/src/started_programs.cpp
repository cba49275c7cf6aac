#include "started_programs.hpp"

#include <pthread.h>

#include <chrono>

#include "git_domain/text.hpp"

extern char** environ;  // NOLINT: POSIX

namespace app_core::local_tools_detail {

using git_native_adapter::ChildProcess;
using git_native_adapter::Clock;

StartedPrograms& StartedPrograms::instance() {
  // Never destroyed: destroying a ChildProcess kills a program still
  // running, and the user's terminal must outlive the application.
  static auto* programs = new StartedPrograms();
  return *programs;
}

StartedPrograms::StartedPrograms() : reaper_([this](const std::stop_token& stop) { reap(stop); }) {}

std::expected<void, std::string> StartedPrograms::start(const git_native_adapter::ProcessSpec& spec) {
  auto child = ChildProcess::spawn(spec);
  if (!child) return std::unexpected(child.error());
  // Drain its output so it never blocks on a full pipe; nothing is kept.
  (void)child->capture_stdout(0);
  (void)child->capture_stderr(0);
  std::lock_guard lock(mutex_);
  running_.push_back(std::move(*child));
  return {};
}

std::expected<void, std::string> StartedPrograms::start_watched(const git_native_adapter::ProcessSpec& spec,
                                                                std::chrono::milliseconds grace) {
  constexpr std::uint64_t kStderrKeep = 4 * 1024;
  auto child = ChildProcess::spawn(spec);
  if (!child) return std::unexpected(child.error());
  (void)child->capture_stdout(0);
  (void)child->capture_stderr(kStderrKeep);
  const auto waited = child->wait_until(Clock::now() + grace);
  if (waited.state == ChildProcess::WaitState::running) {
    std::lock_guard lock(mutex_);
    running_.push_back(std::move(*child));
    return {};
  }
  if (waited.state == ChildProcess::WaitState::failed) return std::unexpected(waited.error);
  // Something the program started may still hold its output pipes.
  const auto io = child->finish_io(Clock::now() + std::chrono::milliseconds(250));
  if (waited.status.success()) return {};
  std::string text = waited.status.code ? "it ended at once with exit status " + std::to_string(*waited.status.code)
                                        : std::string("it was ended at once by a signal");
  std::string said = git_domain::text::utf8_lossy(io.stderr_bytes);
  while (!said.empty() && (said.back() == '\n' || said.back() == '\r' || said.back() == ' ')) said.pop_back();
  const auto first = said.find_first_not_of(" \t\r\n");
  said = first == std::string::npos ? std::string() : said.substr(first);
  if (!said.empty()) text += ": " + said;
  return std::unexpected(text);
}

void StartedPrograms::reap(const std::stop_token& stop) {
  pthread_setname_np(pthread_self(), "kovra-reaper");
  while (!stop.stop_requested()) {
    std::list<ChildProcess> ended;
    {
      std::lock_guard lock(mutex_);
      for (auto it = running_.begin(); it != running_.end();) {
        if (it->try_wait().state != ChildProcess::WaitState::running) {
          auto next = std::next(it);
          ended.splice(ended.end(), running_, it);
          it = next;
        } else {
          ++it;
        }
      }
    }
    // A program that handed its output pipes to something it started (a
    // file manager opened by xdg-open) must not hold the reaper up.
    for (auto& child : ended) (void)child.finish_io(Clock::now() + std::chrono::milliseconds(50));
    ended.clear();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
}

std::vector<std::pair<std::string, std::string>> current_environment() {
  std::vector<std::pair<std::string, std::string>> env;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const auto eq = text.find('=');
    if (eq == std::string_view::npos || eq == 0) continue;
    env.emplace_back(std::string(text.substr(0, eq)), std::string(text.substr(eq + 1)));
  }
  return env;
}

}  // namespace app_core::local_tools_detail
