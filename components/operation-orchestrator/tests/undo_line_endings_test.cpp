// An undo gives the user's changed files back byte for byte, whatever line
// endings git's settings would write: a file kept with LF endings under
// core.autocrlf=true, with CRLF endings under core.autocrlf=input, or with
// endings of both kinds, comes back as it was, not as git would write its
// content now. Real operations through the orchestrator on the undo suite's
// repository.

#include <gtest/gtest.h>

#include "checkpoint_store/working_files.hpp"
#include "undo_fixture.hpp"

namespace undo_test {
namespace {

using T = OperationType;

struct EndingsCase {
  std::string name;
  T type;
  Params params;
  std::vector<std::pair<std::string, std::string>> config;
  std::string content;  // of a.txt, changed by the user before the operation
  // "*.txt text" in the repository's own attributes: git converts only files
  // it calls text.
  bool text_attribute = false;
};

void PrintTo(const EndingsCase& c, std::ostream* os) { *os << c.name; }

const Params kDiscardA = {{"paths", "a.txt"}};
const Params kHardResetEndings = {{"mode", "hard"}, {"target", "HEAD~2"}};
const std::vector<std::pair<std::string, std::string>> kAutoCrlfEndings = {{"core.autocrlf", "true"}};
const std::vector<std::pair<std::string, std::string>> kInputEndings = {{"core.autocrlf", "input"}};
const std::vector<std::pair<std::string, std::string>> kEolCrlfEndings = {{"core.eol", "crlf"}};

std::vector<EndingsCase> endings_cases() {
  return {
      {"discard_lf_under_autocrlf", T::Discard, kDiscardA, kAutoCrlfEndings, "alpha\nsecond line\nmine\n"},
      {"discard_crlf_under_autocrlf", T::Discard, kDiscardA, kAutoCrlfEndings, "alpha\r\nsecond line\r\nmine\r\n"},
      {"discard_mixed_under_autocrlf", T::Discard, kDiscardA, kAutoCrlfEndings, "alpha\nsecond line\r\nmine\n"},
      {"discard_crlf_under_input", T::Discard, kDiscardA, kInputEndings, "alpha\r\nsecond line\r\nmine\r\n"},
      {"discard_crlf_without_settings", T::Discard, kDiscardA, {}, "alpha\r\nsecond line\r\nmine\r\n"},
      {"hard_reset_lf_under_autocrlf", T::Reset, kHardResetEndings, kAutoCrlfEndings, "alpha\nsecond line\nmine\n"},
      {"hard_reset_crlf_under_input", T::Reset, kHardResetEndings, kInputEndings, "alpha\r\nsecond line\r\nmine\r\n"},
      {"hard_reset_lf_with_text_attribute_and_eol_crlf", T::Reset, kHardResetEndings, kEolCrlfEndings, "alpha\nsecond\nmine\n",
       true},
  };
}

class UndoLineEndings : public testing::TestWithParam<EndingsCase> {};

TEST_P(UndoLineEndings, TheChangedFileComesBackByteForByte) {
  const EndingsCase& c = GetParam();
  World w = World::copy();
  for (const auto& [key, value] : c.config) w.git({"config", key, value});
  if (c.text_attribute) w.write(".git/info/attributes", "*.txt text\n");
  w.write("a.txt", c.content);
  Harness h(w);
  OperationTransaction done;
  ASSERT_NO_FATAL_FAILURE(run_keeping_checkpoint(h, c.type, c.params, done));
  ASSERT_NE(kovra_testing::read_file(w.repo() / "a.txt"), c.content) << "the operation left the file";

  auto undone = h.restore(*done.checkpoint_id, {CapsuleDomain::Complete});
  ASSERT_TRUE(undone) << undone.error().debug_string();
  EXPECT_EQ(undone->status, OperationStatus::Succeeded) << undone->redacted_error.value_or("");
  EXPECT_EQ(kovra_testing::read_file(w.repo() / "a.txt"), c.content);
}

// Files the user never touched come back as they were on disk, though git's
// checkout of them would now write other bytes: a hard reset rewrites them
// (script.sh, which differs between the commits; staged-new.txt, which it
// takes away), git calls them clean before it, and its undo gives back the
// LF endings they had, with the executable bit.
struct UntouchedCase {
  std::string name;
  std::vector<std::pair<std::string, std::string>> config;
  std::string attributes;  // of .git/info/attributes, if any
  // Whether git's checkout converts here, so the checkpoint keeps the bytes
  // of the unchanged files the reset writes (and only then).
  bool converts = true;
};

void PrintTo(const UntouchedCase& c, std::ostream* os) { *os << c.name; }

class UndoLineEndingsOfUntouchedFiles : public testing::TestWithParam<UntouchedCase> {};

TEST_P(UndoLineEndingsOfUntouchedFiles, AHardResetAndItsUndoGiveBackTheBytesOnDisk) {
  const UntouchedCase& c = GetParam();
  World w = World::copy();
  for (const auto& [key, value] : c.config) w.git({"config", key, value});
  if (!c.attributes.empty()) w.write(".git/info/attributes", c.attributes);
  Harness h(w);
  const Snapshot before = snapshot(w);
  const std::string script = kovra_testing::read_file(w.repo() / "script.sh");
  ASSERT_EQ(script.find('\r'), std::string::npos);
  OperationTransaction done;
  ASSERT_NO_FATAL_FAILURE(run_keeping_checkpoint(h, T::Reset, kHardResetEndings, done));
  EXPECT_EQ(kovra_testing::read_file(w.repo() / "script.sh").find('\r') != std::string::npos, c.converts)
      << "git's checkout writes CRLF endings here";
  EXPECT_EQ(h.o()
                .checkpoints()
                .read_entry(h.repository_id(), *done.checkpoint_id, checkpoint_store::capsule_entry::kCleanFiles)
                .has_value(),
            c.converts);

  auto undone = h.restore(*done.checkpoint_id, {CapsuleDomain::Complete});
  ASSERT_TRUE(undone) << undone.error().debug_string();
  EXPECT_EQ(undone->status, OperationStatus::Succeeded) << joined_results(*undone);
  EXPECT_EQ(kovra_testing::read_file(w.repo() / "script.sh"), script);
  EXPECT_EQ(kovra_testing::read_file(w.repo() / "staged-new.txt"), "new and staged\n");
  EXPECT_EQ(describe(before, snapshot(w), scoped_index_data(h, done.checkpoint_id)), "")
      << "differences after the undo";
}

// A discard's checkpoint keeps the bytes on disk of the unchanged files it
// names where git's checkout converts, and none of the changed ones, whose
// bytes its patch keeps already; its undo gives every file back as it was.
struct DiscardedNamesCase {
  std::string name;
  std::string paths;
  std::vector<std::string> kept_byte_for_byte;
};

void PrintTo(const DiscardedNamesCase& c, std::ostream* os) { *os << c.name; }

class DiscardOfChangedAndUnchangedFiles : public testing::TestWithParam<DiscardedNamesCase> {};

TEST_P(DiscardOfChangedAndUnchangedFiles, KeepsTheUnchangedOnesBytesAndItsUndoGivesAllBack) {
  const DiscardedNamesCase& c = GetParam();
  World w = World::copy();
  for (const auto& [key, value] : kAutoCrlfEndings) w.git({"config", key, value});
  Harness h(w);
  const Snapshot before = snapshot(w);
  OperationTransaction done;
  ASSERT_NO_FATAL_FAILURE(run_keeping_checkpoint(h, T::Discard, {{"paths", c.paths}}, done));
  ASSERT_NE(kovra_testing::read_file(w.repo() / "a.txt"), "alpha\nsecond line\nunstaged\n") << "nothing discarded";
  std::vector<std::string> kept;
  if (const auto clean = h.o().checkpoints().read_entry(h.repository_id(), *done.checkpoint_id,
                                                       checkpoint_store::capsule_entry::kCleanFiles)) {
    const auto stood = checkpoint_store::working_files::decode_stood(*clean);
    ASSERT_TRUE(stood);
    for (const auto& file : *stood) kept.push_back(file.path);
  }
  EXPECT_EQ(kept, c.kept_byte_for_byte);

  auto undone = h.restore(*done.checkpoint_id, {CapsuleDomain::Complete});
  ASSERT_TRUE(undone) << undone.error().debug_string();
  EXPECT_EQ(undone->status, OperationStatus::Succeeded) << joined_results(*undone);
  EXPECT_EQ(describe(before, snapshot(w), scoped_index_data(h, done.checkpoint_id)), "")
      << "differences after the undo";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DiscardOfChangedAndUnchangedFiles,
    testing::Values(DiscardedNamesCase{"changed_file_only", "a.txt", {}},
                    DiscardedNamesCase{"changed_and_unchanged_files", "a.txt,script.sh", {"script.sh"}}),
    [](const testing::TestParamInfo<DiscardedNamesCase>& info) { return info.param.name; });

INSTANTIATE_TEST_SUITE_P(Cases, UndoLineEndingsOfUntouchedFiles,
                         testing::Values(UntouchedCase{"autocrlf_true", kAutoCrlfEndings, ""},
                                         UntouchedCase{"text_eol_crlf_attribute", {}, "* text eol=crlf\n"},
                                         UntouchedCase{"no_conversion", {}, "", false}),
                         [](const testing::TestParamInfo<UntouchedCase>& info) { return info.param.name; });

INSTANTIATE_TEST_SUITE_P(Cases, UndoLineEndings, testing::ValuesIn(endings_cases()),
                         [](const testing::TestParamInfo<EndingsCase>& info) { return info.param.name; });

}  // namespace
}  // namespace undo_test
