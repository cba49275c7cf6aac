#pragma once
// A program started outside the test's own process tree (a double fork with
// a new session), as a git the user runs in a terminal is: the doctor leaves
// its own children out of the lock holders, so a holder a test means to show
// must not be one. Its input is a pipe the test keeps open, so a git that
// reads its input waits; the object kills it when it goes away.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace repair_test {

class DetachedProcess {
 public:
  // `program` is a full path. Fails the test (and leaves pid() 0) when the
  // program does not start.
  DetachedProcess(const std::filesystem::path& program, const std::vector<std::string>& args,
                  const std::filesystem::path& cwd, const std::map<std::string, std::string>& env) {
    // Everything the children use is built before the fork: after it they
    // may only make system calls.
    std::vector<std::string> argv_text{program.string()};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_text;
    for (const auto& [k, v] : env) env_text.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    const std::string dir = cwd.string();
    name_ = program.filename().string().substr(0, 15);  // the kernel keeps 15 bytes of a name

    int input[2];
    int report[2];
    if (::pipe2(input, O_CLOEXEC) != 0) return;
    if (::pipe2(report, O_CLOEXEC) != 0) {
      ::close(input[0]);
      ::close(input[1]);
      return;
    }
    const int devnull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    const pid_t middle = ::fork();
    if (middle == 0) {
      ::setsid();
      const pid_t leaf = ::fork();
      if (leaf == 0) {
        ::dup2(input[0], 0);
        ::dup2(devnull, 1);
        ::dup2(devnull, 2);
        if (::chdir(dir.c_str()) == 0) ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
      }
      (void)!::write(report[1], &leaf, sizeof leaf);
      ::_exit(0);
    }
    ::close(input[0]);
    ::close(report[1]);
    if (devnull >= 0) ::close(devnull);
    input_ = input[1];
    pid_t leaf = 0;
    if (middle > 0) {
      if (::read(report[0], &leaf, sizeof leaf) == static_cast<ssize_t>(sizeof leaf)) pid_ = leaf;
      int status = 0;
      (void)::waitpid(middle, &status, 0);
    }
    ::close(report[0]);
  }

  ~DetachedProcess() { stop(); }
  DetachedProcess(const DetachedProcess&) = delete;
  DetachedProcess& operator=(const DetachedProcess&) = delete;

  [[nodiscard]] pid_t pid() const { return pid_; }

  // Until the process runs `name` with its arguments and environment in
  // place, bounded so a stuck start fails instead of hanging.
  [[nodiscard]] bool wait_running(const std::string& name) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (pid_ > 0 && std::chrono::steady_clock::now() < deadline) {
      if (comm() == name && !read("cmdline").empty() && !read("environ").empty()) return true;
      std::this_thread::yield();
    }
    return false;
  }

  // Kills it and waits (bounded) until it is gone or only waits to be
  // reaped by whoever adopted it.
  void stop() {
    if (input_ >= 0) {
      ::close(input_);
      input_ = -1;
    }
    if (pid_ <= 0) return;
    // Only while it is still ours by name: an ended pid may be reused.
    const std::string name = comm();
    if (!name.empty() && name == name_) ::kill(pid_, SIGKILL);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      const std::string stat = read("stat");
      const auto close = stat.rfind(')');
      if (stat.empty() || (close != std::string::npos && close + 2 < stat.size() &&
                           (stat[close + 2] == 'Z' || stat[close + 2] == 'X'))) {
        break;
      }
      std::this_thread::yield();
    }
    pid_ = 0;
  }

 private:
  [[nodiscard]] std::string read(const char* file) const {
    std::ifstream in("/proc/" + std::to_string(pid_) + "/" + file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  [[nodiscard]] std::string comm() const {
    std::string text = read("comm");
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
  }
  std::string name_;
  pid_t pid_ = 0;
  int input_ = -1;
};

}  // namespace repair_test
