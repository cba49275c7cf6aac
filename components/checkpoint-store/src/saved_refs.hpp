#pragma once
// The refs a capsule folder saved, read back from its copies of git's ref
// files: the capsule's readers and its own creation (which names their
// objects before the capsule's checksum list exists) read them the same way.

#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace checkpoint_store {

// Every ref of the folder's "refs" tree and "packed-refs" entry whose value
// is an object id, each once: loose refs first (a loose ref wins over its
// packed value, as git reads it), then packed ones in file order. With
// `listed` (the capsule's checksum list), only entries it names count: a file
// added to the folder afterwards is not what was captured. Checkpoint refs
// are included; callers that restore leave them out.
std::vector<std::pair<std::string, std::string>> saved_refs(const std::filesystem::path& capsule,
                                                            const std::map<std::string, std::string>* listed);

}  // namespace checkpoint_store
