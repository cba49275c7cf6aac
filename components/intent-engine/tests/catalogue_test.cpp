// The shipped intent catalogue and the scoring of typed requests.

#include <gtest/gtest.h>

#include <thread>

#include "git_domain/record.hpp"
#include "intent_engine/catalogue.hpp"
#include "score.hpp"

namespace {

using intent_engine::IntentSpec;
using Strings = std::vector<std::string>;

// Checks the catalogue's list and its JSON form, then how text is cut into tokens and rated. The
// catalogue tests work on definitions taken from all(), the shipped entries, while the scoring
// tests look entries up by id in entries(), which holds one more. Expected scores follow from the
// weights in score(), so a changed weight needs new figures here.
std::vector<intent_engine::IntentDefinition> definitions() {
  std::vector<intent_engine::IntentDefinition> out;
  for (const IntentSpec& spec : intent_engine::catalogue::all()) out.push_back(spec.definition());
  return out;
}

TEST(Catalogue, SixteenShippedDefinitionsInOrderWithoutTheUnshippedSplit) {
  const auto defs = definitions();
  ASSERT_EQ(defs.size(), 16u);
  EXPECT_EQ(defs.front().id, "wrong-branch");
  EXPECT_EQ(defs[6].id, "bring-from-branch");
  EXPECT_EQ(defs[7].id, "combine-commits");
  EXPECT_EQ(defs[14].id, "push-branch-upstream");
  EXPECT_EQ(defs.back().id, "undo-last-commit");
  for (const auto& d : defs) {
    EXPECT_NE(d.id, "split-commit");
    EXPECT_TRUE(d.works_offline) << d.id;
  }
  EXPECT_EQ(intent_engine::catalogue::entries().size(), 17u);
}

TEST(Catalogue, DefinitionsCarryTheEntrysTypesAndTheirJsonForm) {
  const auto defs = definitions();
  // An unknown id gives a default definition, so the comparison that follows fails instead of
  // reading past the list.
  const auto by_id = [&](std::string_view id) {
    for (const auto& d : defs) {
      if (d.id == id) return d;
    }
    return intent_engine::IntentDefinition{};
  };
  // The text is compared whole, so the names and the order of the members count as well as the
  // values.
  EXPECT_EQ(git_domain::json::write_text(by_id("remove-secret")),
            R"({"id":"remove-secret","utterance":"Remove a secret/large file from recent history.",)"
            R"("description":"Blocked: guided expert flow required for history rewrites","operationType":"maintenance",)"
            R"("riskLevel":"blocked","worksOffline":true,"category":"clean-up"})");
  for (const char* id : {"why-ahead-behind", "find-yesterday"}) {
    EXPECT_EQ(git_domain::json::to_text(by_id(id).operation_type), "fetch") << id;
    EXPECT_EQ(git_domain::json::to_text(by_id(id).risk_level), "informational") << id;
  }
}

TEST(Catalogue, TheShippedListIsBuiltOnceEvenWhenFirstAskedFromSeveralThreads) {
  // One slot per thread, so the threads write without a lock.
  std::vector<const std::vector<IntentSpec>*> seen(8);
  {
    // The jthreads join when this block ends, so `seen` is complete before it is read below.
    std::vector<std::jthread> threads;
    for (std::size_t i = 0; i < seen.size(); ++i) {
      threads.emplace_back([&seen, i] { seen[i] = &intent_engine::catalogue::all(); });
    }
  }
  for (const auto* list : seen) EXPECT_EQ(list, &intent_engine::catalogue::all());
}

// ---- normalisation and scores ----

TEST(Normalize, LowerCasesSplitsAtEverythingButLettersDigitsAndDashAndDropsStopWords) {
  // The apostrophe splits "can't" into can, a stop word, and t, which stays.
  EXPECT_EQ(intent_engine::score::normalize("Why can't I switch branches?"), (Strings{"t", "switch", "branches"}));
  EXPECT_EQ(intent_engine::score::normalize("Cherry-pick a commit, PLEASE!"), (Strings{"cherry-pick", "commit"}));
  EXPECT_EQ(intent_engine::score::normalize("ME EQUIVOQUÉ de Rama"), (Strings{"equivoqué", "de", "rama"}));
  EXPECT_EQ(intent_engine::score::normalize("Pull RÜCKGÄNGIG\u2026 \u00bfya?"), (Strings{"pull", "rückgängig", "ya"}));
  EXPECT_TRUE(intent_engine::score::normalize("  the of and  ").empty());
}

// Throws on an unknown id, so a mistyped case fails rather than scoring some other entry.
const IntentSpec& spec(std::string_view id) {
  for (const IntentSpec& s : intent_engine::catalogue::entries()) {
    if (s.id == id) return s;
  }
  throw std::logic_error("no such intent");
}

struct ScoreCase {
  std::string text;
  std::string intent;
  double expected;
};

class Score : public testing::TestWithParam<ScoreCase> {};

TEST_P(Score, MatchesTheWorkedExamples) {
  const auto tokens = intent_engine::score::normalize(GetParam().text);
  EXPECT_DOUBLE_EQ(intent_engine::score::score(tokens, spec(GetParam().intent)), GetParam().expected)
      << GetParam().text;
}

// 6.0 is 3 hits + 1.5 for a shared pair + 1 for the whole utterance + 0.5. 2.9 is 0.8 * (2 + 1)
// from a fully matched two-word phrase + 0.5; "pull rückgängig" earns that 0.5 through "pull"
// alone. 3.5 is 3 + 0.5 and comes from the utterance part, as no multiple of 0.8 gives 3.
INSTANTIATE_TEST_SUITE_P(Examples, Score,
                         testing::Values(ScoreCase{"I committed on the wrong branch.", "wrong-branch", 6.0},
                                         ScoreCase{"Undo the last pull.", "undo-pull", 6.0},
                                         ScoreCase{"undo pull", "undo-pull", 2.9},
                                         ScoreCase{"save my work", "save-work-safely", 2.9},
                                         ScoreCase{"lost work", "find-yesterday", 2.9},
                                         ScoreCase{"Why can't I switch branches?", "why-cant-switch", 6.0},
                                         ScoreCase{"combine the last 3 commits", "combine-commits", 3.5},
                                         ScoreCase{"pull rückgängig", "undo-pull", 2.9},
                                         ScoreCase{"nothing relevant here", "undo-pull", 0.0}));

}  // namespace
