/*
 * Tests how an AI provider is chosen and how consent changes that choice. Parsing and picking are
 * table-driven; the stored setting, the filtered list and the consent calls run against the
 * gateway and database of GatewayFixture. The consent tests pass the routing write in as a
 * callback, so one can count its calls, one can let it store the setting and one can make it fail.
 * Together they fix which writes remain after each outcome.
 */
#include <gtest/gtest.h>

#include "ai_gateway/routing.hpp"
#include "gateway_fixture.hpp"
#include "git_domain/text.hpp"

namespace ai_test {
namespace {

using ai_gateway::routing::AiRouting;

struct ParseCase {
  std::string text;
  // Empty means that parse must refuse the text.
  std::optional<AiRouting::Kind> expected;
};

class RoutingParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(RoutingParse, TrimsButKeepsLetterCase) {
  const auto& c = GetParam();
  auto parsed = AiRouting::parse(c.text);
  if (c.expected) {
    ASSERT_TRUE(parsed) << c.text;
    EXPECT_EQ(parsed->kind, *c.expected);
  } else {
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error().code(), "KVR-OPERATION-0002");
    // The message quotes the trimmed text, so " local " is reported as "local".
    EXPECT_EQ(parsed.error().what_happened(), "unknown AI provider selection \"" +
                                                  std::string(git_domain::text::trim(c.text)) +
                                                  "\"; expected none or hosted");
  }
}

// The bytes C2 A0 are a no-break space in UTF-8, so trimming covers more than ASCII blanks. An
// empty text is refused, unlike a missing row, which read_routing takes as None.
INSTANTIATE_TEST_SUITE_P(Table, RoutingParse,
                         ::testing::Values(ParseCase{"none", AiRouting::Kind::None},
                                           ParseCase{"hosted", AiRouting::Kind::Hosted},
                                           ParseCase{"  hosted\n", AiRouting::Kind::Hosted},
                                           ParseCase{"\xc2\xa0hosted", AiRouting::Kind::Hosted},
                                           ParseCase{"Hosted", std::nullopt}, ParseCase{"", std::nullopt},
                                           ParseCase{" local ", std::nullopt}));

class RoutingTest : public GatewayFixture {};

TEST_F(RoutingTest, StoredRoutingReadsMissingAsNoneAndRefusesGarbage) {
  // No row has been written yet, so this is the default.
  EXPECT_EQ(ai_gateway::routing::read_routing(*store)->kind, AiRouting::Kind::None);
  put_setting("ai", "provider", std::string(" hosted\n"));
  EXPECT_EQ(ai_gateway::routing::read_routing(*store)->kind, AiRouting::Kind::Hosted);
  // The setter stores this text without complaint; the value is judged only when read_routing
  // parses it.
  put_setting("ai", "provider", std::string("Hosted"));
  auto refused = ai_gateway::routing::read_routing(*store);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code(), "KVR-OPERATION-0002");
}

struct PickCase {
  std::string name;
  AiRouting::Kind routing;
  std::optional<ProviderKind> requested;
  // False selects a gateway that has no hosted provider.
  bool hosted_registered;
  std::optional<ProviderKind> expected;
  // Checked, like the message below, only when no provider is expected; successful cases leave
  // both empty.
  std::string code;
  std::string what_happened;
};

void PrintTo(const PickCase& c, std::ostream* os) { *os << c.name; }

class PickProvider : public GatewayFixture, public ::testing::WithParamInterface<PickCase> {};

TEST_P(PickProvider, NeverFallsBack) {
  const auto& c = GetParam();
  auto bare = ai_gateway::make_gateway(store->clone());
  // Both branches are existing Gateway objects of one type, so the reference binds to the chosen
  // one without a copy.
  const ai_gateway::Gateway& chosen_gateway = c.hosted_registered ? *gateway : bare;
  auto picked = ai_gateway::routing::pick_provider(chosen_gateway, AiRouting{c.routing}, c.requested);
  if (c.expected) {
    ASSERT_TRUE(picked) << picked.error().debug_string();
    EXPECT_EQ(*picked, *c.expected);
  } else {
    ASSERT_FALSE(picked);
    EXPECT_EQ(picked.error().code(), c.code);
    EXPECT_EQ(picked.error().what_happened(), c.what_happened);
  }
}

// A request outside the routing gives 0002 even when the provider is registered, because
// permission is checked first. The 0004 text differs by path: without a request it names the
// setting, "hosted", and with one it names the kind, "kovra-hosted". No case ends with a provider
// other than the one asked for.
INSTANTIATE_TEST_SUITE_P(
    Table, PickProvider,
    ::testing::Values(
        PickCase{"none_without_request", AiRouting::Kind::None, std::nullopt, true, std::nullopt, "KVR-AI-0004",
                 "No credentials or endpoint are stored for provider \"none\"."},
        PickCase{"hosted_without_request", AiRouting::Kind::Hosted, std::nullopt, true, ProviderKind::KovraHosted, "",
                 ""},
        PickCase{"hosted_unregistered", AiRouting::Kind::Hosted, std::nullopt, false, std::nullopt, "KVR-AI-0004",
                 "No credentials or endpoint are stored for provider \"hosted\"."},
        PickCase{"hosted_asks_local", AiRouting::Kind::Hosted, ProviderKind::Local, true, std::nullopt,
                 "KVR-OPERATION-0002", "the AI provider setting is \"hosted\", which does not allow local"},
        PickCase{"none_asks_hosted", AiRouting::Kind::None, ProviderKind::KovraHosted, true, std::nullopt,
                 "KVR-OPERATION-0002", "the AI provider setting is \"none\", which does not allow kovra-hosted"},
        PickCase{"hosted_asks_hosted", AiRouting::Kind::Hosted, ProviderKind::KovraHosted, true,
                 ProviderKind::KovraHosted, "", ""},
        PickCase{"hosted_asks_hosted_unregistered", AiRouting::Kind::Hosted, ProviderKind::KovraHosted, false,
                 std::nullopt, "KVR-AI-0004", "No credentials or endpoint are stored for provider \"kovra-hosted\"."}));

TEST_F(RoutingTest, ProviderListShowsOnlyTheHostedEntry) {
  auto list = ai_gateway::routing::providers_list(*gateway);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].kind, ProviderKind::KovraHosted);
  // A plain gateway still lists its Local entry, so the empty result comes from the filter.
  EXPECT_TRUE(ai_gateway::routing::providers_list(ai_gateway::make_gateway(store->clone())).empty());
}

TEST_F(RoutingTest, ConsentForAnotherProviderWritesNothing) {
  // Counts callback runs. With the two store checks below, it covers all three writes that a grant
  // would make.
  int routing_writes = 0;
  auto refused = ai_gateway::routing::feature_consent_set(*gateway, "explain-commit", ProviderKind::ByokGoogle,
                                                          DataClass::Class1RepoMetadata, true, true, [&] {
                                                            ++routing_writes;
                                                            return git_domain::ok();
                                                          });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().what_happened(),
            "Tarnwick AI is the only supported provider in this build; choose Tarnwick AI or None");
  EXPECT_EQ(count_rows("ai_feature_consents"), 0);
  EXPECT_EQ(*gateway->setting("ai-features", "explain-commit"), std::nullopt);
  EXPECT_EQ(routing_writes, 0);
}

TEST_F(RoutingTest, GrantingSwitchesTheFeatureAndTheRoutingWithdrawingOnlyTheFeature) {
  // Writes the real setting through the same gateway, so the test can read the routing back.
  auto write_hosted = [&] { return gateway->setting_set_pub("ai", "provider", std::string("hosted")); };
  ASSERT_TRUE(ai_gateway::routing::feature_consent_set(*gateway, "explain-commit", ProviderKind::KovraHosted,
                                                       DataClass::Class1RepoMetadata, true, false, write_hosted));
  EXPECT_EQ(*gateway->setting("ai-features", "explain-commit"), "on");
  EXPECT_EQ(*gateway->setting("ai", "provider"), "hosted");
  EXPECT_EQ((**gateway->consent_get("explain-commit"))["provider"], "kovra-hosted");

  // Set back to "none" so that an unwanted routing write during the withdrawal would show up as
  // "hosted".
  put_setting("ai", "provider", std::string("none"));
  ASSERT_TRUE(ai_gateway::routing::feature_consent_set(*gateway, "explain-commit", ProviderKind::KovraHosted,
                                                       DataClass::Class1RepoMetadata, false, false, write_hosted));
  // Withdrawing stores "off" and does not delete the row.
  EXPECT_EQ(*gateway->setting("ai-features", "explain-commit"), "off");
  EXPECT_EQ(*gateway->setting("ai", "provider"), "none");
}

TEST_F(RoutingTest, ARefusedRoutingWriteKeepsTheConsent) {
  auto refused = ai_gateway::routing::feature_consent_set(
      *gateway, "explain-commit", ProviderKind::KovraHosted, DataClass::Class1RepoMetadata, true, false,
      [] { return git_domain::Status(std::unexpected(git_domain::KvrError::policy_locked("ai", "provider", "hosted", "org"))); });
  ASSERT_FALSE(refused);
  EXPECT_EQ(count_rows("ai_feature_consents"), 1);
  EXPECT_EQ(*gateway->setting("ai-features", "explain-commit"), "on");
}

}  // namespace
}  // namespace ai_test
