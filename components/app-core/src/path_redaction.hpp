#pragma once
// The two small readers other parts lean on: which local paths a support
// bundle or an exported doctor report must hide, and whether the updater may
// check for updates on its own.

#include <optional>

#include "app_store/store.hpp"
#include "git_domain/redaction.hpp"
#include "git_domain/result.hpp"
#include "repo_discovery/catalogue.hpp"

namespace app_core {

// None when `redact` is false (the catalogue is not even read). Otherwise
// every catalogued repository folder, in catalogue order, and $HOME when it
// is set. Read afresh on every call so a repository added since is covered.
git_domain::Result<std::optional<git_domain::redaction::PathRedaction>> path_redaction(
    const repo_discovery::Catalogue& catalogue, bool redact);

// False only when "updates" "autoCheck" holds exactly "false"; any problem
// reading it keeps automatic checks on.
bool update_auto_check(const app_store::Store& store);

}  // namespace app_core
