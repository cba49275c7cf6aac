// Names a preview embeds in its sentences (branches, files, worktree paths)
// show escaped whenever they hold something that could disguise them: a
// right-to-left override, a newline or a tab never reaches the reader raw.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kovra_testing/git_fixture.hpp"
#include "operation_orchestrator/planner.hpp"

namespace {

using git_domain::operations::OperationPreview;
using git_domain::operations::OperationType;
using git_native_adapter::GitCli;
using repo_reads::Params;
using operation_orchestrator::plan::build_plan;
using T = OperationType;

// "evil" + RIGHT-TO-LEFT OVERRIDE + "gnp.js": reads as "evilsj.png".
const std::string kBranch = "evil\xE2\x80\xAEgnp.js";
const std::string kBranchShown = "\"evil\\u202Egnp.js\"";
const std::string kFile = "notes\nline\ttab\xE2\x80\xAEtxt.md";
const std::string kFileShown = "\"notes\\nline\\ttab\\u202Etxt.md\"";

// Every sentence of a preview a person reads.
std::vector<std::string> sentences(const OperationPreview& p) {
  std::vector<std::string> out = {p.summary, p.working_tree_implication};
  for (const auto& c : p.preconditions) out.push_back(c.description);
  for (const auto& step : p.rollback_plan.steps) out.push_back(step);
  if (p.alternatives) {
    for (const auto& a : *p.alternatives) out.push_back(a.description);
  }
  return out;
}

std::string joined(const std::vector<std::string>& texts) {
  std::string out;
  for (const auto& t : texts) out += "[" + t + "] ";
  return out;
}

bool any_holds(const std::vector<std::string>& texts, const std::string& part) {
  for (const auto& t : texts) {
    if (t.find(part) != std::string::npos) return true;
  }
  return false;
}

// main: base.txt and the disguised file; "other" changes the disguised file
// and has a commit main lacks; the branch with the disguised name is at main;
// the disguised file carries an unstaged change.
struct World {
  kovra_testing::GitRepo repo;
  World() {
    ::setenv("HOME", repo.home().c_str(), 1);
    repo.commit_file("base.txt", "base\n", "base");
    repo.commit_file(kFile, "one\n", "add the disguised file");
    repo.branch("other");
    repo.checkout("other");
    repo.commit_file(kFile, "two\n", "change it on other");
    repo.checkout("main");
    repo.commit_file("base.txt", "base on main\n", "main moves on");
    repo.branch(kBranch);
    repo.write(kFile, "local edit\n");
  }
  [[nodiscard]] GitCli git() const { return GitCli("git", repo.path()); }
};

struct NameCase {
  const char* name;
  T type;
  Params params;
  std::vector<std::string> shown;  // escaped forms some sentence must hold
  bool on_disguised_branch = false;
};

class PreviewNames : public testing::TestWithParam<NameCase> {};

TEST_P(PreviewNames, SentencesShowEveryNameEscaped) {
  const NameCase& c = GetParam();
  World w;
  if (c.on_disguised_branch) w.repo.git({"checkout", "-q", kBranch});
  Params params = c.params;
  for (auto& [key, value] : params) {
    if (value == "<worktree>") value = (w.repo.home() / "wt\xE2\x80\xAEside").string();
  }
  auto preview = build_plan(w.git(), c.type, "intent", params);
  ASSERT_TRUE(preview) << preview.error().debug_string();
  const auto texts = sentences(*preview);
  for (const auto& text : texts) {
    EXPECT_EQ(text.find("\xE2\x80\xAE"), std::string::npos) << text;
    EXPECT_EQ(text.find('\n'), std::string::npos) << text;
    EXPECT_EQ(text.find('\t'), std::string::npos) << text;
  }
  for (const auto& want : c.shown) EXPECT_TRUE(any_holds(texts, want)) << want << " in " << joined(texts);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PreviewNames,
    testing::Values(
        NameCase{"create_branch", T::BranchCreate, Params{{"name", kBranch + "2"}},
                 {"New branch \"evil\\u202Egnp.js2\" at HEAD.", "Delete branch \"evil\\u202Egnp.js2\"",
                  "\"evil\\u202Egnp.js2\" is a valid, unused branch name"}},
        NameCase{"create_and_switch", T::BranchCreate, Params{{"name", kBranch + "2"}, {"switch", "true"}},
                 {"enters branch \"evil\\u202Egnp.js2\"", "Delete branch \"evil\\u202Egnp.js2\""}},
        NameCase{"delete_branch", T::BranchDelete, Params{{"name", kBranch}},
                 {"Branch " + kBranchShown + " is deleted", "Recreate " + kBranchShown + " at its previous tip",
                  "Branch " + kBranchShown + " exists"}},
        NameCase{"rename_branch", T::BranchRename, Params{{"oldName", kBranch}, {"newName", "plain"}},
                 {"Rename branch " + kBranchShown + " to \"plain\".", "git branch -m plain " + kBranchShown}},
        NameCase{"merge_over_a_local_edit", T::Merge, Params{{"ref", "other"}},
                 {"Local changes to " + kFileShown + " would be overwritten", "merged into " + kBranchShown},
                 true},
        NameCase{"worktree_on_a_new_branch", T::WorktreeCreate,
                 Params{{"path", "<worktree>"}, {"branch", kBranch + "3"}, {"createBranch", "true"}},
                 {"wt\\u202Eside\"", "new branch \"evil\\u202Egnp.js3\""}},
        NameCase{"tag", T::TagCreate, Params{{"name", "v\xE2\x80\xAE" "1"}, {"target", kBranch}},
                 {"Create a lightweight tag \"v\\u202E1\" at " + kBranchShown + ".", "Delete tag \"v\\u202E1\""}}),
    [](const testing::TestParamInfo<NameCase>& info) { return info.param.name; });

// A commit picked in History reaches the planner as its full id; a preview
// names it by its subject (escaped like any name) and a short id instead.
struct CommitCase {
  const char* name;
  T type;
  std::string key;  // the parameter that carries the commit
  Params others;
  std::string sentence;  // the start of a sentence naming the commit
};

class PreviewCommitNames : public testing::TestWithParam<CommitCase> {};

TEST_P(PreviewCommitNames, NameACommitByItsSubjectAndAShortId) {
  const CommitCase& c = GetParam();
  World w;
  const std::string oid = w.repo.rev_parse("HEAD~1");
  Params params = c.others;
  params[c.key] = oid;
  auto preview = build_plan(w.git(), c.type, "intent", params);
  ASSERT_TRUE(preview) << preview.error().debug_string();
  const auto texts = sentences(*preview);
  EXPECT_FALSE(any_holds(texts, oid)) << joined(texts);
  const std::string named = "\"add the disguised file\" (" + oid.substr(0, 7) + ")";
  EXPECT_TRUE(any_holds(texts, c.sentence + named)) << c.sentence + named << " in " << joined(texts);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PreviewCommitNames,
    testing::Values(CommitCase{"tag", T::TagCreate, "target", Params{{"name", "v1"}, {"message", "m"}},
                               "Create an annotated tag v1 at "},
                    CommitCase{"branch_here", T::BranchCreate, "startPoint", Params{{"name", "here"}},
                               "New branch here at "},
                    CommitCase{"reset_to_here", T::Reset, "target", Params{{"mode", "soft"}}, ""},
                    CommitCase{"check_out", T::Checkout, "ref", Params{}, "is detached at "}),
    [](const testing::TestParamInfo<CommitCase>& info) { return info.param.name; });

}  // namespace
