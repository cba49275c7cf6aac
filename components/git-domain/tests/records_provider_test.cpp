// Provider connection, repository, link and request records.

#include <gtest/gtest.h>

#include "git_domain/collaboration/policy_kinds.hpp"
#include "git_domain/collaboration/provider_connection.hpp"
#include "git_domain/collaboration/provider_repository.hpp"
#include "records_test_support.hpp"

namespace {

using namespace git_domain::collaboration;
namespace json = git_domain::json;
using records_test::read_message;
using records_test::read_value_message;

// Gives the tests below a connection without avatar or app installation. Tests that need those set
// them on their own copy, so a change here alters the expected text in several places.
ProviderConnection bare_connection() {
  ProviderConnection c;
  c.id = "conn-1";
  c.kind = git_domain::ProviderKind::Gitlab;
  c.origin = "https://gitlab.example.org";
  c.provider_user_id = "42";
  c.login = "ada";
  c.display_name = "Ada L";
  c.auth_method = ProviderAuthMethod::PersonalAccessToken;
  c.credential_location = ProviderCredentialLocation::LocalKeychain;
  c.state = ProviderConnectionState::ReconnectRequired;
  // Just one flag is raised, so the expected text shows that it lands under its own key.
  c.capabilities.merge_requests = true;
  c.created_at = "2026-01-02T03:04:05Z";
  // One second later than the creation time, so the two stamps cannot be confused.
  c.updated_at = "2026-01-02T03:04:06Z";
  return c;
}

TEST(ProviderConnectionRecord, OptionalKeysAreLeftOutAndListsAreWrittenEmpty) {
  // Lists such as "scopes" and "organizations" are written as [] when empty, and all eight
  // capability flags appear even when false. The unset avatar and app installation leave no trace.
  EXPECT_EQ(json::write_text(bare_connection()),
            R"({"id":"conn-1","kind":"gitlab","origin":"https://gitlab.example.org","providerUserId":"42",)"
            R"("login":"ada","displayName":"Ada L","authMethod":"personal-access-token",)"
            R"("credentialLocation":"local-keychain","scopes":[],"state":"reconnect-required",)"
            R"("capabilities":{"repositoryDiscovery":false,"pullRequests":false,"mergeRequests":true,)"
            R"("reviews":false,"comments":false,"checks":false,"pipelines":false,"write":false},)"
            R"("organizations":[],"createdAt":"2026-01-02T03:04:05Z","updatedAt":"2026-01-02T03:04:06Z"})");
}

TEST(ProviderConnectionRecord, ActiveInstallationHoldsOnlyTheSelection) {
  auto c = bare_connection();
  c.app_installation = ProviderAppInstallation{ProviderAppRepositorySelection::All, std::nullopt};
  c.avatar_url = "https://img.example/a.png";
  const auto text = json::write_text(c);
  // The closing brace directly after "all" is the point of this check: an installation that is not
  // suspended has no "suspendedAt" key, not even a null one. The search text also fixes the place
  // of the object, right after "authMethod".
  EXPECT_NE(text.find(R"("authMethod":"personal-access-token","appInstallation":{"repositorySelection":"all"},)"),
            std::string::npos)
      << text;
  c.app_installation->suspended_at = "2026-02-01T00:00:00Z";
  c.app_installation->repository_selection = ProviderAppRepositorySelection::Selected;
  EXPECT_NE(json::write_text(c).find(
                R"("appInstallation":{"repositorySelection":"selected","suspendedAt":"2026-02-01T00:00:00Z"})"),
            std::string::npos);
}

// Writing straight to text follows the record's own key order, but going through a value tree
// sorts the keys by name at every level. Callers that compare text must not mix the two forms.
TEST(ProviderConnectionRecord, ValueTreeFormSortsKeys) {
  auto c = bare_connection();
  c.app_installation = ProviderAppInstallation{ProviderAppRepositorySelection::All, std::nullopt};
  c.avatar_url = "https://img.example/a.png";
  const auto tree = json::to_value(c);
  const auto text = tree.dump();
  // In record order the text would begin with "id"; sorted, "appInstallation" comes first,
  // followed by "authMethod".
  EXPECT_TRUE(text.starts_with(R"({"appInstallation":{"repositorySelection":"all"},"authMethod":)")) << text;
  // Sorting reaches nested objects too, so "checks" leads the capabilities instead of
  // "repositoryDiscovery".
  EXPECT_NE(text.find(R"("avatarUrl":"https://img.example/a.png","capabilities":{"checks":false,)"),
            std::string::npos)
      << text;
}

struct CapabilitiesCase {
  const char* text;
  const char* expect;  // "ok" or a fragment of the message
};

class CapabilitiesReader : public testing::TestWithParam<CapabilitiesCase> {};

// Runs once for each row of the table below. A row either expects success or names a fragment of
// the error, so wording around the fragment, such as the position, can change without breaking the
// test.
TEST_P(CapabilitiesReader, ReadsOnlyTheExactShape) {
  const auto& c = GetParam();
  const auto message = read_message<ProviderCapabilities>(c.text);
  // The conversion to std::string makes this compare characters; comparing the two pointers
  // directly would not.
  if (std::string(c.expect) == "ok") {
    EXPECT_EQ(message, "ok");
  } else {
    EXPECT_NE(message.find(c.expect), std::string::npos) << message;
  }
}

// The object form takes keys in any order, skips unknown ones, needs every flag and accepts only
// real booleans, so neither 1 nor "true" will do. The repeated "write" has to be reported as a
// duplicate although other flags are missing too. The array form needs exactly eight entries:
// seven give an invalid length and nine leave trailing input.
INSTANTIATE_TEST_SUITE_P(
    Table, CapabilitiesReader,
    testing::Values(
        CapabilitiesCase{R"( {"write":true,"pipelines":false,"checks":true,"comments":false,"reviews":true,)"
                         R"("mergeRequests":false,"pullRequests":true,"repositoryDiscovery":true,"x":{"y":[1]}} )",
                         "ok"},
        CapabilitiesCase{R"({"repositoryDiscovery":true,"pullRequests":true,"mergeRequests":false,"reviews":true,)"
                         R"("comments":false,"checks":true,"pipelines":false})",
                         "missing field `write`"},
        CapabilitiesCase{R"({"repositoryDiscovery":true,"pullRequests":true,"mergeRequests":false,"reviews":true,)"
                         R"("comments":false,"checks":1,"pipelines":false,"write":true})",
                         "expected a boolean"},
        CapabilitiesCase{R"({"repositoryDiscovery":true,"pullRequests":true,"mergeRequests":false,"reviews":true,)"
                         R"("comments":false,"checks":"true","pipelines":false,"write":true})",
                         "expected a boolean"},
        CapabilitiesCase{R"({"write":true,"write":false})", "duplicate field `write`"},
        CapabilitiesCase{"[true,false,true,false,true,false,true,false]", "ok"},
        CapabilitiesCase{"[true,false,true,false,true,false,true]", "invalid length"},
        CapabilitiesCase{"[true,false,true,false,true,false,true,false,true]", "trailing"},
        CapabilitiesCase{"null", "invalid type"}, CapabilitiesCase{"\"x\"", "invalid type"},
        CapabilitiesCase{R"({"write":true} x)", "trailing"}));

TEST(ProviderCapabilities, ArrayFormIsInTableOrder) {
  // Only the first and the eighth entries are true, which ties them to repository discovery and
  // write. Reordering the fields would silently change the meaning of stored arrays, and this test
  // would catch it.
  auto caps = json::read_text<ProviderCapabilities>("[true,false,false,false,false,false,false,true]");
  ASSERT_TRUE(caps);
  EXPECT_TRUE(caps->repository_discovery);
  EXPECT_TRUE(caps->write);
  EXPECT_FALSE(caps->checks);
}

TEST(ProviderEnumerations, TextsAreExact) {
  EXPECT_EQ(read_message<ProviderConnectionState>(R"("reconnect-required")"), "ok");
  EXPECT_NE(read_message<ProviderConnectionState>(R"("Connected")"), "ok");
  EXPECT_NE(read_message<ProviderConnectionState>(R"("reconnect_required")"), "ok");
  // The refusal must come from the name itself being unknown: an underscore is not accepted in
  // place of the hyphen.
  EXPECT_NE(read_message<ProviderConnectionState>(R"("reconnect_required")").find("unknown variant"),
            std::string::npos);
  EXPECT_EQ(read_message<ProviderCredentialLocation>(R"("local-keychain-with-gateway")"), "ok");
  EXPECT_EQ(read_message<ProviderAppRepositorySelection>(R"("selected")"), "ok");
  EXPECT_EQ(read_message<ProviderAccountState>(R"("pending")"), "ok");
  EXPECT_EQ(read_message<ProviderAuthMethod>(R"("browser-oauth")"), "ok");
  EXPECT_NE(read_message<ProviderAuthMethod>(R"("Browser-oauth")"), "ok");
}

TEST(ProviderEnumerations, AccountStateFollowsConnectionState) {
  // Three connection states carry over to an account state of the same name.
  EXPECT_EQ(account_state_of(ProviderConnectionState::Connected), ProviderAccountState::Connected);
  EXPECT_EQ(account_state_of(ProviderConnectionState::Pending), ProviderAccountState::Pending);
  EXPECT_EQ(account_state_of(ProviderConnectionState::Revoked), ProviderAccountState::Revoked);
  // The other six have no account state of their own and collapse into Expired, so the exact cause
  // can be read only from the connection. A state added later needs a deliberate choice here.
  for (auto s : {ProviderConnectionState::ReconnectRequired, ProviderConnectionState::Expired,
                 ProviderConnectionState::InsufficientScope, ProviderConnectionState::SsoRequired,
                 ProviderConnectionState::Unreachable, ProviderConnectionState::TlsError}) {
    EXPECT_EQ(account_state_of(s), ProviderAccountState::Expired);
  }
}

TEST(ProviderAccountRecord, WritesAllKeysInOrder) {
  // The empty fifth member is an optional, and it leaves no key between "displayName" and
  // "baseUrl".
  ProviderAccount a{"c1", git_domain::ProviderKind::AzureDevops, "ada", "Ada", std::nullopt, "https://dev.example",
                    {"repo"}, ProviderAccountState::Expired, {"org"}};
  EXPECT_EQ(json::write_text(a),
            R"({"id":"c1","kind":"azure-devops","login":"ada","displayName":"Ada","baseUrl":"https://dev.example",)"
            R"("scopes":["repo"],"state":"expired","organizations":["org"]})");
}

TEST(ProviderConnectionTestResultRecord, MessageOnlyWhenPresent) {
  // The test status is separate from the state stored in the connection: here the connection says
  // reconnect-required while the test found it unreachable.
  ProviderConnectionTestResult r{bare_connection(), ProviderConnectionState::Unreachable, "2026-01-01T00:00:00Z",
                                 std::nullopt};
  auto text = json::write_text(r);
  // The leading brace closes the nested connection, so this checks that the status sits beside the
  // connection and not inside it. With no message, the text ends at "checkedAt".
  EXPECT_TRUE(text.ends_with(R"(},"status":"unreachable","checkedAt":"2026-01-01T00:00:00Z"})")) << text;
  r.message = "the provider did not answer";
  EXPECT_TRUE(json::write_text(r).ends_with(R"("message":"the provider did not answer"})"));
}

TEST(ProviderRepositoryRecord, OptionalAddressesAreLeftOut) {
  // The three empty optionals lie between the web address and the privacy flag, and none of them
  // is written.
  ProviderRepository r{"7", "grp", "proj", "grp/proj", "https://h/grp/proj", std::nullopt, std::nullopt,
                       std::nullopt, true, {true, false, false}};
  EXPECT_EQ(json::write_text(r),
            R"({"providerRepositoryId":"7","namespace":"grp","name":"proj","fullName":"grp/proj",)"
            R"("webUrl":"https://h/grp/proj","isPrivate":true,"permissions":{"read":true,"write":false,"admin":false}})");
  EXPECT_EQ(json::write_text(ProviderRepositoryPage{}), R"({"repositories":[]})");
  // The cursor appears only when set. An absent "nextCursor" is different from an empty page: here
  // there are no repositories and yet a cursor.
  EXPECT_EQ(json::write_text(ProviderRepositoryPage{{}, "3"}), R"({"repositories":[],"nextCursor":"3"})");
}

TEST(RepositoryProviderLinkRecord, WebUrlIsOptional) {
  RepositoryProviderLink l{"repo-1", "origin", "c1", "9", "ns", "n", std::nullopt, "2026-01-01T00:00:00Z"};
  EXPECT_EQ(json::write_text(l),
            R"({"repositoryId":"repo-1","remoteName":"origin","connectionId":"c1","providerRepositoryId":"9",)"
            R"("namespace":"ns","name":"n","linkedAt":"2026-01-01T00:00:00Z"})");
}

TEST(ProviderTokenConnectRequestReader, ReadsShapeOnly) {
  // Reads from a parsed value tree, not from text. A null "baseUrl" counts as absent, and the
  // unknown "extra" key is skipped.
  auto r = json::read_value<ProviderTokenConnectRequest>(
      json::Value::parse(R"({"kind":"github","token":"t0k","baseUrl":null,"extra":[1,2]})"));
  ASSERT_TRUE(r) << r.error().to_string();
  // The token sits in a wrapper type, hence the extra .value to reach the text.
  EXPECT_EQ(r->token.value, "t0k");
  EXPECT_FALSE(r->base_url);
  EXPECT_FALSE(r->replacing_connection_id);

  EXPECT_NE(read_value_message<ProviderTokenConnectRequest>(R"({"kind":"github"})").find("missing field `token`"),
            std::string::npos);
  // Both required keys are missing here, and "kind" is the one reported.
  EXPECT_NE(read_value_message<ProviderTokenConnectRequest>(R"({"baseUrl":"x"})").find("missing field `kind`"),
            std::string::npos);
  // The provider name is case-sensitive, and the message quotes the refused text so that the
  // sender can find it.
  EXPECT_NE(read_value_message<ProviderTokenConnectRequest>(R"({"kind":"GitHub","token":"x"})").find("GitHub"),
            std::string::npos);
  EXPECT_EQ(read_value_message<ProviderTokenConnectRequest>(R"({"kind":"gitlab","token":""})"), "ok");
  EXPECT_NE(read_value_message<ProviderTokenConnectRequest>(R"("x")"), "ok");
}

TEST(ProviderTokenConnectRequestReader, TheTokenIsNeverWrittenBack) {
  auto r = json::read_value<ProviderTokenConnectRequest>(
      json::Value::parse(R"({"kind":"github","token":"ghp_secret_value"})"));
  ASSERT_TRUE(r);
  // The request can be written like other records, for example into a log, so the token's text
  // must not appear in the output. Only its absence is checked, not what stands in its place.
  EXPECT_EQ(json::write_text(*r).find("ghp_secret_value"), std::string::npos);
}

TEST(ProviderRepositoryLinkRequestReader, ArrayFormNeedsEveryPosition) {
  // The last position is the web address. It may be null, but it still has to be there.
  auto r = json::read_value<ProviderRepositoryLinkRequest>(
      json::Value::parse(R"(["repo-1","origin","c1","9","ns","n",null])"));
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_FALSE(r->web_url);
  // The member carries an underscore because namespace is a C++ keyword; the JSON key has none.
  EXPECT_EQ(r->namespace_, "ns");
  // The same request with the null dropped is refused: in an array, even an optional field needs
  // its place.
  EXPECT_NE(read_value_message<ProviderRepositoryLinkRequest>(R"(["repo-1","origin","c1","9","ns","n"])"), "ok");
  // Several keys are missing, and the error names the first of them in field order.
  EXPECT_NE(read_value_message<ProviderRepositoryLinkRequest>(R"({"repositoryId":"r","remoteName":"o"})")
                .find("missing field `connectionId`"),
            std::string::npos);
}

TEST(ProviderRepositoryPermissionsReader, NeedsAllThreeFlags) {
  // A missing flag is an error and is not read as false, so an incomplete answer cannot pass for a
  // set of permissions.
  EXPECT_NE(read_value_message<ProviderRepositoryPermissions>(R"({"read":true,"write":false})")
                .find("missing field `admin`"),
            std::string::npos);
  EXPECT_EQ(read_value_message<ProviderRepositoryPermissions>(R"({"read":true,"write":false,"admin":true,"x":1})"),
            "ok");
}

TEST(PolicyKindsInHitRecords, BlockingRepositoryRule) {
  // These words become part of stored or sent records, so renaming an enumerator must not alter
  // them.
  EXPECT_EQ(json::write_text(PolicyEffect::Blocking), R"("blocking")");
  EXPECT_EQ(json::write_text(PolicyScope::Repository), R"("repository")");
}

}  // namespace
