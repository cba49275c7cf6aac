#pragma once
// Caches: every answer of git's the system keeps between calls, in one
// object.
//
// The application core owns one and hands it to every runner it makes (see
// GitCli); copies of a runner share their owner's. A runner made without one
// gets its own, so a library used without a core (a test, a benchmark) keeps
// answers only as long as the runner and its copies live: there is no
// process-wide cache of git's answers. `reset` forgets everything, so the
// next call of each user asks git again; a test uses it to show that a kept
// answer stands in for git's.
//
// The bytes of the large files last read whole (an index, above all) are
// kept apart from these, in one store per process (see whole_file.hpp):
// code that holds no runner reads them too, and each is kept under an
// identity that any write of the file moves, so it never stands in for a
// file that changed.
//
// Every part is safe to use from any thread; no lock is held across a file
// look or a git run. What each part keeps, and when it stops standing:
// - the runner's configuration plan per repository (see program_config.hpp);
// - the configuration values and stash list a status shows;
// - the version of each git program file, by its path and identity;
// - texts a higher component derives from git under a key of its own (the
//   configuration listing a capsule keeps);
// - the parts other code keeps here by type (see `part`): whether the index
//   last read holds a submodule, the last few tree comparisons a plan asked
//   for.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <typeindex>
#include <typeinfo>

#include "git_domain/result.hpp"

namespace git_native_adapter {

namespace program_config {
class PlanCache;
}
namespace status_parts {
class Cache;
}

class Caches {
 public:
  Caches();
  ~Caches();
  Caches(const Caches&) = delete;
  Caches& operator=(const Caches&) = delete;

  void reset();

  // The version `program` answers (see GitCli::known_version). A program
  // named without a folder is looked up on PATH the way the runner does;
  // when its file cannot be found or told apart, git is asked every time.
  git_domain::Result<std::string> git_version(const std::filesystem::path& program);

  // A text kept under `key`. The caller derives the key from everything the
  // text follows from; at most a few dozen are kept.
  std::optional<std::string> find_text(const std::string& key);
  void keep_text(const std::string& key, std::string text);

  // The adapter's own parts.
  program_config::PlanCache& plans();
  status_parts::Cache& status_parts();

  // The one `Part` these caches hold, made empty on first use and emptied by
  // `reset` through its `clear()`: how code elsewhere keeps what it has
  // learned in the same owner as everything else, without a store of its
  // own. `Part` guards its own contents; it is never moved once made.
  template <class Part>
  Part& part() {
    return *static_cast<Part*>(find_part(typeid(Part), [] {
      auto made = std::make_shared<Part>();
      return Made{made, [raw = made.get()] { raw->clear(); }};
    }));
  }

 private:
  struct Made {
    std::shared_ptr<void> part;
    std::function<void()> clear;
  };
  void* find_part(std::type_index type, Made (*make)());

  struct Parts;
  std::unique_ptr<Parts> parts_;
};

}  // namespace git_native_adapter
