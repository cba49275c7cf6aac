// History pages cut from one retained git log per repository state.
#include "git_engine_facade/history_streams.hpp"

#include <algorithm>
#include <deque>
#include <limits>
#include <optional>

#include "git_domain/text.hpp"
#include "git_engine/log_parser.hpp"
#include "git_native_adapter/history_state.hpp"
#include "git_native_adapter/log_stream.hpp"
#include "ref_index.hpp"

namespace git_engine {

using git_domain::CommitSummary;
using git_domain::Result;
using git_domain::Status;
using git_native_adapter::CancelSignal;
using git_native_adapter::GitCli;
using git_native_adapter::HistoryState;
using git_native_adapter::LogStream;

namespace {

constexpr std::uint64_t kToTheEnd = std::numeric_limits<std::uint64_t>::max();
// HEAD of a reftable repository points here; only git knows the real branch.
constexpr std::string_view kReftableHead = "refs/heads/.invalid";

std::uint64_t whole_seconds(std::chrono::nanoseconds limit) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limit).count();
  return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

}  // namespace

// What one repository's history listing produced so far.
struct HistoryStreams::Entry {
  // Held while this repository's history is read.
  std::mutex mutex;

  // ---- guarded by `mutex` ----
  std::string state_key;  // the state everything below belongs to
  bool started = false;   // the refs and HEAD were read for that state
  bool has_head = false;
  detail::RefIndex refs;
  std::deque<std::string> records;  // kept records, as git wrote them
  std::size_t kept_bytes = 0;       // their sizes added up
  std::uint64_t first = 0;          // row number of records.front()
  std::uint64_t next_row = 0;       // row number of the stream's next row
  std::optional<LogStream> stream;  // git, while it may write more
  bool complete = false;            // the listing reached its end

  // ---- guarded by the registry's mutex ----
  Clock::time_point last_used{};

  void forget() {
    stream.reset();
    state_key.clear();
    started = false;
    has_head = false;
    refs = {};
    std::deque<std::string>().swap(records);
    kept_bytes = 0;
    first = 0;
    next_row = 0;
    complete = false;
  }

  // Starts reading the listing again from its first row.
  Status restart(const GitCli& cli) {
    stream.reset();
    records.clear();
    kept_bytes = 0;
    first = 0;
    next_row = 0;
    complete = false;
    KVR_TRY(LogStream started_stream, LogStream::start(cli, git_native_adapter::history_listing_args()));
    stream.emplace(std::move(started_stream));
    return git_domain::ok();
  }

  // Reads HEAD and the ref list of the state and, with `listing`, starts
  // the listing: git walks the history while the refs are read.
  Status begin(const GitCli& cli, const HistoryState& state, bool listing) {
    forget();
    if (state.head_resolves_on_disk) {
      has_head = true;
      if (listing) KVR_TRY_STATUS(restart(cli));
    }
    KVR_TRY(const std::vector<git_domain::GitRef> listed, cli.refs());
    refs = detail::RefIndex(listed);
    if (!state.head_resolves_on_disk) {
      if (state.head_ref.starts_with("refs/heads/") && state.head_ref != kReftableHead) {
        // Every branch is in the list: a branch missing there is unborn.
        has_head = refs.contains(state.head_ref);
      } else {
        KVR_TRY(const auto out, cli.run_allow_failure({"rev-parse", "--verify", "HEAD"}));
        has_head = out.success();
      }
      if (has_head && listing) KVR_TRY_STATUS(restart(cli));
    }
    started = true;
    return git_domain::ok();
  }
};

HistoryStreams::HistoryStreams(HistoryLimits limits, Now now) : limits_(limits), now_(std::move(now)) {
  if (!now_) now_ = [] { return Clock::now(); };
}

HistoryStreams::~HistoryStreams() = default;

std::shared_ptr<HistoryStreams::Entry> HistoryStreams::acquire(const GitCli& cli) {
  std::error_code ec;
  const auto folder = std::filesystem::absolute(cli.cwd(), ec);
  const std::string key = cli.program().string() + std::string(1, '\0') + (ec ? cli.cwd() : folder).string();
  const std::lock_guard lock(mutex_);
  auto& entry = entries_[key];
  if (!entry) entry = std::make_shared<Entry>();
  entry->last_used = now_();
  return entry;
}

void HistoryStreams::enforce_bounds(const Entry* keep) {
  const std::lock_guard lock(mutex_);
  const auto now = now_();
  // Entries being read right now are left alone; they are looked at again
  // at a later call.
  std::vector<std::pair<Clock::time_point, std::shared_ptr<Entry>>> open;
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    Entry& e = *it->second;
    std::unique_lock entry_lock(e.mutex, std::try_to_lock);
    if (!entry_lock.owns_lock()) continue;
    if (e.stream && &e != keep && now - e.last_used >= limits_.idle_timeout) e.stream.reset();
    if (e.stream && &e != keep) open.emplace_back(e.last_used, it->second);
  }
  const std::size_t allowed = limits_.live_streams == 0 ? 0 : limits_.live_streams - (keep != nullptr ? 1 : 0);
  if (open.size() > allowed) {
    std::sort(open.begin(), open.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (std::size_t i = 0; i < open.size() - allowed; ++i) {
      std::unique_lock entry_lock(open[i].second->mutex, std::try_to_lock);
      if (entry_lock.owns_lock()) open[i].second->stream.reset();
    }
  }
  while (entries_.size() > limits_.repositories) {
    auto oldest = entries_.end();
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (it->second.get() == keep) continue;
      if (oldest == entries_.end() || it->second->last_used < oldest->second->last_used) oldest = it;
    }
    if (oldest == entries_.end()) break;
    entries_.erase(oldest);  // a reader still holding it finishes with its own reference
  }
}

Status HistoryStreams::visit(const GitCli& cli, std::uint64_t from, std::uint64_t end, const CancelSignal& cancel,
                             const HistoryRowSink& on_row) {
  const HistoryState state = git_native_adapter::read_history_state(cli.cwd());
  const bool keeping = !state.key.empty() && limits_.kept_records > 0;
  const std::shared_ptr<Entry> entry = acquire(cli);
  std::unique_lock lock(entry->mutex);
  Entry& e = *entry;

  // A page far beyond what the listing has read (a far page asked first
  // needs no listing from the first row yet).
  const auto far = [&](std::uint64_t row) {
    return end != kToTheEnd && limits_.jump_rows > 0 && row >= e.next_row + limits_.jump_rows;
  };
  const std::uint64_t limit_seconds = whole_seconds(limits_.record_wait);
  auto read = [&]() -> Status {
    if (!keeping || !e.started || e.state_key != state.key) {
      const bool far_from_the_start = end != kToTheEnd && limits_.jump_rows > 0 && from >= limits_.jump_rows;
      KVR_TRY_STATUS(e.begin(cli, state, !far_from_the_start));
    }
    e.state_key = state.key;
    if (!e.has_head) return git_domain::ok();

    std::uint64_t row = from;
    if (row < e.first) KVR_TRY_STATUS(e.restart(cli));
    // Rows already read come from what was kept.
    for (; row < end && row < e.first + e.records.size(); ++row) {
      auto kept = parsers::log_record(e.records[row - e.first]);
      if (!kept) continue;  // cannot happen: only rows that parsed are kept
      e.refs.enrich(*kept, detail::UnmatchedRemote::as_local_branch);
      if (!on_row(std::move(*kept))) return git_domain::ok();
    }
    if (row >= end || e.complete) return git_domain::ok();
    if (far(row)) {
      // Reading every row up to it through the listing would parse and keep
      // all of them first; git skips them without writing them.
      std::vector<std::string> args = git_native_adapter::history_listing_args();
      args.insert(args.begin() + 1, {"--skip=" + std::to_string(row), "-n", std::to_string(end - row)});
      KVR_TRY(LogStream jump, LogStream::start(cli, args));
      while (row < end) {
        const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(limits_.record_wait);
        KVR_TRY(const auto raw, jump.next(cancel, deadline, limit_seconds));
        if (!raw) break;
        auto parsed = parsers::log_record(*raw);
        if (!parsed) continue;
        ++row;
        e.refs.enrich(*parsed, detail::UnmatchedRemote::as_local_branch);
        if (!on_row(std::move(*parsed))) break;
      }
      return git_domain::ok();
    }
    // A stream closed before the end (idle, or for another repository's):
    // the listing is read again from its start.
    if (!e.stream || !e.stream->is_open() || e.next_row > row) KVR_TRY_STATUS(e.restart(cli));

    while (row < end) {
      const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(limits_.record_wait);
      KVR_TRY(const auto raw, e.stream->next(cancel, deadline, limit_seconds));
      if (!raw) {
        e.complete = true;
        e.stream.reset();
        break;
      }
      auto parsed = parsers::log_record(*raw);
      if (!parsed) continue;
      const std::uint64_t this_row = e.next_row++;
      if (keeping) {
        e.records.emplace_back(*raw);
        e.kept_bytes += raw->size();
        while (!e.records.empty() &&
               (e.records.size() > limits_.kept_records || e.kept_bytes > limits_.kept_bytes)) {
          e.kept_bytes -= e.records.front().size();
          e.records.pop_front();
          ++e.first;
        }
      } else {
        e.first = e.next_row;
      }
      if (this_row < row) continue;
      row = this_row + 1;
      e.refs.enrich(*parsed, detail::UnmatchedRemote::as_local_branch);
      if (!on_row(std::move(*parsed))) break;
    }
    return git_domain::ok();
  };

  const Status outcome = read();
  // Nothing read for a state that cannot be compared, or that failed
  // half-way, may answer a later call.
  if (!outcome || !keeping) e.forget();
  lock.unlock();
  {
    const std::lock_guard registry(mutex_);
    e.last_used = now_();
  }
  enforce_bounds(&e);
  return outcome;
}

Result<std::vector<CommitSummary>> HistoryStreams::page(const GitCli& cli, std::uint32_t skip, std::uint32_t count,
                                                        const CancelSignal& cancel) {
  const std::uint32_t wanted = std::min(count, git_native_adapter::kLogPageMax);
  const std::uint64_t end = count == 0 ? kToTheEnd : std::uint64_t{skip} + wanted;
  std::vector<CommitSummary> rows;
  if (count != 0) rows.reserve(wanted);
  // Lanes are placed while git still writes, so a whole history has them
  // when its last row arrives.
  parsers::LaneAssigner lanes(rows);
  KVR_TRY_STATUS(visit(cli, skip, end, cancel, [&](CommitSummary&& row) {
    rows.push_back(std::move(row));
    lanes.place(static_cast<std::uint32_t>(rows.size() - 1));
    return true;
  }));
  lanes.finish();
  return rows;
}

Status HistoryStreams::load(const GitCli& cli, const CancelSignal& cancel, const HistoryRowSink& on_row) {
  return visit(cli, 0, kToTheEnd, cancel, on_row);
}

std::size_t HistoryStreams::live_streams() const {
  const std::lock_guard lock(mutex_);
  std::size_t live = 0;
  for (const auto& [key, entry] : entries_) {
    std::unique_lock entry_lock(entry->mutex, std::try_to_lock);
    if (!entry_lock.owns_lock() || entry->stream) ++live;
  }
  return live;
}

void HistoryStreams::clear() {
  std::map<std::string, std::shared_ptr<Entry>> taken;
  {
    const std::lock_guard lock(mutex_);
    taken.swap(entries_);
  }
  for (auto& [key, entry] : taken) {
    const std::lock_guard lock(entry->mutex);
    entry->forget();
  }
}

}  // namespace git_engine
