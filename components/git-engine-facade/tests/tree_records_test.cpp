/*
 * Checks the string helpers behind tree reads: parsing one ls-tree record, vetting a folder path,
 * encoding and decoding listing cursors, hashing lists of texts, and matching without regard to
 * ASCII case. Records and folder paths run through tables whose rows hold an input and its
 * outcome; an absent kind or a set error text sends a row down the refusal branch. Cursors,
 * digests and matching have plain tests with literal expectations.
 */
#include <gtest/gtest.h>

#include <string>

#include "git_domain/sha256.hpp"
#include "git_domain/text.hpp"
#include "git_engine_facade/tree_records.hpp"

namespace {

using namespace std::string_literals;
using git_engine::TreeEntryKind;

// Forty digits is the length of a SHA-1 id. The next one has the SHA-256 length and shows that
// upper-case digits are accepted.
const std::string kOid(40, 'a');
const std::string kOid256(64, 'B');
constexpr std::string_view kFormatError = "a tree entry was not in the format Git documents";

struct RecordCase {
  // Becomes the last part of the GoogleTest name, so it has to be unique within its table and made
  // of letters, digits and underscores.
  const char* name;
  std::string record;
  bool long_listing;
  std::optional<TreeEntryKind> kind;  // none: the record is refused
  std::optional<std::uint64_t> size = std::nullopt;
  std::string path = "";
};

class ParseRecord : public ::testing::TestWithParam<RecordCase> {};

TEST_P(ParseRecord, ReadsOrRefuses) {
  const RecordCase& c = GetParam();
  auto parsed = git_engine::parse_record(c.record, 7, c.long_listing);
  if (!c.kind) {
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error().code(), "KVR-GIT-RUNTIME-0003");
    EXPECT_NE(parsed.error().what_happened().find(kFormatError), std::string::npos) << parsed.error().what_happened();
    EXPECT_NE(parsed.error().what_happened().find("git ls-tree -z"), std::string::npos);
    return;
  }
  ASSERT_TRUE(parsed) << parsed.error().debug_string();
  EXPECT_EQ(parsed->kind, *c.kind);
  EXPECT_EQ(parsed->size, c.size);
  EXPECT_EQ(parsed->path, c.path);
  EXPECT_EQ(parsed->ordinal, 7u);
}

// The first tab splits head from path, so "\t a\tb " gives " a\tb " with its spaces and second
// tab. Padding before the size is skipped, and "-" leaves the size absent. The path may hold bytes
// that are not UTF-8, the head may not. `kOid.substr(1)` has 39 digits, one too few.
INSTANTIATE_TEST_SUITE_P(
    Table, ParseRecord,
    ::testing::Values(
        RecordCase{"file", "100644 blob " + kOid + "\tREADME.md", false, TreeEntryKind::File, {}, "README.md"},
        RecordCase{"executable", "100755 blob " + kOid + "\trun.sh", false, TreeEntryKind::File, {}, "run.sh"},
        RecordCase{"folder", "040000 tree " + kOid + "\tsrc", false, TreeEntryKind::Dir, {}, "src"},
        RecordCase{"symlink", "120000 blob " + kOid + "\tlink", false, TreeEntryKind::Symlink, {}, "link"},
        RecordCase{"gitlink", "160000 commit " + kOid + "\tvendor/lib", false, TreeEntryKind::Gitlink, {},
                   "vendor/lib"},
        RecordCase{"sha256_id", "100644 blob " + kOid256 + "\ta", false, TreeEntryKind::File, {}, "a"},
        RecordCase{"long_size", "100644 blob " + kOid + "     1234\ta", true, TreeEntryKind::File, 1234, "a"},
        RecordCase{"long_plus_size", "100644 blob " + kOid + " +12\ta", true, TreeEntryKind::File, 12, "a"},
        RecordCase{"long_dash_for_tree", "040000 tree " + kOid + "       -\td", true, TreeEntryKind::Dir, {}, "d"},
        RecordCase{"size_ignored_without_long", "100644 blob " + kOid + " 99\ta", false, TreeEntryKind::File, {},
                   "a"},
        RecordCase{"path_keeps_tabs_and_spaces", "100644 blob " + kOid + "\t a\tb ", false, TreeEntryKind::File, {},
                   " a\tb "},
        RecordCase{"path_not_utf8_kept", "100644 blob " + kOid + "\t\xff\xfe.bin"s, false, TreeEntryKind::File, {},
                   "\xff\xfe.bin"s},
        RecordCase{"no_tab", "100644 blob " + kOid + " a", false, std::nullopt},
        RecordCase{"empty_path", "100644 blob " + kOid + "\t", false, std::nullopt},
        RecordCase{"missing_id", "100644 blob\ta", false, std::nullopt},
        RecordCase{"short_id", "100644 blob " + kOid.substr(1) + "\ta", false, std::nullopt},
        RecordCase{"id_not_hex", "100644 blob " + std::string(40, 'g') + "\ta", false, std::nullopt},
        RecordCase{"unknown_type", "100644 tag " + kOid + "\ta", false, std::nullopt},
        RecordCase{"head_not_utf8", "100644 bl\xffob " + kOid + "\ta", false, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

struct DirectoryCase {
  const char* name;
  std::string path;
  const char* error;  // nullptr: accepted
};

class CheckDirectory : public ::testing::TestWithParam<DirectoryCase> {};

TEST_P(CheckDirectory, AcceptsOrRefusesWithItsReason) {
  const auto result = git_engine::check_directory(GetParam().path);
  if (GetParam().error == nullptr) {
    EXPECT_TRUE(result) << result.error().what_happened();
    return;
  }
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code(), "KVR-OPERATION-0002");
  // The whole text is compared, so rewording a message in `check_directory` means changing this
  // table too.
  EXPECT_EQ(result.error().what_happened(), GetParam().error);
}

constexpr const char* kSegment = "a folder path cannot contain an empty, \".\" or \"..\" segment";
constexpr const char* kCharacters = "that folder name contains characters a tree read cannot address";
// Given for a first character of "/", "-" or ":"; git could read the last two as an option or as
// pathspec or revision syntax.
constexpr const char* kRelative = "a folder path has to be relative to the repository root";

// 4096 and 4097 characters mark both sides of the length limit. A slash at the end has its own
// message, while an empty segment in the middle, as in "src//lib", falls under the segment rule.
INSTANTIATE_TEST_SUITE_P(
    Table, CheckDirectory,
    ::testing::Values(DirectoryCase{"plain", "src/lib", nullptr},
                      DirectoryCase{"unicode_and_spaces", "docs/r\xc3\xa9sum\xc3\xa9 files", nullptr},
                      DirectoryCase{"longest", std::string(4096, 'a'), nullptr},
                      DirectoryCase{"empty", "", "a folder path cannot be empty"},
                      DirectoryCase{"too_long", std::string(4097, 'a'), "that folder path is too long to read"},
                      DirectoryCase{"option_like", "-x", kRelative}, DirectoryCase{"absolute", "/etc", kRelative},
                      DirectoryCase{"revision_syntax", ":src", kRelative},
                      DirectoryCase{"trailing_slash", "src/", "name the folder without a trailing slash"},
                      DirectoryCase{"double_slash", "src//lib", kSegment},
                      DirectoryCase{"dot", "src/./lib", kSegment}, DirectoryCase{"dot_dot", "src/../..", kSegment},
                      DirectoryCase{"star", "src/*", kCharacters}, DirectoryCase{"question", "sr?", kCharacters},
                      DirectoryCase{"backslash", "a\\b", kCharacters},
                      DirectoryCase{"newline", "a\nb", kCharacters}, DirectoryCase{"delete", "a\x7f", kCharacters}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Cursor, RoundTripsItsBinding) {
  const std::string session(32, 'c');
  const std::string digest = git_engine::digest_hex({"dir", "src"});
  const std::string cursor = git_engine::encode_cursor(session, kOid, digest, 400);
  EXPECT_TRUE(cursor.starts_with("vrt1"));
  // In the colon-joined form the next test builds, this binding is 32 + 1 + 40 + 1 + 32 + 1 + 3 =
  // 110 characters, so 220 hexadecimal digits, or 224 with the prefix.
  EXPECT_LE(cursor.size(), 512u);
  EXPECT_EQ(cursor.find_first_not_of("0123456789abcdef", 4), std::string::npos);
  auto decoded = git_engine::decode_cursor(cursor);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(*decoded, (git_engine::CursorBinding{session, kOid, digest, 400}));
  // Upper-case digits are read too.
  std::string upper = cursor;
  for (std::size_t i = 4; i < upper.size(); ++i) upper[i] = static_cast<char>(std::toupper(upper[i]));
  ASSERT_TRUE(git_engine::decode_cursor(upper));
  EXPECT_EQ(git_engine::decode_cursor(upper)->offset, 400u);
}

TEST(Cursor, RefusesWhatItDidNotIssue) {
  const std::string good = git_engine::encode_cursor("s", "t", "d", 1);
  // Wraps plain text in a valid prefix and encoding, so a row can get past those checks and fail
  // on its parts or offset.
  auto hex_of = [](const std::string& plain) { return "vrt1" + git_domain::text::to_hex(plain); };
  // A cursor needs the prefix "vrt1", an even number of hexadecimal digits, and UTF-8 text of four
  // colon-separated parts ending in an unsigned 64-bit offset. The refusals share one message, so
  // the remark beside a row tells which rule it is about.
  const std::vector<std::string> bad = {
      "",
      "vrt",
      "vrt2" + good.substr(4),
      good + "0",                                   // odd length
      good.substr(0, good.size() - 2) + "zz",       // not hexadecimal
      "vrt1" + std::string(510, '0'),               // 514 characters
      hex_of("s:t:d"),                              // three parts
      hex_of("s:t:d:1:2"),                          // five parts
      hex_of("s:t:d:"),                             // empty offset
      hex_of("s:t:d:+"),                            // sign only
      hex_of("s:t:d:-1"),                           // negative
      hex_of("s:t:d:18446744073709551616"),         // overflow
      hex_of("s:t:d:1x"),                           // trailing junk
      hex_of("s:t:\xff:1"),                         // not UTF-8
  };
  for (const auto& cursor : bad) {
    auto decoded = git_engine::decode_cursor(cursor);
    ASSERT_FALSE(decoded) << cursor;
    EXPECT_EQ(decoded.error().what_happened(),
              "this folder listing cursor is not one this application issued; reopen the folder to start a new "
              "listing");
  }
  // Accepted edge forms: a leading plus, the largest offset, empty parts.
  EXPECT_EQ(git_engine::decode_cursor(hex_of("s:t:d:+5"))->offset, 5u);
  // This is 2^64 - 1, the largest 64-bit value; one more is the overflow row above.
  EXPECT_EQ(git_engine::decode_cursor(hex_of("s:t:d:18446744073709551615"))->offset, 18446744073709551615u);
  EXPECT_TRUE(git_engine::decode_cursor(hex_of(":::0")));
}

// The digest is the first 32 hexadecimal digits of SHA-256 over the texts, with an eight-byte
// big-endian length before each. Without the lengths, {"ab", "c"} and {"a", "bc"} would both hash
// "abc" and collide.
TEST(DigestHex, PrefixesEveryTextWithItsLength) {
  const std::string zeros(8, '\0');
  EXPECT_EQ(git_engine::digest_hex({""}), git_domain::sha256::sha256_hex(zeros).substr(0, 32));
  EXPECT_NE(git_engine::digest_hex({"ab", "c"}), git_engine::digest_hex({"a", "bc"}));
  // The literal stops after \x03 because a hexadecimal escape takes in the digits that follow, and
  // the "d" of "dir" is one. The s suffix keeps the leading NUL bytes, at which a plain C string
  // would end. The result is 8 + 3 + 8 + 3 = 22 bytes.
  const std::string framed = "\0\0\0\0\0\0\0\x03"s + "dir" + "\0\0\0\0\0\0\0\x03"s + "src";
  EXPECT_EQ(git_engine::digest_hex({"dir", "src"}), git_domain::sha256::sha256_hex(framed).substr(0, 32));
  EXPECT_EQ(git_engine::digest_hex({"dir", ""}).size(), 32u);
}

// The queries are already in lower case, so these cases show the folding of letters in the
// searched text.
TEST(ContainsAsciiInsensitive, MatchesAnywhereIgnoringAsciiCase) {
  EXPECT_TRUE(git_engine::contains_ascii_insensitive("docs/README.md", "readme"));
  EXPECT_TRUE(git_engine::contains_ascii_insensitive("Readme", "readme"));
  EXPECT_TRUE(git_engine::contains_ascii_insensitive("src", "src"));
  EXPECT_TRUE(git_engine::contains_ascii_insensitive("a/SRC/b", "src"));
  EXPECT_FALSE(git_engine::contains_ascii_insensitive("rea", "readme"));
  EXPECT_FALSE(git_engine::contains_ascii_insensitive("READ ME", "readme"));
  // Only A to Z are folded: "É" (C3 89) does not match "é" (C3 A9).
  EXPECT_FALSE(git_engine::contains_ascii_insensitive("\xc3\x89t\xc3\xa9", "\xc3\xa9t"));
  EXPECT_TRUE(git_engine::contains_ascii_insensitive("\xc3\xa9T\xc3\xa9", "\xc3\xa9t"));
}

}  // namespace
