// Keeping what a capsule names reachable by refs of the store's own, and
// letting go of those refs when capsules are removed.

#include "history_keep.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <map>
#include <set>

#include "checkpoint_store/capsule_files.hpp"
#include "checkpoint_store/capsule_layout.hpp"
#include "git_calls.hpp"
#include "git_domain/atomic_file.hpp"
#include "git_domain/split.hpp"
#include "git_domain/text.hpp"
#include "git_native_adapter/commit_tree.hpp"
#include "git_native_adapter/git_cli.hpp"
#include "git_native_adapter/loose_object.hpp"
#include "git_native_adapter/ops.hpp"
#include "git_native_adapter/program_config.hpp"
#include "git_native_adapter/redact.hpp"
#include "saved_refs.hpp"

namespace checkpoint_store {

std::string keep_ref_of(std::string_view capsule_id) {
  return std::string(git_domain::kCheckpointRefPrefix) + std::string(capsule_id);
}

std::string object_keep_ref(std::string_view object_id) {
  return std::string(git_domain::kCheckpointRefPrefix) + "objects/" + std::string(object_id);
}

bool is_keep_commit_subject(std::string_view subject) {
  constexpr std::string_view kStart = "Kovra checkpoint ";
  if (!subject.starts_with(kStart)) return false;
  const std::string_view id = subject.substr(kStart.size());
  // "cap-" or "chk-" and a UUID in its usual form.
  if (id.size() != 40 || !(id.starts_with("cap-") || id.starts_with("chk-"))) return false;
  for (std::size_t i = 4; i < id.size(); ++i) {
    const char c = id[i];
    const bool dash = i == 12 || i == 17 || i == 22 || i == 27;
    if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::set<std::string> object_ids_in(std::string_view bytes) {
  std::set<std::string> out;
  const auto hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); };
  std::size_t i = 0;
  while (i < bytes.size()) {
    if (!hex(bytes[i])) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < bytes.size() && hex(bytes[end])) ++end;
    // A run of another length, or one that goes on in a letter past "f",
    // is a word, not an id.
    const bool bounded = end == bytes.size() || !std::isalnum(static_cast<unsigned char>(bytes[end]));
    const bool starts = i == 0 || !std::isalnum(static_cast<unsigned char>(bytes[i - 1]));
    const std::string_view run = bytes.substr(i, end - i);
    if (bounded && starts && (run.size() == 40 || run.size() == 64) &&
        run.find_first_not_of('0') != std::string_view::npos) {
      out.emplace(run);
    }
    i = end;
  }
  return out;
}

}  // namespace checkpoint_store

namespace checkpoint_store::history {

namespace fs = std::filesystem;

namespace {

// Both runs take moments whatever the size of the history; the limit only
// bounds a git that hangs.
constexpr std::chrono::seconds kKeepTimeLimit{300};
// Room for one answer line per object asked about.
constexpr std::uint64_t kAnswerCap = 256ull * 1024 * 1024;

bool is_id(std::string_view text) {
  return git_native_adapter::ops::is_full_oid(text) && text.find_first_not_of('0') != std::string_view::npos;
}

std::optional<std::string> entry(const fs::path& capsule, std::string_view name) {
  auto bytes = read_file(capsule / std::string(name), /*no_follow=*/true);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

// What the capsule names, read from its own entries.
struct Named {
  std::set<std::string> objects;  // what a restore may write back as a ref, HEAD or stash entry
  std::set<std::string> state;    // ids the files of an operation in progress are made of
  std::set<std::string> quoted;   // hexadecimal elsewhere in those files: an object only if found
  std::set<std::string> staged;   // blobs of the staged changes
  std::set<std::string> held;     // objects an object ref already holds
};

bool one_of_id_files(std::string_view name) {
  return std::ranges::find(operation_state::kObjectIdFiles, name) != operation_state::kObjectIdFiles.end();
}

// Every saved file of an operation in progress: those made of ids, and
// the rest, whose ids count only where the repository has the object (the
// todo list of a rebase or cherry-pick, the rewritten list, a bisect's log).
void state_ids(const fs::path& capsule, Named& out) {
  const fs::path top = capsule / std::string(operation_state::kPrefix.substr(0, operation_state::kPrefix.size() - 1));
  std::error_code ec;
  if (!fs::is_directory(fs::symlink_status(top, ec))) return;
  for (const fs::path& file : walk_files(top)) {
    const std::string name = file.lexically_relative(top).generic_string();
    if (name.starts_with('.') || name.ends_with(operation_state::kFolderSuffix)) continue;
    auto bytes = read_file(file, /*no_follow=*/true);
    if (!bytes) continue;
    std::set<std::string> ids = object_ids_in(*bytes);
    (one_of_id_files(name) ? out.state : out.quoted).merge(ids);
  }
}

Named what_the_capsule_names(const fs::path& capsule) {
  Named out;
  for (const auto& [name, value] : saved_refs(capsule, nullptr)) {
    if (!git_domain::is_checkpoint_ref(name)) {
      if (is_id(value)) out.objects.insert(value);
    } else if (name == object_keep_ref(value)) {
      out.held.insert(value);
    }
  }
  if (auto head = entry(capsule, capsule_entry::kHead)) {
    const std::string_view id = git_domain::text::trim(*head);
    if (is_id(id)) out.objects.emplace(id);
  }
  // "<old> <new> <who> <when>\t<message>": the entries of the stash list.
  if (auto stash = entry(capsule, capsule_entry::kStashReflog)) {
    for (const std::string_view line : git_domain::text::records(*stash, '\n')) {
      const auto fields = git_domain::text::records(line.substr(0, line.find('\t')), ' ');
      for (std::size_t i = 0; i < fields.size() && i < 2; ++i) {
        if (is_id(fields[i])) out.objects.emplace(fields[i]);
      }
    }
  }
  state_ids(capsule, out);
  // The staged content after each "index <old>..<new>" line of the patch
  // ("--binary" writes whole ids): once a reset or a drop leaves it behind,
  // nothing else in the repository reaches it.
  if (auto patch = entry(capsule, capsule_entry::kStagedPatch)) {
    for (const std::string_view line : git_domain::text::records(*patch, '\n')) {
      if (!line.starts_with("index ")) continue;
      std::string_view range = line.substr(6);
      range = range.substr(0, range.find(' '));
      const std::size_t dots = range.find("..");
      if (dots == std::string_view::npos) continue;
      const std::string_view id = range.substr(dots + 2);
      if (is_id(id)) out.staged.emplace(id);
    }
  }
  return out;
}

// Each object's type as git knows it ("commit", "tag", "tree", "blob"), or
// "missing". Read from the object files where every one of them can be;
// otherwise git is asked about them all, and says which are missing.
git_domain::Result<std::map<std::string, std::string>> object_types(const git_native_adapter::GitCli& git,
                                                                     const fs::path& objects,
                                                                     const std::set<std::string>& ids) {
  if (!objects.empty()) {
    std::map<std::string, std::string> out;
    for (const std::string& id : ids) {
      auto type = git_native_adapter::commit_tree::type_of(objects, id);
      if (!type) break;
      out.emplace(id, std::move(*type));
    }
    if (out.size() == ids.size()) return out;
  }
  std::string asked;
  for (const std::string& id : ids) asked += id + "\n";
  KVR_TRY(git_calls::Output answer,
          git_calls::run_with_input_capped_for(git, {"cat-file", "--batch-check=%(objectname) %(objecttype)"}, asked,
                                               kKeepTimeLimit, kAnswerCap));
  if (!answer.succeeded()) {
    return git_domain::fail(git_domain::KvrError::operation_failed("checkpoint", answer.err));
  }
  std::map<std::string, std::string> out;
  // "<id> <type>", or "<id> missing" for an object the repository lacks.
  for (const std::string_view line : git_domain::text::records(answer.out, '\n')) {
    const std::size_t blank = line.find(' ');
    if (blank == std::string_view::npos) continue;
    out.emplace(line.substr(0, blank), line.substr(blank + 1));
  }
  return out;
}

std::string keep_message(std::string_view capsule_id) {
  return "Kovra checkpoint " + std::string(capsule_id) +
         "\n\nKeeps what this checkpoint can restore reachable until it expires.\n";
}

std::string keep_signature() {
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  return "Kovra <kovra@localhost> " + std::to_string(now) + " +0000";
}

// The commit that keeps `record`'s commits and blobs reachable, written with
// its ref in one fast-import run; gives its id.
git_domain::Result<std::string> write_keep_commit(const git_native_adapter::GitCli& git, std::string_view capsule_id,
                                                  const HistoryKeep& record) {
  const std::string message = keep_message(capsule_id);
  std::string stream = "commit " + keep_ref_of(capsule_id) + "\nmark :1\ncommitter " + keep_signature() +
                       "\ndata " + std::to_string(message.size()) + "\n" + message;
  for (std::size_t i = 0; i < record.commits.size(); ++i) {
    stream += (i == 0 ? "from " : "merge ") + record.commits[i] + "\n";
  }
  // Its own tree: the first parent's would otherwise be taken over.
  stream += "deleteall\n";
  for (const std::string& blob : record.blobs) stream += "M 100644 " + blob + " " + blob + "\n";
  stream += "\nget-mark :1\n";
  KVR_TRY(git_calls::Output made, git_calls::run_with_input_capped_for(git, {"fast-import", "--quiet"}, stream,
                                                                       kKeepTimeLimit, kAnswerCap));
  const std::string_view id = git_domain::text::trim(made.out);
  if (!made.succeeded() || !is_id(id)) {
    return git_domain::fail(git_domain::KvrError::operation_failed(
        "checkpoint", made.err.empty() ? std::string("git fast-import gave no commit") : made.err));
  }
  return std::string(id);
}

// The length of the ids the keep commit names (all of them, when one).
std::size_t id_length(const HistoryKeep& record) {
  return !record.commits.empty() ? record.commits.front().size() : record.blobs.front().size();
}

// Where the keep commit can be written without git: a repository whose
// object files git gives the user's own permissions, with its object
// folder known, and ids of one length throughout, in lowercase as git
// writes them into a tree. The git the program runs never takes another
// object folder from the environment (the runner passes it none), so the
// repository's own folder is the one git reads.
bool writable_here(const git_native_adapter::GitCli& git, const fs::path& objects, const HistoryKeep& record) {
  if (objects.empty()) return false;
  const auto plan = git.repository_plan();
  if (!plan || *plan == nullptr || (*plan)->shared_repository) return false;
  const std::size_t length = id_length(record);
  const auto same = [&](const std::vector<std::string>& ids) {
    return std::ranges::all_of(ids, [&](const std::string& id) {
      return id.size() == length && is_id(id) && std::ranges::none_of(id, [](char c) { return c >= 'A' && c <= 'F'; });
    });
  };
  return same(record.commits) && same(record.blobs);
}

// The same commit written here as loose objects, as fast-import would
// write it: a tree of the blobs, each under its own id as its name, and a
// commit of that tree whose parents are the commits, the first as its
// first parent. Gives its id and adds the files written to `written`; none
// when any could not be written.
std::optional<std::string> write_keep_commit_here(const fs::path& objects, std::string_view capsule_id,
                                                  const HistoryKeep& record, std::vector<fs::path>& written) {
  const std::size_t hash_bytes = id_length(record) / 2;
  // Names of one length in hex sort as git sorts a tree's entries.
  std::vector<std::string> blobs = record.blobs;
  std::ranges::sort(blobs);
  namespace loose_object = git_native_adapter::loose_object;
  std::vector<loose_object::TreeEntry> entries;
  entries.reserve(blobs.size());
  for (const std::string& blob : blobs) entries.push_back({"100644", blob, blob});
  const auto tree_object = loose_object::write(objects, "tree", loose_object::tree_body(entries), hash_bytes);
  if (!tree_object) return std::nullopt;
  const std::string signature = keep_signature();
  const std::string commit =
      loose_object::commit_body(tree_object->id, record.commits, signature, signature, keep_message(capsule_id));
  const auto commit_object = loose_object::write(objects, "commit", commit, hash_bytes);
  if (!commit_object) return std::nullopt;
  // An object that was there already (the empty tree, a commit an earlier
  // capsule kept) was made durable by whoever wrote it.
  for (const auto* object : {&*tree_object, &*commit_object}) {
    if (!object->made_file) continue;
    written.push_back(object->file);
    written.push_back(object->folder);
    // The objects folder's entry naming a folder made for the object.
    if (object->made_folder && std::ranges::find(written, objects) == written.end()) written.push_back(objects);
  }
  return commit_object->id;
}

// The refs of "update <ref> <id>" and "delete <ref>" lines.
std::vector<std::string> refs_of(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  for (const std::string& line : lines) {
    const std::size_t blank = line.find(' ');
    if (blank == std::string::npos) continue;
    const std::size_t end = line.find(' ', blank + 1);
    out.push_back(line.substr(blank + 1, end == std::string::npos ? std::string::npos : end - blank - 1));
  }
  return out;
}

git_domain::Result<fs::path> common_dir_of(const git_native_adapter::GitCli& git) {
  KVR_TRY(git_calls::GitFolders folders, git_calls::git_folders(git));
  return std::move(folders.common_dir);
}

git_domain::Status make_refs(const git_native_adapter::GitCli& git, const std::vector<std::string>& lines,
                             const fs::path& common) {
  KVR_TRY_STATUS(check_ref_path(common, refs_of(lines)));
  std::string input;
  for (const std::string& line : lines) input += line + "\n";
  KVR_TRY(git_calls::Output done,
          git_calls::run_with_input_capped_for(git, {"update-ref", "--stdin"}, input, kKeepTimeLimit, kAnswerCap));
  if (!done.succeeded()) return git_domain::fail(git_domain::KvrError::operation_failed("checkpoint", done.err));
  return {};
}

std::string first_chars(std::string_view text, std::size_t count) {
  return std::string(text.substr(0, git_domain::text::char_prefix_bytes(text, count)));
}

// What a capsule being written is about to make, named in its folder first.
git_domain::Status note_pending(const fs::path& capsule, const std::vector<std::string>& refs) {
  std::string listed;
  for (const std::string& ref : refs) listed += ref + "\n";
  auto written = git_domain::atomic_file::write_unsynced(capsule / std::string(capsule_entry::kPendingKeepRefs),
                                                         listed, kCapsuleFileMode);
  if (!written) return git_domain::fail(git_domain::KvrError::checkpoint_write("cannot write capsule: " + written.error().message()));
  return {};
}

// The refs a capsule folder says it made or was about to make, as names
// this store makes: its own ref and object refs of ids.
std::vector<std::string> pending_refs(const fs::path& capsule, std::string_view capsule_id) {
  std::vector<std::string> out;
  auto listed = entry(capsule, capsule_entry::kPendingKeepRefs);
  if (!listed) return out;
  for (const std::string_view line : git_domain::text::records(*listed, '\n')) {
    const std::string_view object = line.substr(std::min(line.size(), object_keep_ref("").size()));
    if (line == keep_ref_of(capsule_id) || (line == object_keep_ref(object) && is_id(object))) {
      out.emplace_back(line);
    }
  }
  return out;
}

}  // namespace

git_domain::Status check_ref_path(const fs::path& common, const std::vector<std::string>& refs) {
  for (const std::string& ref : refs) {
    const std::vector<std::string_view> parts = git_domain::text::records(ref, '/');
    fs::path at = common;
    for (std::size_t i = 0; i < parts.size(); ++i) {
      at /= std::string(parts[i]);
      struct stat st {};
      if (::lstat(at.c_str(), &st) != 0) break;  // made by git as a folder (or the ref's file) of its own
      const bool last = i + 1 == parts.size();
      if (last ? S_ISLNK(st.st_mode) : !S_ISDIR(st.st_mode)) {
        return git_domain::fail(git_domain::KvrError::operation_failed(
            "checkpoint", git_domain::text::utf8_lossy(at.lexically_relative(common).generic_string()) +
                              " is a symbolic link or not a folder: nothing is written through it"));
      }
    }
  }
  return {};
}

std::optional<HistoryKeep> keep(const git_native_adapter::GitCli& git, const fs::path& capsule,
                                std::string_view capsule_id, Scope scope, ChecksumList& checksums,
                                std::vector<std::string>& notes, const fs::path& objects,
                                std::vector<fs::path>& objects_written) {
  Named named = what_the_capsule_names(capsule);
  // An operation that moves no ref may still end an operation in progress
  // (a restore removes one the capsule it restores did not have), and with
  // it the only name of its autostash: what those files name is kept
  // whatever the scope.
  if (scope == Scope::StagedContent) named.objects.clear();
  named.objects.merge(named.state);
  for (const std::string& id : named.objects) named.quoted.erase(id);
  if (scope == Scope::StagedContent && named.objects.empty() && named.quoted.empty() && named.staged.empty()) {
    return std::nullopt;
  }
  HistoryKeep record;
  const auto could_not = [&](const git_domain::KvrError& error) -> std::optional<HistoryKeep> {
    notes.push_back("the commits this checkpoint names could not be kept reachable (" +
                    first_chars(git_native_adapter::redact::redact(error.what_happened()), 120) +
                    "); git's cleanup may delete them before they are restored");
    return std::nullopt;
  };
  std::set<std::string> asked = named.objects;
  asked.insert(named.staged.begin(), named.staged.end());
  asked.insert(named.quoted.begin(), named.quoted.end());
  if (!asked.empty()) {
    auto types = object_types(git, objects, asked);
    if (!types) return could_not(types.error());
    std::vector<std::string> new_object_refs;
    for (const std::string& id : asked) {
      const auto found = types->find(id);
      const std::string type = found == types->end() ? std::string("missing") : found->second;
      const bool named_object = named.objects.contains(id) || named.quoted.contains(id);
      if (type == "missing") {
        // Hexadecimal that names nothing here was never an object id.
        if (!named.quoted.contains(id)) record.missing.push_back(id);
      } else if (type == "commit") {
        record.commits.push_back(id);
      } else if (type == "blob" && !named.objects.contains(id)) {
        // Staged content, or content a saved patch of a rebase names: held
        // by the kept commit's tree, however many there are.
        record.blobs.push_back(id);
      } else if (named_object) {
        // A tag (or a tree or blob a ref names directly) cannot be a
        // commit's parent: a ref of its own holds it, one for every capsule
        // that names it.
        record.objects.push_back(id);
        if (!named.held.contains(id)) new_object_refs.push_back("update " + object_keep_ref(id) + " " + id);
      }
    }
    if (!record.commits.empty() || !record.blobs.empty() || !new_object_refs.empty()) {
      // Named in the folder before any is made, and checked to be the Git
      // folder's own: a process killed from here on leaves a folder that
      // says which refs to let go of.
      std::vector<std::string> making = refs_of(new_object_refs);
      if (!record.commits.empty() || !record.blobs.empty()) making.push_back(keep_ref_of(capsule_id));
      const fs::path common = objects.empty() ? common_dir_of(git).value_or(fs::path()) : objects.parent_path();
      if (common.empty()) return could_not(git_domain::KvrError::operation_failed("checkpoint", "the Git folder is unknown"));
      if (auto safe = check_ref_path(common, making); !safe) return could_not(safe.error());
      if (auto noted = note_pending(capsule, making); !noted) return could_not(noted.error());
    }
    if (!record.commits.empty() || !record.blobs.empty()) {
      // Written here, its ref then made in the same run as the object refs;
      // or by git's fast-import, which makes its ref itself.
      std::optional<std::string> here;
      if (writable_here(git, objects, record)) {
        here = write_keep_commit_here(objects, capsule_id, record, objects_written);
      }
      if (here) {
        new_object_refs.insert(new_object_refs.begin(), "update " + keep_ref_of(capsule_id) + " " + *here);
        record.commit = std::move(*here);
      } else {
        auto commit = write_keep_commit(git, capsule_id, record);
        if (!commit) return could_not(commit.error());
        record.commit = std::move(*commit);
      }
      record.ref = keep_ref_of(capsule_id);
    }
    if (!new_object_refs.empty()) {
      const fs::path common = objects.empty() ? common_dir_of(git).value_or(fs::path()) : objects.parent_path();
      if (auto made = make_refs(git, new_object_refs, common); !made) return could_not(made.error());
    }
    if (!record.missing.empty()) {
      notes.push_back(std::to_string(record.missing.size()) +
                      " object(s) this checkpoint names were already missing from the repository; a restore cannot "
                      "bring them back");
    }
  }
  auto written =
      write_entry(capsule, capsule_entry::kHistoryKeep, dump_indented(git_domain::json::to_json(record)), checksums);
  if (!written) return could_not(written.error());
  // The record names the refs from now on.
  std::error_code ignored;
  fs::remove(capsule / std::string(capsule_entry::kPendingKeepRefs), ignored);
  return record;
}

std::optional<HistoryKeep> read(const fs::path& capsule) {
  auto bytes = entry(capsule, capsule_entry::kHistoryKeep);
  if (!bytes) return std::nullopt;
  auto parsed = git_domain::json::read_text<HistoryKeep>(*bytes);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

std::vector<std::string> refs_released(const std::vector<fs::path>& removed, const std::vector<fs::path>& staying) {
  std::set<std::string> still_named;
  for (const fs::path& capsule : staying) {
    if (auto record = read(capsule)) {
      still_named.insert(record->objects.begin(), record->objects.end());
      continue;
    }
    // One still being written names what it makes before it makes it.
    const std::string id = git_domain::text::utf8_lossy(capsule.filename().string());
    for (const std::string& ref : pending_refs(capsule, id)) {
      if (ref != keep_ref_of(id)) still_named.insert(ref.substr(object_keep_ref("").size()));
    }
  }
  std::set<std::string> out;
  for (const fs::path& capsule : removed) {
    const std::string id = git_domain::text::utf8_lossy(capsule.filename().string());
    if (!is_safe_component(id)) continue;
    // The capsule's own ref, named from its id: a record altered on disk
    // must never make the sweep delete a ref of the user's.
    out.insert(keep_ref_of(id));
    // A capsule cut short before its record was written names what it was
    // making in a list of its own.
    for (const std::string& ref : pending_refs(capsule, id)) {
      if (ref == keep_ref_of(id) || !still_named.contains(ref.substr(object_keep_ref("").size()))) out.insert(ref);
    }
    auto record = read(capsule);
    if (!record) continue;
    for (const std::string& object : record->objects) {
      if (is_id(object) && !still_named.contains(object)) out.insert(object_keep_ref(object));
    }
  }
  return {out.begin(), out.end()};
}

git_domain::Status delete_refs(const git_native_adapter::GitCli& git, const std::vector<std::string>& refs) {
  if (refs.empty()) return {};
  std::vector<std::string> lines;
  for (const std::string& ref : refs) lines.push_back("delete " + ref);
  KVR_TRY(fs::path common, common_dir_of(git));
  return make_refs(git, lines, common);
}

}  // namespace checkpoint_store::history
