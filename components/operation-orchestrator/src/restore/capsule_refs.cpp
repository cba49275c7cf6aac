// Putting a capsule's refs back (with symbolic refs and the stash list) and
// its HEAD, telling which refs something else moved since, and removing the
// refs made after the capsule was taken.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <set>

#include "capsule_apply.hpp"
#include "git_domain/git_layout.hpp"
#include "git_domain/refs.hpp"
#include "capsule_reading.hpp"
#include "checkpoint_store/reflog_ends.hpp"
#include "git_domain/atomic_file.hpp"
#include "git_domain/split.hpp"
#include "git_domain/text.hpp"
#include "git_native_adapter/ops.hpp"
#include "repo_reads/locked_write.hpp"
#include "worktree_files.hpp"

namespace git_layout = git_domain::git_layout;

namespace operation_orchestrator::restore_detail {

namespace fs = std::filesystem;
using git_domain::Result;

namespace {

// The saved stash reflog without the entries whose commit is gone: git
// reads every id of a reflog, so a line naming a missing commit is an
// invalid entry (and "stash list" silently skips it). A line after a
// dropped one takes that one's predecessor as its old value, as git's own
// "reflog delete --rewrite" leaves the list. Each dropped entry is named by
// its place in the saved list.
std::string stash_log_without(std::string_view saved, const std::set<std::string>& missing,
                              std::vector<std::string>& dropped) {
  if (missing.empty()) return std::string(saved);
  std::vector<std::string_view> lines = git_domain::text::records(saved, '\n');
  std::string out;
  bool changed = false;
  std::optional<std::string> previous_new;  // the new id of the last line kept
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    const std::size_t first = line.find(' ');
    const std::size_t second = first == std::string_view::npos ? first : line.find(' ', first + 1);
    if (second == std::string_view::npos) continue;
    const std::string old_id(line.substr(0, first));
    const std::string new_id(line.substr(first + 1, second - first - 1));
    if (missing.contains(new_id)) {
      // stash@{0} is the last line of the log.
      dropped.push_back("stash@{" + std::to_string(lines.size() - 1 - i) + "} (" + short_id(new_id) + ")");
      changed = true;
      continue;
    }
    std::string kept_old = old_id;
    if (missing.contains(old_id)) {
      kept_old = previous_new.value_or(std::string(old_id.size(), '0'));
      changed = true;
    }
    out += kept_old + " " + new_id + std::string(line.substr(second)) + "\n";
    previous_new = new_id;
  }
  return changed ? out : std::string(saved);
}

// The stash reflog is what "stash list" shows: putting refs/stash back
// without it would leave the list one entry longer or shorter than it was.
void restore_stash_reflog(const CapsuleSource& source, const RepoLayout& layout, Findings& findings,
                          const std::set<std::string>& missing) {
  const auto saved = source.entry(checkpoint_store::capsule_entry::kStashReflog);
  if (!saved) return;
  std::vector<std::string> dropped;
  const std::string wanted = stash_log_without(*saved, missing, dropped);
  for (const std::string& entry : dropped) {
    findings.fail("stash entry " + entry + " could not be restored: its commit is no longer in the repository");
  }
  const fs::path log = git_layout::stash_reflog(layout.common_dir);
  if (read_bytes(log) == wanted) return;

  // Hold the ref's lock, as git does while it rewrites this reflog.
  const fs::path lock = git_layout::loose_ref(layout.common_dir, "refs/stash.lock");
  std::error_code ec;
  fs::create_directories(lock.parent_path(), ec);
  Fd held(::open(lock.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
  if (!held) {
    findings.fail("the stash list could not be restored: refs/stash is locked or cannot be locked (" +
                  std::string(std::strerror(errno)) + ")");
    return;
  }
  fs::create_directories(log.parent_path(), ec);
  auto written = git_domain::atomic_file::write(log, wanted, 0644);
  ::unlink(lock.c_str());
  if (!written) findings.fail("the stash list could not be restored: " + written.error().message());
}

// Where the capsule's reflog `name` ended: its record of a long reflog, or
// the end of its whole copy (every reflog of a capsule written before the
// record, and the short ones since). `ends`: the records already read.
std::optional<checkpoint_store::reflog_ends::End> saved_end(
    const CapsuleSource& source, std::string_view name,
    const std::optional<std::vector<checkpoint_store::reflog_ends::End>>* ends) {
  namespace reflog_ends = checkpoint_store::reflog_ends;
  std::optional<std::vector<reflog_ends::End>> read;
  if (ends == nullptr) {
    if (const auto bytes = source.entry(checkpoint_store::capsule_entry::kReflogEnds)) {
      read = reflog_ends::decode(*bytes);
    }
    ends = &read;
  }
  if (*ends) {
    for (const auto& end : **ends) {
      if (end.name == name) return end;
    }
  }
  const auto copy = source.entry(std::string(checkpoint_store::capsule_entry::kReflogsFolder) + "/" + std::string(name));
  if (!copy) return std::nullopt;
  return reflog_ends::end_of_copy(name, *copy);
}

// A ref brought back from nothing takes back the reflog the capsule saved
// with it: git deleted that reflog with the ref, and a reflog of one new
// entry would hide from the lost-work search every commit the ref held
// before. Written under the ref's lock, as git writes a reflog; a ref that
// has a reflog again (something wrote one meanwhile) keeps it.
void restore_reflog_of_recreated(const CapsuleSource& source, const RepoLayout& layout, const std::string& name,
                                 const std::optional<std::string>& log_before, Findings& findings) {
  if (!plain_ref_name(name) || git_domain::is_per_worktree_ref(name) || name == "refs/stash") return;
  // What update-ref just wrote is the one line the restore added; anything
  // the reflog held before that is someone else's and stays.
  if (log_before) return;
  const auto saved = source.entry(std::string(checkpoint_store::capsule_entry::kReflogsFolder) + "/" + name);
  if (!saved) {
    // A long reflog is kept by where it ended, not by its entries.
    if (const auto end = saved_end(source, name, nullptr)) {
      findings.notes.push_back("the reflog of " + lossy(name) + " could not be put back: the checkpoint kept where "
                               "its " + std::to_string(end->length) + " bytes ended, not its entries");
    }
    return;
  }
  if (saved->empty()) return;
  const fs::path log = git_layout::reflog(layout.common_dir, name);
  const fs::path lock = layout.common_dir / (name + ".lock");
  Fd held(::open(lock.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
  if (!held) {
    findings.notes.push_back("the reflog of " + lossy(name) + " could not be put back: the ref is locked (" +
                             std::string(std::strerror(errno)) + ")");
    return;
  }
  std::error_code ec;
  fs::create_directories(log.parent_path(), ec);
  auto written = git_domain::atomic_file::write(log, *saved, 0644);
  ::unlink(lock.c_str());
  if (!written) {
    findings.notes.push_back("the reflog of " + lossy(name) + " could not be put back: " +
                             written.error().message());
  }
}

bool is_saved_head(std::string_view bytes) {
  const std::string_view value = git_domain::text::trim(bytes);
  if (value.starts_with("ref: ")) return plain_ref_name(git_domain::text::trim(value.substr(5)));
  return git_native_adapter::ops::is_full_oid(value);
}

}  // namespace

RefsDone restore_refs(const CapsuleSource& source, const GitCli& git, const RepoLayout& layout, Findings& findings,
                      Mode mode, const std::set<std::string>& leave_alone, const std::set<std::string>& missing,
                      const CurrentRefs* now_read) {
  RefsDone done;
  const auto captured = source.captured_refs();

  auto current = now_read != nullptr ? Result<CurrentRefs>(*now_read) : current_refs(git);
  if (!current) {
    findings.fail("the current refs could not be read: " + current.error().to_text(), current.error());
    return done;
  }
  bool stash_ok = false;
  for (const auto& [name, oid] : captured) {
    const auto now = current->find(name);
    if (now != current->end() && now->second.symref.empty() && now->second.oid == oid) {
      if (name == "refs/stash") stash_ok = true;
      continue;
    }
    if (missing.contains(oid)) {
      findings.fail("ref " + lossy(name) + " could not be restored to " + short_id(oid) +
                    ": that object is no longer in the repository");
      if (mode == Mode::StopAtFirstFailure) return done;
      continue;
    }
    if (leave_alone.contains(name)) {
      findings.notes.push_back("ref " + lossy(name) + " moved after the operation and was left as it is (the "
                               "checkpoint has " + short_id(oid) + "; the capsule taken before this restore keeps "
                               "its current value)");
      continue;
    }
    // --no-deref: a ref that became symbolic is replaced, never its target
    // moved; the old value makes the write a compare-and-swap.
    std::vector<std::string> args = {"update-ref", "--no-deref", name, oid};
    if (now != current->end()) args.push_back(now->second.oid);
    const bool recreated = now == current->end();
    const auto log_before = recreated && plain_ref_name(name) ? read_bytes(git_layout::reflog(layout.common_dir, name))
                                                              : std::optional<std::string>();
    auto updated = git.run(args);
    if (updated) {
      ++done.restored;
      if (recreated) restore_reflog_of_recreated(source, layout, name, log_before, findings);
      // From the value it really had: a ref that was missing moved from
      // nothing, one that moved comes back from where it stood.
      done.movements.push_back(
          {name, now == current->end() ? std::nullopt : std::optional<std::string>(now->second.oid), oid});
      if (name == "refs/stash") stash_ok = true;
      continue;
    }
    findings.fail("ref " + name + " could not be restored to " + short_id(oid) + " (it moved independently)",
                  updated.error());
    if (mode == Mode::StopAtFirstFailure) return done;
  }

  for (const auto& [name, target] : captured_symbolic_refs(source)) {
    const auto now = current->find(name);
    if (now != current->end() && now->second.symref == target) continue;
    if (now != current->end() && now->second.symref.empty()) {
      findings.fail("ref " + name + " could not be restored as a link to " + target + " (it is now a plain ref)");
      if (mode == Mode::StopAtFirstFailure) return done;
      continue;
    }
    auto linked = git.run({"symbolic-ref", name, target});
    if (linked) {
      ++done.restored;
      continue;
    }
    findings.fail("ref " + name + " could not be restored as a link to " + target, linked.error());
    if (mode == Mode::StopAtFirstFailure) return done;
  }

  if (stash_ok) restore_stash_reflog(source, layout, findings, missing);
  return done;
}

HeadDone restore_head(const CapsuleSource& source, const RepoLayout& layout, Findings& findings,
                  const std::set<std::string>& missing) {
  const auto saved = source.entry(checkpoint_store::capsule_entry::kHead);
  if (!saved) return HeadDone::NotSaved;
  if (!is_saved_head(*saved)) {
    findings.fail("HEAD could not be restored",
                  KvrError::operation_failed("rollback", "cannot restore HEAD: the saved HEAD names no ref or commit"));
    return HeadDone::Failed;
  }
  if (const std::string detached(git_domain::text::trim(*saved)); missing.contains(detached)) {
    findings.fail("HEAD could not be restored to " + short_id(detached) +
                  ": that commit is no longer in the repository");
    return HeadDone::Failed;
  }
  const fs::path head = git_layout::head(layout.git_dir);
  if (read_bytes(head) == saved) return HeadDone::AlreadyAsSaved;
  auto written = exec::write_git_file_locked(head, *saved);
  if (!written) {
    findings.fail("HEAD could not be restored",
                  KvrError::operation_failed("rollback", "cannot restore HEAD: " + written.error().message));
    return HeadDone::Failed;
  }
  return HeadDone::Written;
}

void cut_back_reflogs(const CapsuleSource& source, const RepoLayout& layout,
                      const std::vector<git_domain::operations::RefMovement>& moved, HeadDone head_done,
                      Findings& findings) {
  namespace reflog_ends = checkpoint_store::reflog_ends;
  std::vector<std::string> names;
  // HEAD's reflog took entries when HEAD moved: written back, or its branch
  // moved under it.
  bool head_moved = head_done == HeadDone::Written;
  if (!head_moved && !moved.empty()) {
    if (const auto saved = source.entry(checkpoint_store::capsule_entry::kHead)) {
      const std::string_view value = git_domain::text::trim(*saved);
      if (value.starts_with("ref: ")) {
        const std::string_view target = git_domain::text::trim(value.substr(5));
        for (const auto& movement : moved) head_moved = head_moved || movement.ref == target;
      }
    }
  }
  if (head_moved) names.emplace_back(git_layout::kHead);
  for (const auto& movement : moved) {
    // A ref brought back from nothing has its reflog dealt with as it is
    // recreated; the stash list goes back whole.
    if (!movement.before || !plain_ref_name(movement.ref) || git_domain::is_per_worktree_ref(movement.ref) ||
        movement.ref == "refs/stash") {
      continue;
    }
    names.push_back(movement.ref);
  }
  if (names.empty()) return;
  std::optional<std::vector<reflog_ends::End>> ends;
  if (const auto bytes = source.entry(checkpoint_store::capsule_entry::kReflogEnds)) {
    ends = reflog_ends::decode(*bytes);
    if (!ends) findings.notes.push_back("the reflogs were not cut back: the checkpoint's record of them is unreadable");
  }
  for (const std::string& name : names) {
    const auto end = saved_end(source, name, &ends);
    if (!end) continue;
    const bool head = name == git_layout::kHead;
    const fs::path log = head ? git_layout::head_reflog(layout.git_dir) : git_layout::reflog(layout.common_dir, name);
    const auto not_cut = [&](const std::string& why) {
      findings.notes.push_back("the reflog of " + lossy(name) + " was left as it is: " + why);
    };
    const auto rewritten = [&] {
      not_cut("it no longer begins with the " + std::to_string(end->length) +
              " bytes it held at the checkpoint (git's expiry or another program rewrote it), so the entries it "
              "lost could not be put back and those written since were not taken out");
    };
    reflog_ends::Prefix found = reflog_ends::check(log, *end);
    if (found == reflog_ends::Prefix::Same) continue;
    if (found == reflog_ends::Prefix::Missing) {
      if (end->length > 0) not_cut("it is gone, and the checkpoint's entries of it were not written back");
      continue;
    }
    if (found == reflog_ends::Prefix::Rewritten) {
      rewritten();
      continue;
    }
    // Under the ref's lock, as git rewrites a reflog, and checked again
    // there: a writer that got in between is not cut short.
    const fs::path lock = head ? layout.git_dir / "HEAD.lock" : layout.common_dir / (name + ".lock");
    Fd held(::open(lock.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (!held) {
      not_cut("the ref is locked (" + std::string(std::strerror(errno)) + "), so the entries written since the "
              "checkpoint were not taken out");
      continue;
    }
    found = reflog_ends::check(log, *end);
    if (found == reflog_ends::Prefix::Grown) {
      if (::truncate(log.c_str(), static_cast<off_t>(end->length)) != 0) {
        not_cut("the entries written since the checkpoint could not be taken out (" +
                std::string(std::strerror(errno)) + ")");
      }
    } else if (found == reflog_ends::Prefix::Rewritten) {
      rewritten();
    }
    ::unlink(lock.c_str());
  }
}

std::set<std::string> refs_moved_since(const CapsuleSource& source, const GitCli& git, const RepoLayout& layout,
                                       std::int64_t after_epoch, const CurrentRefs* now_read) {
  std::set<std::string> out;
  auto current = now_read != nullptr ? Result<CurrentRefs>(*now_read) : current_refs(git);
  if (!current) return out;
  for (const auto& [name, oid] : source.captured_refs()) {
    const auto now = current->find(name);
    if (now == current->end() || !now->second.symref.empty() || now->second.oid == oid) continue;
    if (!plain_ref_name(name)) continue;
    const auto log = read_bytes(git_layout::reflog(layout.common_dir, name));
    if (!log) continue;  // no record of when it moved
    // The last line: "<old> <new> <name> <email> <epoch> <zone>\t<message>".
    std::string_view text(*log);
    while (!text.empty() && text.back() == '\n') text.remove_suffix(1);
    const std::size_t start = text.rfind('\n');
    std::string_view line = start == std::string_view::npos ? text : text.substr(start + 1);
    line = line.substr(0, line.find('\t'));
    const std::size_t zone = line.rfind(' ');
    if (zone == std::string_view::npos) continue;
    const std::size_t when = line.rfind(' ', zone - 1);
    if (when == std::string_view::npos) continue;
    std::int64_t epoch = 0;
    const std::string digits(line.substr(when + 1, zone - when - 1));
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) continue;
    epoch = std::stoll(digits);
    if (epoch > after_epoch) out.insert(name);
  }
  return out;
}

std::set<std::string> refs_not_as_left(const CapsuleSource& source, const GitCli& git,
                                       const std::map<std::string, std::optional<std::string>>& left,
                                       const CurrentRefs* now_read) {
  std::set<std::string> out;
  auto current = now_read != nullptr ? Result<CurrentRefs>(*now_read) : current_refs(git);
  if (!current) return out;
  for (const auto& [name, oid] : source.captured_refs()) {
    const auto now = current->find(name);
    if (now != current->end() && !now->second.symref.empty()) continue;
    const std::optional<std::string> value =
        now == current->end() ? std::nullopt : std::optional<std::string>(now->second.oid);
    if (value == oid) continue;  // nothing to put back
    const auto recorded = left.find(name);
    const std::optional<std::string> expected = recorded == left.end() ? std::optional<std::string>(oid)
                                                                       : recorded->second;
    if (value != expected) out.insert(name);
  }
  return out;
}

void remove_created_refs(const CapsuleSource& source, const GitCli& git,
                         const std::map<std::string, std::string>& created, Findings& findings,
                         std::vector<std::string>& kept) {
  std::set<std::string> saved;
  for (const auto& [name, oid] : source.captured_refs()) {
    saved.insert(name);
  }
  for (const auto& [name, target] : captured_symbolic_refs(source)) saved.insert(name);
  auto current = current_refs(git);
  if (!current) {
    findings.fail("the current refs could not be read: " + current.error().to_text(), current.error());
    return;
  }
  const auto saved_config = source.entry(checkpoint_store::capsule_entry::kConfig);
  const std::set<std::string> sections_before = branch_sections(saved_config.value_or(""));
  for (const auto& [name, ref] : *current) {
    if (saved.contains(name) || git_domain::is_per_worktree_ref(name)) continue;
    // A ref the run did not make, or one that moved after the run made it,
    // belongs to whoever made or moved it: deleting it would drop their
    // commits, its reflog and its settings.
    const auto made = created.find(name);
    if (!ref.symref.empty() || !plain_ref_name(name) || made == created.end() || made->second != ref.oid) {
      kept.push_back(name);
      continue;
    }
    // Compare-and-swap against the value the run left: a ref another process
    // moves meanwhile is reported, not lost.
    auto removed = git.run_allow_failure({"update-ref", "-d", name, made->second});
    if (!removed || !removed->success()) {
      findings.fail("ref " + lossy(name) + " that the run created could not be removed",
                    removed ? KvrError::operation_failed("rollback", std::string(git_domain::text::trim(
                                                                         removed->stderr)))
                            : removed.error());
      continue;
    }
    // A branch the run made may have brought its upstream settings along.
    if (name.starts_with("refs/heads/") && saved_config) {
      const std::string branch = name.substr(11);
      if (!sections_before.contains(branch)) {
        (void)git.run_allow_failure({"config", "--local", "--remove-section", "branch." + branch});
      }
    }
  }
}

}  // namespace operation_orchestrator::restore_detail

