/*
 * Checks how capsule rows are written, read back, listed and refused, with the date and id helpers
 * those rows rely on. The tests that need a store build their own StoreFixture, so rows written in
 * one do not show up in another. Rows go in through the fixture or insert_row and come back
 * through get, list or list_checkpoints. Where a column must hold something the normal write path
 * would not produce, the test changes it with raw SQL and then reads through the store again.
 */
#include <gtest/gtest.h>

#include "checkpoint_store/checkpoint_store.hpp"
#include "store_fixture.hpp"

namespace {

using namespace checkpoint_store;
using capsule_testing::StoreFixture;

TEST(CapsuleRows, InsertGetRoundTripKeepsEveryField) {
  StoreFixture f;
  RecoveryCapsule c = StoreFixture::row("cap-1", "2024-01-01T00:00:00Z");
  c.operation_id = "op-7";
  // 2^63 + 5 does not fit a signed 64-bit column: it is held as -9223372036854775803 and must
  // convert back to the same unsigned number.
  c.size_bytes = (1ull << 63) + 5;  // stored signed, read back unsigned
  c.pinned = true;
  c.retention_expires_at = "2024-03-31T00:00:00Z";
  c.integrity = CapsuleIntegrity::Corrupt;
  c.head_ref = "refs/heads/main";
  c.head_oid = std::string(40, 'a');
  f.insert(c, false);
  auto back = f.store.get("repo-1", "cap-1");
  ASSERT_TRUE(back);
  ASSERT_TRUE(back->has_value());
  EXPECT_EQ(**back, c);

  // Another repository's id gives nothing, and cannot be pinned from here.
  auto other = f.store.get("repo-2", "cap-1");
  // A row that is not found is a successful result holding an empty optional, so callers have to
  // test both layers; set_pinned below turns the same miss into an error.
  ASSERT_TRUE(other);
  EXPECT_FALSE(other->has_value());
  auto pin = f.store.set_pinned("repo-2", "cap-1", true);
  ASSERT_FALSE(pin);
  EXPECT_EQ(pin.error().code(), "KVR-OPERATION-0002");
  EXPECT_EQ(pin.error().what_happened(), "unknown capsule \"cap-1\" in repository \"repo-2\"");

  // The same id twice is refused by the primary key and named in the error.
  auto again = f.store.insert_row(c);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().code(), "KVR-STORE-0001");
  EXPECT_TRUE(again.error().what_happened().starts_with("cannot persist capsule cap-1: ")) << again.error().what_happened();
}

TEST(CapsuleRows, ListIsNewestFirstEvenWithinOneSecondAndCheckpointsAreLight) {
  StoreFixture f;
  // Times are kept to the second: of two capsules made in the same second the
  // one written last is the newer, whatever their random ids say.
  f.insert(StoreFixture::row("cap-a", "2024-01-01T00:00:00Z"), false);
  f.insert(StoreFixture::row("chk-b", "2024-01-02T00:00:00Z"), false);
  f.insert(StoreFixture::row("chk-c", "2024-01-02T00:00:00Z"), false);
  // Written last but lowest by id. Sorting the tied rows by id would give 0, b, c or c, b, 0, so
  // the expected 0, c, b can only come from insertion order.
  f.insert(StoreFixture::row("chk-0", "2024-01-02T00:00:00Z"), false);
  f.insert(StoreFixture::row("cap-z", "2024-01-01T00:00:00Z", "repo-2"), false);
  auto list = f.store.list("repo-1");
  ASSERT_TRUE(list);
  std::vector<std::string> ids;
  for (const auto& c : *list) ids.push_back(c.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"chk-0", "chk-c", "chk-b", "cap-a"}));

  // Only the three chk- rows of repo-1 come back here; cap-a belongs to the same repository but is
  // not a light checkpoint.
  auto checkpoints = f.store.list_checkpoints("repo-1");
  ASSERT_TRUE(checkpoints);
  ASSERT_EQ(checkpoints->size(), 3u);
  EXPECT_EQ((*checkpoints)[0].id, "chk-0");
  EXPECT_EQ((*checkpoints)[1].id, "chk-c");
  EXPECT_EQ((*checkpoints)[0].scope, "refs, index");
  EXPECT_FALSE((*checkpoints)[0].capsule_id.has_value());
  EXPECT_EQ((*checkpoints)[0].size_bytes, 10u);

  ASSERT_TRUE(f.store.set_pinned("repo-1", "chk-b", true));
  auto pinned = f.store.get("repo-1", "chk-b");
  ASSERT_TRUE(pinned && pinned->has_value());
  EXPECT_TRUE((*pinned)->pinned);
  ASSERT_TRUE(f.store.set_pinned("repo-1", "chk-b", false));
  EXPECT_FALSE((*f.store.get("repo-1", "chk-b"))->pinned);
}

TEST(CapsuleRows, BadColumnsAreReportedOrReadLeniently) {
  StoreFixture f;
  f.insert(StoreFixture::row("cap-ok", "2024-01-01T00:00:00Z"), false);
  f.insert(StoreFixture::row("cap-num", "2024-01-02T00:00:00Z"), false);
  // A value that is not text where an optional text belongs reads as absent
  // (a blob: a number would be turned into text by the column's affinity).
  f.exec("UPDATE capsules SET head_ref = X'3432', head_oid = 'abc', pinned = 7 WHERE id = 'cap-num'");
  auto lenient = f.store.get("repo-1", "cap-num");
  ASSERT_TRUE(lenient && lenient->has_value());
  EXPECT_FALSE((*lenient)->head_ref.has_value());
  // A three-letter oid is returned as it stands, so reading a row does not check the oid's length.
  // In the same row any doubt about pinned is settled too: 7 reads as true.
  EXPECT_EQ((*lenient)->head_oid, "abc");
  EXPECT_TRUE((*lenient)->pinned);

  // A capital letter is not the enumeration's text; the whole list fails.
  f.exec("UPDATE capsules SET type = 'Standard' WHERE id = 'cap-ok'");
  // cap-num is still readable, yet one bad row makes list return an error instead of a shortened
  // result.
  auto list = f.store.list("repo-1");
  ASSERT_FALSE(list) << list->size() << " " << git_domain::json::to_text((*list)[0].type);
  EXPECT_EQ(list.error().code(), "KVR-STORE-0001");
  EXPECT_TRUE(list.error().what_happened().starts_with("corrupt enum value \"Standard\": unknown variant `Standard`"))
      << list.error().what_happened();

  // The type is put right in the same statement, so the unknown domain is the only thing left to
  // fail on. The step after this one repairs the domains in the same way before it spoils the
  // label.
  f.exec("UPDATE capsules SET type = 'standard', domains_json = '[\"refs\",\"bogus\"]' WHERE id = 'cap-ok'");
  auto domains = f.store.get("repo-1", "cap-ok");
  ASSERT_FALSE(domains);
  EXPECT_TRUE(domains.error().what_happened().starts_with("corrupt domains: unknown variant `bogus`"))
      << domains.error().what_happened();

  // Unlike head_ref, the label may not be a blob: the read fails instead of treating it as absent.
  f.exec("UPDATE capsules SET domains_json = '[]', label = X'00' WHERE id = 'cap-ok'");
  auto label = f.store.get("repo-1", "cap-ok");
  ASSERT_FALSE(label);
  EXPECT_TRUE(label.error().what_happened().starts_with("cannot read capsule row: ")) << label.error().what_happened();
}

TEST(CapsuleRows, IsoPlusDays) {
  struct Case {
    const char* in;
    std::uint32_t days;
    const char* out;
  };
  // Counting 90 days from 1 January 2024 gives 31 January after 30, 29 February after 59 and 31
  // March after 90, so the leap day matters. Text that does not parse, including a time without
  // seconds, comes back unchanged and not as an error.
  for (const Case& c : {Case{"2024-01-01T00:00:00Z", 90, "2024-03-31T00:00:00Z"},
                        Case{"2024-02-28T12:00:00Z", 1, "2024-02-29T12:00:00Z"},
                        Case{"2023-12-31T23:59:59Z", 1, "2024-01-01T23:59:59Z"},
                        Case{"2024-01-01T00:00:00Z", 0, "2024-01-01T00:00:00Z"},
                        Case{"not a date", 3, "not a date"}, Case{"2024-01-01T00:00", 3, "2024-01-01T00:00"},
                        Case{"2024-xx-01T00:00:00Z", 3, "2024-xx-01T00:00:00Z"}}) {
    EXPECT_EQ(iso_plus_days(c.in, c.days), c.out) << c.in;
  }
}

TEST(CapsuleIds, ShapeAndRefusalOfUnsafeNames) {
  const std::string chk = new_capsule_id(CapsuleType::LightCheckpoint);
  const std::string cap = new_capsule_id(CapsuleType::Standard);
  // Four characters of prefix plus a 36-character UUID.
  EXPECT_EQ(chk.size(), 40u);
  EXPECT_TRUE(chk.starts_with("chk-"));
  EXPECT_TRUE(cap.starts_with("cap-"));
  EXPECT_EQ(cap[4 + 14], '4');  // version 4
  // In a UUID's text, index 19 carries the variant, which the standard layout limits to 8, 9, a or
  // b; index 14, checked above, carries the version. The added 4 skips the prefix.
  EXPECT_NE(std::string("89ab").find(cap[4 + 19]), std::string::npos);
  EXPECT_NE(new_capsule_id(CapsuleType::Standard), cap);

  StoreFixture f;
  // These names would be empty, hidden, or lead to another folder once joined to the root, so both
  // the repository and the capsule position must refuse them.
  for (const char* bad : {"", "..", ".", ".hidden", "a/b", "a\\b"}) {
    EXPECT_FALSE(f.store.capsule_dir(bad, "cap-1")) << bad;
    EXPECT_FALSE(f.store.capsule_dir("repo", bad)) << bad;
    EXPECT_FALSE(f.store.temp_dir(bad)) << bad;
  }
  auto dir = f.store.capsule_dir("repo", "cap-1");
  ASSERT_TRUE(dir);
  EXPECT_EQ(*dir, f.store.root() / "repo" / "cap-1");

  // temp_dir creates the folder as well as naming it. The name is the five characters of ".tmp-"
  // followed by 36 more, and the leading dot keeps it apart from capsule ids.
  auto temp = f.store.temp_dir("repo");
  ASSERT_TRUE(temp);
  EXPECT_TRUE(std::filesystem::is_directory(*temp));
  EXPECT_TRUE(temp->filename().string().starts_with(".tmp-"));
  EXPECT_EQ(temp->filename().string().size(), 5u + 36u);
}

}  // namespace
