// Capsules scoped to named paths: which paths they keep, and putting back
// the saved index entries of those paths alone.

#include <filesystem>
#include <fstream>
#include <map>
#include <system_error>

#include "capsule_apply.hpp"
#include "capsule_reading.hpp"
#include "git_domain/git_layout.hpp"
#include "git_domain/json.hpp"
#include "git_domain/text.hpp"
#include "git_native_adapter/index_stat.hpp"
#include "git_native_adapter/whole_file.hpp"
#include "repo_reads/locked_write.hpp"

namespace git_layout = git_domain::git_layout;

namespace operation_orchestrator::restore_detail {

namespace fs = std::filesystem;
using git_domain::Result;
using git_native_adapter::GitOutput;
using git_native_adapter::RunOptions;

namespace {

// A scratch folder of the store, removed when it goes.
struct Scratch {
  fs::path dir;
  ~Scratch() {
    if (dir.empty()) return;
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

// The records of "ls-files -s -z" ("<mode> <oid> <stage>\t<path>"), as they
// are: the same form "update-index --index-info" reads.
Result<std::vector<std::string>> staged_records(const GitCli& git, const std::vector<std::string>& pathspecs,
                                                const git_native_adapter::EnvPairs& env) {
  std::vector<std::string> args = {"ls-files", "-s", "-z", "--debug"};
  args.insert(args.end(), pathspecs.begin(), pathspecs.end());
  KVR_TRY(GitOutput listed, run_listing(git, args, env));
  return split_index_listing(listed.stdout);
}

bool intent_to_add(const std::string& record) { return record.starts_with(kIntentToAddMark); }

std::string record_path(const std::string& record) {
  const std::size_t tab = record.find('\t');
  return tab == std::string::npos ? std::string() : record.substr(tab + 1);
}

// Marks `paths` as intended additions again. "add -N" reads the file from
// the working tree it is given: a scratch tree of empty files, so the
// user's files (the saved changes bring them back) are not read or touched.
git_domain::Status add_intended(const CapsuleSource& source, const GitCli& git, const RepoLayout& layout,
                                const std::vector<std::string>& paths) {
  if (paths.empty()) return git_domain::ok();
  KVR_TRY(fs::path dir, source.checkpoints.temp_dir(source.repository_id));
  const Scratch scratch{dir};
  const fs::path tree = dir / "tree";
  std::vector<std::string> args = {"add", "-N", "-f", "--"};
  for (const std::string& path : paths) {
    std::error_code ec;
    const fs::path file = tree / fs::path(path);
    fs::create_directories(file.parent_path(), ec);
    std::ofstream(file, std::ios::binary).flush();
    if (ec || !fs::exists(file, ec)) {
      return git_domain::fail(KvrError::operation_failed(
          "restore", "the intended addition of " + git_domain::text::utf8_lossy(path) + " could not be put back"));
    }
    args.push_back(path);
  }
  RunOptions options;
  options.env = {{"GIT_DIR", layout.git_dir.string()}, {"GIT_WORK_TREE", tree.string()}};
  options.literal_pathspecs = true;
  options.exit_policy = git_native_adapter::ExitPolicy::allow_failure;
  KVR_TRY(GitOutput ran, git.run_with_options(args, options));
  if (ran.success()) return git_domain::ok();
  return git_domain::fail(KvrError::operation_failed(
      "restore", "the intended additions could not be put back: " +
                     std::string(git_domain::text::trim(git_domain::text::utf8_lossy(ran.stderr)))));
}

}  // namespace

std::vector<std::string> split_index_listing(const std::string& out) {
  // Each record ends in a NUL and is followed by five lines of its cached
  // data, the last "  size: <n>\tflags: <hex>".
  constexpr unsigned long kIntentToAddFlag = 0x20000000UL;
  std::vector<std::string> records;
  std::size_t at = 0;
  while (at < out.size()) {
    const std::size_t nul = out.find('\0', at);
    if (nul == std::string::npos) break;
    std::string record = out.substr(at, nul - at);
    std::size_t line_end = nul;
    for (int line = 0; line < 5 && line_end != std::string::npos; ++line) line_end = out.find('\n', line_end + 1);
    if (line_end == std::string::npos) line_end = out.size();
    const std::string_view last = std::string_view(out).substr(nul + 1, line_end - nul - 1);
    unsigned long flags = 0;
    if (const std::size_t f = last.rfind("flags: "); f != std::string_view::npos) {
      flags = std::strtoul(std::string(last.substr(f + 7)).c_str(), nullptr, 16);
    }
    at = line_end + 1;
    if (record.empty()) continue;
    if ((flags & kIntentToAddFlag) != 0) record.insert(record.begin(), kIntentToAddMark);
    records.push_back(std::move(record));
  }
  return records;
}

Result<std::optional<std::vector<std::string>>> capsule_scope(const CapsuleSource& source) {
  return source.checkpoints.scope_paths(source.repository_id, source.capsule_id);
}

std::vector<std::string> scope_pathspecs(const std::vector<std::string>& scope) {
  std::vector<std::string> out = {"--"};
  for (const std::string& path : scope) out.push_back(":(literal)" + path);
  return out;
}

bool in_scope(const std::vector<std::string>& scope, std::string_view path) {
  for (std::string_view named : scope) {
    while (named.ends_with('/')) named.remove_suffix(1);
    if (named.empty() || named == ".") return true;
    if (path == named) return true;
    if (path.size() > named.size() && path.starts_with(named) && path[named.size()] == '/') return true;
  }
  return false;
}

namespace {

// The capsule's file of saved index entries: the scope's entries alone, or
// (in capsules written before, and of an index this program could not read
// entry by entry) the whole index. Nothing when it kept no index.
struct SavedIndexFile {
  fs::path path;
  std::string_view entry;
  bool scope_only = false;
};
Result<std::optional<SavedIndexFile>> saved_index_file(const CapsuleSource& source) {
  KVR_TRY(const fs::path capsule, source.checkpoints.capsule_dir(source.repository_id, source.capsule_id));
  std::error_code missing;
  for (const auto& [entry, scope_only] : {std::pair{checkpoint_store::capsule_entry::kScopedIndex, true},
                                          std::pair{checkpoint_store::capsule_entry::kIndex, false}}) {
    const fs::path path = capsule / entry;
    if (fs::is_regular_file(path, missing)) return std::optional<SavedIndexFile>(SavedIndexFile{path, entry, scope_only});
  }
  return std::optional<SavedIndexFile>();
}

}  // namespace

bool has_saved_index(const CapsuleSource& source) {
  auto file = saved_index_file(source);
  return file && *file;
}

std::optional<struct timespec> saved_index_time(const CapsuleSource& source) {
  const auto text = source.entry(checkpoint_store::capsule_entry::kIndexMetadata);
  if (!text) return std::nullopt;
  const auto metadata = git_domain::json::Json::parse(*text, nullptr, /*allow_exceptions=*/false);
  if (!metadata.is_object()) return std::nullopt;
  const auto written = metadata.find("written_at");
  if (written == metadata.end() || !written->is_object()) return std::nullopt;
  const auto seconds = written->find("seconds");
  const auto nanoseconds = written->find("nanoseconds");
  if (seconds == written->end() || nanoseconds == written->end() || !seconds->is_number_integer() ||
      !nanoseconds->is_number_integer()) {
    return std::nullopt;
  }
  const auto sec = seconds->get<std::int64_t>();
  const auto nsec = nanoseconds->get<std::int64_t>();
  // git ignores a time of zero (it then trusts every entry): none such.
  if (sec <= 0 || nsec < 0 || nsec >= 1'000'000'000) return std::nullopt;
  return timespec{static_cast<time_t>(sec), static_cast<long>(nsec)};
}

// An empty scope reads every entry (of a whole saved index: a capsule that
// keeps its scope's entries alone is read with that scope).
Result<std::vector<std::string>> saved_index_records(const CapsuleSource& source, const GitCli& git,
                                                     const std::vector<std::string>& scope, const RepoLayout* layout) {
  KVR_TRY(const std::optional<SavedIndexFile> file, saved_index_file(source));
  if (!file) return std::vector<std::string>{};
  // Only read: the capsule's file is handed to no program.
  if (layout != nullptr) {
    if (auto read = index_records_read_here(file->path, layout->object_id_bytes, scope)) {
      return std::move(*read);
    }
  }
  // git reads the saved index from a private copy: the capsule's own file
  // is never handed to a program that might write beside or over it.
  KVR_TRY(fs::path dir, source.checkpoints.temp_dir(source.repository_id));
  const Scratch scratch{dir};
  const fs::path copy = git_layout::index(dir);
  {
    std::error_code ec;
    fs::copy_file(file->path, copy, ec);
    if (ec) {
      return git_domain::fail(
          KvrError::operation_failed("restore", "the saved index could not be read: " + ec.message()));
    }
  }
  KVR_TRY(std::vector<std::string> records,
          staged_records(git, scope.empty() ? std::vector<std::string>{} : scope_pathspecs(scope),
                         {{"GIT_INDEX_FILE", copy.string()}}));
  // git names, beside the scope's own, the entries at or below a path
  // that lies below one of them; the scope's only are the capsule's.
  if (!scope.empty()) std::erase_if(records, [&scope](const std::string& r) { return !in_scope(scope, record_path(r)); });
  return records;
}

Result<std::vector<std::string>> scoped_index_records(const GitCli& git, const std::vector<std::string>& scope,
                                                      const RepoLayout* layout) {
  if (layout != nullptr) {
    if (auto read = index_records_read_here(git_layout::index(layout->git_dir), layout->object_id_bytes, scope)) {
      return std::move(*read);
    }
  }
  return staged_records(git, scope_pathspecs(scope), {});
}

Result<IndexEntries> read_scoped_index_entries(const GitCli& git, const std::vector<std::string>& scope,
                                               const RepoLayout* layout) {
  KVR_TRY(std::vector<std::string> records, scoped_index_records(git, scope, layout));
  return index_entries_of(records);
}

IndexEntries index_entries_of(const std::vector<std::string>& records) {
  IndexEntries out;
  for (const std::string& record : records) {
    const std::size_t tab = record.find('\t');
    if (tab == std::string::npos) continue;
    const std::string head = record.substr(0, tab);
    const std::size_t s1 = head.find(' ');
    const std::size_t s2 = s1 == std::string::npos ? s1 : head.find(' ', s1 + 1);
    if (s2 == std::string::npos) continue;
    const bool added_with_intent = intent_to_add(head);
    const std::size_t from = added_with_intent ? 1 : 0;
    IndexEntry entry{head.substr(from, s1 - from), head.substr(s1 + 1, s2 - s1 - 1), std::atoi(head.c_str() + s2 + 1),
                     added_with_intent};
    auto& slot = out[record.substr(tab + 1)];
    if (slot.oid.empty() || entry.stage >= slot.stage) slot = entry;
  }
  return out;
}

namespace {

// Puts back the saved entries of the scope's paths (`saved`, `current`: the
// records of the scope's paths in the capsule's index and in the index now).
git_domain::Status put_back_entries(const CapsuleSource& source, const GitCli& git, const RepoLayout& layout,
                                    const std::vector<std::string>& saved, const std::vector<std::string>& current) {
  // path -> its records (one per stage), saved and now.
  const auto by_path = [](const std::vector<std::string>& records) {
    std::map<std::string, std::vector<std::string>> out;
    for (const std::string& record : records) {
      if (const std::string path = record_path(record); !path.empty()) out[path].push_back(record);
    }
    return out;
  };
  const auto saved_paths = by_path(saved);
  const auto current_paths = by_path(current);
  // A path whose entries differ goes first (mode 0 removes it with all its
  // stages), then its saved entries come back as they were. Paths whose
  // entries are the saved ones keep their cached file data, and entries of
  // every path outside the scope stay exactly as the user has them.
  std::string input;
  for (const auto& [path, records] : current_paths) {
    const auto saved_path = saved_paths.find(path);
    if (saved_path != saved_paths.end() && saved_path->second == records) continue;
    const std::string& record = records.front();
    const std::size_t s1 = record.find(' ');
    const std::size_t s2 = record.find(' ', s1 + 1);
    input += "0 " + record.substr(s1 + 1, s2 - s1 - 1) + "\t" + path;
    input.push_back('\0');
  }
  // An intended addition ("add -N") has no record that puts it back: it is
  // added again below.
  std::vector<std::string> intended;
  for (const auto& [path, records] : saved_paths) {
    const auto current_path = current_paths.find(path);
    if (current_path != current_paths.end() && current_path->second == records) continue;
    for (const std::string& record : records) {
      if (intent_to_add(record)) {
        intended.push_back(path);
        continue;
      }
      input += record;
      input.push_back('\0');
    }
  }
  if (input.empty()) return add_intended(source, git, layout, intended);
  RunOptions options;
  options.input = input;
  options.exit_policy = git_native_adapter::ExitPolicy::allow_failure;
  KVR_TRY(GitOutput ran, git.run_with_options({"update-index", "-z", "--index-info"}, options));
  if (ran.success()) return add_intended(source, git, layout, intended);
  std::error_code ec;
  const fs::path lock = git_layout::index_lock(layout.git_dir);
  if (fs::exists(lock, ec)) {
    return git_domain::fail(KvrError::rollback_blocked_by_index_lock(git_domain::text::utf8_lossy(lock.string())));
  }
  return git_domain::fail(KvrError::operation_failed(
      "restore", "the saved index entries could not be put back: " +
                     std::string(git_domain::text::trim(git_domain::text::utf8_lossy(ran.stderr)))));
}


}  // namespace

Result<bool> restore_scoped_index(const CapsuleSource& source, const GitCli& git, const RepoLayout& layout,
                                  const std::vector<std::string>& scope, const std::vector<std::string>* current_records) {
  KVR_TRY(const std::optional<SavedIndexFile> file, saved_index_file(source));
  if (!file) return false;
  if (file->scope_only) {
    // The capsule holds the scope's entries alone: they are compared with
    // the scope's entries now, and only those that differ are written (a
    // discard of a change that was not staged left them as they were, and
    // nothing is written at all). Every other entry stays as the user has it.
    KVR_TRY(const std::vector<std::string> saved, saved_index_records(source, git, scope, &layout));
    std::vector<std::string> read_now;
    if (current_records == nullptr) {
      KVR_TRY(read_now, scoped_index_records(git, scope, &layout));
      current_records = &read_now;
    }
    if (saved == *current_records) return false;
    KVR_TRY_STATUS(put_back_entries(source, git, layout, saved, *current_records));
    return true;
  }
  // Both files read once, here, and compared entry by entry without listing
  // the whole index of a large tree: only the scope's entries are built.
  if (layout.object_id_bytes == 20 || layout.object_id_bytes == 32) {
    const auto saved_read = git_native_adapter::whole_file::read(file->path, git_native_adapter::whole_file::kIndexLimit);
    const auto current_read =
        git_native_adapter::whole_file::read(git_layout::index(layout.git_dir), git_native_adapter::whole_file::kIndexLimit);
    if (saved_read && current_read) {
      const auto same = git_native_adapter::index_stat::same_outside(
          saved_read->bytes(), current_read->bytes(), layout.object_id_bytes,
          [&scope](std::string_view name) { return in_scope(scope, name); });
      // Nothing outside the scope was staged or unstaged since: the saved
      // index's exact bytes are the scoped restore (as below).
      if (same && *same) {
        KVR_TRY_STATUS(exec::restore_index_bytes(layout.git_dir, saved_read->bytes(), current_read->bytes(),
                                                        saved_index_time(source)));
        return true;
      }
      if (same) {
        auto saved = index_records_of(saved_read->bytes(), layout.object_id_bytes, scope);
        auto current = index_records_of(current_read->bytes(), layout.object_id_bytes, scope);
        if (saved && current) {
          KVR_TRY_STATUS(put_back_entries(source, git, layout, *saved, *current));
          return true;
        }
      }
    }
  }
  KVR_TRY(std::vector<std::string> saved_all, saved_index_records(source, git, {}, &layout));
  KVR_TRY(std::vector<std::string> current_all, scoped_index_records(git, {}, &layout));
  std::vector<std::string> saved;
  std::vector<std::string> current;
  std::vector<std::string> saved_outside;
  std::vector<std::string> current_outside;
  for (std::string& record : saved_all) {
    (in_scope(scope, record_path(record)) ? saved : saved_outside).push_back(std::move(record));
  }
  for (std::string& record : current_all) {
    (in_scope(scope, record_path(record)) ? current : current_outside).push_back(std::move(record));
  }
  // Nothing outside the scope was staged or unstaged since: the saved index
  // differs from this one only within the scope (and in cached file data),
  // so its exact bytes are the scoped restore and keep everything else.
  if (saved_outside == current_outside) {
    const auto saved_bytes = source.entry(checkpoint_store::capsule_entry::kIndex);
    if (!saved_bytes) {
      return git_domain::fail(KvrError::operation_failed("restore", "the saved index could not be read"));
    }
    KVR_TRY_STATUS(exec::restore_index_bytes(layout.git_dir, *saved_bytes, saved_index_time(source)));
    return true;
  }
  KVR_TRY_STATUS(put_back_entries(source, git, layout, saved, current));
  return true;
}

}  // namespace operation_orchestrator::restore_detail
