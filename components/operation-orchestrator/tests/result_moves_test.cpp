// The ref moves a finished operation reports are the ones the repository
// shows after the run: a plan's expected move that did not happen is not
// listed, a move the plan could not name is.

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "orchestrator_fixture.hpp"

namespace orchestrator_test {
namespace {

using git_domain::operations::RefMovement;

// A repository with two commits on main, and the origin some cases give it.
struct World {
  World() {
    h.repo.commit_file("a.txt", "one\n", "first");
    h.repo.commit_file("b.txt", "two\n", "second");
  }
  Harness h;
  std::optional<kovra_testing::GitRepo> origin;
};

struct Case {
  const char* name;
  OperationType type;
  // Prepares the repository; returns the parameters and the moves the
  // result must list, read with git (an absent "after": the value the run
  // made, read once it ran).
  std::function<std::pair<Params, std::vector<RefMovement>>(World&)> prepare;
  OperationStatus status;
};

// A branch "clash" and main changing a.txt each their own way.
void diverge_on_a(Harness& h) {
  h.repo.git({"switch", "-q", "-c", "clash"});
  h.repo.commit_file("a.txt", "clash\n", "clash");
  h.repo.git({"switch", "-q", "main"});
  h.repo.commit_file("a.txt", "main\n", "main");
}

// A bare origin that main was pushed to with its upstream set.
kovra_testing::GitRepo& with_origin(World& w) {
  kovra_testing::GitRepo::Options bare;
  bare.bare = true;
  w.origin.emplace(bare);
  w.h.repo.git({"remote", "add", "origin", w.origin->path().string()});
  w.h.repo.git({"push", "-q", "-u", "origin", "main"});
  return *w.origin;
}

std::vector<Case> cases() {
  return {
      {"a merge stopped on a conflict moved nothing", OperationType::Merge,
       [](World& w) {
         diverge_on_a(w.h);
         return std::pair{Params{{"ref", "clash"}}, std::vector<RefMovement>{}};
       },
       OperationStatus::PartiallySucceeded},
      {"a cherry-pick stopped at its second commit moved the branch by the first", OperationType::CherryPick,
       [](World& w) {
         Harness& h = w.h;
         diverge_on_a(h);
         h.repo.git({"switch", "-q", "-c", "side", "HEAD^"});
         const std::string clean = h.repo.commit_file("c.txt", "side\n", "clean pick");
         const std::string clashing = h.repo.commit_file("a.txt", "side\n", "clashing pick");
         h.repo.git({"switch", "-q", "main"});
         return std::pair{Params{{"oids", clean + "," + clashing}},
                          std::vector<RefMovement>{{"refs/heads/main", h.rev("main"), std::nullopt}}};
       },
       OperationStatus::PartiallySucceeded},
      {"a fetch reports the remote-tracking branch it moved", OperationType::Fetch,
       [](World& w) {
         Harness& h = w.h;
         const auto& origin = with_origin(w);
         const std::string was = h.rev("refs/remotes/origin/main");
         // Someone else's commit reaches origin's main.
         h.repo.git({"switch", "-q", "-c", "theirs"});
         const std::string theirs = h.repo.commit_file("t.txt", "theirs\n", "their commit");
         h.repo.git({"push", "-q", origin.path().string(), "theirs:refs/heads/main"});
         h.repo.git({"switch", "-q", "main"});
         h.repo.git({"branch", "-q", "-D", "theirs"});
         return std::pair{Params{{"remote", "origin"}},
                          std::vector<RefMovement>{{"refs/remotes/origin/main", was, theirs}}};
       },
       OperationStatus::Succeeded},
      {"a push names the remote-tracking branch by its full name", OperationType::Push,
       [](World& w) {
         Harness& h = w.h;
         with_origin(w);
         const std::string was = h.rev("refs/remotes/origin/main");
         const std::string made = h.repo.commit_file("p.txt", "pushed\n", "to push");
         return std::pair{Params{{"remote", "origin"}},
                          std::vector<RefMovement>{{"refs/remotes/origin/main", was, made}}};
       },
       OperationStatus::Succeeded},
      {"a checkout of a commit moves HEAD", OperationType::SwitchBranch,
       [](World& w) {
         Harness& h = w.h;
         const std::string first = h.rev("HEAD^");
         return std::pair{Params{{"ref", first}}, std::vector<RefMovement>{{"HEAD", h.repo.head(), first}}};
       },
       OperationStatus::Succeeded},
  };
}

TEST(ResultMoves, AreTheMovesTheRepositoryShowsAfterTheRun) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    World w;
    Harness& h = w.h;
    auto [params, expected] = c.prepare(w);
    const OperationTransaction tx = h.plan_and_execute(c.type, params);
    ASSERT_EQ(tx.status, c.status) << tx.redacted_error.value_or("");
    // A value only the run could make is read back now.
    for (RefMovement& movement : expected) {
      if (!movement.after) movement.after = h.rev(movement.ref);
    }
    EXPECT_EQ(tx.affected_refs, expected);
    EXPECT_EQ(h.stored(tx.id).affected_refs, expected);
    ASSERT_FALSE(h.flight->events().empty());
    EXPECT_EQ(h.flight->events().back().ref_movements, expected);
  }
}

}  // namespace
}  // namespace orchestrator_test
