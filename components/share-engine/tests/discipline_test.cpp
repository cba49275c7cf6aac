// The request discipline: identifiers, cursors, query values, the requestId
// of a mutation, the preview-then-mutate rule and the refusal text.

#include <gtest/gtest.h>

#include "share_engine/cloud.hpp"
#include "status_text.hpp"

namespace {

using share_engine::cloud::CloudMethod;
using share_engine::cloud::Json;
using share_engine::cloud::ShareRequest;

using share_test::what;

// Pins the rules a request to the sharing service must meet before it is sent, and how a refused
// response becomes an error. Identifiers and cursors are checked through tables of values and
// expected texts. Paths, query values and mutation bodies then build on those identifier rules,
// and checked() turns a request into the form whose method, path, headers and body the tests read.
// That checked form is also what refusal() needs in order to name the call that failed.
struct IdCase {
  std::string value;
  std::string expected;
};

class OpaqueIdTest : public ::testing::TestWithParam<IdCase> {};

TEST_P(OpaqueIdTest, ChecksLengthThenAlphabet) {
  const auto& c = GetParam();
  // The second argument is the name used in the message, which is why the expected texts speak of
  // "the share id".
  const auto status = share_engine::cloud::check_opaque_id(c.value, "share id");
  EXPECT_EQ(what(status), c.expected);
  if (!status) {
    EXPECT_EQ(status.error().code(), "KVR-OPERATION-0002");
  }
}

const std::string kLength = "the share id must be between 1 and 128 characters";
const std::string kAlphabet = "the share id may contain only letters, digits, hyphen, and underscore";

// The lengths 128 and 129 sit on either side of the limit. The value of 129 slashes breaks both
// rules and must give the length text, so length is checked first. "abc " is refused because
// identifiers are not trimmed.
INSTANTIATE_TEST_SUITE_P(Cases, OpaqueIdTest,
                         ::testing::Values(IdCase{"", kLength}, IdCase{std::string(128, 'a'), "<ok>"},
                                           IdCase{std::string(129, 'a'), kLength}, IdCase{"a.b", kAlphabet},
                                           IdCase{"abc ", kAlphabet}, IdCase{"a/b", kAlphabet},
                                           IdCase{"A-z_09", "<ok>"}, IdCase{std::string(129, '/'), kLength}));

struct CursorCase {
  std::string cursor;
  std::string expected;
};

class CursorTest : public ::testing::TestWithParam<CursorCase> {};

// A wrong length and a wrong shape have separate texts; the shape text tells the caller to start
// again from the first page.
TEST_P(CursorTest, AcceptsOnlyTheServiceShape) {
  EXPECT_EQ(what(share_engine::cloud::check_cursor(GetParam().cursor)), GetParam().expected);
}

const std::string kCursorLength = "the audit cursor must be between 1 and 512 characters";
const std::string kCursorShape =
    "the audit cursor is not in the shape this service issues; request the first page again";
// 43 is the only tail length accepted; the table tries 42 and 44 as well.
const std::string kTail(43, 'x');

// An accepted cursor is a head, a single dot and a tail of 43 characters. In "p.1." plus 41
// characters, what follows the first dot is 43 long but holds a second dot, so length alone is not
// enough; a tail of 42 plus "=" fails on its alphabet. The total is bounded too: 468 + 1 + 43 =
// 512 passes, while 469 + 1 + 43 = 513 gets the length text.
INSTANTIATE_TEST_SUITE_P(
    Cases, CursorTest,
    ::testing::Values(CursorCase{"p1." + kTail, "<ok>"}, CursorCase{"p1" + kTail, kCursorShape},
                      CursorCase{"." + kTail, kCursorShape}, CursorCase{"p1.." + kTail, kCursorShape},
                      CursorCase{"p.1." + std::string(41, 'x'), kCursorShape},
                      CursorCase{"p1." + std::string(42, 'x'), kCursorShape},
                      CursorCase{"p1." + std::string(44, 'x'), kCursorShape},
                      CursorCase{"p1." + std::string(42, 'x') + "=", kCursorShape},
                      CursorCase{"p+1." + kTail, kCursorShape}, CursorCase{"", kCursorLength},
                      CursorCase{std::string(469, 'h') + "." + kTail, kCursorLength},
                      CursorCase{std::string(468, 'h') + "." + kTail, "<ok>"}));

TEST(SharePathTest, BuildsUnderTheApiPrefixAndChecksTheOrganisationFirst) {
  auto path = share_engine::share_path("acme", "s1");
  ASSERT_TRUE(path);
  EXPECT_EQ(*path, "/organizations/acme/shares/s1");
  // share_path() returns the path without the API prefix, and the request adds it.
  EXPECT_EQ(ShareRequest::read(*path).path(), "/v1/organizations/acme/shares/s1");
  EXPECT_EQ(ShareRequest::read("v1/x").path(), "/v1/x");
  // The prefix counts only as a whole path segment: "/v1x" merely begins with the same letters, so
  // it still gets "/v1" in front, while "/v1/x" or a bare "/v1" is not prefixed twice.
  EXPECT_EQ(ShareRequest::read("/v1x").path(), "/v1/v1x");
  EXPECT_EQ(ShareRequest::read("/v1").path(), "/v1");

  // Both ids are bad, and the error names the organization.
  auto bad = share_engine::share_path("ac/me", "");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().what_happened(),
            "the organization id may contain only letters, digits, hyphen, and underscore");

  // The organization is valid here, so the empty attempt id is reached and reported under its own
  // name.
  auto attempt = share_engine::attempt_path("acme", "");
  ASSERT_FALSE(attempt);
  EXPECT_EQ(attempt.error().what_happened(), "the source authority attempt id must be between 1 and 128 characters");
}

TEST(QueryComponentTest, PercentEncodesEveryByteOutsideTheUnreservedSet) {
  EXPECT_EQ(share_engine::query_component("a:b/c"), "a%3Ab%2Fc");
  EXPECT_EQ(share_engine::query_component(" "), "%20");
  EXPECT_EQ(share_engine::query_component("~._-"), "~._-");
  // Encoding goes byte by byte, so a character of two bytes gives two escapes, with upper-case hex
  // digits.
  EXPECT_EQ(share_engine::query_component("\xC3\xA9"), "%C3%A9");
  // The characters & and = are escaped as well; left as they are, they would split the value into
  // further query parameters.
  EXPECT_EQ(share_engine::query_component("https://x&y=z"), "https%3A%2F%2Fx%26y%3Dz");
  EXPECT_EQ(share_engine::query_component(""), "");
}

TEST(ShareRequestTest, MutationNeedsAStringRequestIdThatIsAnOpaqueId) {
  const std::string missing =
      "a share mutation must carry a requestId in its body; that value is the idempotency key the service replays "
      "against";
  // An absent key, a number, an array and null all count as carrying no requestId, so they share
  // one text. A string that is present but malformed is judged as an identifier below.
  for (const Json& body : {Json::object(), Json{{"requestId", 7}}, Json::array({"r1"}), Json(nullptr)}) {
    auto request = ShareRequest::mutation(CloudMethod::Post, "/x", body);
    ASSERT_FALSE(request) << body.dump();
    EXPECT_EQ(request.error().what_happened(), missing);
  }
  auto blank = ShareRequest::mutation(CloudMethod::Post, "/x", Json{{"requestId", "r 1"}});
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().what_happened(),
            "the request id may contain only letters, digits, hyphen, and underscore");
  auto too_long = ShareRequest::mutation(CloudMethod::Post, "/x", Json{{"requestId", std::string(129, 'r')}});
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error().what_happened(), "the request id must be between 1 and 128 characters");
}

TEST(ShareRequestTest, CheckedCarriesTheRequestIdAsIdempotencyKeyAndCanBeRepeated) {
  auto request = ShareRequest::mutation(CloudMethod::Patch, "/organizations/acme/shares/s1",
                                        Json{{"requestId", "req-1"}, {"name", "n"}});
  ASSERT_TRUE(request);
  // checked() is called twice on one request to show that it does not use the request up: a repeat
  // must carry the same key and body.
  auto first = request->checked();
  auto second = request->checked();
  ASSERT_TRUE(first);
  ASSERT_TRUE(second);
  for (const auto* checked : {&*first, &*second}) {
    EXPECT_EQ(checked->method(), CloudMethod::Patch);
    EXPECT_EQ(checked->path(), "/v1/organizations/acme/shares/s1");
    ASSERT_TRUE(checked->headers());
    // The key equals the requestId of the body, so the header and the body cannot disagree about
    // which mutation this is.
    EXPECT_EQ(checked->headers()->idempotency_key(), "req-1");
    EXPECT_EQ(checked->body(), request->body());
  }
  // A read has no requestId to repeat, so it has neither headers nor a body.
  auto read = ShareRequest::read("/received-shares").checked();
  ASSERT_TRUE(read);
  EXPECT_FALSE(read->headers());
  EXPECT_FALSE(read->body());
}

TEST(PreviewRuleTest, MutationNeedsAPreviewIdAndPreviewMustNotCarryOne) {
  EXPECT_EQ(what(share_engine::require_mutation_preview(std::nullopt, "share revocation")),
            "share revocation requires a server-issued mutation preview");
  // An empty string is a preview id that is present but too short, so it gets the length text and
  // not the one for a missing preview.
  EXPECT_EQ(what(share_engine::require_mutation_preview(std::string(), "share revocation")),
            "the mutation preview id must be between 1 and 128 characters");
  EXPECT_EQ(what(share_engine::require_mutation_preview(std::string("p.1"), "share revocation")),
            "the mutation preview id may contain only letters, digits, hyphen, and underscore");
  EXPECT_EQ(what(share_engine::require_mutation_preview(std::string("p-1"), "share revocation")), "<ok>");
  // Presence alone is refused here: even an empty id counts as carrying an earlier preview.
  EXPECT_EQ(what(share_engine::require_no_mutation_preview(std::string(), "share revocation")),
            "a share revocation preview request cannot carry an earlier preview");
  EXPECT_EQ(what(share_engine::require_no_mutation_preview(std::nullopt, "share revocation")), "<ok>");
}

TEST(RefusalTest, KeepsTheServiceEnvelopeElseNamesMethodPathAndStatus) {
  auto checked = ShareRequest::read("/organizations/acme/shares/s1/audit").checked();
  ASSERT_TRUE(checked);
  // The body has a code and a summary, but "E-1" is not in the service's own form of code, so the
  // envelope is dropped and the error is built from the method, path and status.
  auto generic = share_engine::cloud::refusal(Json{{"code", "E-1"}, {"summary", "no"}}, 502, *checked);
  EXPECT_EQ(generic.code(), "KVR-CLOUD-0510");
  EXPECT_EQ(generic.what_happened(), "the sharing service refused GET /v1/organizations/acme/shares/s1/audit with HTTP 502");

  // This envelope is kept: its code and summary replace the generic ones, and the summary also
  // serves as the account of what happened. The two texts that the body lacks are filled in with
  // defaults.
  auto own = share_engine::cloud::refusal(Json{{"code", "KVR-SHARE-0409"}, {"summary", "A change won."}}, 409, *checked);
  EXPECT_EQ(own.code(), "KVR-SHARE-0409");
  EXPECT_EQ(own.summary(), "A change won.");
  EXPECT_EQ(own.what_happened(), "A change won.");
  EXPECT_EQ(own.what_remains_safe(), "Nothing was changed by the request that was refused.");
  EXPECT_EQ(own.recommended_action(), "Review the cause and try again.");

  // The code has the right prefix, but the summary is a number, and that is enough to fall back to
  // the generic error.
  auto no_summary = share_engine::cloud::refusal(Json{{"code", "KVR-X"}, {"summary", 3}}, 409, *checked);
  EXPECT_EQ(no_summary.code(), "KVR-CLOUD-0510");

  auto patch = ShareRequest::mutation(CloudMethod::Patch, "/organizations/acme/shares/s1", Json{{"requestId", "r"}});
  ASSERT_TRUE(patch);
  auto patch_checked = patch->checked();
  ASSERT_TRUE(patch_checked);
  // A null body is handled like any other without an envelope, and the text names PATCH, so the
  // method comes from the checked request.
  EXPECT_EQ(share_engine::cloud::refusal(Json(nullptr), 409, *patch_checked).what_happened(),
            "the sharing service refused PATCH /v1/organizations/acme/shares/s1 with HTTP 409");
}

}  // namespace
