/*
 * Serves a folder listing page by page from one `git ls-tree` process that stays alive between
 * requests. A first request resolves the folder, makes room and starts the process; later ones
 * name their session through a cursor and carry on reading its pipe. The registry mutex is held
 * for nearly the whole of a page call, so two calls never read a session at once. Sessions leave
 * the list when the listing ends, a read fails, they expire, are cancelled or evicted, or another
 * account asks for a page.
 */
#include "git_engine_facade/tree_sessions.hpp"

#include <exception>
#include <string>

#include "git_domain/uuid.hpp"
#include "git_engine_facade/git_engine.hpp"

namespace git_engine {

using git_domain::KvrError;
using git_domain::Result;
using git_domain::fail;

namespace {

KvrError moved_on() {
  return KvrError::invalid_input("this folder listing has moved on or expired; reopen the folder to list it again");
}

// A random version-4 UUID as 32 lower-case hexadecimal digits.
std::string new_session_id() {
  std::string id = git_domain::new_uuid_v4();
  std::erase(id, '-');
  return id;
}

Clock::duration elapsed(Clock::time_point now, Clock::time_point since) {
  return now > since ? now - since : Clock::duration::zero();
}


}  // namespace

// ---- Session -----------------------------------------------------------------

Result<std::optional<std::string>> Session::next_record(std::size_t max_record_bytes, const ReadDeadline& deadline) {
  if (!reader) return std::optional<std::string>();
  return reader->next_record(max_record_bytes, deadline);
}

// Parts are reset as they are ended, so a second call finds nothing left to do.
void Session::shutdown() {
  if (reader) {
    reader->close();
    reader.reset();
  }
  pending.reset();
  if (child) {
    // Kills the whole process group and reaps it; an already finished
    // process is simply reaped.
    child->kill_and_reap();
    child.reset();  // closes whatever pipes the process still held
  }
}

std::optional<std::size_t> least_recently_used(const SessionList& sessions,
                                               const std::optional<std::filesystem::path>& repository) {
  std::optional<std::size_t> best;
  for (std::size_t i = 0; i < sessions.size(); ++i) {
    if (repository && sessions[i]->repository != *repository) continue;
    // Strictly less, so of equally old sessions the one earlier in the list is picked.
    if (!best || sessions[i]->last_used < sessions[*best]->last_used) best = i;
  }
  return best;
}

// ---- TreeSessions --------------------------------------------------------------

class TreeSessions::Guard {
 public:
  explicit Guard(TreeSessions& owner) : owner_(owner), lock_(owner.mutex_), exceptions_(std::uncaught_exceptions()) {}
  ~Guard() {
    // An exception that leaves the guarded scope may leave the list half changed, so later calls
    // refuse to use it. Error Results do not count. The lock is a member and is released after
    // this body, so the flag is written while it is held.
    if (std::uncaught_exceptions() > exceptions_) owner_.poisoned_ = true;
  }
  Guard(const Guard&) = delete;
  Guard& operator=(const Guard&) = delete;

 private:
  TreeSessions& owner_;
  std::unique_lock<std::mutex> lock_;
  int exceptions_;
};

TreeSessions::TreeSessions(TreeLimits limits, Now now) : limits_(limits), now_(std::move(now)) {
  if (!now_) now_ = [] { return Clock::now(); };
}

TreeSessions::~TreeSessions() {
  Guard guard(*this);
  if (poisoned_) return;  // the list's own destruction still ends every session
  sessions_.clear();
}

// Finds a session by its latest page request, because page overwrites the id. It waits for the
// same mutex as page, so it acts between page calls.
void TreeSessions::cancel(std::string_view request_id) {
  Guard guard(*this);
  if (poisoned_) return;
  std::erase_if(sessions_, [&](const std::unique_ptr<Session>& s) { return s->request_id == request_id; });
}

std::size_t TreeSessions::size() const {
  std::lock_guard lock(mutex_);
  return sessions_.size();
}

void TreeSessions::sweep_expired(SessionList& sessions) const {
  const Clock::time_point now = now_();
  std::erase_if(sessions, [&](const std::unique_ptr<Session>& s) {
    // `last_used` moves with each page but `created_at` does not, so a session in steady use still
    // ends after `max_age`.
    return elapsed(now, s->last_used) > limits_.idle_timeout || elapsed(now, s->created_at) > limits_.max_age;
  });
}

// Leaves room for one more session, hence >=: with a limit of 3 and 3 open, one goes and the new
// one makes 3 again. A limit of 0 does not loop forever, as the search then finds no victim or the
// list is empty.
void TreeSessions::evict_for(SessionList& sessions, const std::filesystem::path& repository) const {
  auto count_of = [&] {
    std::size_t n = 0;
    for (const auto& s : sessions) n += s->repository == repository ? 1 : 0;
    return n;
  };
  while (count_of() >= limits_.sessions_per_repository) {
    const auto victim = least_recently_used(sessions, repository);
    if (!victim) break;
    sessions.erase(sessions.begin() + static_cast<std::ptrdiff_t>(*victim));
  }
  while (!sessions.empty() && sessions.size() >= limits_.total_sessions) {
    const auto victim = least_recently_used(sessions, std::nullopt);
    if (!victim) break;
    sessions.erase(sessions.begin() + static_cast<std::ptrdiff_t>(*victim));
  }
}

Result<TreeReadPage> TreeSessions::page(const git_native_adapter::GitCli& cli, const TreePageRequest& request) {
  std::size_t page_size = limits_.default_page;
  if (request.limit) {
    if (*request.limit == 0) {
      return fail(KvrError::invalid_input("a folder listing page has to ask for at least one entry"));
    }
    page_size = std::min(*request.limit, limits_.max_page);
  }
  KVR_TRY_STATUS(check_pinned(request.tree));
  if (!request.directory.empty()) KVR_TRY_STATUS(check_directory(request.directory));
  // Ties a cursor to its folder at a fixed length, however long the path is.
  const std::string digest = digest_hex({"dir", request.directory});

  Guard guard(*this);
  if (poisoned_) {
    return fail(KvrError::operation_failed("folder listing",
                                           "the tree session registry is poisoned; restart the application"));
  }
  // Done before the cursor look-up, so an expired session cannot be resumed.
  sweep_expired(sessions_);
  std::erase_if(sessions_,
                [&](const std::unique_ptr<Session>& s) { return s->account_id != request.account_id; });

  Session* session = nullptr;
  if (request.cursor) {
    KVR_TRY(const CursorBinding binding, decode_cursor(*request.cursor));
    for (const auto& s : sessions_) {
      if (s->id == binding.session_id) {
        session = s.get();
        break;
      }
    }
    // The offset has to match because the pipe cannot be read backwards: once a session has moved
    // on to 200, its cursor for 100 is refused. The session itself stays open after a mismatch.
    const bool matches = session != nullptr && session->tree == binding.tree && session->tree == request.tree &&
                         session->directory_digest == binding.directory_digest &&
                         session->directory_digest == digest && session->offset == binding.offset &&
                         session->repository == cli.cwd() && session->account_id == request.account_id;
    if (!matches) return fail(moved_on());
  } else {
    // Resolved before evicting, so a folder that cannot be resolved costs no open session.
    KVR_TRY(const std::string folder_tree,
            GitEngine::resolve_directory_tree(cli, request.tree, request.directory));
    evict_for(sessions_, cli.cwd());
    KVR_TRY(RetainedProcess retained,
            spawn_retained(cli, {"ls-tree", "-z", "--full-tree", "--end-of-options", folder_tree}));
    auto created = std::make_unique<Session>();
    created->id = new_session_id();
    created->repository = cli.cwd();
    created->account_id = std::string(request.account_id);
    created->tree = std::string(request.tree);
    created->directory_digest = digest;
    created->child.emplace(std::move(retained.child));
    created->reader.emplace(std::move(retained.reader));
    created->created_at = now_();
    created->last_used = created->created_at;
    // Stays valid after the move below, and when the list grows, because the session itself lives
    // on the heap.
    session = created.get();
    sessions_.push_back(std::move(created));
  }

  session->request_id = std::string(request.request_id);
  session->last_used = now_();

  // Every read of this page shares one deadline: a git that stops writing
  // ends the page (and its session) instead of holding the registry.
  const ReadDeadline deadline =
      ReadDeadline::after(Clock::now(), limits_.page_read_limit, std::string(kLsTreeLabel));
  // `session` dangles after this, so nothing below may touch it once the session has ended.
  auto end_session = [&] {
    std::erase_if(sessions_, [&](const std::unique_ptr<Session>& s) { return s.get() == session; });
  };

  std::vector<TreeRecord> records;
  records.reserve(std::min<std::size_t>(page_size, 1024));
  bool exhausted = false;
  auto read_one = [&](std::uint64_t ordinal) -> Result<std::optional<TreeRecord>> {
    KVR_TRY(const std::optional<std::string> raw, session->next_record(limits_.max_record_bytes, deadline));
    if (!raw) return std::optional<TreeRecord>();
    KVR_TRY(TreeRecord parsed, parse_record(*raw, ordinal, false));
    return std::optional<TreeRecord>(std::move(parsed));
  };

  while (records.size() < page_size) {
    // The record read ahead by the previous page comes first. At offset 100 it already holds
    // ordinal 100, and the next read gets 100 + 1 = 101.
    if (session->pending) {
      records.push_back(std::move(*session->pending));
      session->pending.reset();
      continue;
    }
    auto next = read_one(session->offset + records.size());
    if (!next) {
      end_session();
      return fail(std::move(next).error());
    }
    if (!*next) {
      exhausted = true;
      break;
    }
    records.push_back(std::move(**next));
  }
  // Reads one entry past a full page to learn whether more follow. A folder of exactly 100 entries
  // with a page size of 100 thus ends here without a cursor, instead of promising an empty page.
  if (!exhausted) {
    auto next = read_one(session->offset + page_size);
    if (!next) {
      end_session();
      return fail(std::move(next).error());
    }
    if (*next) {
      session->pending = std::move(**next);
    } else {
      exhausted = true;
    }
  }

  if (exhausted && session->child && session->reader) {
    // The whole listing was read: git has to have finished it, or the end
    // of its output was not the end of the folder.
    const auto waited = wait_for_exit(*session->child, *session->reader, deadline.at);
    if (waited.state == git_native_adapter::ChildProcess::WaitState::running) {
      end_session();
      return fail(KvrError::git_timeout(kLsTreeLabel, deadline.seconds));
    }
    if (waited.state == git_native_adapter::ChildProcess::WaitState::exited && !waited.status.success()) {
      end_session();
      return fail(KvrError::git_command_failed(kLsTreeLabel, waited.status.code,
                                               "the tree listing ended before Git finished writing it"));
    }
  }

  // The pending record is not counted, as it has been read but not handed out. The cursor below
  // carries this new offset, which the next request is compared with.
  session->offset += records.size();
  TreeReadPage page;
  page.tree = std::string(request.tree);
  page.records = std::move(records);
  if (exhausted) {
    end_session();
  } else {
    page.next_cursor = encode_cursor(session->id, session->tree, session->directory_digest, session->offset);
  }
  return page;
}

}  // namespace git_engine
