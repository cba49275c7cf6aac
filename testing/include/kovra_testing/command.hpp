#pragma once
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kovra_testing {

struct CommandResult {
  int exit_code = -1;  // -1 when the program could not run or was killed
  std::string out;
  std::string err;
};

// Runs a program (searched on PATH) with the given arguments in `cwd`, with
// `env` added to (and overriding) the test process's environment. Standard
// input is fed from `input`. Test-only: the product runs git through GitCli.
CommandResult run_command(const std::vector<std::string>& argv, const std::filesystem::path& cwd = {},
                          const std::map<std::string, std::string>& env = {}, const std::string& input = {});

// Runs a shell snippet with /bin/sh -c.
CommandResult run_shell(const std::string& script, const std::filesystem::path& cwd = {},
                        const std::map<std::string, std::string>& env = {});

// Counts the open file descriptors of this process (from /proc/self/fd).
int open_fd_count();
// Lists the ids of live child processes of this process (from /proc).
std::vector<int> child_pids();

}  // namespace kovra_testing
