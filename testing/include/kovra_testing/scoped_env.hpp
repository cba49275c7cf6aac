#pragma once
// Scoped changes of this process's environment for tests. The runner passes
// PATH, HOME, TMPDIR and a few more on to git, so tests steer git (and keep
// the tester's own configuration out) by changing them for a while. Use
// these only from the test thread while no other thread reads the
// environment.

#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kovra_testing {

// Sets (or, with nullopt, unsets) variables and restores every one of them,
// in reverse order, when it goes away.
class ScopedEnv {
 public:
  ScopedEnv() = default;
  ScopedEnv(std::initializer_list<std::pair<std::string, std::optional<std::string>>> changes);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

  void set(const std::string& name, const std::optional<std::string>& value);

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Points HOME at a fixture's isolated home for the life of the object.
class ScopedHome {
 public:
  explicit ScopedHome(const std::filesystem::path& home) : env_{{"HOME", home.string()}} {}

 private:
  ScopedEnv env_;
};

}  // namespace kovra_testing
