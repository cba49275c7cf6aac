/*
 * Appends named milestones with monotonic times to the file given by KOVRA_STARTUP_TRACE. The
 * first call opens it and the descriptor is kept from then on; with no usable file, calls do
 * nothing.
 */
#include "kovra_desktop/startup_trace.hpp"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace kovra_desktop_lib {

namespace {

struct Trace {
  int fd = -1;

  Trace() {
    const char* path = std::getenv("KOVRA_STARTUP_TRACE");
    if (path != nullptr && *path != '\0') fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  }
};

Trace& trace() {
  static Trace instance;
  return instance;
}

}  // namespace

void startup_milestone(std::string_view name) {
  Trace& t = trace();
  if (t.fd < 0) return;
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  // Microseconds: 2 s and 500,000 ns give 2000500.
  const long long micros = static_cast<long long>(now.tv_sec) * 1'000'000LL + now.tv_nsec / 1'000;
  const std::string line = std::string(name) + " " + std::to_string(micros) + "\n";
  // One write per line: O_APPEND keeps lines whole.
  (void)!::write(t.fd, line.data(), line.size());
}

}  // namespace kovra_desktop_lib
