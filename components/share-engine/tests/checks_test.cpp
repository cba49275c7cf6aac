// Organisation names, settings patches, push targets and source identities.

#include <gtest/gtest.h>

#include "share_engine/checks.hpp"
#include "status_text.hpp"

namespace {

namespace st = git_domain::sharing_types;

using share_test::what;

// Checks which names, settings patches, push targets and source identities are accepted, and pins
// the exact text of each refusal. Nearly every case compares one string: the refusal text, or
// "<ok>" when the input passes. Because inputs that break several rules at once must give one
// particular text, the cases also fix the order in which the rules are applied. The tests share
// nothing but the expected texts and a small patch builder, so they can run in any order.
TEST(OrganizationNameTest, TrimsAndCountsCharactersNotBytes) {
  const std::string needs = "an organization needs a name; this is the name recipients see on the share";
  const std::string too_long = "an organization name can be at most 120 characters";
  auto blanks = share_engine::check_organization_name("   ");
  ASSERT_FALSE(blanks);
  EXPECT_EQ(blanks.error().what_happened(), needs);
  // U+3000 (ideographic space) is white space too.
  auto wide_blank = share_engine::check_organization_name("\xE3\x80\x80\t");
  ASSERT_FALSE(wide_blank);
  EXPECT_EQ(wide_blank.error().what_happened(), needs);

  const std::string letters(120, 'a');
  // With its three spaces the input is 123 characters long, so it passes only if trimming happens
  // before the limit of 120 is applied.
  auto trimmed = share_engine::check_organization_name("  " + letters + " ");
  ASSERT_TRUE(trimmed);
  EXPECT_EQ(*trimmed, letters);

  // One character over the limit, with nothing to trim.
  auto over = share_engine::check_organization_name(std::string(121, 'a'));
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().what_happened(), too_long);

  std::string two_byte;
  // Each round adds one character of two bytes, giving 120 characters in 240 bytes. A limit
  // counted in bytes would refuse this name.
  for (int i = 0; i < 120; ++i) two_byte += "\xC3\xA9";
  auto wide = share_engine::check_organization_name(two_byte);
  ASSERT_TRUE(wide);
  EXPECT_EQ(wide->size(), 240u);
}

// Names recipients are shown must read as what they hold: no characters
// that reorder text on screen or hide in it, and no control characters.
TEST(ShownNameTest, RefusesHiddenAndDirectionCharactersAndKeepsOrdinaryScripts) {
  // The two texts differ only in their subject, which shows that both checks follow the same
  // character rule but name what they were given.
  const std::string refused_org =
      "an organization name cannot contain control, zero-width or text-direction characters; recipients would read a "
      "different name";
  const std::string refused_share =
      "a share name cannot contain control, zero-width or text-direction characters; recipients would read a "
      "different name";
  for (const std::string bad : {"Acme\u202Eeg", "Ac\u200Bme", "Acme\u2066Corp\u2069", "\u200FAcme", "Ac\uFEFFme",
                                "Acme\u2060", "Acme\x1b[31m", "Ac\u0085me", "Ac\u061Cme", "Acme\u3164", "Ac\u180Eme",
                                "Ac\u034Fme", "Acme\U000E0041\U000E0042"}) {
    auto org = share_engine::check_organization_name(bad);
    ASSERT_FALSE(org) << bad;
    EXPECT_EQ(org.error().what_happened(), refused_org);
    auto share = share_engine::check_share_name(bad);
    ASSERT_FALSE(share) << bad;
    EXPECT_EQ(share.error().what_happened(), refused_share);
    // A rename has to meet the same rule as a new share's name; otherwise a refused name could be
    // brought in by a later patch.
    st::ShareSettingsPatch rename;
    rename.name = bad;
    EXPECT_EQ(what(share_engine::check_settings_patch(rename)), refused_share);
  }
  // Right-to-left letters are fine by themselves, since only the explicit direction characters are
  // refused. The last name holds U+FE0F, an invisible variation selector that belongs to ordinary
  // emoji and must stay allowed.
  for (const std::string good : {"Acme Corp", "\u05D0\u05D1\u05D2 Labs", "\u0634\u0631\u0643\u0629", "Caf\u00E9 \u6771\u4EAC",
                                 "Team \u2764\uFE0F"}) {
    EXPECT_TRUE(share_engine::check_organization_name(good)) << good;
    EXPECT_TRUE(share_engine::check_share_name(good)) << good;
  }
}

// The label becomes part of the test's name, so it has to be unique and made of letters, digits
// and underscores. The expected text is a refusal or "<ok>".
struct PatchCase {
  std::string label;
  st::ShareSettingsPatch patch;
  std::string expected;
};

class SettingsPatchTest : public ::testing::TestWithParam<PatchCase> {};

TEST_P(SettingsPatchTest, FollowsTheDecisionSteps) {
  EXPECT_EQ(what(share_engine::check_settings_patch(GetParam().patch)), GetParam().expected);
}

const std::string kBlank = "a share name cannot be blank; leave the name out of the change to keep the current one";
// Also expected when only evidence or only CI consent is given: both accompany a change and are
// not changes themselves.
const std::string kMustAlter =
    "a share settings change must alter at least one of the name, the mode, where recipient pushes go, or the share's "
    "lifecycle";
const std::string kRebind =
    "rebinding a share's source authority needs the evidence id of a completed source-authority attempt";
// Expected when the mode changes to PrBridge without evidence, even if a lifecycle action such as
// Pause is in the same patch.
const std::string kPush =
    "letting recipients push needs the evidence id of a completed source-authority attempt that proves write "
    "permission";
// Expected when evidence comes with a patch that neither rebinds the authority nor sets PrBridge.
const std::string kBelongs =
    "a source authority evidence id belongs only to the rebind-authority action or to a mode change that lets "
    "recipients push; sent with anything else the service would ignore it and still report success";

// An argument of {} means that the field is absent, which differs from "", a name that is present
// but blank. The target precedes the CI consent in this signature but follows it in the struct,
// and the initialization is positional, so keep the swap when adding a field.
st::ShareSettingsPatch patch(std::optional<std::string> name, std::optional<st::ShareCreateMode> mode,
                             std::optional<st::ShareSettingsAction> action, std::optional<std::string> evidence,
                             std::optional<st::ShareRecipientPushTarget> target = std::nullopt,
                             std::optional<std::string> ci = std::nullopt) {
  return st::ShareSettingsPatch{std::move(name), mode, action, std::move(evidence), std::move(ci), target};
}

using M = st::ShareCreateMode;
using A = st::ShareSettingsAction;

// Several cases break or touch two rules to fix which one wins. Evidence alone gives the
// must-alter text and not the belongs text, so an empty change is noticed first. A blank name is
// refused even beside a valid mode. Evidence with a dot or a space is refused for its alphabet
// once the patch is one that may carry evidence. With ReadOnly, evidence is refused for Resume but
// accepted for RebindAuthority, because there the action uses it.
INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsPatchTest,
    ::testing::Values(
        PatchCase{"only_ci_consent", patch({}, {}, {}, {}, {}, "ci-1"), kMustAlter},
        PatchCase{"only_evidence", patch({}, {}, {}, "ev-1"), kMustAlter},
        PatchCase{"only_push_target", patch({}, {}, {}, {}, st::ShareRecipientPushTarget::Direct), "<ok>"},
        PatchCase{"blank_name_with_mode", patch("  ", M::ReadOnly, {}, {}), kBlank},
        PatchCase{"blank_name_alone", patch("", {}, {}, {}), kBlank},
        PatchCase{"rename", patch("New", {}, {}, {}), "<ok>"},
        PatchCase{"pause_with_evidence", patch({}, {}, A::Pause, "ev-1"), kBelongs},
        PatchCase{"pause", patch({}, {}, A::Pause, {}), "<ok>"},
        PatchCase{"pr_bridge_pause_no_evidence", patch({}, M::PrBridge, A::Pause, {}), kPush},
        PatchCase{"pr_bridge_with_evidence", patch({}, M::PrBridge, {}, "ev-1"), "<ok>"},
        PatchCase{"pr_bridge_bad_evidence", patch({}, M::PrBridge, {}, "ev 1"),
                  "the source authority evidence id may contain only letters, digits, hyphen, and underscore"},
        PatchCase{"read_only_with_evidence", patch({}, M::ReadOnly, A::Resume, "ev-1"), kBelongs},
        PatchCase{"rebind_without_evidence", patch({}, {}, A::RebindAuthority, {}), kRebind},
        PatchCase{"rebind_with_dotted_evidence", patch({}, {}, A::RebindAuthority, "ev.1"),
                  "the source authority evidence id may contain only letters, digits, hyphen, and underscore"},
        PatchCase{"rebind_read_only_with_evidence", patch({}, M::ReadOnly, A::RebindAuthority, "ev-1"), "<ok>"}),
    [](const auto& info) { return info.param.label; });

TEST(PushTargetTest, DirectPushNeedsAShareThatLetsRecipientsPush) {
  st::ShareCreateRequest request;
  struct Case {
    M mode;
    std::optional<st::ShareRecipientPushTarget> target;
    bool ok;
  };
  // Direct is refused only together with ReadOnly. A missing target passes, and so does
  // PullRequest on a read-only share.
  for (const auto& c : {Case{M::ReadOnly, st::ShareRecipientPushTarget::Direct, false},
                        Case{M::ReadOnly, st::ShareRecipientPushTarget::PullRequest, true},
                        Case{M::ReadOnly, std::nullopt, true},
                        Case{M::PrBridge, st::ShareRecipientPushTarget::Direct, true}}) {
    // The request is reused between rounds, so both fields are set each time and nothing carries
    // over from the case before.
    request.mode = c.mode;
    request.recipient_push_target = c.target;
    auto status = share_engine::check_push_target(request);
    EXPECT_EQ(static_cast<bool>(status), c.ok);
    if (!status) {
      EXPECT_EQ(status.error().what_happened(),
                "pushing straight to the source branch needs a share that lets recipients push");
    }
  }
}

TEST(SourceIdentityTest, StrictConstructorRefusesNonCanonicalOrigins) {
  const std::string canonical = "the source instance origin must be a canonical https origin";
  struct Case {
    std::string provider;
    std::string origin;
    std::string repo;
    std::string expected;
  };
  // Cases with two faults show the order: the provider is judged before the repository id
  // ("GitHub" with "1/2"), and the repository id before the origin ("bad origin" with "1/2"). An
  // explicit :443 is refused because it is the https default, while :8443 is kept. The last origin
  // has 8 + 193 = 201 characters.
  const std::vector<Case> cases = {
      {"github", "https://github.com", "123", "<ok>"},
      {"gitlab", "https://git.example.org:8443", "g-1", "<ok>"},
      {"GitHub", "https://github.com", "123", "the source provider must be github or gitlab"},
      {"GitHub", "https://github.com", "1/2", "the source provider must be github or gitlab"},
      {"github", "https://github.com/", "123", canonical},
      {"github", "https://github.com/x", "123", canonical},
      {"github", "https://github.com:443", "123", canonical},
      {"github", "HTTPS://github.com", "123", canonical},
      {"github", " https://github.com", "123", canonical},
      {"github", "https://github.com", "", "the provider repository id must be between 1 and 128 characters"},
      {"github", "bad origin", "1/2",
       "the provider repository id may contain only letters, digits, hyphen, and underscore"},
      {"github", "https://" + std::string(193, 'a'), "123", canonical},
  };
  for (const auto& c : cases) {
    // create() takes the origin as it stands, so a trailing slash, an upper-case scheme or a
    // leading space is refused instead of repaired.
    auto identity = share_engine::ShareSourceIdentity::create(c.provider, c.origin, c.repo);
    EXPECT_EQ(identity ? std::string("<ok>") : identity.error().what_happened(), c.expected) << c.origin;
  }
}

TEST(SourceIdentityTest, BuilderCanonicalisesTheStoredOriginFirst) {
  // The same trailing slash that create() refuses is accepted here, and the identity holds the
  // origin without it.
  auto identity = share_engine::share_source_identity("github", "https://github.com/", "123");
  ASSERT_TRUE(identity) << identity.error().what_happened();
  EXPECT_EQ(identity->instance_origin(), "https://github.com");
  EXPECT_EQ(identity->provider(), "github");
  EXPECT_EQ(identity->provider_repository_id(), "123");

  auto strict = share_engine::ShareSourceIdentity::create("github", "http://github.com", "123");
  // Canonicalising does not turn http into https, so the builder ends in the same refusal as the
  // strict constructor.
  auto built = share_engine::share_source_identity("github", "http://github.com", "123");
  ASSERT_FALSE(strict);
  ASSERT_FALSE(built);
  EXPECT_EQ(built.error().what_happened(), "the source instance origin must be a canonical https origin");

  // An unparsable origin is reported by the parser before anything else.
  auto unparsable = share_engine::share_source_identity("nope", "not a url", "1/2");
  ASSERT_FALSE(unparsable);
  EXPECT_NE(unparsable.error().what_happened(), "the source provider must be github or gitlab");
  EXPECT_EQ(unparsable.error().code(), "KVR-OPERATION-0002");
}

}  // namespace
