/*
 * Checks that split cuts porcelain v2 status output into typed records and that field reads single
 * columns from them. One test uses the output of a real repository holding several kinds of path,
 * and joins the records back together to show that no byte is lost. A table of malformed inputs
 * then shows that split gives no result at all for them, while empty input gives an empty list.
 */
#include "git_engine/status_records.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kovra_testing/git_fixture.hpp"

namespace {

using namespace std::string_literals;
using kovra_testing::GitRepo;
using parsers::status_records::field;
using parsers::status_records::Record;
using parsers::status_records::split;

// A status git wrote with a changed, a renamed, a conflicted, an untracked
// and an ignored path, each with a blank in its name.
TEST(StatusRecords, SplitsWhatGitWrites) {
  GitRepo repo;
  repo.write(".gitignore", "*.log\n");
  repo.write("moved from.txt", "a line long enough to be seen as renamed\nand another one\n");
  repo.write("both sides.txt", "base\n");
  repo.write("kept file.txt", "kept\n");
  repo.git({"add", "."});
  repo.commit("base");
  repo.branch("theirs");
  repo.commit_file("both sides.txt", "ours\n", "ours");
  repo.checkout("theirs");
  repo.commit_file("both sides.txt", "theirs\n", "theirs");
  repo.checkout("main");
  // The merge must stop with a conflict, because both sides.txt has to stay unmerged for the "u"
  // record expected below.
  EXPECT_NE(repo.git_result({"merge", "-q", "theirs"}).exit_code, 0);
  repo.git({"mv", "moved from.txt", "moved to.txt"});
  repo.write("kept file.txt", "changed\n");
  repo.write("new file.txt", "new\n");
  // Matches *.log in .gitignore, so it is listed only because the status call passes --ignored.
  repo.write("noise file.log", "ignored\n");

  const std::string out =
      repo.git({"status", "--porcelain=v2", "--branch", "--untracked-files=all", "--ignored", "-z"});
  const auto records = split(out);
  ASSERT_TRUE(records) << out;
  std::vector<std::string> seen;
  for (const Record& r : *records) {
    // Header records have no path and hold commit ids that differ between runs, so they are left
    // out here; the join below still covers them.
    if (r.kind == '#') continue;
    seen.push_back(std::string(1, r.kind) + ":" + std::string(r.path) + ":" + std::string(r.source) + ":" +
                   r.staged + r.unstaged);
  }
  // Each string reads kind:path:source:XY. Only the rename has a source, and untracked and ignored
  // records report "." for both sides.
  EXPECT_EQ(seen, (std::vector<std::string>{"1:kept file.txt::.M", "2:moved to.txt:moved from.txt:R.",
                                            "u:both sides.txt::UU", "?:new file.txt::..", "!:noise file.log::.."}));

  // Every record's text is git's bytes: joined back with their NULs they
  // are the output again.
  std::string joined;
  // One NUL is added per record, so a rename's text must itself contain the NUL between its new
  // path and its source; otherwise the join would come out shorter than the output.
  for (const Record& r : *records) joined.append(r.text).push_back('\0');
  EXPECT_EQ(joined, out);

  // The fields before the path: the modes in the index and the working tree.
  const Record& changed = *std::find_if(records->begin(), records->end(), [](const Record& r) { return r.kind == '1'; });
  EXPECT_EQ(field(changed, 0), "1");
  EXPECT_EQ(field(changed, 4), "100644");
  EXPECT_EQ(field(changed, 5), "100644");
  // Asking for a column beyond the last one gives empty text, not an error.
  EXPECT_EQ(field(changed, 40), "");
}

struct Broken {
  const char* name;
  std::string bytes;
};

class StatusRecordsRefuse : public testing::TestWithParam<Broken> {};

TEST_P(StatusRecordsRefuse, Refuses) { EXPECT_FALSE(split(GetParam().bytes)) << GetParam().name; }

// Each row breaks one rule: the last record must end in NUL, no record may be empty, the kind must
// be known, all columns and a non-empty path must be present, and a rename needs its source. One
// bad record is enough to refuse the whole input, as "EmptyRecord" shows with valid records on
// both sides.
INSTANTIATE_TEST_SUITE_P(
    Cases, StatusRecordsRefuse,
    testing::Values(
        Broken{"NotEnded", "? untracked.txt"s},
        Broken{"EmptyRecord", "? a\0\0? b\0"s},
        Broken{"UnknownKind", "3 whatever\0"s},
        Broken{"FieldsMissing", "1 .M N... 100644 100644 100644 0123\0"s},
        Broken{"EmptyPath", "? \0"s},
        Broken{"RenameWithoutItsSource", "2 R. N... 100644 100644 100644 aa bb R100 new.txt\0"s}),
    [](const testing::TestParamInfo<Broken>& info) { return std::string(info.param.name); });

// No bytes means no records, which must stay distinct from a refusal: the optional is set and the
// list is empty.
TEST(StatusRecords, ReadsNothingFromNothing) {
  const auto records = split("");
  ASSERT_TRUE(records);
  EXPECT_TRUE(records->empty());
}

}  // namespace
