// Which domains a restore applies, and in which order.

#include <gtest/gtest.h>

#include "restore/restore.hpp"

namespace {

using git_domain::operations::CapsuleDomain;
using operation_orchestrator::restore::resolve_restore_domains;
using D = CapsuleDomain;

// Lacks UntrackedFiles, so a request for that domain against it is refused, and a complete restore
// of it gives five domains where kStandard gives six.
const std::vector<D> kLight = {D::Refs, D::Index, D::StagedChanges, D::WorkingChanges, D::OperationState};
const std::vector<D> kStandard = {D::Refs,           D::Index,          D::StagedChanges,
                                  D::WorkingChanges, D::OperationState, D::UntrackedFiles};

// One request against one capsule: `captured` is what the capsule holds, `requested` what the
// caller asks for. An empty `applied` makes the test expect an error, so a case cannot stand for a
// successful restore of no domains.
struct DomainCase {
  std::string name;
  std::vector<D> captured;
  std::vector<D> requested;
  std::vector<D> applied;  // empty: refused with `refusal`
  std::string refusal;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of the raw
// bytes of the struct.
void PrintTo(const DomainCase& c, std::ostream* os) { *os << c.name; }

class RestoreDomains : public testing::TestWithParam<DomainCase> {};

TEST_P(RestoreDomains, AreResolved) {
  const DomainCase& c = GetParam();
  auto resolved = resolve_restore_domains(c.captured, c.requested);
  if (c.applied.empty()) {
    ASSERT_FALSE(resolved);
    EXPECT_EQ(resolved.error().code(), "KVR-OPERATION-0002");
    EXPECT_EQ(resolved.error().what_happened(), c.refusal);
  } else {
    ASSERT_TRUE(resolved) << resolved.error().debug_string();
    // Vector equality checks order as well as content: kStandard lists OperationState before
    // UntrackedFiles, yet the result must end with OperationState. Likewise {WorkingChanges, Refs,
    // Refs} must come out as {Refs, WorkingChanges}.
    EXPECT_EQ(*resolved, c.applied);
  }
}

// The generator at the end makes each case's name part of its test name, so names must be unique
// and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, RestoreDomains,
    testing::Values(
        DomainCase{"complete_of_a_standard_capsule_in_application_order", kStandard, {D::Complete},
                   {D::Refs, D::Index, D::StagedChanges, D::WorkingChanges, D::UntrackedFiles, D::OperationState}, ""},
        DomainCase{"complete_of_a_light_capsule_keeps_what_it_captured", kLight, {D::Complete},
                   {D::Refs, D::Index, D::StagedChanges, D::WorkingChanges, D::OperationState}, ""},
        DomainCase{"duplicates_once_and_in_application_order", kLight, {D::WorkingChanges, D::Refs, D::Refs},
                   {D::Refs, D::WorkingChanges}, ""},
        DomainCase{"nothing_requested", kLight, {}, {}, "choose at least one captured domain to restore"},
        DomainCase{"complete_with_another", kLight, {D::Complete, D::Refs}, {},
                   "complete restore cannot be combined with individual domains"},
        DomainCase{"config_is_never_restored", kLight, {D::Refs, D::Config}, {},
                   "configuration is preserved as redacted evidence and cannot be restored"},
        DomainCase{"a_domain_not_captured", kLight, {D::UntrackedFiles}, {},
                   "untracked-files was not captured by this capsule"},
        DomainCase{"complete_of_a_capsule_with_only_config", {D::Config}, {D::Complete}, {},
                   "this capsule contains no restorable domains"}),
    [](const testing::TestParamInfo<DomainCase>& info) { return info.param.name; });

}  // namespace
