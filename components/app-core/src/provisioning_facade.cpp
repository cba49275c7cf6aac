// Clone, create and discover jobs, and the desktop tools (file manager,
// terminal, code editor) opened on a catalogued repository or one of its
// files.

#include "app_core/app_core.hpp"
#include "app_core/provisioning/local_tools.hpp"

namespace app_core {

// Returns a string where provision_create returns the Repository itself, so the caller gets no
// repository record from this call. provisioning_ must be set, as it is dereferenced unchecked.
git_domain::Result<std::string> AppCore::provision_clone_start(const provisioning::CloneJobRequest& request) {
  return provisioning_->clone_start(request);
}

git_domain::Result<git_domain::Repository> AppCore::provision_create(const provisioning::CreateJobRequest& request) {
  return provisioning_->create(request);
}

git_domain::Result<std::string> AppCore::provision_discover_start(const provisioning::DiscoverJobRequest& request) {
  return provisioning_->discover_start(request);
}

bool AppCore::provision_cancel(const std::string& job_id) { return provisioning_->cancel(job_id); }

// The tilde is expanded here because "~" is a shell convention that file system calls do not
// understand. This method is static, as are the editor and terminal ones, which lets the const
// repository methods below call it.
git_domain::Status AppCore::util_reveal(const std::string& path) { return local_tools::reveal(expand_tilde(path)); }

git_domain::Status AppCore::util_open_editor(const std::string& path) {
  return local_tools::open_editor(expand_tilde(path));
}

git_domain::Status AppCore::util_open_terminal(const std::string& path) {
  return local_tools::open_terminal(expand_tilde(path));
}

// Looks up the root by id, then takes the same route as a plain path. A failed lookup returns its
// error before any desktop tool is started.
git_domain::Status AppCore::util_reveal_repository(const std::string& repository_id) const {
  auto root = repository_root(repository_id);
  if (!root) return std::unexpected(root.error());
  return util_reveal(*root);
}

git_domain::Status AppCore::util_open_editor_repository(const std::string& repository_id) const {
  auto root = repository_root(repository_id);
  if (!root) return std::unexpected(root.error());
  return util_open_editor(*root);
}

git_domain::Status AppCore::util_open_terminal_repository(const std::string& repository_id) const {
  auto root = repository_root(repository_id);
  if (!root) return std::unexpected(root.error());
  return util_open_terminal(*root);
}

// The relative path must first resolve through existing_repository_file; its error ends the call
// with nothing opened. The result goes straight to local_tools, without the tilde expansion that
// the reveal and editor variants below pass through.
git_domain::Status AppCore::util_open_repository_file(const std::string& repository_id,
                                                      const std::string& relative_path) const {
  auto file = existing_repository_file(repository_id, relative_path);
  if (!file) return std::unexpected(file.error());
  return local_tools::open_file(*file);
}

git_domain::Status AppCore::util_reveal_repository_file(const std::string& repository_id,
                                                        const std::string& relative_path) const {
  auto file = existing_repository_file(repository_id, relative_path);
  if (!file) return std::unexpected(file.error());
  return util_reveal(*file);
}

// Opens the resolved file through util_open_editor, so a file and a repository root reach the
// editor by the same path.
git_domain::Status AppCore::util_open_repository_file_in_editor(const std::string& repository_id,
                                                                const std::string& relative_path) const {
  auto file = existing_repository_file(repository_id, relative_path);
  if (!file) return std::unexpected(file.error());
  return util_open_editor(*file);
}

}  // namespace app_core
