#pragma once
// Driving git's own bisect in one repository.
//
// The driver keeps nothing of its own: all bisect state lives in git (the
// bisect log in the git directory, `git bisect next` and HEAD), and every
// start and verdict ends by reading that state back. Each successful start,
// verdict and reset is also recorded as a flight event, so the repository's
// flight history shows the bisect.

#include <cstdint>
#include <string>
#include <string_view>

#include "flight_recorder/flight_recorder.hpp"
#include "git_domain/intelligence/bisect.hpp"
#include "git_domain/result.hpp"
#include "git_native_adapter/git_cli.hpp"

namespace history_tools {

class Bisect {
 public:
  // Borrows all three for the duration of one call.
  Bisect(const git_native_adapter::GitCli& git, std::string_view repository_id,
         const flight_recorder::FlightRecorder& recorder)
      : git_(git), repository_id_(repository_id), recorder_(recorder) {}

  // Checks both revisions (no leading "-", no control characters, each must
  // resolve to a commit) before anything runs, then starts a bisect with
  // the bad and the good revision. A command that fails part-way leaves
  // what already ran in place.
  [[nodiscard]] git_domain::Result<git_domain::intelligence::BisectState> start(std::string_view good,
                                                                              std::string_view bad) const;
  // Gives the verdict for the commit checked out now; refused with "no
  // bisect in progress" when there is no bisect log.
  [[nodiscard]] git_domain::Result<git_domain::intelligence::BisectState> next(
      git_domain::intelligence::BisectVerdict verdict) const;
  // Ends the bisect (git's reset), whether or not one was in progress.
  [[nodiscard]] git_domain::Status reset() const;
  // What git's bisect state says now.
  [[nodiscard]] git_domain::Result<git_domain::intelligence::BisectState> state() const;
  // The same read without asking git for its next bisection point, which
  // checks that commit out: for a screen that only looks at a bisect (one
  // started in a terminal, say), so that looking never moves HEAD. The
  // first bad commit and the estimate come from the marks alone.
  [[nodiscard]] git_domain::Result<git_domain::intelligence::BisectState> observe() const;
  // Stores one flight event for a step; a failure to store it is ignored.
  void record(std::string_view message) const;

 private:
  // How the state learns the first bad commit and the estimate when no
  // verdict's answer is at hand.
  enum class Ask : std::uint8_t { NextCommand, MarksOnly };
  // The state, reading the first bad commit and the estimate from
  // `next_answer` (the answer of git's last verdict, which runs "bisect
  // next" itself) or, when null, as `ask` says: from one "bisect next" run
  // here, or from the marks without checking anything out.
  [[nodiscard]] git_domain::Result<git_domain::intelligence::BisectState> state_after(
      const git_native_adapter::GitOutput* next_answer, Ask ask = Ask::NextCommand) const;

  const git_native_adapter::GitCli& git_;
  std::string_view repository_id_;
  const flight_recorder::FlightRecorder& recorder_;
};

// The first `max_bytes` bytes of a text, cut before a UTF-8 character that
// would not fit whole.
std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes);

}  // namespace history_tools
