#pragma once
// How a checkpoint holds the history it names.
//
// A capsule restores refs, HEAD, the stash list and the files of an
// operation in progress, and each of them names objects that git's own
// cleanup deletes once nothing reaches them (a commit a hard reset left
// behind, a dropped stash entry, the autostash of a rebase that was
// aborted).
// A capsule that can be asked to put such objects back keeps them reachable
// itself, in the repository, until the capsule is removed:
//
//   refs/kovra/checkpoints/<capsule id>        a small commit with an empty
//       tree (plus the staged blobs, named by their ids) whose parents are
//       the distinct commits the capsule names;
//   refs/kovra/checkpoints/objects/<object id> one ref per object a saved
//       ref names that is not a commit (an annotated tag), shared by every
//       capsule that names it.
//
// Making them costs two git runs whatever the size of the history (one
// `cat-file --batch-check`, one `fast-import`), and a third only when an
// object needs a ref of its own for the first time. The capsule records
// what it kept in the entry "history-keep.json". An operation that moves no
// ref keeps only its staged content and what the files of an operation in
// progress name (the rest stays reachable).
//
// The refs live in the common Git folder, shared by all worktrees of a
// repository, and exist exactly while a listed capsule of that Git folder
// needs them: the retention sweep, the removal of a repository and the
// cleanup of a creation cut short (which names the refs it is about to make
// in its folder first) let go of them; none is made or deleted through a
// symbolic link on its way.
//
// Capsules written before this held their history as "repository.bundle",
// possibly an increment over an earlier capsule's (see `bundle_chain`);
// their manifests carry no "history" key, and restoring them unbundles.

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "git_domain/record.hpp"
#include "git_domain/refs.hpp"

namespace checkpoint_store {

// The manifest's "history" values. Absent in a manifest: the history, if
// any, is in "repository.bundle".
inline constexpr std::string_view kHistoryKeptByRefs = "keep-refs";
inline constexpr std::string_view kHistoryNotKept = "none";

// "refs/kovra/checkpoints/<capsule id>".
std::string keep_ref_of(std::string_view capsule_id);
// "refs/kovra/checkpoints/objects/<object id>".
std::string object_keep_ref(std::string_view object_id);

// Whether `subject` is the subject line of a keep commit: "Kovra checkpoint"
// and a capsule id. Such a commit is the store's own, never the user's work.
bool is_keep_commit_subject(std::string_view subject);

// The object ids in `bytes`: every run of lowercase hexadecimal digits,
// bounded by other characters, as long as an id of either hash (40 or 64
// digits), other than all zeros. Some may name no object (a rerere id, an
// id quoted in a message); the caller asks the repository.
std::set<std::string> object_ids_in(std::string_view bytes);

// What one capsule keeps reachable (entry "history-keep.json").
struct HistoryKeep {
  // The capsule's own ref and the commit it holds; absent when nothing
  // needed a commit (no commit and no staged content was named).
  std::optional<std::string> ref;
  std::optional<std::string> commit;
  // The commits the kept commit has as parents, sorted.
  std::vector<std::string> commits;
  // Staged content the kept commit's tree holds, sorted.
  std::vector<std::string> blobs;
  // Objects other than commits that saved refs name, each kept by its
  // `object_keep_ref`, sorted.
  std::vector<std::string> objects;
  // Objects the capsule names that were already gone when it was taken:
  // nothing can bring them back.
  std::vector<std::string> missing;

  friend bool operator==(const HistoryKeep&, const HistoryKeep&) = default;
};

}  // namespace checkpoint_store

template <>
struct git_domain::json::RecordTraits<checkpoint_store::HistoryKeep> {
  using R = checkpoint_store::HistoryKeep;
  static constexpr std::string_view name = "HistoryKeep";
  static constexpr auto fields = std::make_tuple(
      field("ref", &R::ref), field("commit", &R::commit),
      field("commits", &R::commits, WhenAbsent::Always, WhenMissing::Default),
      field("blobs", &R::blobs, WhenAbsent::Always, WhenMissing::Default),
      field("objects", &R::objects, WhenAbsent::Always, WhenMissing::Default),
      field("missing", &R::missing, WhenAbsent::Always, WhenMissing::Default));
};
