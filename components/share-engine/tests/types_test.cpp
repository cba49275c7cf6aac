// The JSON forms of the sharing engine's own records.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "share_engine/types.hpp"

namespace {

using ::testing::HasSubstr;
namespace types = share_engine::types;
using git_domain::json::read_text;
using git_domain::json::write_text;

// Gives "<ok>" when the record reads, else the message of the refusal. `parse` throws on malformed
// JSON, so the text passed in has to be valid JSON even when the record it describes is not.
template <class T>
std::string read_error(std::string_view text) {
  auto read = git_domain::json::read_value<T>(nlohmann::ordered_json::parse(text));
  return read ? std::string("<ok>") : read.error().message;
}

TEST(ShareTypesTest, TreeRequestRulesDefaultToEmptyButNullIsRefused) {
  // The unknown key "extra" is skipped, so a sender may add keys without breaking this reader.
  auto absent = read_text<types::ShareTreeRequest>(R"({"sourceOid":"abc","requestId":"r","extra":[1]})");
  ASSERT_TRUE(absent);
  EXPECT_TRUE(absent->rules.empty());
  EXPECT_FALSE(absent->dir);
  auto with = read_text<types::ShareTreeRequest>(
      R"({"sourceOid":"abc","requestId":"r","dir":null,"limit":5,"rules":[{"path":"a","kind":"exclude","isDir":true}]})");
  ASSERT_TRUE(with);
  EXPECT_EQ(with->limit, 5u);
  ASSERT_EQ(with->rules.size(), 1u);
  EXPECT_EQ(with->rules[0].kind, git_domain::sharing::ShareRuleKind::Exclude);
  // A missing `rules` key means no rules, but an explicit null is refused. `dir` differs: null
  // there reads as unset, as the request above shows.
  EXPECT_NE(read_error<types::ShareTreeRequest>(R"({"sourceOid":"abc","requestId":"r","rules":null})"), "<ok>");
  EXPECT_THAT(read_error<types::ShareTreeRequest>(R"({"requestId":"r"})"), HasSubstr("missing field `sourceOid`"));
  EXPECT_THAT(read_error<types::ShareTreeRequest>("7"), HasSubstr("struct ShareTreeRequest"));
  // The limit is unsigned, so a negative number must be refused and not wrapped round to a huge
  // page size.
  EXPECT_NE(read_error<types::ShareTreeRequest>(R"({"sourceOid":"abc","requestId":"r","limit":-1})"), "<ok>");
}

TEST(ShareTypesTest, ManifestRequestNeedsItsRules) {
  // Unlike a tree request, a manifest request has no default for its rules.
  EXPECT_THAT(read_error<types::ShareManifestRequest>(R"({"sourceOid":"abc"})"), HasSubstr("missing field `rules`"));
  auto empty = read_text<types::ShareManifestRequest>(R"({"sourceOid":"abc","rules":[],"sampleLimit":null})");
  ASSERT_TRUE(empty);
  // The reader accepts an empty list as long as the key is there. Refusing to build a manifest
  // from no rules is left to the service.
  EXPECT_TRUE(empty->rules.empty());
  EXPECT_FALSE(empty->sample_limit);
}

TEST(ShareTypesTest, SourceAuthorityRecordsAreStrict) {
  // Eight of the nine keys, with the closing brace left off, so that each case below can add its
  // own `mode` or none.
  const std::string start =
      R"({"accountId":"u","orgId":"o","repositoryId":"r","providerConnectionId":"c","providerRepositoryId":"p",)"
      R"("instanceOrigin":"https://x","repositoryLinkEvidenceDigest":"d","requestId":"q")";
  EXPECT_THAT(read_error<types::ShareSourceAuthorityStart>(start + "}"), HasSubstr("missing field `mode`"));
  EXPECT_EQ(read_error<types::ShareSourceAuthorityStart>(start + R"(,"mode":"pr-bridge"})"), "<ok>");
  // The mode is a closed set of names, so an unknown one fails the whole record.
  EXPECT_NE(read_error<types::ShareSourceAuthorityStart>(start + R"(,"mode":"write-through"})"), "<ok>");
  // A record may also come as an array with its fields in order. One that is too short is refused
  // with the number of elements expected, here the eight keys above plus `mode`.
  EXPECT_THAT(read_error<types::ShareSourceAuthorityStart>(R"(["u","o"])"),
              HasSubstr("struct ShareSourceAuthorityStart with 9 elements"));
  EXPECT_THAT(read_error<types::ShareSourceAuthorityCancel>("[]"),
              HasSubstr("struct ShareSourceAuthorityCancel with 1 element"));
  // Null does not stand in for a required text: it is reported as a wrong type, not as a missing
  // field.
  EXPECT_THAT(read_error<types::ShareSourceAuthorityCancel>(R"({"requestId":null})"), HasSubstr("invalid type"));
  EXPECT_THAT(read_error<types::ShareOrganizationCreate>(R"(["r"])"),
              HasSubstr("struct ShareOrganizationCreate with 2 elements"));
  EXPECT_THAT(read_error<types::ShareOrganizationCreate>(R"({})"), HasSubstr("missing field `requestId`"));
}

TEST(ShareTypesTest, SourceReviewRecordsNeedEveryKey) {
  // Every key but `draftNonce` is present, so the message can only be about that one.
  EXPECT_THAT(read_error<types::ShareSourceReviewRequest>(
                  R"({"requestId":"r","sourceAuthorityEvidenceId":"e","providerRepositoryId":"p","instanceOrigin":"o",)"
                  R"("mode":"read-only","localFetchOperationId":"l","fetchStartedAt":"a","fetchCompletedAt":"b",)"
                  R"("remoteName":"origin","sourceBranch":"refs/heads/main","sourceOid":"s","treeOid":"t","fetchedAt":"f"})"),
              HasSubstr("missing field `draftNonce`"));
  const std::string receipt =
      R"({"id":"i","orgId":"o","provider":"%s","instanceOrigin":"x","providerRepositoryId":"p","providerResolvedAt":"a",)"
      R"("expiresAt":"b","remoteName":"r","sourceBranch":"s","sourceOid":"c","treeOid":"t","fetchedAt":"f"})";
  // Fills the "%s" by plain text replacement on a copy, so `receipt` can be used again for the
  // next provider.
  auto with_provider = [&](const std::string& p) {
    std::string text = receipt;
    text.replace(text.find("%s"), 2, p);
    return text;
  };
  auto azure = read_text<types::ShareSourceReviewReceipt>(with_provider("azure-devops"));
  ASSERT_TRUE(azure);
  // The template lists its keys in the order the writer uses and has no spare blanks, so reading
  // and writing must give back the same text.
  EXPECT_EQ(write_text(*azure), with_provider("azure-devops"));
  EXPECT_THAT(read_error<types::ShareSourceReviewReceipt>(with_provider("gitea")), HasSubstr("unknown variant"));
}

TEST(ShareTypesTest, AuditRecordsWriteAbsentTextsAsNull) {
  auto entry = read_text<types::ShareAuditEntry>(
      R"({"id":"e","orgId":"o","userId":"u","operationType":"x","result":"ok","createdAt":"t","unknown":{}})");
  ASSERT_TRUE(entry);
  // `deviceId` and `repoAlias` were not in the input and are written as null, so the keys are
  // always there for the reader. The unknown key is not carried over.
  EXPECT_EQ(write_text(*entry),
            R"({"id":"e","orgId":"o","userId":"u","deviceId":null,"repoAlias":null,"operationType":"x","result":"ok","createdAt":"t"})");
  // `userId` is missing here too, yet the message names `result`.
  EXPECT_THAT(read_error<types::ShareAuditEntry>(R"({"id":"e","orgId":"o","operationType":"x","createdAt":"t"})"),
              HasSubstr("missing field `result`"));
  // In array form the entries come first and the cursor second.
  auto positional = read_text<types::ShareAuditPage>(R"([[],"c1"])");
  ASSERT_TRUE(positional);
  EXPECT_EQ(positional->next_cursor, "c1");
  EXPECT_THAT(read_error<types::ShareAuditPage>("[]"), HasSubstr("struct ShareAuditPage with 2 elements"));
  EXPECT_THAT(read_error<types::ShareAuditPage>(R"("x")"), HasSubstr("struct ShareAuditPage"));
}

TEST(ShareTypesTest, LocalRepliesKeepTheirKeyOrder) {
  // The file count, the lists and the flag are left untouched, so the expected text also pins
  // their defaults: zero, empty and false.
  types::ShareManifestPreview manifest;
  manifest.source_oid = "c";
  manifest.tree_oid = "t";
  manifest.canonical_digest = "d";
  manifest.total_bytes_approx = 0;
  manifest.findings_digest = "f";
  // Whole texts are compared, so a key that moves, is renamed or is dropped when empty fails the
  // test.
  EXPECT_EQ(write_text(manifest),
            R"({"sourceOid":"c","treeOid":"t","canonicalDigest":"d","fileCount":0,"totalBytesApprox":0,"sampledPaths":[],)"
            R"("truncated":false,"includedSymlinks":[],"excludedGitlinks":[],"blockingPaths":[],"findingsDigest":"f","scanFindings":[]})");
  types::ShareTreePage page;
  page.tree_oid = "t";
  // An unset cursor is written as null, not left out.
  EXPECT_EQ(write_text(page), R"({"entries":[],"nextCursor":null,"treeOid":"t"})");
  types::ShareTreeSearchResult result;
  result.limit = 3;
  result.tree_oid = "t";
  EXPECT_EQ(write_text(result), R"({"entries":[],"truncated":false,"limit":3,"treeOid":"t"})");
  // The values are positional and all texts, so two swapped fields would still compile. A
  // different value for each one makes a swap show in the output.
  types::ShareSourceReviewSnapshot snapshot{"origin", "refs/heads/main", "c", "t", "f"};
  EXPECT_EQ(write_text(snapshot),
            R"({"remoteName":"origin","sourceBranch":"refs/heads/main","sourceOid":"c","treeOid":"t","fetchedAt":"f"})");
}

}  // namespace
