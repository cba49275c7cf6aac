#pragma once
// Reading one row of the capsule SELECTs (the 15 columns in the order of the
// insert) into a RecoveryCapsule.

#include "app_store/sqlite.hpp"
#include "git_domain/operations/capsule.hpp"
#include "git_domain/result.hpp"

namespace checkpoint_store {

git_domain::Result<git_domain::operations::RecoveryCapsule> row_to_capsule(const app_store::Statement& stmt);

}  // namespace checkpoint_store
