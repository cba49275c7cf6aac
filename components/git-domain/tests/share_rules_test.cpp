// Share-rule paths, normalisation, the canonical encoding and digest, and the
// state of a path under a rule list.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <variant>
#include <vector>

#include "git_domain/record.hpp"
#include "git_domain/sharing/rule_encoding.hpp"
#include "git_domain/sharing/rule_evaluation.hpp"
#include "git_domain/sharing/rule_normalization.hpp"

namespace {

using namespace git_domain::sharing;
using git_domain::KvrError;

constexpr auto kInc = ShareRuleKind::Include;
constexpr auto kExc = ShareRuleKind::Exclude;

// The braces fill path, kind and is_dir in that order. The four helpers store the path exactly as
// given, so a case can pass "docs/" or "/bad" and leave the trimming or refusal to the code under
// test.
ShareRule inc_dir(std::string p) { return {std::move(p), kInc, true}; }
ShareRule inc_file(std::string p) { return {std::move(p), kInc, false}; }
ShareRule exc_dir(std::string p) { return {std::move(p), kExc, true}; }
ShareRule exc_file(std::string p) { return {std::move(p), kExc, false}; }

}  // namespace

namespace git_domain::sharing {
// GoogleTest finds this by argument-dependent lookup, so it has to sit in the namespace of
// ShareRule and not in the unnamed one. A failed comparison then prints a rule as, for example,
// include folder "docs".
void PrintTo(const ShareRule& rule, std::ostream* os) {
  *os << (rule.kind == ShareRuleKind::Include ? "include " : "exclude ") << (rule.is_dir ? "folder " : "file ") << '"'
      << rule.path << '"';
}
}  // namespace git_domain::sharing

namespace {

// Joins count copies of name with slashes: names(3) is "a/a/a", and a count of zero gives an empty
// string. The depth of the result is therefore count, with count - 1 slashes.
std::string names(std::size_t count, const std::string& name = "a") {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += (i ? "/" : "") + name;
  return out;
}

// ---- canonicalize_path ---------------------------------------------------------

struct CanonicalCase {
  std::string in;
  // The alternative held here picks the branch in the loop: a string is the expected canonical
  // path, a PathRejection is the expected refusal.
  std::variant<std::string, PathRejection> out;
};

TEST(ShareRulePaths, CanonicalizeTable) {
  using R = PathRejection;
  // A new row needs care with two C++ rules. A \x escape takes in every hex digit after it, so a
  // following letter a to f would join the escape. A string holding a zero byte needs its length
  // spelled out, as in the "a\0b" row, because construction from a bare literal stops at the zero.
  const std::vector<CanonicalCase> cases = {
      {"docs", "docs"},
      {"docs/", "docs"},
      {"docs///", "docs"},
      {"docs/a b/c.txt", "docs/a b/c.txt"},
      {"Docs/README", "Docs/README"},  // no case folding
      {"...", R::TrailingDotOrSpace},  // passes the dot-name check, not the trailing-dot one
      {"git~", "git~"},
      {"COM0", "COM0"},
      {"CONSOLE", "CONSOLE"},
      {"COM10", "COM10"},
      {".con", ".con"},
      {".github/workflows", ".github/workflows"},
      {".gitignore", ".gitignore"},
      {"caf\xC3\xA9/\xF0\x9F\x98\x80", "caf\xC3\xA9/\xF0\x9F\x98\x80"},
      {"next\xC2\x85line", "next\xC2\x85line"},  // U+0085 is accepted
      {"", R::EmptyPath},
      {"/", R::EmptyPath},
      {"///", R::EmptyPath},
      {"/docs", R::LeadingSlash},
      {"docs//a", R::EmptyName},
      {"./a", R::DotName},
      {"a/.", R::DotName},
      {"a/../b", R::DotDotName},
      {"a\\b", R::Backslash},
      {"\\a", R::Backslash},
      {"/a\\b", R::LeadingSlash},  // the leading slash is looked at first
      {std::string("a\0b", 3), R::ZeroByte},
      {"a\tb", R::ControlCharacter},
      {"a\x7f", R::ControlCharacter},
      {"a:b", R::WindowsReservedCharacter},
      {"a|b", R::WindowsReservedCharacter},
      {"what?", R::WindowsReservedCharacter},
      {"say \"hi\"", R::WindowsReservedCharacter},
      {"a*", R::WindowsReservedCharacter},
      {"<x>", R::WindowsReservedCharacter},
      {"notes ", R::TrailingDotOrSpace},
      {"draft.", R::TrailingDotOrSpace},
      {"nul.txt", R::WindowsDeviceName},
      {"con", R::WindowsDeviceName},
      {"Con.txt", R::WindowsDeviceName},
      {"aux.tar.gz", R::WindowsDeviceName},
      {"LPT3", R::WindowsDeviceName},
      {"src/com1/x", R::WindowsDeviceName},
      {".Git", R::GitDirectoryAlias},
      {"GIT~12", R::GitDirectoryAlias},
      {"sub/.git/config", R::GitDirectoryAlias},
      {"sub/.g\u200Cit/config", R::GitDirectoryAlias},
      {".git.", R::TrailingDotOrSpace},  // ends with a dot before the alias check
      // The first offending name decides, and within a name the first character.
      {"a:b/c\td", R::WindowsReservedCharacter},
      {"a\tb:c", R::ControlCharacter},
      // Ill-formed UTF-8 (an encoded surrogate half) is never accepted.
      {"a\xED\xA0\x80", R::UnpairedSurrogate},
      {"a\xFF", R::UnpairedSurrogate},
  };
  // Device names are matched on the part before the first dot and without regard to case:
  // "aux.tar.gz" is refused for "aux", while ".con" passes because nothing stands before its dot.
  // COM0, COM10 and CONSOLE pass because the stem has to match in full.
  for (const auto& c : cases) {
    auto got = canonicalize_path(c.in);
    if (const auto* want = std::get_if<std::string>(&c.out)) {
      // The streamed message is evaluated only when the assertion fails, so got.error() is read
      // only if there is an error. The assertion also leaves the test at once, which keeps the
      // dereference below from touching a result that holds no path.
      ASSERT_TRUE(got) << c.in << " refused as " << static_cast<int>(got.error());
      EXPECT_EQ(*got, *want) << c.in;
    } else {
      // This is the mirror of the branch above: *got is read for the message only when a path was
      // wrongly accepted, and error() is reached only after a refusal.
      ASSERT_FALSE(got) << c.in << " accepted as " << *got;
      EXPECT_EQ(got.error(), std::get<PathRejection>(c.out)) << c.in;
    }
  }
}

TEST(ShareRulePaths, DepthAndLengthLimitsAtAndOverTheBoundary) {
  // 64 names is the deepest path accepted. At 127 bytes it stays far below the length limit, so
  // depth alone decides here and in the 65-name case.
  EXPECT_TRUE(canonicalize_path(names(64)));
  EXPECT_EQ(canonicalize_path(names(65)).error(), PathRejection::TooDeep);
  // 65 pieces with an empty one among them are too deep before they are empty.
  EXPECT_EQ(canonicalize_path("a//" + names(63)).error(), PathRejection::TooDeep);

  // 200 bytes is the longest single name accepted.
  EXPECT_TRUE(canonicalize_path(std::string(200, 'n')));
  EXPECT_EQ(canonicalize_path(std::string(201, 'n')).error(), PathRejection::NameTooLong);
  // 100 two-byte characters are 200 bytes but only 100 UTF-16 units.
  std::string two_byte;
  for (int i = 0; i < 100; ++i) two_byte += "\xC3\xA9";
  EXPECT_TRUE(canonicalize_path(two_byte));
  // The extra letter makes 201 bytes but just 101 UTF-16 units, so this refusal shows that the
  // name limit counts bytes.
  EXPECT_EQ(canonicalize_path(two_byte + "x").error(), PathRejection::NameTooLong);

  // Four names of 191 bytes joined by three slashes: 767 bytes, then 768, 769.
  const std::string base = std::string(191, 'a') + "/" + std::string(191, 'b') + "/" + std::string(191, 'c') + "/" +
                           std::string(191, 'd');
  // Each name is 191 bytes, or at most 193 once letters are added, so the 200-byte name limit
  // cannot fire first and the refusal below comes from the path limit. The assertion guards the
  // arithmetic: 4 * 191 + 3 = 767.
  ASSERT_EQ(base.size(), 767u);
  // 768 bytes is the longest path accepted; the next line adds one more byte and is refused.
  EXPECT_TRUE(canonicalize_path(base + "d"));
  EXPECT_EQ(canonicalize_path(base + "dd").error(), PathRejection::PathTooLong);
  // Trailing slashes do not count towards the length.
  EXPECT_EQ(*canonicalize_path(base + "d///"), base + "d");
}

// Calls the alias check directly on single names. That matters for ".git.", which
// canonicalize_path refuses as TrailingDotOrSpace before the alias check could report it; here the
// name still has to count as an alias.
TEST(ShareRulePaths, GitAliases) {
  struct Case {
    std::string name;
    bool alias;
  };
  // After "git~" there must be at least one digit and nothing but digits: "git~0042" matches,
  // "git~" and "git~1a" do not. Ignorable characters are skipped wherever they occur, but an
  // ordinary accented letter is not, so the last row stays a plain name.
  const Case cases[] = {{".git", true},       {".GIT", true},   {".Git", true},  {".git.", true},
                        {".git .", true},     {"Git~1", true},  {"git~0042", true}, {"git~", false},
                        {"git~1a", false},    {".github", false}, {".gitignore", false}, {"", false},
                        {"git", false},       {"x.git", false},
                        // Spelled with characters some file systems ignore
                        // when comparing names: still the .git folder.
                        {".g\u200Cit", true}, {".\u200Dgit", true}, {".git\uFEFF", true},
                        {"\u202E.git", true}, {".g\u200Bi\u2060t", true}, {"G\u200Eit~1", true},
                        {".g\u034Fit", true}, {".gi\u180Et", true}, {".git\u061C", true}, {".g\uFE0Fit", true},
                        {".git\U000E0020", true},
                        {".gi\u00E9t", false}};
  for (const Case& c : cases) EXPECT_EQ(is_protected_git_alias(c.name), c.alias) << c.name;
}

// The result counts UTF-16 code units, not bytes or characters: "caf\xC3\xA9" is five bytes and
// four units, the three-byte arrow is one unit, and the four-byte emoji is two.
TEST(ShareRulePaths, Utf16Length) {
  EXPECT_EQ(utf16_len(""), 0u);
  EXPECT_EQ(utf16_len("abc"), 3u);
  EXPECT_EQ(utf16_len("caf\xC3\xA9"), 4u);
  EXPECT_EQ(utf16_len("\xE2\x86\x92"), 1u);
  EXPECT_EQ(utf16_len("\xF0\x9F\x98\x80"), 2u);  // above U+FFFF: a surrogate pair
}

// ---- normalize_rules ---------------------------------------------------------------

struct NormalizeCase {
  std::string name;
  std::vector<ShareRule> in;
  // Holds the normalised list on success or the expected error. An empty list is a valid success
  // value and differs from ScopeEmpty, which is an error.
  std::variant<std::vector<ShareRule>, NormalizeError> out;
};

TEST(ShareRuleNormalize, Table) {
  // ScopeEmpty is the answer to an empty input. A list of exclusions alone normalises successfully
  // to an empty list, so a caller that needs something shared must also look at the result. Among
  // conflicts, the pair completed first in list order is reported: in a, b, b, a the second b
  // comes before the second a, so "b" is named.
  const std::vector<NormalizeCase> cases = {
      {"empty list", {}, ScopeEmpty{}},
      {"trailing slashes collapse", {inc_dir("docs"), inc_dir("docs/")}, std::vector{inc_dir("docs")}},
      {"include and exclude folder on one path", {inc_dir("docs"), exc_dir("docs")}, Conflicting{"docs"}},
      {"file and folder on one path", {inc_file("docs"), inc_dir("docs/")}, Conflicting{"docs"}},
      {"conflict names the canonical path", {exc_file("x"), inc_dir("d"), exc_dir("d//")}, Conflicting{"d"}},
      {"invalid path beats an earlier conflict", {inc_dir("a"), exc_dir("a"), inc_dir("b/../c")},
       PathInvalid{"b/../c", PathRejection::DotDotName}},
      {"first conflicting pair decides", {inc_dir("a"), inc_dir("b"), exc_dir("b"), exc_dir("a")}, Conflicting{"b"}},
      {"the caller's path is kept untrimmed", {inc_dir(" docs/x ")}, PathInvalid{" docs/x ", PathRejection::TrailingDotOrSpace}},
      {"file under an include folder is redundant", {inc_dir("a"), inc_file("a/b/c")}, std::vector{inc_dir("a")}},
      {"include below an exclude below an include stays", {inc_dir("a"), exc_dir("a/b"), inc_dir("a/b/c")},
       std::vector{inc_dir("a"), exc_dir("a/b"), inc_dir("a/b/c")}},
      {"exclude below an exclude is redundant", {inc_dir("a"), exc_dir("a/b"), exc_dir("a/b/c")},
       std::vector{inc_dir("a"), exc_dir("a/b")}},
      {"exclusions from nothing are dropped", {exc_dir("x"), inc_dir("x/y"), exc_file("x/y/z")},
       std::vector{inc_dir("x/y"), exc_file("x/y/z")}},
      {"only exclusions give an empty list", {exc_dir("a"), exc_file("b")}, std::vector<ShareRule>{}},
      {"an exclusion under an include file rule excludes from nothing", {inc_file("a"), exc_file("a/b")},
       std::vector{inc_file("a")}},
      {"a dropped rule still serves as ancestor", {inc_dir("a"), inc_dir("a/b"), inc_file("a/b/c")}, std::vector{inc_dir("a")}},
      {"canonical order", {inc_dir("src/lib/x"), inc_file("docs/b"), inc_dir("docs/a b"), inc_file("README.md"), exc_file("docs/c")},
       std::vector{inc_file("README.md"), inc_dir("docs/a b"), inc_file("docs/b"), inc_dir("src/lib/x")}},
  };
  for (const auto& c : cases) {
    // The cases cover three steps that build on each other: paths are made canonical, then
    // conflicts are looked for, then redundant rules are dropped. "docs" and "docs/" can collapse
    // or conflict only once both are spelled alike, and a bad path is reported even when a
    // conflict stands earlier in the list.
    auto got = normalize_rules(c.in);
    if (const auto* want = std::get_if<std::vector<ShareRule>>(&c.out)) {
      ASSERT_TRUE(got) << c.name;
      EXPECT_EQ(*got, *want) << c.name;
    } else {
      // The returned error is compared whole, payload included, so a conflict has to name the
      // right path and an invalid path has to carry both the caller's spelling and the reason.
      ASSERT_FALSE(got) << c.name;
      EXPECT_EQ(got.error(), std::get<NormalizeError>(c.out)) << c.name;
    }
  }
}

TEST(ShareRuleNormalize, SameSetInAnyOrderGivesTheSameListAndDigest) {
  // No rule here is redundant: the include of docs/private/ok.md is needed because the exclude of
  // docs/private lies between it and docs. All seven rules therefore survive and each shuffle has
  // to be sorted back into place.
  std::vector<ShareRule> rules = {inc_dir("docs"), exc_dir("docs/private"), inc_file("docs/private/ok.md"),
                                  inc_file("README.md"), inc_dir("src"), exc_file("src/secret.env"), inc_dir("z/y")};
  auto first = normalize_rules(rules);
  ASSERT_TRUE(first);
  // The fixed seed makes a failure repeatable with the same standard library. Each round shuffles
  // the previous order further.
  std::mt19937 rng(7);
  for (int i = 0; i < 20; ++i) {
    std::shuffle(rules.begin(), rules.end(), rng);
    auto again = normalize_rules(rules);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *first);
    EXPECT_EQ(canonical_digest(*again), canonical_digest(*first));
  }
}

TEST(ShareRuleNormalize, RuleCountLimit) {
  std::vector<ShareRule> rules;
  // The paths are distinct and are file rules, so none collapses into or covers another, and the
  // result must still hold all 2000.
  for (int i = 0; i < 2000; ++i) rules.push_back(inc_file("f" + std::to_string(i)));
  auto at_limit = normalize_rules(rules);
  ASSERT_TRUE(at_limit);
  EXPECT_EQ(at_limit->size(), 2000u);

  // 2001 rules are too many before any path is looked at.
  std::vector<ShareRule> invalid(2001, inc_file("/bad"));
  // The path "/bad" would be refused on its own, so getting TooMany shows that the count is
  // checked first.
  EXPECT_EQ(normalize_rules(invalid).error(), NormalizeError{TooMany{}});
  rules.push_back(inc_file("one-more"));
  EXPECT_EQ(normalize_rules(rules).error(), NormalizeError{TooMany{}});
}

TEST(ShareRuleNormalize, SizeLimitAtAndOverTheBoundary) {
  // 2000 folder rules: 2 + 1999 commas + 2000 * 41 = 84001 bytes beside the
  // paths, so the paths may total 178143 bytes: 143 paths of 90, the rest 89.
  std::vector<ShareRule> rules;
  // The number is always five digits, so the first six characters keep the paths distinct after
  // padding. The padded lengths give 143 * 90 + 1857 * 89 = 178143 bytes, and 84001 more make
  // exactly 262144.
  for (int i = 0; i < 2000; ++i) {
    std::string path = "r" + std::to_string(10000 + i);
    path.resize(i < 143 ? 90 : 89, 'x');
    rules.push_back(inc_dir(path));
  }
  auto at_limit = normalize_rules(rules);
  ASSERT_TRUE(at_limit);
  const std::string json = git_domain::json::write_text(*at_limit);
  EXPECT_EQ(json.size(), 262144u);
  // The computed size must equal the length of the text actually written; a drift between the two
  // would move the limit without any error.
  EXPECT_EQ(compact_json_size(*at_limit), json.size());

  // One more byte gives 262145. The last path grows from 89 to 90 bytes, still a valid name, so
  // size is the sole reason for the refusal.
  rules.back().path += 'y';
  EXPECT_EQ(normalize_rules(rules).error(), NormalizeError{TooLarge{}});

  // A file rule is one byte longer ("false"), so the measure follows isDir.
  rules.back().path.pop_back();
  // With the path back at its old length, turning "true" into "false" alone brings the total to
  // 262145 again.
  rules.back().is_dir = false;
  EXPECT_EQ(normalize_rules(rules).error(), NormalizeError{TooLarge{}});
}

TEST(ShareRuleNormalize, CompactSizeMatchesTheWrittenJson) {
  // The mix covers what changes the size of an entry: include and exclude, file and folder, and a
  // path whose byte count differs from its character count.
  const std::vector<ShareRule> rules = {inc_file("README.md"), inc_dir("caf\xC3\xA9"), exc_file("caf\xC3\xA9/x y")};
  EXPECT_EQ(compact_json_size(rules), git_domain::json::write_text(rules).size());
  // An empty list is an edge of its own: it has brackets but no commas, where a plain count of
  // size minus one would wrap around.
  EXPECT_EQ(compact_json_size({}), git_domain::json::write_text(std::vector<ShareRule>{}).size());
}

// The pruning of redundant rules walks ancestors; the definition compares
// every pair. Both must agree on any list.
std::vector<ShareRule> prune_by_definition(const std::vector<ShareRule>& list) {
  // First pass: a rule goes when a folder rule of the same kind lies above it with no opposite
  // folder rule between them. The comparison runs over the full input and not over the survivors,
  // so a rule that is itself dropped still counts as an ancestor.
  std::vector<ShareRule> out;
  for (const ShareRule& r : list) {
    bool drop = false;
    for (const ShareRule& f : list) {
      if (f.is_dir && f.kind == r.kind && is_proper_ancestor(f.path, r.path) && !has_opposite_between(list, f, r)) {
        drop = true;
      }
    }
    if (!drop) out.push_back(r);
  }
  // Second pass, over the survivors: an include stays on its own merit, while an exclude needs an
  // include folder somewhere above it, otherwise it takes away from nothing.
  std::vector<ShareRule> result;
  for (const ShareRule& r : out) {
    bool keep = r.kind == kInc;
    for (const ShareRule& f : out) {
      if (f.is_dir && f.kind == kInc && is_proper_ancestor(f.path, r.path)) keep = true;
    }
    if (keep) result.push_back(r);
  }
  // normalize_rules returns canonical order, so the reference list has to be sorted the same way
  // before the two can be compared for equality.
  std::ranges::stable_sort(result, [](const ShareRule& a, const ShareRule& b) { return compare_canonical(a, b) < 0; });
  return result;
}

TEST(ShareRuleNormalize, PruningAgreesWithTheDefinition) {
  // The paths mix a deep chain, siblings and unrelated roots. "ab" shares its first byte with "a"
  // without lying under it, which would expose an ancestor check that compares prefixes without
  // looking for the slash.
  const std::vector<std::string> universe = {"a", "a/b", "a/b/c", "a/b/c/d", "a/x", "a/b/y", "b", "b/c", "ab", "ab/c"};
  std::mt19937 rng(42);
  for (int round = 0; round < 500; ++round) {
    std::vector<ShareRule> list;
    for (const auto& path : universe) {
      // Each path enters the list at most once, so no two rules can conflict and normalize_rules
      // has to succeed whatever kinds are drawn.
      if (rng() % 2) continue;
      // About half the rules are includes and two thirds are folders. Braced initialisers are
      // evaluated left to right, so the kind is drawn before the folder flag and a seed gives the
      // same rules each time.
      list.push_back({path, rng() % 2 ? kInc : kExc, rng() % 3 != 0});
    }
    std::shuffle(list.begin(), list.end(), rng);
    // An empty list would be refused as ScopeEmpty and fail the assertion below, so such a round
    // is skipped.
    if (list.empty()) continue;
    auto got = normalize_rules(list);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, prune_by_definition(list)) << "round " << round;
  }
}

TEST(ShareRuleNormalize, CanonicalOrderKeys) {
  // The keys apply in turn: number of slashes, path bytes, kind, then file before folder. "zzz"
  // has no slash and so precedes "a/b", although its bytes are larger.
  EXPECT_TRUE(compare_canonical(inc_file("zzz"), inc_file("a/b")) < 0);  // fewer slashes first
  EXPECT_TRUE(compare_canonical(inc_file("docs"), inc_file("docs2")) < 0);  // prefix first
  EXPECT_TRUE(compare_canonical(inc_file("Z"), inc_file("a")) < 0);  // bytes, upper case first
  // The first byte of the accented letter is 0xC3, which would be negative as a signed char and
  // sort before "z".
  EXPECT_TRUE(compare_canonical(inc_file("z"), inc_file("\xC3\xA9")) < 0);  // unsigned bytes
  // The include is a folder and the exclude a file, so the kind must outrank the
  // file-before-folder key.
  EXPECT_TRUE(compare_canonical(inc_dir("a"), exc_file("a")) < 0);  // include first
  EXPECT_TRUE(compare_canonical(inc_file("a"), inc_dir("a")) < 0);  // file rule first
  EXPECT_TRUE(compare_canonical(inc_dir("a"), inc_dir("a")) == 0);
}

TEST(ShareRuleNormalize, OppositeBetween) {
  const std::vector<ShareRule> rules = {inc_dir("a"), exc_dir("a/b"), inc_file("a/b/c/d"), exc_file("a/x")};
  // The exclude folder a/b lies strictly between a and a/b/c/d, so an include at the lower path is
  // not covered by the one at the top.
  EXPECT_TRUE(has_opposite_between(rules, inc_dir("a"), inc_file("a/b/c/d")));
  EXPECT_FALSE(has_opposite_between(rules, inc_dir("a"), inc_file("a/b")));   // not strictly between
  EXPECT_FALSE(has_opposite_between(rules, inc_dir("a"), inc_file("a/x/y")));  // file rules never count
  // The only folder rules are a and a/b. One lies above the pair and the other is its upper end,
  // so nothing stands strictly between.
  EXPECT_FALSE(has_opposite_between(rules, exc_dir("a/b"), inc_file("a/b/c/d")));
}

// ---- errors ------------------------------------------------------------------------

TEST(ShareRuleErrors, EachRefusalCarriesItsText) {
  // The tab is shown as \x09, so a refused name cannot put control characters into the message.
  // The path is quoted in the caller's spelling, slash and colon included.
  const KvrError invalid = to_kvr_error(PathInvalid{"bad\t/name:", PathRejection::ControlCharacter});
  EXPECT_EQ(invalid.code(), "KVR-SHARE-0001");
  EXPECT_EQ(invalid.summary(), "This path cannot be shared.");
  EXPECT_EQ(invalid.what_happened(), "\"bad\\x09/name:\" was rejected: the name contains a control character.");
  EXPECT_EQ(invalid.what_remains_safe(),
            "Nothing was saved; the rules already in effect and the source repository are unchanged.");
  EXPECT_EQ(invalid.recommended_action(),
            "Pick a different path, or rename the file or folder in the source repository first.");

  // U+0085 is accepted in a path but still escaped here, one \x group per byte, so more is escaped
  // than is refused. The reason text follows the rejection code alone: this short path is reported
  // as too deep because the error says so.
  const KvrError deep = to_kvr_error(PathInvalid{"x\xC2\x85y", PathRejection::TooDeep});
  EXPECT_EQ(deep.what_happened(), "\"x\\xC2\\x85y\" was rejected: the path is deeper than 64 levels.");

  const KvrError conflict = to_kvr_error(Conflicting{"docs"});
  EXPECT_EQ(conflict.code(), "KVR-SHARE-0002");
  EXPECT_EQ(conflict.summary(), "Two rules disagree about the same path.");
  EXPECT_EQ(conflict.what_happened(),
            "\"docs\" is named twice with a different include or exclude choice, or as both a file and a folder. "
            "There is no later rule that wins.");
  EXPECT_EQ(conflict.recommended_action(), "Remove one of the two rules so the path is named once, then save again.");

  // The numbers in this text and the next are the limits exercised in RuleCountLimit and
  // SizeLimitAtAndOverTheBoundary; a changed limit has to be changed in all of these places.
  const KvrError many = to_kvr_error(TooMany{});
  EXPECT_EQ(many.code(), "KVR-SHARE-0003");
  EXPECT_EQ(many.what_happened(), "The rule set holds more than the 2000 rules a share may hold.");
  const KvrError large = to_kvr_error(TooLarge{});
  EXPECT_EQ(large.code(), "KVR-SHARE-0004");
  EXPECT_EQ(large.what_happened(), "The rules serialize to more than the 262144 bytes a share's rules may total.");
  const KvrError empty = to_kvr_error(ScopeEmpty{});
  EXPECT_EQ(empty.code(), "KVR-SHARE-0005");
  EXPECT_EQ(empty.summary(), "A share must include at least one file or folder.");
  EXPECT_EQ(empty.what_happened(), "Every rule was removed, so this share would contain nothing.");
}

// Runs the whole way from a rule list to the message: the error from normalize_rules goes to
// to_kvr_error unchanged, and the raw byte 0x01 comes out as the four characters \x01.
TEST(ShareRuleErrors, RefusedRuleListReportsTheEscapedPath) {
  const std::vector<ShareRule> rules = {inc_dir("docs"), inc_file("notes\x01.txt")};
  auto got = normalize_rules(rules);
  ASSERT_FALSE(got);
  EXPECT_EQ(to_kvr_error(got.error()).what_happened(),
            "\"notes\\x01.txt\" was rejected: the name contains a control character.");
}

// ---- encoding and digest ----------------------------------------------------------------

std::string from_hex(std::string_view hex) {
  std::string out;
  // Reads two digits at a time. On a space, stepping back by one and then adding two moves on by a
  // single character. A space at index 0 wraps the unsigned index to its maximum and the addition
  // brings it to 1, which matters for text that starts with a space.
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    if (hex[i] == ' ') {
      --i;
      continue;
    }
    out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  }
  return out;
}

TEST(ShareRuleEncoding, WorkedExample) {
  // The list is already in canonical order. The layout is a tag ended by a zero byte, a four-byte
  // big-endian rule count, then for each rule a four-byte length, the path bytes, one byte for the
  // kind (1 for exclude) and one for a folder.
  const std::vector<ShareRule> rules = {inc_file("README.md"), inc_dir("docs"), exc_dir("docs/private")};
  const std::string expected = from_hex(
      "74 61 72 6e 77 69 63 6b 2e 73 68 61 72 65 2d 72 75 6c 65 73 2e 76 31 00 00 00 00 03"
      " 00 00 00 09 52 45 41 44 4d 45 2e 6d 64 00 00"
      " 00 00 00 04 64 6f 63 73 00 01"
      " 00 00 00 0c 64 6f 63 73 2f 70 72 69 76 61 74 65 01 01");
  // The header takes 23 + 1 + 4 = 28 bytes, and each rule its path plus 6: 15, 10 and 18, together
  // 71.
  ASSERT_EQ(expected.size(), 71u);
  EXPECT_EQ(encode_rules(rules), expected);
  EXPECT_EQ(canonical_digest(rules), "ccc7501f7d0b5d31c605c71ece021e96da7659fc9f38c0fc6350d72f615defe0");
  // The normalised form of the same rules in another order digests the same.
  auto normalised = normalize_rules(std::vector{exc_dir("docs/private/"), inc_dir("docs"), inc_file("README.md")});
  ASSERT_TRUE(normalised);
  // The input had a trailing slash and another order, so the digests agree only because
  // normalize_rules settled both first.
  EXPECT_EQ(canonical_digest(*normalised), canonical_digest(rules));
}

TEST(ShareRuleEncoding, EmptyListAndOrderAndNonAscii) {
  // The explicit length keeps the zero bytes, which a bare literal would cut off: 23 characters of
  // tag, its closing zero and four bytes of zero count make 28.
  EXPECT_EQ(encode_rules({}), std::string("tarnwick.share-rules.v1\0\0\0\0\0", 28));
  EXPECT_EQ(canonical_digest({}), "024124ee2b9b4a53499988c02127af719e5a7d34a05fd79e01b70d3e10264694");

  const std::vector<ShareRule> ab = {inc_file("a"), inc_file("b")};
  const std::vector<ShareRule> ba = {inc_file("b"), inc_file("a")};
  // Encoding keeps the order it is given and does not sort, so lists that hold the same rules must
  // be normalised before their digests are compared.
  EXPECT_NE(encode_rules(ab), encode_rules(ba));
  EXPECT_NE(canonical_digest(ab), canonical_digest(ba));

  // "é" is one character and two bytes: the length field says 2.
  const std::vector<ShareRule> accented = {exc_file("\xC3\xA9")};
  EXPECT_EQ(encode_rules(accented),
            std::string("tarnwick.share-rules.v1\0\0\0\0\1\0\0\0\2\xC3\xA9\1\0", 36));
  const std::string digest = canonical_digest(accented);
  EXPECT_EQ(digest.size(), 64u);
  EXPECT_EQ(digest.find_first_not_of("0123456789abcdef"), std::string::npos);
}

// ---- evaluation -------------------------------------------------------------------------

struct StateCase {
  std::string path;
  // Passed to effective_state only. is_path_shared takes just the path, so both rows for one path
  // must expect the same shared value.
  bool folder;
  SharePathState state;
  bool shared;
};

TEST(ShareRuleEvaluation, StatesUnderOneRuleList) {
  const std::vector<ShareRule> rules = {inc_dir("docs"), exc_dir("docs/private"), inc_file("docs/private/ok.md")};
  using S = SharePathState;
  // A folder turns Partial when a rule of the other kind lies below it. That says nothing about
  // the folder's own sharing: docs/private is Partial and still not shared. Excluded is kept for
  // the path an exclude names; docs/private/x.md below it is NotShared. "docsx/a" shows that a
  // prefix counts only up to a slash.
  const StateCase cases[] = {
      {"docs", true, S::Partial, true},                 // shared-explicit overturned below
      {"docs", false, S::SharedExplicit, true},
      {"docs/readme.md", false, S::SharedInherited, true},
      {"docs/private", true, S::Partial, false},        // excluded overturned below
      {"docs/private", false, S::Excluded, false},
      {"docs/private/x.md", false, S::NotShared, false},
      {"docs/private/ok.md", false, S::SharedExplicit, true},
      {"src", true, S::NotShared, false},
      {"docsx/a", false, S::NotShared, false},
      {"", true, S::NotShared, false},                  // the repository root
  };
  for (const StateCase& c : cases) {
    EXPECT_EQ(effective_state(rules, c.path, c.folder), c.state) << c.path << (c.folder ? " (folder)" : "");
    EXPECT_EQ(is_path_shared(rules, c.path), c.shared) << c.path;
  }
}

TEST(ShareRuleEvaluation, FileRulesAndEmptyLists) {
  const std::vector<ShareRule> lib = {inc_file("lib")};
  EXPECT_EQ(effective_state(lib, "lib", false), SharePathState::SharedExplicit);
  // A file rule covers its exact path and nothing beneath it, unlike a folder rule.
  EXPECT_EQ(effective_state(lib, "lib/a.c", false), SharePathState::NotShared);
  EXPECT_FALSE(is_path_shared(lib, "lib/a.c"));

  EXPECT_EQ(effective_state({}, "anything", true), SharePathState::NotShared);
  EXPECT_FALSE(is_path_shared({}, "anything"));
  // With no rule naming the path or lying above it, the result is a null pointer, so callers must
  // check before reading it.
  EXPECT_EQ(governing_rule({}, "anything"), nullptr);

  // A nearer ancestor beats a farther one; a rule naming the path beats both.
  const std::vector<ShareRule> nested = {inc_dir("a"), exc_dir("a/b"), inc_dir("a/b/c")};
  // The result points into the list passed in, which is why addresses are compared. It stays
  // usable only as long as that vector lives and is not reallocated.
  EXPECT_EQ(governing_rule(nested, "a/b/c/d"), &nested[2]);
  EXPECT_EQ(governing_rule(nested, "a/b/x"), &nested[1]);
  EXPECT_EQ(governing_rule(nested, "a/b"), &nested[1]);
  // An include folder rule below an inherited include still counts for partial
  // only when it is of the other kind: here the exclude below "a" does.
  EXPECT_EQ(effective_state(nested, "a", true), SharePathState::Partial);
  // Nothing lies below a/b/c, so it keeps the state its own include gives it, even though an
  // exclude stands above.
  EXPECT_EQ(effective_state(nested, "a/b/c", true), SharePathState::SharedExplicit);
}

TEST(ShareRuleEvaluation, StatesWriteAsTheirTexts) {
  // The texts are compared in full, so renaming one of them is a visible change in the written
  // JSON and fails here.
  EXPECT_EQ(git_domain::json::write_text(std::vector{SharePathState::NotShared, SharePathState::SharedExplicit,
                                                     SharePathState::SharedInherited, SharePathState::Partial,
                                                     SharePathState::Excluded}),
            R"(["not-shared","shared-explicit","shared-inherited","partial","excluded"])");
}

}  // namespace
