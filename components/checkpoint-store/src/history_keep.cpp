// Keeping what a capsule names reachable by refs of the store's own, and
// letting go of those refs when capsules are removed.

#include "history_keep.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <map>
#include <set>

#include "checkpoint_store/capsule_files.hpp"
#include "checkpoint_store/capsule_layout.hpp"
#include "git_calls.hpp"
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

}  // namespace checkpoint_store

namespace checkpoint_store::history {

namespace fs = std::filesystem;

namespace {

// Both runs take moments whatever the size of the history; the limit only
// bounds a git that hangs.
constexpr std::chrono::seconds kKeepTimeLimit{300};
// Room for one answer line per object asked about.
constexpr std::uint64_t kAnswerCap = 256ull * 1024 * 1024;

// The markers whose commits a restore writes back into the Git directory,
// below the capsule's operation-state entries.
constexpr std::array<std::string_view, 9> kMarkers = {
    "MERGE_HEAD",  "CHERRY_PICK_HEAD",       "REVERT_HEAD",       "ORIG_HEAD",
    "REBASE_HEAD", "rebase-merge/orig-head", "rebase-merge/onto", "rebase-apply/orig-head",
    "rebase-apply/onto"};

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
  std::set<std::string> objects;  // what a restore may write back
  std::set<std::string> staged;   // blobs of the staged changes
  std::set<std::string> held;     // objects an object ref already holds
};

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
  for (const std::string_view name : kMarkers) {
    auto marker = entry(capsule, capsule_entry::operation_state_entry(name));
    if (!marker) continue;
    for (const std::string_view line : git_domain::text::records(*marker, '\n')) {
      const std::string_view id = git_domain::text::trim(line.substr(0, line.find_first_of(" \t")));
      if (is_id(id)) out.objects.emplace(id);
    }
  }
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

std::string raw_id(std::string_view hex) {
  std::string out;
  for (std::size_t k = 0; k + 1 < hex.size(); k += 2) {
    const auto digit = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
    out.push_back(static_cast<char>(digit(hex[k]) * 16 + digit(hex[k + 1])));
  }
  return out;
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
  std::string tree;
  for (const std::string& blob : blobs) tree += "100644 " + blob + std::string(1, '\0') + raw_id(blob);
  const auto tree_object = git_native_adapter::loose_object::write(objects, "tree", tree, hash_bytes);
  if (!tree_object) return std::nullopt;
  std::string commit = "tree " + tree_object->id + "\n";
  for (const std::string& parent : record.commits) commit += "parent " + parent + "\n";
  const std::string signature = keep_signature();
  commit += "author " + signature + "\ncommitter " + signature + "\n\n" + keep_message(capsule_id);
  const auto commit_object = git_native_adapter::loose_object::write(objects, "commit", commit, hash_bytes);
  if (!commit_object) return std::nullopt;
  for (const auto* object : {&*tree_object, &*commit_object}) {
    written.push_back(object->file);
    written.push_back(object->folder);
  }
  return commit_object->id;
}

git_domain::Status make_refs(const git_native_adapter::GitCli& git, const std::vector<std::string>& lines) {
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

}  // namespace

std::optional<HistoryKeep> keep(const git_native_adapter::GitCli& git, const fs::path& capsule,
                                std::string_view capsule_id, Scope scope, ChecksumList& checksums,
                                std::vector<std::string>& notes, const fs::path& objects,
                                std::vector<fs::path>& objects_written) {
  Named named = what_the_capsule_names(capsule);
  if (scope == Scope::StagedContent) {
    named.objects.clear();
    if (named.staged.empty()) return std::nullopt;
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
  if (!asked.empty()) {
    auto types = object_types(git, objects, asked);
    if (!types) return could_not(types.error());
    std::vector<std::string> new_object_refs;
    for (const std::string& id : asked) {
      const auto found = types->find(id);
      const std::string type = found == types->end() ? std::string("missing") : found->second;
      if (type == "missing") {
        record.missing.push_back(id);
      } else if (named.objects.contains(id) && type == "commit") {
        record.commits.push_back(id);
      } else if (named.objects.contains(id)) {
        // A tag (or a tree or blob a ref names directly) cannot be a
        // commit's parent: a ref of its own holds it, one for every capsule
        // that names it.
        record.objects.push_back(id);
        if (!named.held.contains(id)) new_object_refs.push_back("update " + object_keep_ref(id) + " " + id);
      } else if (type == "blob") {
        record.blobs.push_back(id);
      }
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
      if (auto made = make_refs(git, new_object_refs); !made) return could_not(made.error());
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
    if (auto record = read(capsule)) still_named.insert(record->objects.begin(), record->objects.end());
  }
  std::set<std::string> out;
  for (const fs::path& capsule : removed) {
    const std::string id = git_domain::text::utf8_lossy(capsule.filename().string());
    if (!is_safe_component(id)) continue;
    // The capsule's own ref, named from its id: a record altered on disk
    // must never make the sweep delete a ref of the user's.
    out.insert(keep_ref_of(id));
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
  return make_refs(git, lines);
}

}  // namespace checkpoint_store::history
