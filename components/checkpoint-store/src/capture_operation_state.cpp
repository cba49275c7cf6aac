// Capture of the state of an operation in progress (see operation_state.hpp).

#include "capture.hpp"
#include "checkpoint_store/operation_state.hpp"

namespace checkpoint_store::capture {

using git_domain::KvrError;

// Every file and folder of an operation in progress (see operation_state.hpp).
// One that is there but cannot be read is left out of the list of names
// looked for, so no restore removes it on this capsule's word.
git_domain::Status capture_operation_state(CapsuleWriter& w, const GitDirs& dirs) {
  namespace state = operation_state;
  bool wrote = false;
  std::string looked_for;
  for (std::string_view name : state::kFiles) {
    const fs::path file = dirs.git_dir / std::string(name);
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(file, ec))) {
      looked_for += std::string(name) + "\n";
      continue;
    }
    std::expected<std::string, std::error_code> bytes = std::unexpected(std::error_code());
    if (is_file(file)) bytes = read_file(file, /*no_follow=*/true);
    if (!bytes) {
      w.notes().push_back("operation state file " + std::string(name) + " could not be saved");
      continue;
    }
    KVR_TRY_STATUS(w.entry(std::string(state::kPrefix) + std::string(name), *bytes));
    looked_for += std::string(name) + "\n";
    wrote = true;
  }
  for (std::string_view folder : state::kFolders) {
    const fs::path top = dirs.git_dir / std::string(folder);
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(top, ec))) {
      looked_for += std::string(folder) + "/\n";
      continue;
    }
    if (!is_folder(top)) {
      w.notes().push_back("operation state folder " + std::string(folder) + " could not be saved");
      continue;
    }
    const std::string entry = std::string(state::kPrefix) + std::string(folder);
    KVR_TRY_STATUS(w.entry(entry + std::string(state::kFolderSuffix), "present\n"));
    // Its files too: the todo list and progress in it are the user's work.
    bool whole = true;
    for (const fs::path& file : walk_files(top)) {
      auto bytes = read_file(file, /*no_follow=*/true);
      if (!bytes) {
        whole = false;
        continue;
      }
      KVR_TRY_STATUS(w.entry(entry + "/" + file.lexically_relative(top).generic_string(), *bytes));
    }
    if (whole) {
      looked_for += std::string(folder) + "/\n";
    } else {
      w.notes().push_back("operation state folder " + std::string(folder) + " could not be saved whole");
    }
    wrote = true;
  }
  if (!wrote) KVR_TRY_STATUS(w.entry(state::kNoneEntry, "no operation in progress\n"));
  return w.entry(state::kCapturedEntry, looked_for);
}

}  // namespace checkpoint_store::capture
