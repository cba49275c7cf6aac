/*
 * Checks the exact JSON text of progress and repository change events, and the rules that turn
 * step counts and fetch output into progress. The first two tests write hand-filled records. The
 * later ones run tables of inputs through the rules, then write one event built by the matching
 * helper, so a rule and the JSON carrying it are checked together.
 */
#include <gtest/gtest.h>

#include <limits>

#include "git_domain/events.hpp"
#include "records_test_support.hpp"

namespace {

using namespace git_domain;
using git_domain::json::write_text;
using records_test::expect_golden;

TEST(OperationProgressEventJson, FullAndBare) {
  // The j delimiter is needed because the log line ends in a bracket and a quote, which would
  // close a plain raw string too early.
  expect_golden(OperationProgressEvent{"op-1", "executing", 70, "Push branch", OperationProgressStep{3, 4, "Push branch"},
                                       "Writing objects:  50% (1/2)"},
                R"({"operationId":"op-1","status":"executing","percent":70,"phase":"Push branch",)"
                R"j("step":{"sequence":3,"total":4,"label":"Push branch"},"logLine":"Writing objects:  50% (1/2)"})j");
  // Empty optionals leave their keys out; they are not written as null.
  expect_golden(OperationProgressEvent{"op-1", "succeeded", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
                R"({"operationId":"op-1","status":"succeeded"})");
}

TEST(RepositoryChangedEventJson, Reasons) {
  expect_golden(RepositoryChangedEvent{"r", RepositoryChangedReason::ExternalChange},
                R"({"repositoryId":"r","reason":"external-change"})");
  expect_golden(RepositoryChangedEvent{"r", RepositoryChangedReason::OperationCompleted},
                R"({"repositoryId":"r","reason":"operation-completed"})");
  expect_golden(RepositoryChangedEvent{"r", RepositoryChangedReason::Watcher},
                R"({"repositoryId":"r","reason":"watcher"})");
}

TEST(OperationProgress, StepPercent) {
  constexpr auto max = std::numeric_limits<std::uint32_t>::max();
  struct Case {
    std::uint32_t sequence, total, percent;
  };
  // The rows fit 10 + 80 * sequence / total in whole numbers, held to at most 90: 3 of 4 gives 10
  // + 240 / 4 = 70. A total of 0 gives 10 at step 0 and 90 at step 1. For max / 80 + 1 = 53687092
  // the product 4294967360 just passes 32 bits; divided by max it is 1, hence 11.
  for (const auto& c : std::vector<Case>{{3, 4, 70},
                                         {0, 0, 10},
                                         {5, 4, 90},
                                         {1, 0, 90},
                                         {1, 8, 20},
                                         {4, 4, 90},
                                         // 32-bit arithmetic would wrap these to small percentages.
                                         {max, max, 90},
                                         {max / 80 + 1, max, 11},
                                         {53'687'092, 1, 90},
                                         {max, 1, 90}}) {
    EXPECT_EQ(step_percent(c.sequence, c.total), c.percent) << c.sequence << "/" << c.total;
  }
  // The step's label becomes the phase, and its counts give the percent.
  const auto event = step_started_event("op", OperationProgressStep{3, 4, "Rebase onto main"});
  EXPECT_EQ(write_text(event),
            R"({"operationId":"op","status":"executing","percent":70,"phase":"Rebase onto main",)"
            R"("step":{"sequence":3,"total":4,"label":"Rebase onto main"}})");
}

TEST(OperationProgress, FetchLines) {
  struct Case {
    const char* line;
    std::optional<std::uint32_t> percent;
    const char* phase;
  };
  // Matching ignores case. Digits must touch the percent sign, the first percentage wins, and a
  // number too large for 32 bits gives none. Lines of no known phase fall back to "remote" with
  // that prefix and to "fetch" without it.
  for (const auto& c : std::vector<Case>{
           {"remote: Counting objects: 100% (5/5), done.", 100, "counting"},
           {"remote: Compressing objects:  40% (2/5)", 40, "counting"},
           {"Receiving objects:   7% (1/14), 1.2 MiB | 2 MiB/s", 7, "receiving"},
           {"RESOLVING deltas: 100% (3/3)", 100, "resolving"},
           {"remote: Enumerating objects: 5, done.", std::nullopt, "remote"},
           {"From https://example.com/r", std::nullopt, "fetch"},
           {"progress %", std::nullopt, "fetch"},
           {"weird 12 %", std::nullopt, "fetch"},
           {"50% then 60%", 50, "fetch"},
           {"99999999999% nonsense", std::nullopt, "fetch"},
       }) {
    EXPECT_EQ(fetch_line_percent(c.line), c.percent) << c.line;
    EXPECT_EQ(fetch_line_phase(c.line), c.phase) << c.line;
  }
  EXPECT_EQ(write_text(fetch_line_event("op", "Receiving objects:  50% (1/2)")),
            R"({"operationId":"op","status":"executing","percent":50,"phase":"receiving",)"
            R"j("logLine":"Receiving objects:  50% (1/2)"})j");
}

}  // namespace
