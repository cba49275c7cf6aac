// Every program that runs git ignores SIGPIPE at start-up, the tests too.
#include "git_native_adapter/child_process.hpp"

namespace {
[[maybe_unused]] const bool kSigpipeIgnored = [] {
  git_native_adapter::ignore_sigpipe();
  return true;
}();
}  // namespace
