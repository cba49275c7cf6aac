#include <gtest/gtest.h>

#include "git_domain/commit_request.hpp"
#include "records_test_support.hpp"

namespace {

using namespace git_domain;
using git_domain::json::read_text;
using git_domain::json::write_text;
using records_test::expect_golden;

constexpr std::string_view kFullRequest =
    R"({"requestId":"req-1","message":"Fix parser","description":"Longer text","amend":true,)"
    R"("profileId":"repository-git-config","newBranchName":"topic","sign":false,)"
    R"("expectedIndexTreeOid":"4b825dc642cb6eb9a060e54bf8d69288fbee4904","expectedStagedPaths":["a","b c"],)"
    R"("expectedHeadRef":"refs/heads/main","expectedHeadOid":"1111111111111111111111111111111111111111"})";

constexpr std::string_view kMinimalRequest =
    R"({"requestId":"r","message":"m","amend":false,"profileId":"p","sign":true,"expectedIndexTreeOid":"t",)"
    R"("expectedStagedPaths":[],"expectedHeadRef":"HEAD"})";

TEST(CommitRequestJson, FullAndMinimal) {
  auto full = read_text<CommitRequest>(kFullRequest);
  ASSERT_TRUE(full) << full.error().to_string();
  EXPECT_EQ(*full, (CommitRequest{"req-1", "Fix parser", "Longer text", true, "repository-git-config", "topic", false,
                                  "4b825dc642cb6eb9a060e54bf8d69288fbee4904", {"a", "b c"}, "refs/heads/main",
                                  "1111111111111111111111111111111111111111"}));
  expect_golden(*full, kFullRequest);
  auto minimal = read_text<CommitRequest>(kMinimalRequest);
  ASSERT_TRUE(minimal) << minimal.error().to_string();
  EXPECT_FALSE(minimal->description);
  EXPECT_FALSE(minimal->new_branch_name);
  EXPECT_FALSE(minimal->expected_head_oid);
  EXPECT_TRUE(minimal->expected_staged_paths.empty());
  expect_golden(*minimal, kMinimalRequest);
}

struct RequestCase {
  const char* name;
  std::string from;  // replaced in the full request
  std::string to;
  const char* message;  // exact reader message without position, or "ok"
};

class CommitRequestReader : public ::testing::TestWithParam<RequestCase> {};

TEST_P(CommitRequestReader, ExactMessages) {
  std::string text(kFullRequest);
  const auto at = text.find(GetParam().from);
  ASSERT_NE(at, std::string::npos) << GetParam().from;
  text.replace(at, GetParam().from.size(), GetParam().to);
  auto r = read_text<CommitRequest>(text);
  EXPECT_EQ(r ? std::string("ok") : r.error().message, GetParam().message) << text;
  // Command arguments arrive as in-memory values; the message is the same
  // there, except that a repeated key cannot survive in such a value.
  if (GetParam().from != GetParam().to && std::string(GetParam().message).find("duplicate") == std::string::npos) {
    auto v = git_domain::json::read_value<CommitRequest>(git_domain::json::Value::parse(text));
    EXPECT_EQ(v ? std::string("ok") : v.error().message, GetParam().message);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CommitRequestReader,
    ::testing::Values(
        RequestCase{"OptionalsNull", R"("description":"Longer text")", R"("description":null)", "ok"},
        RequestCase{"NewBranchNull", R"("newBranchName":"topic")", R"("newBranchName":null)", "ok"},
        RequestCase{"HeadOidNull", R"("expectedHeadOid":"1111111111111111111111111111111111111111")",
                    R"("expectedHeadOid":null)", "ok"},
        RequestCase{"ExtraKeyIgnored", R"("sign":false)", R"("sign":false,"signingKey":{"id":1})", "ok"},
        RequestCase{"WithoutSign", R"("sign":false,)", "", "missing field `sign`"},
        RequestCase{"WithoutRequestId", R"("requestId":"req-1",)", "", "missing field `requestId`"},
        RequestCase{"AmendAsText", R"("amend":true)", R"("amend":"true")",
                    "invalid type: string \"true\", expected a boolean"},
        RequestCase{"MessageNull", R"("message":"Fix parser")", R"("message":null)",
                    "invalid type: null, expected a string"},
        RequestCase{"StagedPathNumber", R"(["a","b c"])", R"(["a",1])", "invalid type: integer `1`, expected a string"},
        RequestCase{"StagedPathsText", R"(["a","b c"])", R"("a")", "invalid type: string \"a\", expected a sequence"},
        RequestCase{"RequestIdTwice", R"("message")", R"("requestId":"again","message")",
                    "duplicate field `requestId`"},
        RequestCase{"DescriptionTwice", R"("amend")", R"("description":null,"amend")",
                    "duplicate field `description`"},
        RequestCase{"KeysAreCaseSensitive", R"("sign":false)", R"("Sign":false)", "missing field `sign`"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(GitAuthorIdentityJson, AlwaysBothKeys) {
  expect_golden(GitAuthorIdentity{}, R"({"name":null,"email":null})");
  expect_golden(GitAuthorIdentity{"Ann", "ann@example.com"}, R"({"name":"Ann","email":"ann@example.com"})");
  expect_golden(GitAuthorIdentity{std::nullopt, "ann@example.com"}, R"({"name":null,"email":"ann@example.com"})");
}

TEST(GitAuthorIdentityUpdateJson, Scopes) {
  expect_golden(GitAuthorIdentityUpdate{"Ann", "a@x", GitAuthorIdentityScope::Repository},
                R"({"name":"Ann","email":"a@x","scope":"repository"})");
  expect_golden(GitAuthorIdentityUpdate{"Ann", "a@x", GitAuthorIdentityScope::Global},
                R"({"name":"Ann","email":"a@x","scope":"global"})");
  EXPECT_EQ(records_test::read_message<GitAuthorIdentityUpdate>(R"({"name":"Ann","email":"a@x","scope":"local"})"),
            "unknown variant `local`, expected `repository` or `global` at line 1 column 43");
  auto object_form = read_text<GitAuthorIdentityUpdate>(R"({"scope":{"global":null},"email":"a@x","name":"Ann"})");
  ASSERT_TRUE(object_form) << object_form.error().to_string();
  EXPECT_EQ(object_form->scope, GitAuthorIdentityScope::Global);
  EXPECT_EQ(records_test::read_message<GitAuthorIdentityUpdate>(R"({"name":"Ann","email":"a@x","scope":null})"),
            "invalid type: null, expected enum GitAuthorIdentityScope at line 1 column 40");
  EXPECT_EQ(records_test::read_value_message<GitAuthorIdentityUpdate>(R"({"name":"Ann","email":"a@x","scope":1})"),
            "invalid type: integer `1`, expected string or map");
  EXPECT_EQ(records_test::read_message<GitAuthorIdentityUpdate>(R"({"name":"Ann","scope":"global"})"),
            "missing field `email` at line 1 column 31");
}

TEST(GitConfigJson, EnumerationTexts) {
  EXPECT_EQ(write_text(CommitOutcome::NotCommitted), R"("not-committed")");
  EXPECT_EQ(write_text(CommitOutcome::Committed), R"("committed")");
  EXPECT_EQ(write_text(CommitOutcome::Unknown), R"("unknown")");
  EXPECT_EQ(write_text(std::vector<GitConfigScope>{GitConfigScope::System, GitConfigScope::Worktree,
                                                   GitConfigScope::Command}),
            R"(["system","worktree","command"])");
  EXPECT_EQ(write_text(std::optional<GitConfigScope>{}), "null");
  EXPECT_EQ(write_text(GitConfigReadState::Live), R"("live")");
  EXPECT_EQ(config_scope_from_git("global"), GitConfigScope::Global);
  EXPECT_EQ(config_scope_from_git("local"), GitConfigScope::Local);
  EXPECT_EQ(config_scope_from_git("Global"), GitConfigScope::Unknown);
  EXPECT_EQ(config_scope_from_git(""), GitConfigScope::Unknown);
}

}  // namespace
