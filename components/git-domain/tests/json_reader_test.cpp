/*
 * Exercises the generic JSON record reader and writer through a small record and enumeration
 * declared here. The two traits specializations describe them, and the tests then write samples to
 * text, read them back and compare exact error messages with their positions. Input arrives either
 * as text or as an already parsed value. The two paths must agree on the nesting limit, though
 * they word the error for an overlong array differently.
 */
#include <gtest/gtest.h>

#include "git_domain/record.hpp"

namespace {

using namespace git_domain::json;

enum class Format { Sha1, Sha256 };

// Mixes the kinds of field that the rules distinguish: required, optional and defaulted. Tests
// fill it by position, so the member order matters to them.
struct Sample {
  std::string id;
  std::optional<std::string> opened_at;
  Format format = Format::Sha1;
  bool pinned = false;
  std::vector<std::string> tags;
  std::optional<std::uint32_t> count;
};

}  // namespace

// A specialization named this way must stand in a namespace enclosing git_domain::json, so the
// unnamed namespace is closed before it and reopened afterwards. It must also come before the
// first use that needs it.
template <>
struct git_domain::json::EnumTraits<Format> {
  static constexpr std::string_view name = "Format";
  static constexpr std::array values{std::pair{Format::Sha1, std::string_view("sha1")},
                                     std::pair{Format::Sha256, std::string_view("sha256")}};
};

template <>
struct git_domain::json::RecordTraits<Sample> {
  static constexpr std::string_view name = "Sample";
  // The tuple's order is both the order of written keys and the order of elements in the array
  // form. An unset openedAt is left out, while an unset count is written as null. Missing tags
  // read as an empty list, but a missing id or pinned is an error.
  static constexpr auto fields = std::make_tuple(
      field("id", &Sample::id), field("openedAt", &Sample::opened_at), field("format", &Sample::format),
      field("pinned", &Sample::pinned), field("tags", &Sample::tags, WhenAbsent::Always, WhenMissing::Default),
      field("count", &Sample::count, WhenAbsent::Null));
};

namespace {

TEST(JsonWriter, KeepsDeclarationOrderAndAbsentRules) {
  Sample s{"x", std::nullopt, Format::Sha256, true, {"a"}, std::nullopt};
  EXPECT_EQ(write_text(s), R"({"id":"x","format":"sha256","pinned":true,"tags":["a"],"count":null})");
  s.opened_at = "2024-01-01T00:00:00Z";
  s.count = 3;
  EXPECT_EQ(write_text(s),
            R"({"id":"x","openedAt":"2024-01-01T00:00:00Z","format":"sha256","pinned":true,"tags":["a"],"count":3})");
}

TEST(JsonReader, RoundTrip) {
  Sample s{"x", "t", Format::Sha256, true, {"a", "b"}, 7};
  auto back = read_text<Sample>(write_text(s));
  ASSERT_TRUE(back) << back.error().to_string();
  // Sample has no equality operator, so the two records are compared through their written text.
  EXPECT_EQ(write_text(*back), write_text(s));
}

struct ReaderCase {
  const char* text;
  const char* message;
};

class JsonReaderErrors : public ::testing::TestWithParam<ReaderCase> {};

TEST_P(JsonReaderErrors, ExactMessages) {
  auto r = read_text<Sample>(GetParam().text);
  // Must stop the test here, because the next line calls error(), which is meaningful only on a
  // failed read.
  ASSERT_FALSE(r) << GetParam().text;
  EXPECT_EQ(r.error().to_string(), GetParam().message);
}

// Columns count from 1 and mark the last character read: in the first case the closing quote of
// the second "id" is character 14. A missing field is reported at the closing brace, and the first
// one in field order is named. Keys are case-sensitive, so "ID" is an unknown key and no duplicate
// of "id"; that case fails later, at "SHA1". The number 18446744073709551616 is 2^64, one more
// than 64 bits can hold, and is therefore treated as floating point.
INSTANTIATE_TEST_SUITE_P(
    Cases, JsonReaderErrors,
    ::testing::Values(
        ReaderCase{R"({"id":"a","id":"b","format":"sha1","pinned":true})", "duplicate field `id` at line 1 column 14"},
        ReaderCase{R"({"openedAt":null,"openedAt":null,"id":"a"})", "duplicate field `openedAt` at line 1 column 27"},
        ReaderCase{R"({"format":"sha1"})", "missing field `id` at line 1 column 17"},
        ReaderCase{R"({"id":"a","format":"sha1"})", "missing field `pinned` at line 1 column 26"},
        ReaderCase{R"({"id":5})", "invalid type: integer `5`, expected a string at line 1 column 7"},
        ReaderCase{R"({"id":null})", "invalid type: null, expected a string at line 1 column 10"},
        ReaderCase{R"({"ID":"a","id":"b","format":"SHA1","pinned":true})",
                   "unknown variant `SHA1`, expected `sha1` or `sha256` at line 1 column 34"},
        ReaderCase{R"({"id":"a","format":"sha1","pinned":"yes"})",
                   "invalid type: string \"yes\", expected a boolean at line 1 column 40"},
        ReaderCase{R"({"id":"a","format":"sha1","pinned":true,"count":-1})",
                   "invalid value: integer `-1`, expected u32 at line 1 column 50"},
        ReaderCase{R"({"id":"a","format":"sha1","pinned":true} x)", "trailing characters at line 1 column 42"},
        ReaderCase{R"(["a",null])", "invalid length 2, expected struct Sample with 6 elements at line 1 column 10"},
        ReaderCase{R"("text")", "invalid type: string \"text\", expected struct Sample at line 1 column 6"},
        ReaderCase{R"({"id":1.5})", "invalid type: floating point `1.5`, expected a string at line 1 column 9"},
        // Floating point values are named in plain decimal digits, never in
        // exponent form, and whole ones end in ".0".
        ReaderCase{R"({"id":1e20})",
                   "invalid type: floating point `100000000000000000000.0`, expected a string at line 1 column 10"},
        ReaderCase{R"({"id":2.5E-3})", "invalid type: floating point `0.0025`, expected a string at line 1 column 12"},
        ReaderCase{R"({"id":18446744073709551616})",
                   "invalid type: floating point `18446744073709552000.0`, expected a string at line 1 column 26"},
        ReaderCase{R"({"id":-1.0e-7})", "invalid type: floating point `-0.0000001`, expected a string at line 1 column 13"},
        // A negative zero is not an integer.
        ReaderCase{R"({"id":"a","format":"sha1","pinned":true,"count":-0})",
                   "invalid type: floating point `-0.0`, expected u32 at line 1 column 50"}));

TEST(JsonReader, EnumerationObjectFormAndUnknownKeys) {
  // The unknown key is skipped together with everything nested in its value, and the absent tags
  // fall back to an empty list.
  auto r = read_text<Sample>(R"({"id":"a","other":{"deep":[1,2]},"format":{"sha256":null},"pinned":false})");
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(r->format, Format::Sha256);
  EXPECT_TRUE(r->tags.empty());
}

TEST(JsonReader, ArrayFormFromValueAndText) {
  auto full = read_text<Sample>(R"(["a",null,"sha1",true,["t"],2])");
  ASSERT_TRUE(full) << full.error().to_string();
  EXPECT_EQ(*full->count, 2u);
  // Seven elements for six fields. A parsed array knows its full length and reports it, whereas
  // the text reader takes six elements and then meets something other than the closing bracket,
  // hence the different message below.
  auto from_value = read_value<Sample>(Json::parse(R"(["a",null,"sha1",true,[],2,"extra"])"));
  ASSERT_FALSE(from_value);
  EXPECT_EQ(from_value.error().to_string(), "invalid length 7, expected fewer elements in array");
  auto from_text = read_text<Sample>(R"(["a",null,"sha1",true,[],2,"extra"])");
  ASSERT_FALSE(from_text);
  EXPECT_EQ(from_text.error().message, "trailing characters");
}

// A value handed over already parsed may be nested far deeper than any text
// the reader accepts; it is refused at the same depth as text, not followed
// until the stack runs out.
TEST(JsonReader, NestingLimitIsTheSameForValuesAndText) {
  // The arrays sit inside the record's object, so the total nesting is one deeper than the number
  // shown.
  for (const std::size_t depth : {126u, 127u, 128u, 100000u}) {
    const std::string text = R"({"id":"a","format":"sha1","pinned":true,"x":)" + std::string(depth, '[') +
                             std::string(depth, ']') + "}";
    const auto from_text = read_text<Sample>(text);
    const auto from_value = read_value<Sample>(Json::parse(text));
    EXPECT_EQ(from_text.has_value(), from_value.has_value()) << depth;
    if (!from_text) {
      EXPECT_EQ(from_text.error().message, "recursion limit exceeded") << depth;
      ASSERT_FALSE(from_value) << depth;
      EXPECT_EQ(from_value.error().to_string(), "recursion limit exceeded") << depth;
    }
  }
  // The loop would also pass if both readers refused every depth. This check pins down that 126
  // arrays inside the object are still accepted.
  EXPECT_TRUE(read_value<Sample>(Json::parse(R"({"id":"a","format":"sha1","pinned":true,"x":)" +
                                             std::string(126, '[') + std::string(126, ']') + "}")));
}

// \u escapes of every UTF-8 length, a surrogate pair among them, come out
// as the UTF-8 of the characters they name.
TEST(JsonReader, UnicodeEscapesBecomeUtf8) {
  auto r = read_text<Sample>(R"({"id":"\u0041\u00e9\u20ac\ud83d\ude00","format":"sha1","pinned":true})");
  ASSERT_TRUE(r) << r.error().to_string();
  // One, two, three and four bytes in turn. The pair d83d and de00 joins to 0x10000 + (0x3d << 10)
  // + 0x200 = 0x1f600, which is F0 9F 98 80 in UTF-8.
  EXPECT_EQ(r->id, "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
}

TEST(JsonReader, SyntaxErrorsCarryPositions) {
  auto r = parse("{\n  \"a\": tru }");
  ASSERT_FALSE(r);
  // On the second line "tru" fills columns 8 to 10, so the error falls on the blank at column 11,
  // where the "e" should be. The newline restarts the column count.
  EXPECT_EQ(r.error().to_string(), "expected value at line 2 column 11");
  EXPECT_FALSE(parse(""));
  EXPECT_EQ(parse("").error().message, "EOF while parsing a value");
}

}  // namespace
