// Capture of the refs, packed refs and reflogs, and HEAD's values as the
// saved refs give them.

#include "capture.hpp"

#include "checkpoint_store/capsule_layout.hpp"
#include "checkpoint_store/reflog_ends.hpp"
#include "git_domain/git_layout.hpp"
#include "git_domain/refs.hpp"
#include "git_native_adapter/ops.hpp"

namespace git_layout = git_domain::git_layout;

namespace checkpoint_store::capture {

using git_domain::KvrError;

namespace {

// The reflogs below `logs`: each long one (but the stash's) by where it
// ends, added to `ends`, every other one copied whole below "reflogs/".
git_domain::Status keep_reflogs(CapsuleWriter& w, const fs::path& logs, std::vector<reflog_ends::End>& ends,
                                const std::function<bool(std::string_view relative)>& leave_out = nullptr) {
  KVR_TRY_STATUS(copy_tree(logs, w.dir() / capsule_entry::kReflogsFolder, w.checksums(),
                           [&](std::string_view relative) {
                             if (leave_out && leave_out(relative)) return true;
                             if (relative == "refs/stash") return false;
                             std::error_code ec;
                             const fs::path log = logs / fs::path(std::string(relative));
                             const auto size = fs::file_size(log, ec);
                             if (ec || size <= reflog_ends::kWholeCopyBytes) return false;
                             auto end = reflog_ends::read_end(log, relative);
                             if (!end) return false;
                             ends.push_back(std::move(*end));
                             return true;
                           }));
  return {};
}

}  // namespace

git_domain::Status capture_refs(CapsuleWriter& w, const GitDirs& dirs) {
  // The ref that keeps a checkpoint's history is not part of what a capsule
  // saves or puts back, and there is one for every checkpoint kept: copied,
  // each checkpoint would cost more the more of them are kept. The few that
  // hold a tag for every capsule naming it are copied: a new capsule learns
  // from them which it need not make again.
  std::string_view keep_refs = git_domain::kCheckpointRefPrefix;  // "refs/kovra/checkpoints/"
  keep_refs.remove_prefix(std::string_view("refs/").size());
  KVR_TRY_STATUS(copy_tree(git_layout::refs(dirs.common_dir), w.dir() / capsule_entry::kRefsFolder, w.checksums(),
                           [keep_refs](std::string_view relative) {
                             return relative.starts_with(keep_refs) &&
                                    relative.find('/', keep_refs.size()) == std::string_view::npos;
                           }));
  // A linked worktree keeps its own per-worktree refs (bisect, rewritten,
  // worktree) in its git directory, under the same names.
  if (dirs.linked()) {
    KVR_TRY_STATUS(copy_tree(git_layout::refs(dirs.git_dir), w.dir() / capsule_entry::kRefsFolder, w.checksums()));
  }

  const fs::path packed = git_layout::packed_refs(dirs.common_dir);
  if (is_file(packed)) {
    auto bytes = read_file(packed);
    if (!bytes) return git_domain::fail(KvrError::store("cannot read packed-refs: " + bytes.error().message()));
    KVR_TRY_STATUS(w.entry(capsule_entry::kPackedRefs, *bytes));
  }

  std::vector<reflog_ends::End> ends;
  if (dirs.linked()) {
    // The common logs/HEAD is the main worktree's HEAD reflog; this
    // worktree's own is in its git directory.
    KVR_TRY_STATUS(keep_reflogs(w, git_layout::logs(dirs.common_dir), ends,
                                [](std::string_view relative) { return relative == "HEAD"; }));
    KVR_TRY_STATUS(keep_reflogs(w, git_layout::logs(dirs.git_dir), ends));
  } else if (is_folder(git_layout::logs(dirs.git_dir))) {
    KVR_TRY_STATUS(keep_reflogs(w, git_layout::logs(dirs.git_dir), ends));
  }
  if (!ends.empty()) KVR_TRY_STATUS(w.entry(capsule_entry::kReflogEnds, reflog_ends::encode(ends)));
  return {};
}

std::optional<HeadValues> head_from_refs(std::string_view head_file,
                                         const std::vector<std::pair<std::string, std::string>>& refs) {
  const std::string_view head = git_domain::text::trim(head_file);
  if (git_native_adapter::ops::is_full_oid(head)) return HeadValues{std::nullopt, std::string(head)};
  if (!head.starts_with("ref: ")) return std::nullopt;
  const std::string_view name = git_domain::text::trim(head.substr(5));
  if (!name.starts_with("refs/")) return std::nullopt;
  for (const auto& [ref, value] : refs) {
    if (ref == name) return HeadValues{std::string(name), value};
  }
  return std::nullopt;
}

// A caller's "<id> <name>" listing of every ref as (name, id) pairs.
std::vector<std::pair<std::string, std::string>> listed_refs(std::string_view listing) {
  std::vector<std::pair<std::string, std::string>> out;
  for (std::string_view line : git_domain::text::records(listing, '\n')) {
    const std::size_t blank = line.find(' ');
    if (blank != std::string_view::npos) out.emplace_back(line.substr(blank + 1), line.substr(0, blank));
  }
  return out;
}

std::optional<std::string> head_value(const git_native_adapter::GitCli& git, std::vector<std::string> args) {
  auto r = git_calls::run_allow_failure(git, args);
  if (!r || !r->succeeded()) return std::nullopt;
  return std::string(git_domain::text::trim(git_domain::text::utf8_lossy(r->out)));
}

}  // namespace checkpoint_store::capture
