// Written forms of capsules, checkpoints, flight events and notifications.

#include <gtest/gtest.h>

#include "git_domain/flight/flight_event.hpp"
#include "git_domain/flight/notification.hpp"
#include "git_domain/operations/capsule.hpp"

namespace {

using namespace git_domain;
using git_domain::json::write_text;
using operations::CapsuleDomain;

// The first half sets only what a capsule needs, to show which keys vanish when unset:
// operationId, retentionExpiresAt, headRef and headOid. An empty domains list and the false flags
// are still written. pinned and cloudSynced are not assigned before the first comparison, so it
// also relies on both defaulting to false.
TEST(OpmodelCapsule, MinimalAndFullGolden) {
  operations::RecoveryCapsule c;
  c.id = "cap-1";
  c.repository_id = "repo-1";
  c.type = operations::CapsuleType::Standard;
  c.label = "Before reset";
  c.created_at = "2024-05-01T10:00:00Z";
  c.created_by = operations::CapsuleCreatedBy::Operation;
  c.size_bytes = 0;
  c.checksum = "abc";
  c.integrity = operations::CapsuleIntegrity::Verified;
  EXPECT_EQ(write_text(c),
            R"({"id":"cap-1","repositoryId":"repo-1","type":"standard","label":"Before reset",)"
            R"("createdAt":"2024-05-01T10:00:00Z","createdBy":"operation","sizeBytes":0,"checksum":"abc",)"
            R"("domains":[],"pinned":false,"integrity":"verified","cloudSynced":false})");

  // The key order is fixed and does not follow the order of assignment: operationId appears
  // between createdBy and sizeBytes even though it is set last of all here.
  c.operation_id = "op-1";
  // The largest unsigned 64-bit value must come out digit for digit. Passing through a signed type
  // would print -1, and a double would round it up to 18446744073709551616.
  c.size_bytes = 18446744073709551615ULL;
  c.domains = {CapsuleDomain::Refs, CapsuleDomain::Index};
  c.pinned = true;
  c.retention_expires_at = "2024-06-01T10:00:00Z";
  c.head_ref = "refs/heads/main";
  c.head_oid = "0123";
  // A list is written as a JSON array of the same objects, so the one capsule gains only the
  // surrounding brackets.
  EXPECT_EQ(write_text(std::vector{c}),
            R"([{"id":"cap-1","repositoryId":"repo-1","type":"standard","label":"Before reset",)"
            R"("createdAt":"2024-05-01T10:00:00Z","createdBy":"operation","operationId":"op-1",)"
            R"("sizeBytes":18446744073709551615,"checksum":"abc","domains":["refs","index"],"pinned":true,)"
            R"("retentionExpiresAt":"2024-06-01T10:00:00Z","integrity":"verified","cloudSynced":false,)"
            R"("headRef":"refs/heads/main","headOid":"0123"}])");
}

TEST(OpmodelCapsule, CheckpointGolden) {
  // The values are matched by position, so adding or reordering members changes what each one
  // means. The two empty optionals are the capsule id and the retention date, and both keys are
  // missing from the first text.
  operations::Checkpoint k{"chk-1", "repo-1", std::nullopt, "Auto", "2024-05-01T10:00:00Z", 42, false,
                           std::nullopt, "refs, index"};
  EXPECT_EQ(write_text(k),
            R"({"id":"chk-1","repositoryId":"repo-1","label":"Auto","createdAt":"2024-05-01T10:00:00Z",)"
            R"("sizeBytes":42,"pinned":false,"scope":"refs, index"})");
  // Once set, capsuleId is written between repositoryId and label, its place in the record, and
  // not at the end.
  k.capsule_id = "chk-1";
  k.retention_expires_at = "2024-05-08T10:00:00Z";
  EXPECT_EQ(write_text(k),
            R"({"id":"chk-1","repositoryId":"repo-1","capsuleId":"chk-1","label":"Auto",)"
            R"("createdAt":"2024-05-01T10:00:00Z","sizeBytes":42,"pinned":false,)"
            R"("retentionExpiresAt":"2024-05-08T10:00:00Z","scope":"refs, index"})");
}

// Base event with none of its optional parts set. It is returned by value, so the full test can
// change its own copy without affecting the minimal one.
flight::FlightEvent minimal_event() {
  flight::FlightEvent e;
  e.id = "fe-1";
  e.repository_id = "repo-1";
  e.timestamp = "2024-05-01T10:00:00Z";
  e.origin = operations::OperationOrigin::Unknown;
  e.initiator = flight::FlightInitiator::External;
  e.attribution_confidence = flight::AttributionConfidence::Inferred;
  e.type = flight::FlightEventType::HeadChange;
  e.title = "HEAD moved outside the app";
  e.before_state_hash = "h1";
  e.after_state_hash = "h2";
  return e;
}

TEST(OpmodelFlight, MinimalEventGolden) {
  // refMovements and restorableDomains were not set, yet they are written as []. Lists are always
  // present in an event, while an unset optional such as detail or outcome leaves no key.
  EXPECT_EQ(write_text(minimal_event()),
            R"({"id":"fe-1","repositoryId":"repo-1","timestamp":"2024-05-01T10:00:00Z","origin":"unknown",)"
            R"("initiator":"external","attributionConfidence":"inferred","type":"head-change",)"
            R"("title":"HEAD moved outside the app","refMovements":[],"beforeStateHash":"h1",)"
            R"("afterStateHash":"h2","restorableDomains":[]})");
}

TEST(OpmodelFlight, FullEventGolden) {
  // The title, timestamp and both state hashes are kept from the minimal event, which is why the
  // full text still says that HEAD moved outside the app.
  flight::FlightEvent e = minimal_event();
  e.origin = operations::OperationOrigin::Desktop;
  e.initiator = flight::FlightInitiator::App;
  e.attribution_confidence = flight::AttributionConfidence::Exact;
  e.type = flight::FlightEventType::CrashIncompleteDetected;
  e.detail = "Interrupted";
  e.operation_id = "op-1";
  e.operation_type = operations::OperationType::InteractiveRebase;
  e.agent_session_id = "agent-1";
  e.checkpoint_id = "cap-1";
  // The outer braces are the list and the inner ones a single movement: ref, before, after.
  e.ref_movements = {{"refs/heads/main", "a", "b"}};
  e.restorable_domains = {flight::FlightDomain::Refs, flight::FlightDomain::Complete};
  e.outcome = flight::FlightOutcome::Incomplete;
  e.attributed_command = "git rebase -i HEAD~3";
  EXPECT_EQ(write_text(e),
            R"({"id":"fe-1","repositoryId":"repo-1","timestamp":"2024-05-01T10:00:00Z","origin":"desktop",)"
            R"("initiator":"app","attributionConfidence":"exact","type":"crash-incomplete-detected",)"
            R"("title":"HEAD moved outside the app","detail":"Interrupted","operationId":"op-1",)"
            R"("operationType":"interactive-rebase","agentSessionId":"agent-1","checkpointId":"cap-1",)"
            R"("refMovements":[{"ref":"refs/heads/main","before":"a","after":"b"}],"beforeStateHash":"h1",)"
            R"("afterStateHash":"h2","restorableDomains":["refs","complete"],"outcome":"incomplete",)"
            R"("attributedCommand":"git rebase -i HEAD~3"})");
}

TEST(OpmodelNotification, MinimalAndFullGolden) {
  // The trailing empty optionals are the repository id and the action; neither key is written
  // until it is set.
  flight::AppNotification n{"n-1", flight::NotificationKind::RecoveryRetentionExpiring, "Expiring", "Soon",
                            "2024-05-01T10:00:00Z", false, std::nullopt, std::nullopt};
  EXPECT_EQ(write_text(n),
            R"({"id":"n-1","kind":"recovery-retention-expiring","title":"Expiring","body":"Soon",)"
            R"("createdAt":"2024-05-01T10:00:00Z","read":false})");
  n.kind = flight::NotificationKind::PrCiStateChanged;
  n.read = true;
  n.repository_id = "repo-1";
  // The action is written as a nested object with label before command. The title and body stay as
  // they were, so the second text differs only in what is assigned here.
  n.action = flight::NotificationAction{"Open", "repository_open"};
  EXPECT_EQ(write_text(n),
            R"({"id":"n-1","kind":"pr-ci-state-changed","title":"Expiring","body":"Soon",)"
            R"("createdAt":"2024-05-01T10:00:00Z","read":true,"repositoryId":"repo-1",)"
            R"("action":{"label":"Open","command":"repository_open"}})");
}

}  // namespace
