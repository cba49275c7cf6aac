#pragma once
// One-shot SHA-1 for the index file's trailing checksum: the system's one
// SHA-1 (git_domain::sha1) under the catalogue's name for it.

#include "git_domain/sha1.hpp"

namespace repo_discovery::sha1 {

using Digest = git_domain::sha1::Digest;
using git_domain::sha1::sha1;

}  // namespace repo_discovery::sha1
