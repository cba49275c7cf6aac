#pragma once
// Random identifiers for temporary files and folders, sessions and the like.

#include <string>

namespace git_domain {

// A random (version 4) UUID in hyphenated lower-case form. It names things
// uniquely and guards no secret.
std::string new_uuid_v4();

}  // namespace git_domain
