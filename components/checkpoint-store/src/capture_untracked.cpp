// Capture of the untracked files into the capsule's archive.

#include <sys/stat.h>
#include <unistd.h>

#include "capture.hpp"
#include "checkpoint_store/capsule_layout.hpp"
#include "checkpoint_store/checkpoint_store.hpp"
#include "checkpoint_store/tar.hpp"
#include "git_native_adapter/redact.hpp"
#include "last_error.hpp"

namespace checkpoint_store::capture {

using git_domain::KvrError;

using detail::last_error;

git_domain::Result<git_calls::Output> list_untracked(const git_native_adapter::GitCli& git,
                                                     const std::vector<std::string>& scope, const GitEnv& env) {
  std::vector<std::string> args = {"ls-files", "--others", "--exclude-standard", "-z"};
  args.insert(args.end(), scope.begin(), scope.end());
  return git_calls::run_allow_failure_capped_with(git, args, env, kUntrackedListingCap);
}

// The caller's list of untracked files in the shape of git's NUL-separated
// listing.
git_domain::Result<git_calls::Output> listing_of(const std::vector<std::string>& paths) {
  git_calls::Output out;
  for (const std::string& path : paths) {
    out.out += path;
    out.out += '\0';
  }
  out.status = 0;
  return out;
}

git_domain::Status capture_untracked(CapsuleWriter& w, const git_native_adapter::GitCli& git,
                                     git_domain::Result<git_calls::Output> listed, std::vector<std::string>& skipped) {
  KVR_TRY(git_calls::Output listing, std::move(listed));
  if (!listing.succeeded()) {
    // git cannot list untracked files when the index itself is unreadable,
    // which is exactly the state an index repair starts from. The capsule
    // still keeps the damaged index, refs and history; it says plainly that
    // untracked files are not in it, so nothing later relies on them.
    w.notes().push_back("untracked files could not be listed (" +
                        first_chars(git_native_adapter::redact::redact(listing.err), 120) +
                        "); none were archived");
    listing.out.clear();
  }
  const fs::path top = git_calls::working_dir(git);

  std::vector<tar::Member> members;
  std::uint64_t total = 0;
  std::size_t start = 0;
  const std::string& out = listing.out;
  while (start < out.size()) {
    std::size_t end = out.find('\0', start);
    if (end == std::string::npos) end = out.size();
    const std::string raw = out.substr(start, end - start);
    start = end + 1;
    if (raw.empty()) continue;

    // The path stays in git's bytes for the file system; only its text form
    // goes into the archive and the manifest.
    const std::string shown = git_domain::text::utf8_lossy(raw);
    if (!git_domain::text::is_valid_utf8(raw)) {
      w.notes().push_back("untracked file " + shown + " was not archived: its name is not valid UTF-8");
      continue;
    }
    // One path the archive format cannot name must not cost the capsule
    // every other untracked file.
    if (!tar::path_fits(raw)) {
      w.notes().push_back("untracked file " + shown + " was not archived: its path is too long for the archive");
      continue;
    }
    const fs::path full = top / raw;
    // Links are kept as links: following one would copy a file from outside
    // the working tree into the capsule, and a restore would bring back a
    // file where the user had a link.
    struct stat st{};
    if (::lstat(full.c_str(), &st) != 0) {
      w.notes().push_back("untracked file " + shown + " was not archived: " + last_error().message());
      continue;
    }
    if (S_ISLNK(st.st_mode)) {
      std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 0) + 256, '\0');
      const ssize_t n = ::readlink(full.c_str(), target.data(), target.size());
      if (n < 0) {
        w.notes().push_back("untracked link " + shown + " was not archived: " + last_error().message());
        continue;
      }
      target.resize(static_cast<std::size_t>(n));
      if (!tar::link_target_fits(target)) {
        w.notes().push_back("untracked link " + shown + " was not archived: its target is too long for the archive");
        continue;
      }
      members.push_back(tar::Member{raw, std::move(target), false, true});
      continue;
    }
    if (!S_ISREG(st.st_mode)) continue;
    const auto size = static_cast<std::uint64_t>(st.st_size);
    if (size > kUntrackedFileCap || total + size > kUntrackedTotalCap) {
      skipped.push_back(shown);
      continue;
    }
    auto bytes = read_file(full, /*no_follow=*/true);
    if (!bytes) {
      w.notes().push_back("untracked file " + shown + " was not archived: " + bytes.error().message());
      continue;
    }
    total += bytes->size();
    members.push_back(tar::Member{raw, std::move(*bytes), (st.st_mode & S_IXUSR) != 0, false});
  }

  KVR_TRY(std::string archive, tar::write_tar(members));
  members.clear();
  KVR_TRY_STATUS(w.entry(capsule_entry::kUntrackedArchive, archive));
  if (!skipped.empty()) {
    w.notes().push_back(std::to_string(skipped.size()) + " untracked files exceeded archive caps and were skipped");
  }
  return {};
}

}  // namespace checkpoint_store::capture
