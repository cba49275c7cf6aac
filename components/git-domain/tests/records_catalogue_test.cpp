/*
 * Pins the JSON form of the catalogue's records: repositories, their provider and their remotes,
 * with the exact message for input that is refused. Small builders make a full and a fresh record,
 * and the golden texts, the reader cases and the error test all start from these. The reader cases
 * edit the fresh text in one place, so a change to that text can affect many of them. Further
 * tests cover how a remote's protocol follows from its URL, how access checks update a remote, and
 * how they survive a refresh. The last one follows a record into the duplicate-repository error
 * and back.
 */
#include <gtest/gtest.h>

#include "git_domain/kvr_error.hpp"
#include "git_domain/provider_kind.hpp"
#include "git_domain/remote.hpp"
#include "git_domain/repository.hpp"
#include "git_domain/repository_provider.hpp"
#include "records_test_support.hpp"

namespace {

using namespace git_domain;
using git_domain::json::read_text;
using git_domain::json::write_text;
using records_test::expect_golden;

// A successful check with its optional default branch filled in. The full remote embeds it, and
// the later tests apply it to fresh remotes.
RemoteAccessCheck ok_check() {
  return RemoteAccessCheck{"origin", true, RemoteAccessStatus::Ok, "The remote accepted a read-only ref lookup.",
                           "refs/heads/main"};
}

// Every optional member is set, so the golden text made from this record shows the place of each
// key, including the nested check.
RemoteInfo full_remote() {
  return RemoteInfo{"origin", "https://example.com/r.git", "ssh://git@example.com/r.git", RemoteProtocol::Https,
                    true,     "refs/heads/main",           RemoteAuthState::Ok,           ok_check()};
}

// A remote as it looks before any check: the empty braces leave it unreachable and untested,
// without a push URL, a default branch or a last access.
RemoteInfo fresh_remote(std::string name, std::string url) {
  RemoteInfo r{};
  r.name = std::move(name);
  r.url_redacted = std::move(url);
  // Works from the stored member because url has just been moved from and its content can no
  // longer be relied on. The URL therefore has to be assigned first.
  r.protocol = remote_protocol_for_url(r.url_redacted);
  return r;
}

// The key defaultBranch appears twice, once for the remote and once inside the check. They are
// separate members, and each is written at its own level.
constexpr std::string_view kFullRemoteJson =
    R"({"name":"origin","urlRedacted":"https://example.com/r.git","pushUrlRedacted":"ssh://git@example.com/r.git",)"
    R"("protocol":"https","isReachable":true,"defaultBranch":"refs/heads/main","authState":"ok",)"
    R"("lastAccess":{"remote":"origin","reachable":true,"status":"ok",)"
    R"("message":"The remote accepted a read-only ref lookup.","defaultBranch":"refs/heads/main"}})";

// Seventeen values filled by position. The three flags are the opposite of those in the fresh
// record, so a flag that was dropped or mixed up with a default would show.
Repository full_repository() {
  return Repository{"0f8fad5b-d9cb-469f-a165-70867728950e",
                    "kövra",
                    "/home/u/kövra",
                    RepositoryType::Submodule,
                    ObjectFormat::Sha256,
                    RefFormat::Reftable,
                    GitBackend::Gix,
                    "default",
                    true,
                    true,
                    false,
                    "2024-05-01T10:00:00Z",
                    "2024-05-01T10:00:00Z",
                    RepositoryProvider{ProviderKind::AzureDevops, "org", "kovra", "acc-1"},
                    {full_remote()},
                    "parent-1",
                    "libs/kovra"};
}

// The text of the remote is inserted from its own constant, so the nested form and the standalone
// form are held to the same expectation.
const std::string kFullRepositoryJson =
    std::string(R"({"id":"0f8fad5b-d9cb-469f-a165-70867728950e","displayName":"kövra","pathAlias":"/home/u/kövra",)"
                R"("type":"submodule","objectFormat":"sha256","refFormat":"reftable","defaultBackend":"gix",)"
                R"("workspaceId":"default","pinned":true,"archived":true,"monitoringEnabled":false,)"
                R"("openedAt":"2024-05-01T10:00:00Z","lastActivityAt":"2024-05-01T10:00:00Z",)"
                R"("provider":{"kind":"azure-devops","owner":"org","name":"kovra","accountId":"acc-1"},"remotes":[)") +
    std::string(kFullRemoteJson) + R"(],"parentRepositoryId":"parent-1","parentSubmodulePath":"libs/kovra"})";

// What the catalogue creates when it opens a folder: thirteen keys.
constexpr std::string_view kFreshRepositoryJson =
    R"({"id":"id-1","displayName":"app","pathAlias":"/w/app","type":"standard","objectFormat":"sha1",)"
    R"("refFormat":"files","defaultBackend":"native","workspaceId":"default","pinned":false,"archived":false,)"
    R"("monitoringEnabled":true,"lastActivityAt":"2024-05-01T10:00:00Z","remotes":[]})";

// Type, object format, reference format and backend are not assigned. The fresh golden text
// expects standard, sha1, files and native for them, so this also pins the defaults of those
// members. Monitoring is switched on by hand.
Repository fresh_repository() {
  Repository r{};
  r.id = "id-1";
  r.display_name = "app";
  r.path_alias = "/w/app";
  r.workspace_id = "default";
  r.monitoring_enabled = true;
  r.last_activity_at = "2024-05-01T10:00:00Z";
  return r;
}

TEST(RepositoryJson, FullAndFreshRecords) {
  expect_golden(full_repository(), kFullRepositoryJson);
  expect_golden(fresh_repository(), kFreshRepositoryJson);
  // Seventeen members less the four unset optionals (openedAt, provider, parentRepositoryId and
  // parentSubmodulePath) leave thirteen keys. Remotes counts although it is empty, because lists
  // are written even then.
  EXPECT_EQ(git_domain::json::to_json(fresh_repository()).size(), 13u);
}

TEST(RepositoryJson, ArrayFormOfSeventeenValues) {
  // Null holds the place of each absent optional, here at positions 12, 14, 16 and 17. The result
  // must equal the record that was built by hand, so a value read into the wrong position would be
  // noticed.
  auto array = read_text<Repository>(
      R"(["id-1","app","/w/app","standard","sha1","files","native","default",false,false,true,null,)"
      R"("2024-05-01T10:00:00Z",null,[],null,null])");
  ASSERT_TRUE(array) << array.error().to_string();
  EXPECT_EQ(*array, fresh_repository());
}

// Five types with three backends give fifteen round trips. Writing and reading are checked against
// each other here; the spelling of the names is fixed by the golden texts and the refusal
// messages.
TEST(RepositoryJson, EveryEnumerationValueRoundTrips) {
  for (auto type : {RepositoryType::Standard, RepositoryType::Bare, RepositoryType::WorktreeLink,
                    RepositoryType::Nested, RepositoryType::Submodule}) {
    auto r = fresh_repository();
    r.type = type;
    for (auto backend : {GitBackend::Native, GitBackend::Libgit2, GitBackend::Gix}) {
      r.default_backend = backend;
      auto back = read_text<Repository>(write_text(r));
      ASSERT_TRUE(back);
      EXPECT_EQ(*back, r);
    }
  }
}

// Each case edits the fresh record's text (replace `from` by `to`) and gives
// the reader's exact message, or "ok".
struct RepositoryCase {
  const char* name;
  // Left empty when the case replaces the whole text instead of editing a part of it.
  std::string from;
  std::string to;
  const char* message;
};

class RepositoryReader : public ::testing::TestWithParam<RepositoryCase> {};

TEST_P(RepositoryReader, ExactMessages) {
  std::string text(kFreshRepositoryJson);
  // An empty search text would be found at position 0, and the replacement would then be inserted
  // in front of the record. Whole-text cases therefore take the other branch.
  if (!GetParam().from.empty()) {
    const auto at = text.find(GetParam().from);
    // Guards the table itself: if the fresh text changes and the fragment no longer occurs, the
    // case stops here instead of calling replace with an invalid position, which would throw.
    ASSERT_NE(at, std::string::npos) << GetParam().from;
    // Just the first occurrence is replaced, so a fragment has to be long enough to hit the
    // intended place.
    text.replace(at, GetParam().from.size(), GetParam().to);
  } else {
    text = GetParam().to;
  }
  auto r = read_text<Repository>(text);
  // The message member is compared, not the text from to_string(), and the expected messages carry
  // no line or column. The edited text is printed on failure, since the table shows only the edit.
  EXPECT_EQ(r ? std::string("ok") : r.error().message, GetParam().message) << text;
}

// An edit must leave valid JSON behind, which is why MissingRemotes removes the comma together
// with the key. A repeated key is refused even when its first value was null, so the reader has to
// remember which keys it has seen and not just which members are filled. Sixteen array values give
// a length error, while an eighteenth value is reported as trailing characters. An already parsed
// plan request with too many values gets a length error instead, as the request tests show.
INSTANTIATE_TEST_SUITE_P(
    Cases, RepositoryReader,
    ::testing::Values(
        RepositoryCase{"UnknownKeysSkipped", R"("id":)", R"("x":{"a":[1,{"b":null}]},"y":[1,2],"z":3.5,"ID":1,"id":)",
                       "ok"},
        RepositoryCase{"OpenedAtNullIsAbsent", R"("remotes")", R"("openedAt":null,"remotes")", "ok"},
        RepositoryCase{"DisplayNameNull", R"("displayName":"app")", R"("displayName":null)",
                       "invalid type: null, expected a string"},
        RepositoryCase{"FirstMissingKeyInDeclarationOrder", R"("id":"id-1","displayName":"app","pathAlias":"/w/app",)",
                       R"("displayName":"app",)", "missing field `id`"},
        RepositoryCase{"MissingRemotes", R"(,"remotes":[])", "", "missing field `remotes`"},
        RepositoryCase{"CapitalObjectFormat", R"("objectFormat":"sha1")", R"("objectFormat":"SHA256")",
                       "unknown variant `SHA256`, expected `sha1` or `sha256`"},
        RepositoryCase{"ObjectFormatAsOneKeyObject", R"("objectFormat":"sha1")", R"("objectFormat":{"sha256":null})",
                       "ok"},
        RepositoryCase{"UnknownType", R"("type":"standard")", R"("type":"linked")",
                       "unknown variant `linked`, expected one of `standard`, `bare`, `worktree-link`, `nested`, "
                       "`submodule`"},
        RepositoryCase{"ProviderTwiceFirstNull", R"("remotes")", R"("provider":null,"provider":null,"remotes")",
                       "duplicate field `provider`"},
        RepositoryCase{"IdTwice", R"("displayName")", R"("id":"again","displayName")", "duplicate field `id`"},
        RepositoryCase{"PinnedAsText", R"("pinned":false)", R"("pinned":"false")",
                       "invalid type: string \"false\", expected a boolean"},
        RepositoryCase{"IdAsNumber", R"("id":"id-1")", R"("id":1)", "invalid type: integer `1`, expected a string"},
        RepositoryCase{"RemotesAsObject", R"("remotes":[])", R"("remotes":{})",
                       "invalid type: map, expected a sequence"},
        RepositoryCase{"ProviderAsText", R"("remotes")", R"("provider":"github","remotes")",
                       "invalid type: string \"github\", expected struct RepositoryProvider"},
        RepositoryCase{"ProviderWithoutAccount", R"("remotes")",
                       R"("provider":{"kind":"github","owner":"o","name":"n"},"remotes")", "missing field `accountId`"},
        RepositoryCase{"ProviderNameNumber", R"("remotes")",
                       R"("provider":{"kind":"github","owner":"o","name":5,"accountId":"a"},"remotes")",
                       "invalid type: integer `5`, expected a string"},
        RepositoryCase{"ProviderOwnerTwice", R"("remotes")",
                       R"("provider":{"kind":"github","owner":"o","owner":"p","name":"n","accountId":"a"},"remotes")",
                       "duplicate field `owner`"},
        RepositoryCase{"ProviderArrayOfThree", R"("remotes")", R"("provider":["gitlab","o","n"],"remotes")",
                       "invalid length 3, expected struct RepositoryProvider with 4 elements"},
        RepositoryCase{"RemoteWithoutAuthState", R"("remotes":[])",
                       R"("remotes":[{"name":"o","urlRedacted":"u","protocol":"file","isReachable":false}])",
                       "missing field `authState`"},
        RepositoryCase{"RemoteCapitalProtocol", R"("remotes":[])",
                       R"("remotes":[{"name":"o","urlRedacted":"u","protocol":"HTTPS","isReachable":false,)"
                       R"("authState":"untested"}])",
                       "unknown variant `HTTPS`, expected one of `https`, `ssh`, `file`"},
        RepositoryCase{"RemoteNullPushUrlAndExtraKey", R"("remotes":[])",
                       R"("remotes":[{"name":"o","urlRedacted":"u","pushUrlRedacted":null,"protocol":"file",)"
                       R"("isReachable":false,"authState":"untested","colour":"red"}])",
                       "ok"},
        RepositoryCase{"RemoteNameTwice", R"("remotes":[])",
                       R"("remotes":[{"name":"o","name":"p","urlRedacted":"u","protocol":"file",)"
                       R"("isReachable":false,"authState":"untested"}])",
                       "duplicate field `name`"},
        RepositoryCase{"CheckWithoutMessage", R"("remotes":[])",
                       R"("remotes":[{"name":"o","urlRedacted":"u","protocol":"file","isReachable":false,)"
                       R"("authState":"untested","lastAccess":{"remote":"o","reachable":false,"status":"network"}}])",
                       "missing field `message`"},
        RepositoryCase{"CheckUnknownStatus", R"("remotes":[])",
                       R"("remotes":[{"name":"o","urlRedacted":"u","protocol":"file","isReachable":false,)"
                       R"("authState":"untested","lastAccess":{"remote":"o","reachable":false,"status":"Network",)"
                       R"("message":"m"}}])",
                       "unknown variant `Network`, expected one of `ok`, `network`, `host-unreachable`, "
                       "`repository-not-found`, `access-denied`, `credentials-required`, `credentials-expired`, "
                       "`host-key`, `certificate`, `failed`"},
        RepositoryCase{"ArrayOfSixteen", "",
                       R"(["id-1","app","/w/app","standard","sha1","files","native","default",false,false,true,null,)"
                       R"("t",null,[],null])",
                       "invalid length 16, expected struct Repository with 17 elements"},
        RepositoryCase{"ArrayOfEighteen", "",
                       R"(["id-1","app","/w/app","standard","sha1","files","native","default",false,false,true,null,)"
                       R"("t",null,[],null,null,null])",
                       "trailing characters"},
        RepositoryCase{"Number", "", "5", "invalid type: integer `5`, expected struct Repository"},
        RepositoryCase{"TrailingValue", "", std::string(kFreshRepositoryJson) + " {}", "trailing characters"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- provider kind -----------------------------------------------------------

struct KindCase {
  // One input with two expectations, since a kind can be read straight from text or from an
  // already parsed value. Reading from text adds the line and column, and for some inputs the
  // wording differs as well.
  const char* text;
  const char* from_text;
  const char* from_value;
};

class ProviderKindReader : public ::testing::TestWithParam<KindCase> {};

// A kind may be written as its name or as an object with that name as the one key and null as the
// value. Both ways of reading have to agree on what they accept, even where their messages differ.
TEST_P(ProviderKindReader, TwoFormsOnly) {
  EXPECT_EQ(records_test::read_message<ProviderKind>(GetParam().text), GetParam().from_text);
  EXPECT_EQ(records_test::read_value_message<ProviderKind>(GetParam().text), GetParam().from_value);
}

// Shared by two cases, because without a position the message is the same whether the wrong name
// came as plain text or as the key of an object.
constexpr const char* kUnknownGithub =
    "unknown variant `Github`, expected one of `github`, `gitlab`, `bitbucket`, `azure-devops`";

// Columns count from 1 and point at the last character read. The text "Github" with its quotes is
// 8 characters long, hence column 8. In {"bitbucket":true} the fault is the value, which ends at
// column 17, before the closing brace. The object with two keys is reported at its own end, column
// 29.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProviderKindReader,
    ::testing::Values(
        KindCase{R"("azure-devops")", "ok", "ok"}, KindCase{R"({"bitbucket":null})", "ok", "ok"},
        KindCase{R"("Github")",
                 "unknown variant `Github`, expected one of `github`, `gitlab`, `bitbucket`, `azure-devops` at line 1 "
                 "column 8",
                 kUnknownGithub},
        KindCase{R"({"Github":null})",
                 "unknown variant `Github`, expected one of `github`, `gitlab`, `bitbucket`, `azure-devops` at line 1 "
                 "column 15",
                 kUnknownGithub},
        KindCase{R"("azure_devops")",
                 "unknown variant `azure_devops`, expected one of `github`, `gitlab`, `bitbucket`, `azure-devops` at "
                 "line 1 column 14",
                 "unknown variant `azure_devops`, expected one of `github`, `gitlab`, `bitbucket`, `azure-devops`"},
        KindCase{R"({"bitbucket":true})", "invalid type: boolean `true`, expected unit variant at line 1 column 17",
                 "invalid type: boolean `true`, expected unit variant"},
        KindCase{R"({"bitbucket":{}})", "invalid type: map, expected unit variant at line 1 column 15",
                 "invalid type: map, expected unit variant"},
        KindCase{R"({"github":null,"gitlab":null})",
                 "invalid type: map, expected enum ProviderKind at line 1 column 29",
                 "invalid value: map, expected map with a single key"},
        KindCase{R"({})", "invalid type: map, expected enum ProviderKind at line 1 column 2",
                 "invalid value: map, expected map with a single key"},
        KindCase{R"(3)", "invalid type: integer `3`, expected enum ProviderKind at line 1 column 1",
                 "invalid type: integer `3`, expected string or map"},
        KindCase{R"(null)", "invalid type: null, expected enum ProviderKind at line 1 column 4",
                 "invalid type: null, expected string or map"},
        KindCase{R"(["github"])", "invalid type: sequence, expected enum ProviderKind at line 1 column 10",
                 "invalid type: sequence, expected string or map"}));

TEST(ProviderKindJson, TextsAndDebugNames) {
  // Each row holds the value, its written text and its debug name. The last row matters most:
  // azure-devops and AzureDevops differ by more than the capital letter.
  const std::vector<std::tuple<ProviderKind, std::string, std::string>> kinds{
      {ProviderKind::Github, "github", "Github"},
      {ProviderKind::Gitlab, "gitlab", "Gitlab"},
      {ProviderKind::Bitbucket, "bitbucket", "Bitbucket"},
      {ProviderKind::AzureDevops, "azure-devops", "AzureDevops"}};
  for (const auto& [kind, text, debug] : kinds) {
    // The JSON form is the same text between quotes. Changing a text here would also change what
    // the database columns hold.
    expect_golden(kind, "\"" + text + "\"");
    EXPECT_EQ(git_domain::json::to_text(kind), text);  // the bare text kept in database columns
    EXPECT_EQ(debug_name(kind), debug);
  }
}

// The name is empty on purpose: an empty string is a value and is written as "", whereas an unset
// optional would lose its key.
TEST(RepositoryProviderJson, GoldenAndArrayForm) {
  expect_golden(RepositoryProvider{ProviderKind::Gitlab, "group/sub", "", "7"},
                R"({"kind":"gitlab","owner":"group/sub","name":"","accountId":"7"})");
  auto array = read_text<RepositoryProvider>(R"(["github","o","n","a"])");
  ASSERT_TRUE(array);
  EXPECT_EQ(*array, (RepositoryProvider{ProviderKind::Github, "o", "n", "a"}));
  // The unknown key stands between known ones, so the test shows that the reader skips it and then
  // carries on with the rest.
  auto extra = read_text<RepositoryProvider>(R"({"kind":"github","owner":"o","x":1,"name":"n","accountId":"a"})");
  ASSERT_TRUE(extra);
  EXPECT_EQ(*extra, *array);
}

// ---- remotes ---------------------------------------------------------------------

TEST(RemoteInfoJson, FullAndFresh) {
  expect_golden(full_remote(), kFullRemoteJson);
  // The protocol was not given but derived from the @ in the URL. The unset push URL, default
  // branch and last access leave no keys behind.
  expect_golden(fresh_remote("upstream", "git@example.com:o/r.git"),
                R"({"name":"upstream","urlRedacted":"git@example.com:o/r.git","protocol":"ssh",)"
                R"("isReachable":false,"authState":"untested"})");
  expect_golden(RemoteAccessCheck{"o", false, RemoteAccessStatus::HostKey, "m", std::nullopt},
                R"({"remote":"o","reachable":false,"status":"host-key","message":"m"})");
}

TEST(RemoteInfo, ProtocolOfUrls) {
  const std::vector<std::pair<std::string, RemoteProtocol>> cases{
      {"https://example.com/r.git", RemoteProtocol::Https},
      {"http://example.com/r.git", RemoteProtocol::Https},
      {"https://user@example.com/r.git", RemoteProtocol::Https},
      {"git@example.com:o/r.git", RemoteProtocol::Ssh},
      {"ssh://example.com/r.git", RemoteProtocol::Ssh},
      {"git://example.com/r.git", RemoteProtocol::Ssh},
      {"/srv/git/r.git", RemoteProtocol::File},
      {"file:///srv/git/r.git", RemoteProtocol::File},
      {"", RemoteProtocol::File},
      {"/srv/team@home/r.git", RemoteProtocol::Ssh},
      {"HTTPS://example.com/r.git", RemoteProtocol::File},
  };
  for (const auto& [url, protocol] : cases) EXPECT_EQ(remote_protocol_for_url(url), protocol) << url;
}

// A check updates reachability and the last access in each case, but changes the login state only
// when its status says something about credentials.
TEST(RemoteInfo, ApplyingChecks) {
  struct Case {
    RemoteAccessStatus status;
    RemoteAuthState before;
    RemoteAuthState after;
  };
  // Four statuses set the state: Ok gives Ok, AccessDenied and CredentialsRequired give Missing,
  // and CredentialsExpired gives Expired. The other six, such as Network or HostKey, say nothing
  // about the login, so the state from before must remain. For these the rows use the same value
  // before and after.
  for (const auto& c : std::vector<Case>{{RemoteAccessStatus::Ok, RemoteAuthState::Expired, RemoteAuthState::Ok},
                                         {RemoteAccessStatus::AccessDenied, RemoteAuthState::Ok,
                                          RemoteAuthState::Missing},
                                         {RemoteAccessStatus::CredentialsRequired, RemoteAuthState::Untested,
                                          RemoteAuthState::Missing},
                                         {RemoteAccessStatus::CredentialsExpired, RemoteAuthState::Ok,
                                          RemoteAuthState::Expired},
                                         {RemoteAccessStatus::Network, RemoteAuthState::Expired,
                                          RemoteAuthState::Expired},
                                         {RemoteAccessStatus::HostUnreachable, RemoteAuthState::Ok,
                                          RemoteAuthState::Ok},
                                         {RemoteAccessStatus::RepositoryNotFound, RemoteAuthState::Missing,
                                          RemoteAuthState::Missing},
                                         {RemoteAccessStatus::HostKey, RemoteAuthState::Untested,
                                          RemoteAuthState::Untested},
                                         {RemoteAccessStatus::Certificate, RemoteAuthState::Ok, RemoteAuthState::Ok},
                                         {RemoteAccessStatus::Failed, RemoteAuthState::Expired,
                                          RemoteAuthState::Expired}}) {
    auto remote = fresh_remote("origin", "https://example.com/r.git");
    remote.auth_state = c.before;
    // Starting from reachable makes the test meaningful for failures: the check has to clear the
    // flag, and a flag that was left alone would be noticed.
    remote.is_reachable = true;
    const RemoteAccessCheck check{"origin", c.status == RemoteAccessStatus::Ok, c.status, "m", std::nullopt};
    apply_access_check(remote, check);
    EXPECT_EQ(remote.auth_state, c.after) << git_domain::json::to_text(c.status);
    EXPECT_EQ(remote.is_reachable, c.status == RemoteAccessStatus::Ok);
    // The check is stored whole, including its message and its empty default branch.
    EXPECT_EQ(remote.last_access, check);
  }
  // A later check without a default branch keeps the one an earlier test saw.
  auto remote = fresh_remote("origin", "https://example.com/r.git");
  apply_access_check(remote, ok_check());
  // The second check succeeds as well but carries no default branch, so the only question is what
  // happens to the branch learned from the first.
  apply_access_check(remote, RemoteAccessCheck{"origin", true, RemoteAccessStatus::Ok,
                                               "The remote accepted the Git operation.", std::nullopt});
  EXPECT_EQ(remote.default_branch, "refs/heads/main");
  // Keeping the branch is an exception for that one member; the last access itself is replaced by
  // the newer check.
  EXPECT_EQ(remote.last_access->message, "The remote accepted the Git operation.");
}

// A refresh builds its remotes anew from their names and URLs, which would lose the results of
// earlier checks. They may be carried over only if the remote still points to the same place.
TEST(RemoteInfo, RefreshCarriesChecksOverToUnchangedRemotes) {
  auto stored_origin = fresh_remote("origin", "https://example.com/r.git");
  // The three stored remotes get the same successful check, so any difference in the outcome comes
  // from their URLs and not from the check.
  apply_access_check(stored_origin, ok_check());
  auto stored_fork = fresh_remote("fork", "https://example.com/fork.git");
  apply_access_check(stored_fork, ok_check());
  auto stored_mirror = fresh_remote("mirror", "https://example.com/m.git");
  // Only the stored mirror has a push URL. Its fetch URL is the same in both lists, so this
  // isolates the push URL as a reason to drop the old result.
  stored_mirror.push_url_redacted = "https://example.com/push.git";
  apply_access_check(stored_mirror, ok_check());

  std::vector<RemoteInfo> fresh{fresh_remote("origin", "https://example.com/r.git"),
                                fresh_remote("fork", "https://example.com/moved.git"),
                                fresh_remote("mirror", "https://example.com/m.git"),
                                fresh_remote("new", "https://example.com/n.git")};
  // Updates the first list in place and matches the remotes by name. The second argument serves as
  // the source of the earlier results.
  carry_over_access(fresh, {stored_origin, stored_fork, stored_mirror});
  // Equality with the stored remote covers all that was carried over: reachability, login state,
  // default branch and last access.
  EXPECT_EQ(fresh[0], stored_origin);
  EXPECT_EQ(fresh[1], fresh_remote("fork", "https://example.com/moved.git"));  // URL changed
  EXPECT_EQ(fresh[2], fresh_remote("mirror", "https://example.com/m.git"));    // push URL changed
  // A remote without a stored counterpart stays as it was built, unreachable and untested.
  EXPECT_EQ(fresh[3], fresh_remote("new", "https://example.com/n.git"));
}

// ---- the duplicate-repository error ------------------------------------------------

TEST(DuplicateRepoError, CarriesTheExistingRecordWithSortedKeys) {
  auto existing = fresh_repository();
  // The fresh record has no remotes, so a full one is added to bring nested objects into the
  // details; their keys have to be sorted as well.
  existing.remotes = {full_remote()};
  const auto error = KvrError::duplicate_repo(existing);
  EXPECT_EQ(error.code(), "KVR-REPO-DISCOVERY-0002");
  EXPECT_EQ(error.summary(), "This repository is already in the catalogue.");
  EXPECT_EQ(error.what_happened(), "\"app\" at /w/app is already catalogued as \"id-1\".");
  EXPECT_EQ(error.what_remains_safe(), "The existing catalogue entry is unchanged.");
  EXPECT_EQ(error.recommended_action(), "Open the existing entry instead of adding a new one.");
  // The details are optional and are dereferenced below, so the test must stop here if they are
  // missing.
  ASSERT_TRUE(error.details().has_value());
  // Keys are sorted by name at every level here, so archived comes first, whereas the record's own
  // text starts with id. Members that are not set, such as openedAt, are still left out instead of
  // appearing as null.
  EXPECT_EQ(git_domain::json::dump_compact(*error.details()),
            R"({"archived":false,"defaultBackend":"native","displayName":"app","id":"id-1",)"
            R"("lastActivityAt":"2024-05-01T10:00:00Z","monitoringEnabled":true,"objectFormat":"sha1",)"
            R"("pathAlias":"/w/app","pinned":false,"refFormat":"files",)"
            R"("remotes":[{"authState":"ok","defaultBranch":"refs/heads/main","isReachable":true,)"
            R"("lastAccess":{"defaultBranch":"refs/heads/main",)"
            R"("message":"The remote accepted a read-only ref lookup.","reachable":true,"remote":"origin",)"
            R"("status":"ok"},"name":"origin","protocol":"https","pushUrlRedacted":"ssh://git@example.com/r.git",)"
            R"("urlRedacted":"https://example.com/r.git"}],"type":"standard","workspaceId":"default"})");
  // The details read back as the same record.
  auto back = git_domain::json::read_value<Repository>(*error.details());
  // Objects are read by key, so the changed order does no harm, and a receiver of the error can
  // rebuild the existing entry from the details alone.
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(*back, existing);
  // The error's own JSON has to carry the same sorted object under details, which the first key
  // after the brace confirms.
  EXPECT_NE(error.to_json_text().find(R"("details":{"archived":false,)"), std::string::npos);
}

}  // namespace
