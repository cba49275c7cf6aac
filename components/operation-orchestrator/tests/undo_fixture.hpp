#pragma once
// The world of the undo suite: a repository with everything a user could
// lose, a snapshot of all of it, and an orchestrator to run operations and
// restores against it.
//
// The repository is a clone of a local bare origin (so it has the symbolic
// refs/remotes/origin/HEAD), with a ref that is both loose and packed, an
// unmerged topic branch, tags, three stashes (one with untracked files),
// staged and unstaged changes (one in repetitive content where a patch could
// apply in more than one place), untracked files (nested, ignored,
// executable, one over the archive's size cap), a dangling link that points
// outside the working tree, and a linked worktree. It is built once per test
// binary, by the first of its processes (ctest runs each case in a process
// of its own), and copied for every case.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app_store/sqlite.hpp"
#include "app_store/store.hpp"
#include "checkpoint_store/checkpoint_store.hpp"
#include "git_domain/json.hpp"
#include "git_domain/sha256.hpp"
#include "git_domain/time.hpp"
#include "git_native_adapter/child_process.hpp"
#include "git_native_adapter/git_cli.hpp"
#include "kovra_testing/command.hpp"
#include "kovra_testing/fake_git.hpp"
#include "kovra_testing/git_fixture.hpp"
#include "kovra_testing/shared_template.hpp"
#include "kovra_testing/temp_dir.hpp"
#include "operation_orchestrator/command_builder.hpp"
#include "operation_orchestrator/flight.hpp"
#include "operation_orchestrator/orchestrator.hpp"

namespace undo_test {

namespace fs = std::filesystem;
using git_domain::operations::CapsuleDomain;
using git_domain::operations::OperationPreview;
using git_domain::operations::OperationStatus;
using git_domain::operations::OperationTransaction;
using git_domain::operations::OperationType;
using git_domain::operations::RestoreRequest;
using git_domain::operations::RiskLevel;
using git_native_adapter::GitCli;
using operation_orchestrator::Orchestrator;
using repo_reads::Params;

inline std::string status_text(OperationStatus s) { return std::string(git_domain::json::to_text(s)); }

inline std::string type_text(OperationType t) { return std::string(git_domain::json::to_text(t)); }

// The checks of a run and its error, for a failed assertion's message.
inline std::string joined_results(const OperationTransaction& tx) {
  std::string out;
  for (const auto& r : tx.validation_results) out += (r.passed ? "  ok: " : "  FAILED: ") + r.description + "\n";
  return out + "  error: " + tx.redacted_error.value_or("");
}

inline std::string chomp(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

inline std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// ---- the world ---------------------------------------------------------------

class World {
 public:
  // A fresh copy of the shared fixture.
  static World copy();
  // A fresh copy as `prepare` leaves it, settled as the fixture is: file
  // times in the past and their stat data in the index.
  static World prepared(const std::function<void(const World&)>& prepare);

  [[nodiscard]] const fs::path& root() const { return root_path_; }
  [[nodiscard]] fs::path repo() const { return root() / "repo"; }
  [[nodiscard]] fs::path wt() const { return root() / "wt"; }
  [[nodiscard]] fs::path origin() const { return root() / "origin.git"; }
  [[nodiscard]] fs::path outside() const { return root() / "outside"; }
  [[nodiscard]] const fs::path& home() const { return home_->path(); }

  // Runs the test's own git (not the product's runner) in the repository.
  kovra_testing::CommandResult git_result(const std::vector<std::string>& args, const fs::path& where = {},
                                          const std::string& input = {}) const {
    std::vector<std::string> argv = {"git"};
    argv.insert(argv.end(), args.begin(), args.end());
    auto env = kovra_testing::fixture_git_env(home());
    env["GIT_OPTIONAL_LOCKS"] = "0";
    env["GIT_AUTHOR_DATE"] = "1704067200 +0000";
    env["GIT_COMMITTER_DATE"] = "1704067200 +0000";
    return kovra_testing::run_command(argv, where.empty() ? repo() : where, env, input);
  }
  std::string git(const std::vector<std::string>& args, const fs::path& where = {}) const {
    auto r = git_result(args, where);
    if (r.exit_code != 0) {
      std::string joined;
      for (const auto& a : args) joined += " " + a;
      ADD_FAILURE() << "git" << joined << " failed: " << r.err;
    }
    return r.out;
  }
  std::string rev(const std::string& revision) const { return chomp(git({"rev-parse", revision})); }

  void write(const std::string& relative, const std::string& content) const {
    kovra_testing::write_file(repo() / relative, content);
  }

 private:
  friend void build_template(const fs::path& root);
  std::shared_ptr<kovra_testing::TempDir> home_;
  std::shared_ptr<kovra_testing::TempDir> root_;  // the case's own folder; none for the template
  fs::path root_path_;
};

// Content in which one block repeats: a saved patch that changes the second
// block could also apply to the first or third.
inline std::string repetitive(int changed_block) {
  std::string out;
  for (int block = 1; block <= 4; ++block) {
    out += "same\nsame\nsame\n";
    out += block == changed_block ? "value = 2\n" : "value = 1\n";
    out += "same\nsame\nsame\n";
  }
  return out;
}

inline constexpr std::uint64_t kBigFileSize = 32ull * 1024 * 1024 + 1;  // one byte over the archive's file cap

// Moves the modification time of every file of the tree an hour back, so
// none of them is "racily clean" against an index written now.
inline void settle(const fs::path& top) {
  const auto past = fs::file_time_type::clock::now() - std::chrono::hours(1);
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(top, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (it->path().filename() == ".git") {
      it.disable_recursion_pending();
      continue;
    }
    if (fs::is_regular_file(fs::symlink_status(it->path()))) fs::last_write_time(it->path(), past, ec);
  }
}

// The home folder of every world of this process, with the fixture's git
// identity; HOME names it.
inline std::shared_ptr<kovra_testing::TempDir> process_home() {
  static const std::shared_ptr<kovra_testing::TempDir> home = [] {
    auto made = std::make_shared<kovra_testing::TempDir>("kovra-undo-home");
    kovra_testing::write_file(made->path() / ".gitconfig",
                              "[user]\n\tname = Kovra Tester\n\temail = tester@example.com\n"
                              "[init]\n\tdefaultBranch = main\n[protocol \"file\"]\n\tallow = always\n");
    git_native_adapter::ignore_sigpipe();
    return made;
  }();
  ::setenv("HOME", home->path().c_str(), 1);
  return home;
}

inline void build_template(const fs::path& root) {
  World w;
  w.home_ = process_home();
  w.root_path_ = root;
  const fs::path seed = w.root() / "seed";
  fs::create_directories(seed);
  fs::create_directories(w.outside());
  kovra_testing::write_file(w.outside() / "sentinel.txt", "outside the working tree\n");

  auto in_seed = [&](std::vector<std::string> args) { w.git(args, seed); };
  in_seed({"init", "-q", "-b", "main", "."});
  kovra_testing::write_file(seed / "a.txt", "alpha\n");
  kovra_testing::write_file(seed / "rep.txt", repetitive(0));
  kovra_testing::write_file(seed / "dir" / "b.txt", "bravo\n");
  kovra_testing::write_file(seed / "dir" / "sub" / "c.txt", "charlie\n");
  kovra_testing::write_file(seed / "script.sh", "#!/bin/sh\necho tracked\n");
  ::chmod((seed / "script.sh").c_str(), 0755);
  kovra_testing::write_file(seed / ".gitignore", "build/\n*.o\n");
  in_seed({"add", "-A"});
  in_seed({"commit", "-q", "-m", "c1"});
  kovra_testing::write_file(seed / "a.txt", "alpha\nsecond line\n");
  in_seed({"commit", "-q", "-am", "c2"});
  in_seed({"init", "-q", "--bare", "-b", "main", w.origin().string()});
  in_seed({"push", "-q", w.origin().string(), "main"});
  w.git({"clone", "-q", w.origin().string(), w.repo().string()}, w.root());
  fs::remove_all(seed);

  const std::string c1 = w.rev("HEAD~1");
  // An unmerged topic branch (published, so a prune has something to
  // remove once the origin drops it) next to a main with a commit of its
  // own. Neither touches the files changed locally below.
  w.git({"checkout", "-q", "-b", "topic"});
  w.write("topic.txt", "topic work\n");
  w.git({"add", "topic.txt"});
  w.git({"commit", "-q", "-m", "t1"});
  w.write("dir/sub/c.txt", "charlie\nfrom topic\n");
  w.git({"commit", "-q", "-am", "t2"});
  w.git({"push", "-q", "origin", "topic"});
  w.git({"checkout", "-q", "main"});
  w.write("script.sh", "#!/bin/sh\necho tracked, changed on main\n");
  w.git({"commit", "-q", "-am", "c3"});
  w.git({"tag", "-a", "v1", "-m", "release one", c1});
  w.git({"tag", "light", "HEAD~1"});
  // "lp" is packed at c1 and loose at main: git reads the loose value.
  w.git({"branch", "lp", c1});
  w.git({"pack-refs", "--all"});
  w.git({"branch", "-f", "lp", "main"});
  w.git({"worktree", "add", "-q", w.wt().string(), "-b", "wt-branch"});

  // Three stashes, the last one with an untracked file.
  w.write("dir/sub/c.txt", "charlie\nstashed one\n");
  w.git({"stash", "push", "-q", "-m", "first stash"});
  w.write("script.sh", "#!/bin/sh\necho stashed two\n");
  w.git({"stash", "push", "-q", "-m", "second stash"});
  w.write("dir/sub/c.txt", "charlie\nstashed three\n");
  w.write("stashed-untracked.txt", "kept in the stash\n");
  w.git({"stash", "push", "-q", "-u", "-m", "third stash"});

  // Staged, unstaged and both.
  w.write("dir/b.txt", "bravo\nstaged\n");
  w.write("staged-new.txt", "new and staged\n");
  w.git({"add", "dir/b.txt", "staged-new.txt"});
  w.write("dir/b.txt", "bravo\nstaged\nand then unstaged\n");
  w.write("rep.txt", repetitive(2));
  w.write("a.txt", "alpha\nsecond line\nunstaged\n");

  // Untracked: nested, ignored, executable, over the cap, a dangling link.
  w.write("nested/deeper/n.txt", "nested untracked\n");
  w.write("build/out.o", "ignored object\n");
  w.write("notes.o", "ignored too\n");
  w.write("tool.sh", "#!/bin/sh\necho untracked tool\n");
  ::chmod((w.repo() / "tool.sh").c_str(), 0755);
  {
    std::ofstream big(w.repo() / "big.bin", std::ios::binary);
  }
  fs::resize_file(w.repo() / "big.bin", kBigFileSize);  // sparse: cheap to make and to copy
  fs::create_symlink("../outside/missing-target", w.repo() / "dangling");

  // Settle the index: file times in the past and their stat data recorded,
  // so no later read-only git run finds a reason to rewrite it.
  settle(w.repo());
  w.git({"update-index", "-q", "--refresh"});
}

inline World World::copy() {
  static const fs::path from = kovra_testing::shared_template("undo-world", build_template);
  World w;
  w.home_ = process_home();
  w.root_ = std::make_shared<kovra_testing::TempDir>("kovra-undo-case");
  w.root_path_ = w.root_->path();
  auto copied = kovra_testing::run_command({"cp", "-a", (from / ".").string(), w.root().string()});
  EXPECT_EQ(copied.exit_code, 0) << copied.err;
  // The links between the two worktrees and the origin's path name the
  // template's folder: point them here (by hand: "worktree repair" would
  // follow the copied links into the template).
  kovra_testing::write_file(w.wt() / ".git", "gitdir: " + (w.repo() / ".git" / "worktrees" / "wt").string() + "\n");
  kovra_testing::write_file(w.repo() / ".git" / "worktrees" / "wt" / "gitdir", (w.wt() / ".git").string() + "\n");
  w.git({"remote", "set-url", "origin", w.origin().string()});
  w.git({"update-index", "-q", "--refresh"});
  return w;
}

inline World World::prepared(const std::function<void(const World&)>& prepare) {
  World w = copy();
  prepare(w);
  settle(w.repo());
  w.git({"update-index", "-q", "--refresh"});
  return w;
}

// ---- the snapshot --------------------------------------------------------------

// key -> value; equal snapshots mean nothing a user could lose differs.
using Snapshot = std::map<std::string, std::string>;

inline std::string content_hash(const std::string& bytes) {
  return std::to_string(bytes.size()) + ":" + std::to_string(std::hash<std::string>{}(bytes));
}

// Large files are hashed once per size and modification time: the suite
// never rewrites one in place, and reading the fixture's 32 MiB file for
// every snapshot would dominate its run time.
inline std::string file_hash(const fs::path& path) {
  static std::map<std::pair<std::uintmax_t, fs::file_time_type::rep>, std::string> cache;
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  if (ec || size < 1024 * 1024) return content_hash(slurp(path));
  const auto key = std::pair{size, fs::last_write_time(path, ec).time_since_epoch().count()};
  auto [it, inserted] = cache.try_emplace(key);
  if (inserted) it->second = content_hash(slurp(path));
  return it->second;
}

inline void walk_into(Snapshot& s, const std::string& prefix, const fs::path& top) {
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(top, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    const fs::path path = it->path();
    const std::string rel = path.lexically_relative(top).generic_string();
    const auto st = fs::symlink_status(path);
    if (rel == ".git") {
      if (fs::is_directory(st)) it.disable_recursion_pending();
      continue;
    }
    if (fs::is_symlink(st)) {
      s[prefix + rel] = "link " + fs::read_symlink(path).string();
    } else if (fs::is_regular_file(st)) {
      const bool exec = (st.permissions() & fs::perms::owner_exec) != fs::perms::none;
      s[prefix + rel] = std::string("file ") + (exec ? "x " : "- ") + file_hash(path);
    } else if (!fs::is_directory(st)) {
      s[prefix + rel] = "other";
    }
  }
}

inline Snapshot snapshot(const World& w) {
  Snapshot s;
  for (const std::string& line : [&] {
         std::vector<std::string> lines;
         std::istringstream in(w.git({"for-each-ref", "--format=%(refname) %(objectname) %(symref)"}));
         for (std::string l; std::getline(in, l);) lines.push_back(l);
         return lines;
       }()) {
    const auto a = line.find(' ');
    const auto b = line.find(' ', a + 1);
    // The refs by which checkpoints keep their history are the program's
    // bookkeeping (made by every checkpoint, removed with it), not state a
    // user could lose.
    if (line.starts_with("refs/kovra/checkpoints/")) continue;
    const std::string symref = line.substr(b + 1);
    s["ref " + line.substr(0, a)] = symref.empty() ? line.substr(a + 1, b - a - 1) : "-> " + symref;
  }
  const fs::path git_dir = w.repo() / ".git";
  s["HEAD"] = slurp(git_dir / "HEAD");
  s["index entries"] = w.git({"ls-files", "-s", "-z"});
  // Byte for byte: a restore writes the saved index back exactly, and the
  // settled fixture gives no read-only git run a reason to rewrite it.
  s["index bytes"] = content_hash(slurp(git_dir / "index"));
  walk_into(s, "file ", w.repo());
  walk_into(s, "wt file ", w.wt());
  s["wt HEAD"] = slurp(git_dir / "worktrees" / "wt" / "HEAD");
  s["worktrees"] = w.git({"worktree", "list", "--porcelain"});
  s["stash list"] = w.git({"stash", "list", "--format=%H %gd %gs"});
  s["stash reflog"] = slurp(git_dir / "logs" / "refs" / "stash");
  for (const char* marker : {"MERGE_HEAD", "CHERRY_PICK_HEAD", "REVERT_HEAD", "REBASE_HEAD", "BISECT_LOG",
                             "BISECT_START", "MERGE_MSG", "MERGE_MODE", "MERGE_RR", "MERGE_AUTOSTASH", "SQUASH_MSG",
                             "ORIG_HEAD", "FETCH_HEAD", "AUTO_MERGE"}) {
    if (fs::exists(git_dir / marker)) s[std::string("marker ") + marker] = slurp(git_dir / marker);
  }
  for (const char* folder : {"rebase-merge", "rebase-apply", "sequencer"}) {
    if (!fs::exists(git_dir / folder)) continue;
    s[std::string("marker ") + folder] = "present";
    for (const auto& entry : fs::recursive_directory_iterator(git_dir / folder)) {
      if (entry.is_regular_file()) {
        s["marker " + entry.path().lexically_relative(git_dir).generic_string()] = content_hash(slurp(entry.path()));
      }
    }
  }
  s["config"] = w.git({"config", "--local", "--list"});
  walk_into(s, "outside ", w.outside());
  return s;
}

// What happens between a change and its undo.
enum class Between { Nothing, GitsCleanup };
inline void PrintTo(Between b, std::ostream* os) { *os << (b == Between::Nothing ? "nothing" : "git's cleanup"); }
inline std::string suffix_of(Between b) { return b == Between::GitsCleanup ? "_after_gits_cleanup" : ""; }

// Every ref's reflog, as git shows it: one line per entry, newest first.
inline std::map<std::string, std::string> reflogs(const World& w) {
  std::map<std::string, std::string> out;
  std::istringstream refs(w.git({"for-each-ref", "--format=%(refname)"}));
  std::vector<std::string> names = {"HEAD"};
  for (std::string ref; std::getline(refs, ref);) {
    if (!ref.starts_with("refs/kovra/")) names.push_back(ref);
  }
  for (const std::string& ref : names) {
    auto shown = w.git_result({"reflog", "show", "--format=%H %gs", ref, "--"});
    if (shown.exit_code == 0 && !shown.out.empty()) out[ref] = shown.out;
  }
  return out;
}

// The reflog entries of `before` that `after` lost: a restore appends the
// moves it makes, and must take none of the older entries away (the search
// for lost work reads them).
inline std::string lost_reflog_entries(const std::map<std::string, std::string>& before,
                                const std::map<std::string, std::string>& after) {
  std::string out;
  for (const auto& [ref, entries] : before) {
    const auto now = after.find(ref);
    const std::string kept = now == after.end() ? std::string() : now->second;
    if (!kept.ends_with(entries)) out += "  " + ref + ":\n    before:\n" + entries + "    after:\n" + kept;
  }
  return out;
}

// git's cleanup, the stash's own reflog aside: its older entries are the
// user's, lost to an expiry of that reflog whatever the operation was (what
// a restore says then is shown elsewhere); every other reflog expires, so
// that what the operation left behind is unreachable and pruned.
inline void cleanup_but_the_stash(const World& w) {
  std::vector<std::string> expire = {"reflog", "expire", "--expire=now", "--expire-unreachable=now", "HEAD"};
  std::istringstream refs(w.git({"for-each-ref", "--format=%(refname)"}));
  for (std::string ref; std::getline(refs, ref);) {
    if (ref != "refs/stash" && fs::exists(w.repo() / ".git" / "logs" / ref)) expire.push_back(ref);
  }
  w.git(expire);
  w.git({"gc", "-q", "--prune=now"});
}

// What may differ after an undo, each with why.
struct Leftover {
  std::string key_prefix;
  std::string reason;
};

inline std::string describe(const Snapshot& a, const Snapshot& b, const std::vector<Leftover>& allowed,
                            std::vector<std::string>* used = nullptr) {
  std::string out;
  auto check = [&](const std::string& key, const std::string& before, const std::string& after) {
    for (const auto& l : allowed) {
      if (key.starts_with(l.key_prefix)) {
        if (used) used->push_back(l.key_prefix);
        return;
      }
    }
    std::string shown_before = before.size() > 200 ? before.substr(0, 200) + "..." : before;
    std::string shown_after = after.size() > 200 ? after.substr(0, 200) + "..." : after;
    out += "  " + key + ":\n    before: " + shown_before + "\n    after:  " + shown_after + "\n";
  };
  for (const auto& [key, value] : a) {
    const auto other = b.find(key);
    if (other == b.end()) check(key, value, "(missing)");
    else if (other->second != value) check(key, value, other->second);
  }
  for (const auto& [key, value] : b) {
    if (!a.contains(key)) check(key, "(missing)", value);
  }
  return out;
}

// ---- the orchestrator ------------------------------------------------------------

class RecordingEvents final : public operation_orchestrator::OrchestratorEvents {
 public:
  void progress(const git_domain::OperationProgressEvent& event) override {
    if (on_progress) on_progress(event);
  }
  void changed(const std::string& repository_id) override { changed_.push_back(repository_id); }
  std::vector<std::string> changed_;
  // Runs on the executing thread at each progress record (a test cancels
  // from here, as the user's click would land while a step runs).
  std::function<void(const git_domain::OperationProgressEvent&)> on_progress;
};

class Harness {
 public:
  explicit Harness(const World& world, std::string repository_id = "repo-undo")
      : world_(world), repository_id_(std::move(repository_id)) {
    auto opened = app_store::Store::open(data_.path() / "app.db");
    if (!opened) {
      ADD_FAILURE() << opened.error().debug_string();
      std::abort();
    }
    events_ = std::make_shared<RecordingEvents>();
    flight_ = std::make_shared<operation_orchestrator::InMemoryFlightRecorder>();
    checkpoint_store::CheckpointStore checkpoints(data_.path() / "capsules", opened->clone());
    orch_.emplace(Orchestrator::with_flight(std::move(*opened), std::move(checkpoints), events_, 90, flight_));
  }

  [[nodiscard]] GitCli git() const { return GitCli("git", world_.repo()); }
  Orchestrator& o() { return *orch_; }
  [[nodiscard]] const std::string& repository_id() const { return repository_id_; }
  [[nodiscard]] fs::path capsules() const { return data_.path() / "capsules"; }
  std::shared_ptr<operation_orchestrator::InMemoryFlightRecorder> flight() { return flight_; }
  RecordingEvents& events() { return *events_; }

  git_domain::Result<OperationPreview> plan(OperationType type, Params params) {
    git_domain::operations::PlanOperationRequest r;
    r.request_id = "req-" + std::to_string(++counter_);
    r.repository_id = repository_id_;
    r.type = type;
    r.intent = "undo suite";
    r.parameters = std::move(params);
    return o().plan(git(), repository_id_, r);
  }

  git_domain::Result<OperationTransaction> execute(const std::string& operation_id, const GitCli& git) {
    const auto now = git_domain::time::epoch_now();
    return o().execute(git, repository_id_, {operation_id, git_domain::time::format_iso8601(now)});
  }

  git_domain::Result<OperationTransaction> restore(const std::string& checkpoint_id,
                                                   std::vector<CapsuleDomain> domains = {CapsuleDomain::Complete},
                                                   std::optional<GitCli> through = std::nullopt) {
    RestoreRequest r;
    r.repository_id = repository_id_;
    r.checkpoint_id = checkpoint_id;
    r.domains = std::move(domains);
    return o().restore(through ? *through : git(), r);
  }

  // A capsule of the repository as it is now, made the way the user's
  // "create checkpoint" makes one.
  std::string capsule(git_domain::operations::CapsuleType type) {
    checkpoint_store::CheckpointStore store = o().checkpoints();
    auto made = store.create(git(), repository_id_, type, "test capsule",
                             git_domain::operations::CapsuleCreatedBy::User, std::nullopt, std::nullopt);
    EXPECT_TRUE(made) << (made ? "" : made.error().debug_string());
    return made ? made->id : std::string();
  }
  [[nodiscard]] fs::path capsule_dir(const std::string& id) const { return capsules() / repository_id_ / id; }

  // Every operation the journal holds for the repository, newest first.
  std::vector<OperationTransaction> journaled() {
    auto page = o().journal().list_page(repository_id_, std::nullopt, 0);
    EXPECT_TRUE(page) << (page ? "" : page.error().debug_string());
    return page ? *page : std::vector<OperationTransaction>{};
  }

 private:
  const World& world_;
  std::string repository_id_;
  kovra_testing::TempDir data_{"kovra-undo-data"};
  std::shared_ptr<RecordingEvents> events_;
  std::shared_ptr<operation_orchestrator::InMemoryFlightRecorder> flight_;
  std::optional<Orchestrator> orch_;
  int counter_ = 0;
};

// What putting back a checkpoint of named paths (a discard's) leaves of the
// index file beside its entries: such a checkpoint keeps those paths' index
// entries, not the data git caches for the whole index (file times, sizes,
// its tree extension), so the entries that differ are written back and the
// cached data stays as git last wrote it, which git refreshes on its own.
// The entries themselves are compared ("index entries"). Nothing for a
// checkpoint of the whole tree, which puts the index file back byte for
// byte.
inline std::vector<Leftover> scoped_index_data(Harness& h, const std::optional<std::string>& checkpoint,
                                               std::vector<Leftover> allowed = {}) {
  if (!checkpoint) return allowed;
  const auto scope = h.o().checkpoints().scope_paths(h.repository_id(), *checkpoint);
  EXPECT_TRUE(scope) << "the checkpoint's manifest reads";
  if (scope && *scope) {
    allowed.push_back({"index bytes", "a checkpoint of named paths keeps their index entries, not the data git "
                                      "caches for the whole index; the entries are compared"});
  }
  return allowed;
}

// ---- running operations ------------------------------------------------------------

// The journal row of an operation; fails the test when there is none.
inline OperationTransaction stored(Harness& h, const std::string& id) {
  auto tx = h.o().journal().get(id);
  EXPECT_TRUE(tx && *tx);
  return tx && *tx ? **tx : OperationTransaction{};
}

// Plans and runs one operation through the repository's own git; fails the
// test when the plan or the run fails or the run does not succeed (and then
// returns an empty transaction). `preview_out` receives the preview; with
// `preconditions_met`, every precondition the preview lists must hold too.
inline OperationTransaction run(Harness& h, OperationType type, Params params,
                                OperationPreview* preview_out = nullptr, bool preconditions_met = false) {
  auto preview = h.plan(type, std::move(params));
  EXPECT_TRUE(preview) << (preview ? "" : preview.error().debug_string());
  if (!preview) return {};
  if (preview_out != nullptr) *preview_out = *preview;
  if (preconditions_met) {
    for (const auto& p : preview->preconditions) EXPECT_TRUE(p.satisfied) << p.description;
  }
  auto done = h.execute(*preview->operation_id, h.git());
  EXPECT_TRUE(done) << (done ? "" : done.error().debug_string());
  if (!done) return {};
  EXPECT_EQ(done->status, OperationStatus::Succeeded) << joined_results(*done);
  return *done;
}

// The same, for a case whose plan must find every precondition met.
inline OperationTransaction run_with_preconditions_met(Harness& h, OperationType type, Params params) {
  return run(h, type, std::move(params), nullptr, true);
}

// Plans and runs one operation that must succeed and keep a checkpoint of
// what it changed, into `done`; a fatal failure otherwise, so the caller
// stops through ASSERT_NO_FATAL_FAILURE.
inline void run_keeping_checkpoint(Harness& h, OperationType type, Params params, OperationTransaction& done) {
  auto preview = h.plan(type, std::move(params));
  ASSERT_TRUE(preview) << preview.error().debug_string();
  auto ran = h.execute(*preview->operation_id, h.git());
  ASSERT_TRUE(ran) << ran.error().debug_string();
  ASSERT_EQ(ran->status, OperationStatus::Succeeded) << joined_results(*ran);
  ASSERT_TRUE(ran->checkpoint_id);
  done = *ran;
}

// ---- the fault-injecting git -------------------------------------------------------

// The shell lines the stand-in gits below share: when the control file $W/NAME
// holds a pattern (arguments each followed by \037, "*" matching anything)
// that the end of this run's arguments match, `action` runs.
// `claimed` takes the control file away for this run alone: two runs that
// match at the same moment (the checkpoint reads in parallel) cannot both
// act, as two that each saw the file and removed it could.
inline std::string when_armed(const std::string& control_name, const std::string& action) {
  return "claimed() { mv \"$1\" \"$1.$$\" 2>/dev/null && rm -f \"$1.$$\"; }\n"
         "ctl=\"$W/" + control_name + "\"\n"
         "if [ -f \"$ctl\" ]; then\n"
         "  joined=$(printf '%s\\037' \"$@\")\n"
         "  pattern=$(cat \"$ctl\")\n"
         "  case \"$joined\" in\n"
         "    *$pattern)\n" + action + ";;\n"
         "  esac\n"
         "fi\n";
}

inline std::string arguments_pattern(const std::vector<std::string>& args) {
  std::string pattern;
  for (const auto& a : args) pattern += a + "\037";
  return pattern;
}

// A git for the product's runner that runs the real git and then reports a
// failure for the one armed command (matched on the end of its argument
// list, so the runner's own leading options do not matter). An optional
// shell snippet runs right after, standing for another process that acts
// in the repository at that moment.
class FaultyGit {
 public:
  explicit FaultyGit(const World& world)
      : world_(world),
        fake_("\"$G\" \"$@\"\n"
              "rc=$?\n" +
                  when_armed("fail-on",
                             "      if claimed \"$ctl\"; then\n"
                             "        if [ -f \"$ctl.after\" ]; then sh \"$ctl.after\"; fi\n"
                             "        echo 'error: injected failure' >&2\n"
                             "        exit 1\n"
                             "      fi") +
                  "exit $rc",
              "kovra-faulty-git") {}

  // Arms the failure for the command whose arguments end with `args`; "*"
  // in an argument matches anything (a commit id made during the run).
  void arm(const std::vector<std::string>& args, const std::string& after_script = "") {
    kovra_testing::write_file(fake_.file("fail-on"), arguments_pattern(args));
    if (after_script.empty()) fake_.remove("fail-on.after");
    else kovra_testing::write_file(fake_.file("fail-on.after"), "cd '" + world_.repo().string() + "'\n" + after_script);
  }
  [[nodiscard]] bool fired() const { return !fs::exists(fake_.file("fail-on")); }
  [[nodiscard]] GitCli cli() const { return GitCli(fake_.program(), world_.repo()); }

 private:
  const World& world_;
  kovra_testing::FakeGit fake_;
};

// A git for the product's runner that, once, just before the command whose
// arguments end with the given ones, lets another process act (a shell
// snippet run in the repository), then runs the real command.
class InterposedGit {
 public:
  InterposedGit(const World& world, const std::vector<std::string>& args, const std::string& before)
      : fake_(when_armed("armed", "      if claimed \"$ctl\"; then sh \"$W/before.sh\"; fi") + "exec \"$G\" \"$@\"",
              "kovra-interposed-git"),
        repo_(world.repo()) {
    kovra_testing::write_file(fake_.file("armed"), arguments_pattern(args));
    kovra_testing::write_file(fake_.file("before.sh"), "cd '" + world.repo().string() + "'\nGIT='" +
                                                           kovra_testing::real_git().string() + "'\n" + before);
  }
  [[nodiscard]] bool fired() const { return !fs::exists(fake_.file("armed")); }
  [[nodiscard]] GitCli cli() const { return GitCli(fake_.program(), repo_); }

 private:
  kovra_testing::FakeGit fake_;
  fs::path repo_;
};

// ---- scenario set-ups shared by the restore and rollback suites ----------

// The local changes out of the index (merge refuses to run over staged
// changes; the unstaged ones stay).
inline void unstage_all(const World& w) { w.git({"reset", "-q"}); }
// A tree without local changes to tracked files (rebase refuses otherwise):
// they go into a fourth stash.
inline void stash_local_changes(const World& w) { w.git({"stash", "push", "-q", "-m", "before the case"}); }
// The origin drops "topic", so a prune removes the remote-tracking ref.
inline void drop_topic_on_origin(const World& w) { w.git({"branch", "-q", "-D", "topic"}, w.origin()); }

// A merge stopped on a conflict in script.sh (local changes stashed first).
inline void conflicted_merge(const World& w) {
  w.git({"stash", "push", "-q", "-m", "before the case"});
  w.git({"checkout", "-q", "-b", "clash", "main~1"});
  w.write("script.sh", "#!/bin/sh\necho changed on clash\n");
  w.git({"commit", "-q", "-am", "clash"});
  w.git({"checkout", "-q", "main"});
  EXPECT_NE(w.git_result({"merge", "clash"}).exit_code, 0);
  settle(w.repo());
}

// Local changes stashed, and a commit on origin's main that main lacks.
inline void incoming_commit_on_origin(const World& w) {
  w.git({"stash", "push", "-q", "-m", "before the case"});
  w.git({"checkout", "-q", "-b", "incoming", "origin/main"});
  w.write("incoming.txt", "from upstream\n");
  w.git({"add", "incoming.txt"});
  w.git({"commit", "-q", "-m", "incoming"});
  w.git({"push", "-q", "origin", "incoming:main"});
  w.git({"checkout", "-q", "main"});
  w.git({"branch", "-q", "-D", "incoming"});
  settle(w.repo());
}

// Records `list` as the capsule's checksum list in its journal row, the way
// a capsule whose files were rewritten after it was made would read.
inline void set_row_checksum(Harness& h, const std::string& capsule, const std::string& list) {
  auto guard = h.o().journal().store().lock();
  ASSERT_TRUE(guard);
  auto stmt = app_store::Statement::prepare(guard->connection(), "UPDATE capsules SET checksum = ?1 WHERE id = ?2");
  ASSERT_TRUE(stmt);
  ASSERT_TRUE(stmt->bind(1, git_domain::sha256::sha256_hex(list)));
  ASSERT_TRUE(stmt->bind(2, capsule));
  ASSERT_TRUE(stmt->execute());
}

}  // namespace undo_test
