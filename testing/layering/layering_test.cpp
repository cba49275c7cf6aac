/*
 * Tests the include-rule checks in two ways: on the real source tree, where each check must find
 * nothing, and on small trees written to a temporary folder, where planted breaches must be
 * reported in the expected words. Each test gets its units from read_units and hands them, with
 * the same root, to the check it is about, so the reading of the CMakeLists.txt files is exercised
 * as well. The parameterized part writes a shared base tree, adds the files of one case on top and
 * compares what violations returns with the one sentence, or the silence, that the case expects.
 */
#include "layering.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "kovra_testing/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using kovra_layering::read_units;
using kovra_layering::readme_map_differences;
using kovra_layering::unshared_headers;
using kovra_layering::violations;

// Puts a newline after each sentence, so an empty list gives an empty text. It serves as the
// message of a failing assertion and, in the planted README test, as one text to search whatever
// the order of the sentences.
std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& line : lines) out += line + "\n";
  return out;
}

// Looks up known components before judging the tree: a reading that lost components or
// dependencies could otherwise let the last check pass with little or nothing judged. Renaming one
// of the components named here, or moving its dependencies, means changing this test too.
TEST(Layering, TheTreeKeepsItsIncludeRules) {
  const fs::path root = KOVRA_SOURCE_DIR;
  const auto units = read_units(root);
  // The reading itself: a component, its declared dependency and test
  // library, and the desktop program.
  auto find = [&](const std::string& name) {
    // Gives an iterator into units, or units.end() for a name that is no unit. The result must be
    // compared with end() before it is dereferenced.
    return std::find_if(units.begin(), units.end(), [&](const auto& u) { return u.name == name; });
  };
  // ASSERT rather than EXPECT, because the next line dereferences the same lookup and must not run
  // when the component is absent. The lookups below follow the same pattern.
  ASSERT_NE(find("operation-orchestrator"), units.end());
  EXPECT_TRUE(find("operation-orchestrator")->deps.contains("checkpoint-store"));
  ASSERT_NE(find("agent-runtime"), units.end());
  // Looks in test_deps, not deps: this library is named for the test binary alone, and the reading
  // has to keep the two sets apart for the rules to treat src/ and tests/ differently.
  EXPECT_TRUE(find("agent-runtime")->test_deps.contains("checkpoint-store"));
  ASSERT_NE(find("desktop-shell"), units.end());
  EXPECT_TRUE(find("desktop-shell")->deps.contains("app-core"));
  // Reading a repository sits below the engine, on git's adapter and
  // parsers alone; components that only read need not name the engine.
  ASSERT_NE(find("repo-reads"), units.end());
  // Compares the whole set instead of asking for single names, so one more dependency fails just
  // as a missing one does. Whoever adds one here has to change this line deliberately.
  EXPECT_EQ(find("repo-reads")->deps, (std::set<std::string>{"git-domain", "git-engine", "git-native-adapter"}));
  for (const std::string reader : {"history-tools", "intent-engine"}) {
    ASSERT_NE(find(reader), units.end());
    // Judges only what the reader names itself; the walk below is what follows dependencies
    // further down.
    EXPECT_FALSE(find(reader)->deps.contains("operation-orchestrator")) << reader;
  }
  // Nothing the engine builds on names it back, however far down.
  std::set<std::string> below;
  // The work list starts with the engine's direct dependencies, and each component visited adds
  // its own. The set `below` collects the components already visited.
  std::vector<std::string> to_visit(find("operation-orchestrator")->deps.begin(),
                                    find("operation-orchestrator")->deps.end());
  while (!to_visit.empty()) {
    // The name is moved out before pop_back, which destroys the element it came from.
    const std::string name = std::move(to_visit.back());
    to_visit.pop_back();
    const auto unit = find(name);
    // Drops names that are no unit of the tree, such as an outside library, and names seen before:
    // insert reports false in .second for a repeat. That second test lets the walk end even when
    // two components share a dependency or the dependencies form a circle. The unit test comes
    // first, so `below` holds units only.
    if (unit == units.end() || !below.insert(name).second) continue;
    // One look at the direct dependencies is enough at each step, since the walk visits everything
    // reachable. If the engine names x, x names y and y names the engine, the failure is reported
    // at y.
    EXPECT_FALSE(unit->deps.contains("operation-orchestrator")) << name << " lies below the engine";
    to_visit.insert(to_visit.end(), unit->deps.begin(), unit->deps.end());
  }
  // Shows that the walk really went somewhere; with an empty work list the loop would check
  // nothing and still pass.
  EXPECT_TRUE(below.contains("repo-reads"));
  // The tree's witness tells what index it saw; the engine pairs that with
  // the checkpoint's index written ahead, so the witness includes nothing
  // of the checkpoint store.
  for (const char* file : {"components/repo-reads/include/repo_reads/tree_witness.hpp",
                           "components/repo-reads/src/tree_witness.cpp"}) {
    // The stream is asserted before reading because a missing file would yield no lines, and the
    // loop below would then pass without having looked at anything. Moving either file therefore
    // fails here until its path is updated.
    std::ifstream in(root / file);
    ASSERT_TRUE(in) << file;
    for (std::string line; std::getline(in, line);) {
      // Both conditions must hold on the same line, so a comment that mentions the store's folder
      // is allowed and only a line beginning with #include counts.
      EXPECT_FALSE(line.starts_with("#include") && line.find("checkpoint_store/") != std::string::npos)
          << file << ": " << line;
    }
  }

  // The rule check over the whole tree. Its sentences are printed together, so one run shows every
  // breach it found instead of the first alone.
  const auto found = violations(root, units);
  EXPECT_TRUE(found.empty()) << joined(found);
}

// Needs its own test because violations does not report unshared headers: the cases further down
// expect silence from it although d/extra.hpp is included by nobody in most of them.
TEST(Layering, EveryPublicHeaderIsIncludedOutsideItsComponent) {
  const fs::path root = KOVRA_SOURCE_DIR;
  const auto found = unshared_headers(root, read_units(root));
  EXPECT_TRUE(found.empty()) << joined(found);
}

// Headers of b planted with each way of being shared or not.
TEST(Layering, TheUnsharedHeaderCheckSeesHeadersOnlyTheirComponentUses) {
  // Component a names b, and b-app is a component of its own although its folder lies inside b's,
  // so its include of b/nested.hpp counts as one from outside. b/api.hpp is shared through a, and
  // passes that on to b/types.hpp and to detail.hpp, found beside it. b/helper.hpp includes
  // b/engine.hpp too, but nobody outside includes the helper, so it passes nothing on.
  kovra_testing::TempDir dir("kovra-layering");
  for (const auto& [path, text] : std::vector<std::pair<std::string, std::string>>{
           {"components/a/CMakeLists.txt", "kovra_component(a DEPS b)\n"},
           {"components/b/CMakeLists.txt", "kovra_component(b)\n"},
           {"components/b/app/CMakeLists.txt", "kovra_component(b-app DEPS b)\n"},
           {"apps/desktop/CMakeLists.txt", "target_link_libraries(desktop-shell PRIVATE b)\n"},
           // Used by a's library, a's tests, the program, a benchmark, a
           // nested component, or only through another shared header.
           {"components/b/include/b/api.hpp", "#pragma once\n#include \"b/types.hpp\"\n#include \"detail.hpp\"\n"},
           {"components/b/include/b/types.hpp", "#pragma once\n"},
           {"components/b/include/b/detail.hpp", "#pragma once\n"},
           {"components/b/include/b/tested.hpp", "#pragma once\n"},
           {"components/b/include/b/shown.hpp", "#pragma once\n"},
           {"components/b/include/b/timed.hpp", "#pragma once\n"},
           {"components/b/include/b/nested.hpp", "#pragma once\n"},
           {"components/a/src/a.cpp", "#include \"b/api.hpp\"\n"},
           {"components/a/tests/a_test.cpp", "#include <b/tested.hpp>\n"},
           {"apps/desktop/native/src/main.cpp", "#include \"b/shown.hpp\"\n"},
           {"bench/b_bench.cpp", "#include \"b/timed.hpp\"\n"},
           {"components/b/app/src/app.cpp", "#include \"b/nested.hpp\"\n"},
           // Used by b alone: its library, its tests, a header of its own
           // nobody else uses, or itself.
           {"components/b/include/b/engine.hpp", "#pragma once\n#include \"b/engine.hpp\"\n"},
           {"components/b/include/b/helper.hpp", "#pragma once\n#include \"b/engine.hpp\"\n"},
           {"components/b/include/b/fixture.hpp", "#pragma once\n"},
           {"components/b/include/b/alone.hpp", "#pragma once\n"},
           {"components/b/src/engine.cpp", "#include \"b/engine.hpp\"\n#include \"b/helper.hpp\"\n"},
           {"components/b/tests/b_test.cpp", "#include \"b/fixture.hpp\"\n"},
           // A file beside the includer, of the same name, is not b's header.
           {"components/a/src/b/alone.hpp", "#pragma once\n"},
           {"components/a/src/use.cpp", "#include \"b/alone.hpp\"\n"},
       }) {
    kovra_testing::write_file(dir / path, text);
  }
  const auto found = unshared_headers(dir.path(), read_units(dir.path()));
  std::vector<std::string> named;
  // Each sentence starts with the header's path, and the planted paths hold no spaces, so cutting
  // at the first space leaves the path alone: "components/b/include/b/alone.hpp is included by
  // ..." becomes "components/b/include/b/alone.hpp".
  for (const auto& line : found) named.push_back(line.substr(0, line.find(' ')));
  // The full list is compared, so a shared header reported by mistake fails as surely as an
  // unshared one missed. The order counts as well: the findings are expected sorted by path.
  EXPECT_EQ(named, (std::vector<std::string>{"components/b/include/b/alone.hpp", "components/b/include/b/engine.hpp",
                                              "components/b/include/b/fixture.hpp",
                                              "components/b/include/b/helper.hpp"}))
      << joined(found);
  // The comparison above does not stop the test when it fails, and front() on an empty vector is
  // undefined, so this has to be an ASSERT.
  ASSERT_FALSE(found.empty());
  // Checks the wording after the path, which the list comparison cut away.
  EXPECT_NE(found.front().find("is included by nothing outside b; a header only its own component uses belongs in its src/"),
            std::string::npos)
      << found.front();
}

// Ties the README to the build: changing the DEPS of a component, adding one or removing one has
// to go together with its line in the map, or this test fails.
TEST(Layering, TheReadmeMapIsTheBuild) {
  const fs::path root = KOVRA_SOURCE_DIR;
  const auto found = readme_map_differences(root, read_units(root));
  EXPECT_TRUE(found.empty()) << joined(found);
}

// A README whose map is planted with each kind of drift.
TEST(Layering, TheReadmeMapCheckSeesEveryDrift) {
  // The build has a, b, c and d. In the map written below, c and b agree with it, a leaves out its
  // dependency c, gone has no CMakeLists.txt, and d is missing from the list.
  kovra_testing::TempDir dir("kovra-layering");
  kovra_testing::write_file(dir / "components/a/CMakeLists.txt", "kovra_component(a DEPS b c)\n");
  kovra_testing::write_file(dir / "components/b/CMakeLists.txt", "kovra_component(b DEPS c)\n");
  kovra_testing::write_file(dir / "components/c/CMakeLists.txt", "kovra_component(c)\n");
  kovra_testing::write_file(dir / "components/d/CMakeLists.txt", "kovra_component(d DEPS c)\n");
  // The entry of a runs over two lines, so its dependency part "b" is found only if the
  // continuation is read as part of the entry. The line for d stands under "## After", outside the
  // map, and must not count as listing it. The `bench/` entry names no component and must not be
  // reported as one that is not built.
  kovra_testing::write_file(dir / "README.md",
                            "# x\n\n## Layout\n\n- `components/` — the components:\n"
                            "  - `c` — the base; nothing.\n"
                            "  - `b` — the middle; c.\n"
                            "  - `a` — the top, with a line that goes on\n    to the next; b.\n"
                            "  - `gone` — moved away long ago; c.\n"
                            "- `bench/` — not a component.\n\n## After\n  - `d` — not in the map; c.\n");
  const auto found = readme_map_differences(dir.path(), read_units(dir.path()));
  // Exactly three findings, for a, d and gone, which also proves that the correct entries and the
  // `bench/` line give none. The searches below then look for each sentence without relying on
  // their order.
  ASSERT_EQ(found.size(), 3u) << joined(found);
  const std::string all = joined(found);
  EXPECT_NE(all.find("says a builds on b, its CMakeLists.txt names b, c"), std::string::npos) << all;
  EXPECT_NE(all.find("does not list the component d"), std::string::npos) << all;
  EXPECT_NE(all.find("lists gone, which is not built"), std::string::npos) << all;
}

// Three components: a names b; b names c; c names nothing. Each case adds
// files and says what the check must find (empty: nothing).
struct Case {
  // Becomes part of the test's name through the generator at the end of the table, so it must be
  // unique there and use only letters, digits and underscores, as GoogleTest demands.
  std::string name;
  std::vector<std::pair<std::string, std::string>> files;
  std::string expected;
};

// Must break no rule by itself, since every case is judged with these files present. The CMake
// texts cover several ways to name a dependency: DEPS, TEST_LIBS after a comment and a line break,
// an outside library under LIBS, and target_link_libraries on a test target. So a's tests may use
// c while its library may not, and c's tests may use d. The private header and the fixture of b
// are targets for the cases that reach into another component.
const std::vector<std::pair<std::string, std::string>> kBase = {
    {"components/a/CMakeLists.txt", "kovra_component(a DEPS b  # c comes through b\n  TEST_LIBS c)\n"},
    {"components/b/CMakeLists.txt", "kovra_component(b DEPS c LIBS Threads::Threads)\n"},
    {"components/c/CMakeLists.txt", "kovra_component(c)\ntarget_link_libraries(c_tests PRIVATE d)\n"},
    {"components/d/CMakeLists.txt", "kovra_component(d)\n"},
    {"components/b/include/b/thing.hpp", "#pragma once\n#include \"c/base.hpp\"\n"},
    {"components/c/include/c/base.hpp", "#pragma once\n"},
    {"components/d/include/d/extra.hpp", "#pragma once\n"},
    {"components/b/src/hidden.hpp", "#pragma once\n"},
    {"components/b/tests/b_fixture.hpp", "#pragma once\n"},
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Case.
// Without it a failing parameter would be printed as raw bytes.
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

// Holds no state of its own; it only gives TEST_P its parameter type, and each case builds its own
// temporary tree.
class LayeringCase : public testing::TestWithParam<Case> {};

// Runs once for each entry of the table. A fresh folder each time keeps the files of one case from
// affecting the next.
TEST_P(LayeringCase, Judges) {
  const Case& c = GetParam();
  kovra_testing::TempDir dir("kovra-layering");
  for (const auto& [path, text] : kBase) kovra_testing::write_file(dir / path, text);
  for (const auto& [path, text] : c.files) kovra_testing::write_file(dir / path, text);
  // The units are read after all files are written, because both calls look at the folder as it is
  // at that moment.
  const auto found = violations(dir.path(), read_units(dir.path()));
  if (c.expected.empty()) {
    EXPECT_TRUE(found.empty()) << joined(found);
  } else {
    // A planted breach must give exactly one finding. FoldersOneWay and its neighbours plant
    // several includes, and a circle reported once from each of its folders would fail here.
    // ASSERT also guards the front() on the next line.
    ASSERT_EQ(found.size(), 1u) << joined(found);
    EXPECT_NE(found.front().find(c.expected), std::string::npos) << found.front();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LayeringCase,
    testing::Values(
        Case{"DeclaredHeader", {{"components/a/src/use.cpp", "#include \"b/thing.hpp\"\n#include <vector>\n"}}, ""},
        Case{"UndeclaredHeader",
             {{"components/c/src/up.cpp", "#include \"b/thing.hpp\"\n"}},
             "components/c/src/up.cpp includes \"b/thing.hpp\" of b, which c does not name as a dependency"},
        Case{"HeaderReachedOnlyThroughAnother",
             {{"components/a/include/a/api.hpp", "#include \"c/base.hpp\"\n"}},
             "\"c/base.hpp\" of c, which a does not name"},
        Case{"TestLibraryFromTests", {{"components/a/tests/a_test.cpp", "#include \"c/base.hpp\"\n"}}, ""},
        Case{"TestLibraryFromTheLibrary",
             {{"components/a/src/a.cpp", "#include \"c/base.hpp\"\n"}},
             "which a does not name"},
        Case{"TestLinkedLibraryFromTests", {{"components/c/tests/c_test.cpp", "#include \"d/extra.hpp\"\n"}}, ""},
        Case{"UndeclaredHeaderFromTests",
             {{"components/b/tests/b_test.cpp", "#include \"d/extra.hpp\"\n"}},
             "which b's tests do not name"},
        Case{"HeaderByRelativePath",
             {{"components/c/src/c.cpp", "#include \"../../b/include/b/thing.hpp\"\n"}},
             "of b, which c does not name"},
        Case{"PrivateFileOfAnother",
             {{"components/a/src/a.cpp", "#include \"../../b/src/hidden.hpp\"\n"}},
             "components/a/src/a.cpp includes components/b/src/hidden.hpp, a private file of b"},
        Case{"FixtureOfAnotherFromTests",
             {{"components/a/tests/a_test.cpp", "#include \"../../b/tests/b_fixture.hpp\"\n"}},
             ""},
        Case{"FixtureOfAnotherFromTheLibrary",
             {{"components/a/src/a.cpp", "#include \"../../b/tests/b_fixture.hpp\"\n"}},
             "test code of b"},
        Case{"FoldersOneWay",
             {{"components/b/src/low/low.hpp", "#pragma once\n"},
              {"components/b/src/high/high.cpp", "#include \"low/low.hpp\"\n#include \"../low/low.hpp\"\n"}},
             ""},
        Case{"FoldersIncludingEachOther",
             {{"components/b/src/p/p.hpp", "#pragma once\n"},
              {"components/b/src/q/q.hpp", "#pragma once\n"},
              {"components/b/src/p/p.cpp", "#include \"p.hpp\"\n#include \"../q/q.hpp\"\n"},
              {"components/b/src/q/q.cpp", "#include \"q.hpp\"\n#include \"p/p.hpp\"\n"}},
             "b: the folders src/p → src/q → src/p include each other (src/p/p.cpp includes \"../q/q.hpp\"; "
             "src/q/q.cpp includes \"p/p.hpp\")"},
        Case{"FoldersThroughPublicHeaders",
             // The public header is implemented in src/q; src/q reaches back
             // into src/p.
             {{"components/b/include/b/rollback.hpp", "#pragma once\n"},
              {"components/b/src/q/rollback.cpp", "#include \"b/rollback.hpp\"\n#include \"../p/run.hpp\"\n"},
              {"components/b/src/p/run.hpp", "#pragma once\n"},
              {"components/b/src/p/execute.cpp", "#include \"b/rollback.hpp\"\n"}},
             "src/p → src/q → src/p include each other"},
        Case{"FoldersClosedInsideAPublicHeader",
             // src/p reaches src/q through q's public header; only that
             // header, written in include/, reaches back into src/p.
             {{"components/b/include/b/run.hpp", "#pragma once\n#include \"b/plan.hpp\"\n"},
              {"components/b/include/b/plan.hpp", "#pragma once\n"},
              {"components/b/src/q/run.cpp", "#include \"b/run.hpp\"\n"},
              {"components/b/src/p/plan.cpp", "#include \"b/plan.hpp\"\n#include \"b/run.hpp\"\n"}},
             "b: the folders src/p → src/q → src/p include each other (src/p/plan.cpp includes \"b/run.hpp\"; "
             "include/b/run.hpp includes \"b/plan.hpp\")"},
        Case{"PublicHeadersOneWay",
             // A header of src/q includes one of its own folder and one of
             // src/p, which reaches nothing back.
             {{"components/b/include/b/run.hpp", "#pragma once\n#include \"step.hpp\"\n#include \"b/plan.hpp\"\n"},
              {"components/b/include/b/step.hpp", "#pragma once\n"},
              {"components/b/include/b/plan.hpp", "#pragma once\n"},
              {"components/b/src/q/run.cpp", "#include \"b/run.hpp\"\n"},
              {"components/b/src/q/step.cpp", "#include \"b/step.hpp\"\n"},
              {"components/b/src/p/plan.cpp", "#include \"b/plan.hpp\"\n"}},
             ""},
        Case{"FilesDirectlyInSrcBelongToNoFolder",
             {{"components/b/src/b.cpp", "#include \"p/p.hpp\"\n"},
              {"components/b/src/b.hpp", "#pragma once\n"},
              {"components/b/src/p/p.hpp", "#pragma once\n"},
              {"components/b/src/p/p.cpp", "#include \"b.hpp\"\n"}},
             ""},
        Case{"GitFileNamedOutsideTheLayout",
             {{"components/b/src/look.cpp", "// the packed refs\nauto f = dir / \"info/attributes\";\n"}},
             "components/b/src/look.cpp:2 spells git's \"info/attributes\" itself"},
        Case{"GitFileNamedInALiteralAfterARawOne",
             {{"components/b/src/look.cpp", "auto a = R\"x(\"a\" / )x\" / \"HEAD\";\n"}},
             "look.cpp:1 spells git's \"HEAD\""},
        Case{"GitNamesThatAreNoPaths",
             {{"components/b/src/look.cpp",
               "// git_dir / \"index\"\n/* dir / \"HEAD\" */\nauto args = {\"rev-parse\", \"HEAD\"};\n"
               "auto ref = \"refs/heads/\" + name;\nauto x = 1'000 / 2; auto c = '/'; auto p = dir / \"notes\";\n"},
              {"components/b/tests/b_test.cpp", "auto f = dir / \"packed-refs\";\n"},
              {"components/c/include/git_domain/git_layout.hpp", "inline auto index(P d) { return d / \"index\"; }\n"}},
             ""},
        Case{"MarkerNamedInAList",
             {{"components/b/src/look.cpp", "for (const char* f : {\"x\", \"CHERRY_PICK_HEAD\"}) {}\n"}},
             "look.cpp:1 spells git's marker \"CHERRY_PICK_HEAD\" in \"CHERRY_PICK_HEAD\""},
        Case{"MarkerNamedInsideALiteral",
             {{"components/b/src/look.cpp", "auto e = prefix + \"rebase-merge.dir\";\n"}},
             "spells git's marker \"rebase-merge\" in \"rebase-merge.dir\""},
        Case{"MarkerNamedInAText",
             {{"components/b/include/b/texts.hpp", "auto t = \"BISECT_LOG is missing\";\n"}},
             "texts.hpp:1 spells git's marker \"BISECT_LOG\""},
        Case{"MarkerNamedAfterASlash",
             {{"components/b/src/look.cpp", "auto p = git_dir / \"sequencer/todo\";\n"}},
             "spells git's marker \"sequencer\" in \"sequencer/todo\""},
        Case{"MarkerNamesInTheTableCommentsTestsAndOtherWords",
             {{"components/b/src/look.cpp",
               "// MERGE_HEAD\nauto a = \"pre-rebase-merge\"; auto b = \"MERGE_HEADS\"; auto c = \"sequencers\";\n"},
              {"components/b/tests/b_test.cpp", "auto f = dir / \"MERGE_HEAD\";\n"},
              {"components/c/include/git_domain/git_markers.hpp", "constexpr auto m = \"ORIG_HEAD\";\n"}},
             ""},
        Case{"TypeTestedOutsideTheRecords",
             {{"components/b/src/operations/reset.cpp", "bool hard(T t) { return t == T::Reset; }\n"},
              {"components/b/src/engine/run.cpp",
               "// a type == OperationType::Reset in a comment\nauto s = \"x == T::Push\";\n"
               "tx.type = OperationType::CapsuleRestore;\nif (tx.type != ops::OperationType::ForcePush) {}\n"}},
             "components/b/src/engine/run.cpp:4 tests an operation's type (\"!= ops::OperationType::ForcePush\")"},
        Case{"TypeCaseOutsideTheRecords",
             {{"components/b/src/operations/reset.cpp", "#pragma once\n"},
              {"components/b/include/b/api.hpp", "switch (type) {\n  case T::Reset: break;\n}\n"}},
             "components/b/include/b/api.hpp:2 tests an operation's type (\"case T::Reset\")"},
        Case{"CommandWordsReadOutsideTheBuilders",
             {{"components/b/src/operations/reset.cpp", "bool hard(A a) { return a.args[1] == \"--hard\"; }\n"},
              {"components/b/src/commands/support.cpp", "auto f = std::find(args.begin(), args.end(), \"--\");\n"},
              {"components/b/src/engine/run.cpp",
               "// if (command.step == \"push\") in a comment\nauto a = git.run({\"rev-parse\", \"HEAD\"});\n"
               "if (command->step == \"push\") {}\n"}},
             "components/b/src/engine/run.cpp:3 reads a command's words (step == \"push\")"},
        Case{"CommandFlagLookedForOutsideTheBuilders",
             {{"components/b/src/operations/reset.cpp", "#pragma once\n"},
              {"components/b/src/orchestrator/guard.cpp",
               "bool hard = std::ranges::find(command.args, \"--hard\") != command.args.end();\n"}},
             "guard.cpp:1 reads a command's words (find(command.args, \"--hard\")"},
        Case{"TypesTestedInAComponentWithoutRecords",
             {{"components/b/src/engine/run.cpp", "bool f(T t) { return t == T::Reset; }\n"}},
             ""},
        Case{"CircleOfThreeFolders",
             {{"components/b/src/p/p.hpp", "#pragma once\n"},
              {"components/b/src/q/q.hpp", "#pragma once\n"},
              {"components/b/src/r/r.hpp", "#pragma once\n"},
              {"components/b/src/p/p.cpp", "#include \"q/q.hpp\"\n"},
              {"components/b/src/q/q.cpp", "#include \"r/r.hpp\"\n"},
              {"components/b/src/r/r.cpp", "#include \"p/p.hpp\"\n"}},
             "src/p → src/q → src/r → src/p include each other"}),
    [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

}  // namespace
