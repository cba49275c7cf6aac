// Puts the whole test binary under a private Secret Service: unless it is
// already inside one, the binary runs itself again through the
// with-secret-service script (listing the tests needs no service).

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

struct RerunUnderSecretService {
  RerunUnderSecretService() {
    if (std::getenv("KOVRA_TEST_SECRET_SERVICE_WRAPPED") != nullptr) return;
    if (::access("/usr/bin/dbus-run-session", X_OK) != 0 || ::access("/usr/bin/gnome-keyring-daemon", X_OK) != 0) {
      return;  // the tests that need the service skip and say why
    }
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    const std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> args;
    for (std::size_t start = 0; start < raw.size();) {
      const auto end = raw.find('\0', start);
      args.push_back(raw.substr(start, end == std::string::npos ? std::string::npos : end - start));
      if (end == std::string::npos) break;
      start = end + 1;
    }
    for (const auto& a : args) {
      if (a.starts_with("--gtest_list_tests")) return;
    }
    std::vector<char*> argv;
    std::string shell = "/bin/sh";
    std::string wrapper = KOVRA_SECRET_SERVICE_WRAPPER;
    std::string self = "/proc/self/exe";
    char resolved[4096];
    const auto n = ::readlink("/proc/self/exe", resolved, sizeof resolved - 1);
    if (n > 0) self.assign(resolved, static_cast<std::size_t>(n));
    argv.push_back(shell.data());
    argv.push_back(wrapper.data());
    argv.push_back(self.data());
    for (std::size_t i = 1; i < args.size(); ++i) argv.push_back(args[i].data());
    argv.push_back(nullptr);
    ::execv(shell.c_str(), argv.data());
    // execv failed: run here; the tests that need the service skip.
  }
};

const RerunUnderSecretService rerun;

}  // namespace
