// Direct access to recovery capsules outside any operation.

#include "app_core/app_core.hpp"
#include "git_domain/kvr_error.hpp"

namespace app_core {

using git_domain::KvrError;
using git_domain::operations::Checkpoint;
using git_domain::operations::RecoveryCapsule;

// The catalogue is asked first so that an unknown repository is reported as such and not as an
// empty list. Its answer has two layers: a failed read is an error, while an empty value means
// there is no such repository.
git_domain::Result<std::vector<RecoveryCapsule>> AppCore::capsule_list(const std::string& repository_id) const {
  auto record = catalogue_.get(repository_id);
  if (!record) return std::unexpected(record.error());
  if (!*record) return std::unexpected(KvrError::repo_not_found(repository_id));
  return orchestrator_->checkpoints().list(repository_id);
}

git_domain::Result<RecoveryCapsule> AppCore::capsule_create(const std::string& repository_id,
                                                            git_domain::operations::CapsuleType type,
                                                            const std::string& label) {
  auto access = repo_and_cli(repository_id);
  if (!access) return std::unexpected(access.error());
  auto checkpoints = orchestrator_->checkpoints();
  auto capsule = checkpoints.create(access->second, repository_id, type, label,
                                    git_domain::operations::CapsuleCreatedBy::User, std::nullopt,
                                    kCheckpointRetentionDays);
  if (!capsule) return capsule;
  (void)flight_->record_checkpoint_created(repository_id, *capsule, git_domain::flight::FlightInitiator::App);
  return capsule;
}

// Changes the flag and then reads the capsule again, so the caller gets the stored state and not
// an assumed one. An identifier that the second read does not find is reported as invalid input.
git_domain::Result<RecoveryCapsule> AppCore::capsule_set_pinned(const std::string& repository_id,
                                                                const std::string& capsule_id, bool pinned) {
  auto record = catalogue_.get(repository_id);
  if (!record) return std::unexpected(record.error());
  if (!*record) return std::unexpected(KvrError::repo_not_found(repository_id));
  auto checkpoints = orchestrator_->checkpoints();
  if (auto set = checkpoints.set_pinned(repository_id, capsule_id, pinned); !set) return std::unexpected(set.error());
  auto capsule = checkpoints.get(repository_id, capsule_id);
  if (!capsule) return std::unexpected(capsule.error());
  if (!*capsule) return std::unexpected(KvrError::invalid_input("unknown capsule \"" + capsule_id + "\""));
  return std::move(**capsule);
}

// Unlike capsule_list, this does not consult the catalogue, so an unknown repository gets whatever
// the checkpoint store answers and no repo_not_found from here.
git_domain::Result<std::vector<Checkpoint>> AppCore::checkpoint_list(const std::string& repository_id) const {
  return orchestrator_->checkpoints().list_checkpoints(repository_id);
}

}  // namespace app_core
