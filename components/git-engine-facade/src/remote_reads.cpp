// Forwarded reads that depend on Git LFS and on remotes.
#include "git_engine_facade/git_engine.hpp"

namespace git_engine {

using git_domain::Result;
using git_native_adapter::GitCli;

Result<git_domain::LfsStatus> GitEngine::lfs_status(const GitCli& cli) { return cli.lfs_status(); }

git_domain::Status GitEngine::fetch(const GitCli& cli, const git_native_adapter::LineCallback& on_line,
                                    git_native_adapter::CancelSignal cancel,
                                    const git_native_adapter::TransferLimits& limits) {
  return cli.fetch(on_line, std::move(cancel), limits);
}

}  // namespace git_engine
