/*
 * Pins the string rules that decide which request paths, origins, user codes and device handoff
 * addresses are accepted. The checks give no value for an accepted input and the exact refusal
 * text otherwise, so the tables fix the wording as well as the verdict. Several inputs break more
 * than one rule, and their rows therefore also fix which rule is reported first. The functions are
 * called directly, with no client or server.
 */
#include <gtest/gtest.h>

#include "cloud_sync/origin_policy.hpp"

using namespace cloud_sync::origin_policy;

namespace {

// An absent reason means that the input is accepted.
struct ReasonCase {
  std::string input;
  std::optional<std::string> reason;
};

// The prefix counts as present only when v1 is a whole segment, ended by a slash or by the end of
// the path. That is why /v1x and /v10/x get a second prefix while /v1 stays as it is. An empty
// path still yields the trailing slash.
TEST(ApiPath, PlacesPathsUnderV1Once) {
  EXPECT_EQ(api_path("session/refresh"), "/v1/session/refresh");
  EXPECT_EQ(api_path("/session/refresh"), "/v1/session/refresh");
  EXPECT_EQ(api_path("/v1/session"), "/v1/session");
  EXPECT_EQ(api_path("/v1"), "/v1");
  EXPECT_EQ(api_path("/v1/"), "/v1/");
  EXPECT_EQ(api_path(""), "/v1/");
  EXPECT_EQ(api_path("/v1x"), "/v1/v1x");
  EXPECT_EQ(api_path("/v10/x"), "/v1/v10/x");
}

// The length limit is inclusive: a slash and 2047 letters make 2048 and pass. The 2049 letters
// also lack a leading slash, yet the length is what gets reported. Likewise the row with both a
// backslash and a scheme separator reports the backslash. A scheme is refused even inside a query,
// and whitespace is recognised beyond ASCII, while an ordinary accented letter passes.
TEST(CheckRequestPath, RefusesWhatCouldLeaveTheOrigin) {
  const std::vector<ReasonCase> cases = {
      {"/", std::nullopt},
      {"/v1/shares?cursor=2&limit=5", std::nullopt},
      {"", "must not be empty"},
      {std::string(2049, 'a'), "must be at most 2048 characters"},
      {"/" + std::string(2047, 'a'), std::nullopt},
      {"v1/x", "must be an absolute path beginning with /"},
      {"//evil.example/v1", "must not begin with //, which names a different origin"},
      {"/v1\\x://y", "contains a backslash, which a client reads as a path separator"},
      {"/redirect?to=https://evil.example", "contains a scheme, so it is a whole URL and not a path"},
      {"/v1/x#frag", "contains a fragment, which is never sent"},
      {"/v1/a b", "contains whitespace or a control character"},
      {"/v1/a\tb", "contains whitespace or a control character"},
      {"/v1/a\x7f", "contains whitespace or a control character"},
      {"/v1/a\xc2\x85", "contains whitespace or a control character"},     // U+0085
      {"/v1/a\xe3\x80\x80", "contains whitespace or a control character"}, // U+3000
      {"/v1/caf\xc3\xa9", std::nullopt},
  };
  // The input is cut to 40 characters so that a failure on the 2049-letter row stays readable.
  for (const auto& c : cases) EXPECT_EQ(check_request_path(c.input), c.reason) << c.input.substr(0, 40);
}

// Surrounding blanks and trailing slashes are dropped before the host is judged. Subdomains of any
// depth shown here pass, but the owned name must follow a dot or be the whole host, so
// evilkovra.cloud fails, as does a host that merely starts with it. Case is not folded:
// App.Kovra.cloud is a valid hostname and still not an owned one.
TEST(CheckOrigin, AcceptsOnlyBareOwnedHttpsHosts) {
  const std::vector<ReasonCase> cases = {
      {"https://app.kovra.cloud", std::nullopt},
      {"https://app.kovra.cloud/", std::nullopt},
      {"  https://kovra.cloud  ", std::nullopt},
      {"https://a.b.c.kovra.cloud", std::nullopt},
      {"http://app.kovra.cloud", "must be an https origin"},
      {"", "must be an https origin"},
      {"https://", "must be an https origin"},  // the slashes go with the trailing ones
      {"https://app.kovra.cloud:8443", "must be a bare origin: it contains a port"},
      {"https://user@app.kovra.cloud", "must be a bare origin: it contains credentials"},
      {"https://app.kovra.cloud?x", "must be a bare origin: it contains a query"},
      {"https://app.kovra.cloud#x", "must be a bare origin: it contains a fragment"},
      {"https://app.kovra.cloud/x", "must be a bare origin: it contains a path"},
      {"https://app_kovra.cloud", "must be an ASCII hostname"},
      {"https://App.Kovra.cloud", "must use an owned kovra.cloud host"},
      {"https://evilkovra.cloud", "must use an owned kovra.cloud host"},
      {"https://kovra.cloud.evil.example", "must use an owned kovra.cloud host"},
  };
  for (const auto& c : cases) EXPECT_EQ(check_origin(c.input), c.reason) << c.input;
}

// The dash is looked for first, then the group lengths, then the alphabet. ABCD-EF-G shows this:
// split at its first dash it leaves EF-G, which has four characters, so only the second dash
// itself is refused. Lower case is not folded, and I, O, 0 and 1 are outside the alphabet.
TEST(CheckUserCode, RequiresTwoGroupsOfTheAlphabet) {
  const std::vector<ReasonCase> cases = {
      {"ABCD-EF23", std::nullopt},
      {"ABCDEFGH", "must be two groups separated by a dash"},
      {"ABC-DEFGH", "must be four characters, a dash, then four"},
      {"ABCD-EFGHJ", "must be four characters, a dash, then four"},
      {"ABCD-EFGh", "contains a character no user code can contain"},
      {"ABCD-EFGI", "contains a character no user code can contain"},
      {"ABCD-EFGO", "contains a character no user code can contain"},
      {"ABCD-EFG0", "contains a character no user code can contain"},
      {"ABCD-EFG1", "contains a character no user code can contain"},
      {"ABCD-EF-G", "contains a character no user code can contain"},
  };
  for (const auto& c : cases) EXPECT_EQ(check_user_code(c.input), c.reason) << c.input;
}

// The code has to arrive in the fragment, as the single parameter named code, and it must satisfy
// the same alphabet as a typed user code. The row with a query has no fragment either, but the
// query is reported. An address with no path gets a message that names only the required path,
// while a wrong path is quoted back.
TEST(CheckDeviceHandoffUrl, AcceptsOnlyTheApprovalPageWithACode) {
  const std::vector<ReasonCase> cases = {
      {"https://app.kovra.cloud/device/authorize#code=ABCD-EFGH", std::nullopt},
      {"https://kovra.cloud/device/authorize#code=WXYZ-2345", std::nullopt},
      {"https://app.kovra.cloud/device/authorize #code=ABCD-EFGH", "contains whitespace or a control character"},
      {"http://app.kovra.cloud/device/authorize#code=ABCD-EFGH", "must be an https URL"},
      {"https://app.kovra.cloud\\device/authorize#code=ABCD-EFGH",
       "contains a backslash, which a client reads as a path separator"},
      {"https://app.kovra.cloud/device/authorize?code=ABCD-EFGH", "contains a query; the code must use a fragment"},
      {"https://app.kovra.cloud", "must have the path /device/authorize"},
      {"https://evil.example/device/authorize#code=ABCD-EFGH", "must use an owned kovra.cloud host"},
      {"https://app.kovra.cloud/device/other#code=ABCD-EFGH", "must have the path /device/authorize, not /device/other"},
      {"https://app.kovra.cloud/device/authorize", "carries no code, so the page could not show anything"},
      {"https://app.kovra.cloud/device/authorize#code=ABCD-EFGH&x=1", "must carry exactly one parameter, code"},
      {"https://app.kovra.cloud/device/authorize#user=ABCD-EFGH", "must carry exactly one parameter, code"},
      {"https://app.kovra.cloud/device/authorize#code=abcd-efgh", "contains a character no user code can contain"},
  };
  for (const auto& c : cases) EXPECT_EQ(check_device_handoff_url(c.input), c.reason) << c.input;
}

}  // namespace
