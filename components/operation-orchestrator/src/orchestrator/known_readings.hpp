#pragma once
// The last reading of each repository's HEAD and refs, kept by one
// orchestrator so the next reading can take them over instead of starting
// git, while a key over every file git reads them from shows they cannot
// have changed.
//
// The key holds the worktree's ".git" (its kind and inode, or the text of
// the file naming the Git directory), the name and text of every loose ref
// file (of the common directory's refs and, in a linked worktree, of its
// own) but those that keep checkpoints' history (a reading leaves them out,
// so the ref a checkpoint adds changes nothing it holds), the packed refs
// (their bytes, or for a large file its identity once it has settled) and
// the configuration's identity
// (the upstreams listed beside the refs come from it). It is taken before
// git lists the refs and again after, and a reading is kept only when both
// are the same and the listing named exactly the refs the files hold (a ref
// git leaves out, one that names a missing object say, or a ref backend this
// key does not know leaves nothing kept). HEAD's file is kept beside the
// key: git lists the refs alike wherever HEAD points, so a reading whose key
// is unchanged while HEAD's file changed (a switch of branches) takes the
// refs over and HEAD from its file. Only HEAD and the refs are taken over;
// the index, the markers, the worktrees and the hooks are always read again
// from the Git directory.
//
// Thread-safe; the readings are copied in and out under a mutex, which is
// never held while git or the file system is read.

#include <map>
#include <mutex>
#include <string>

#include "git_domain/result.hpp"
#include "operation_orchestrator/repo_snapshot.hpp"

namespace operation_orchestrator {

// The key of the files git reads the refs of the repository at `worktree`
// from, where its Git directory is `.git` below it; empty when no key can
// be told (no such folder, a linked worktree, a ref backend or a file this
// key does not know, an unreadable file). `names` receives how many refs
// the files hold, and `head` the text of HEAD's file, which the key leaves
// out.
std::string ref_files_key(const std::filesystem::path& worktree, std::size_t* names = nullptr,
                          std::string* head = nullptr);

// What decides which commit HEAD names, from the files that say it: HEAD's
// own file in the Git directory `git_dir`, the loose ref it points to and
// the packed refs of `common_dir`. Narrower than `ref_files_key` (no other
// ref, no configuration) and told in a linked worktree too. Equal readings
// taken before and after a read mean HEAD did not move in between. Empty
// when it cannot be told (refs kept in another form, a file unreadable, a
// link, or a ref naming another ref).
std::string head_files_identity(const std::filesystem::path& git_dir, const std::filesystem::path& common_dir);

namespace plan {
// What the answers a plan keeps (see plan::RefAnswers) rest on: HEAD, the
// ref it names, every ref and the pseudo-refs in the Git folder. Empty when
// the reading lacks the refs.
std::string ref_answers_identity(const RepoSnapshot& reading);
}  // namespace plan

class KnownReadings {
 public:
  // A reading of the repository `git` runs in: the one kept from before
  // while the key is unchanged (no git process), otherwise a new one (see
  // read_repo_snapshot; of the refs alone where the folders are known from
  // an earlier reading or `folders`), kept for the next reading when it can
  // be.
  git_domain::Result<RepoSnapshot> read(const repo_reads::GitCli& git, const RepoFolders* folders = nullptr);

 private:
  struct Known {
    std::string key;
    std::string head;  // HEAD's file when the refs were read
    RepoSnapshot reading;
  };
  static constexpr std::size_t kLimit = 64;
  std::mutex mutex_;
  std::map<std::string, Known> known_;
};

}  // namespace operation_orchestrator
