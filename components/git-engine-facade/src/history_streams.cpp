// History pages cut from one retained git log per repository state.
#include "git_engine_facade/history_streams.hpp"

#include <algorithm>
#include <condition_variable>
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
using git_domain::KvrError;
using git_domain::Result;
using git_domain::Status;
using git_native_adapter::CancelSignal;
using git_native_adapter::GitCli;
using git_native_adapter::HistoryState;
using git_native_adapter::LogStream;

namespace detail {

// Records of a listing one after another in blocks of about 1 MiB, rather
// than a heap string each: the oldest leave from the front one at a time, a
// block's memory going back once all of its records left.
class RecordStore {
 public:
  [[nodiscard]] std::size_t size() const { return count_; }
  [[nodiscard]] bool empty() const { return count_ == 0; }
  [[nodiscard]] std::size_t bytes() const { return bytes_; }

  void push_back(std::string_view record) {
    if (blocks_.empty() || blocks_.back().bytes.size() + record.size() > blocks_.back().bytes.capacity()) {
      Block& block = blocks_.emplace_back();
      block.bytes.reserve(std::max(kBlock, record.size()));
    }
    Block& block = blocks_.back();
    block.bytes.append(record);
    block.ends.push_back(block.bytes.size());
    ++count_;
    bytes_ += record.size();
  }

  // The size of the oldest record, which leaves.
  void pop_front() {
    Block& block = blocks_.front();
    const std::size_t begin = block.skipped == 0 ? 0 : block.ends[block.skipped - 1];
    bytes_ -= block.ends[block.skipped] - begin;
    --count_;
    if (++block.skipped == block.ends.size()) blocks_.pop_front();
  }

  // Appends records [from, to) (counted from the oldest kept) to `out`.
  void copy(std::size_t from, std::size_t to, std::vector<std::string>& out) const {
    std::size_t base = 0;
    for (const Block& block : blocks_) {
      const std::size_t live = block.ends.size() - block.skipped;
      if (from < base + live) {
        for (std::size_t i = from - base; i < live && from < to; ++i, ++from) {
          const std::size_t at = block.skipped + i;
          const std::size_t begin = at == 0 ? 0 : block.ends[at - 1];
          out.emplace_back(block.bytes.data() + begin, block.ends[at] - begin);
        }
      }
      base += live;
      if (from >= to) break;
    }
  }

  void clear() {
    std::deque<Block>().swap(blocks_);
    count_ = 0;
    bytes_ = 0;
  }

 private:
  static constexpr std::size_t kBlock = std::size_t{1} << 20;
  struct Block {
    std::string bytes;
    std::vector<std::size_t> ends;  // where each record ends in `bytes`
    std::size_t skipped = 0;        // records that left from the front
  };
  std::deque<Block> blocks_;
  std::size_t count_ = 0;
  std::size_t bytes_ = 0;
};

}  // namespace detail

namespace {

constexpr std::uint64_t kToTheEnd = std::numeric_limits<std::uint64_t>::max();
// HEAD of a reftable repository points here; only git knows the real branch.
constexpr std::string_view kReftableHead = "refs/heads/.invalid";
// Kept records are copied out a batch at a time, so a whole history asked
// for never holds the lock while it is parsed.
constexpr std::size_t kCopyBatch = 512;
// How often a caller waiting for another's reading looks at its cancel.
constexpr auto kWaitSlice = std::chrono::milliseconds(50);

using Refs = std::shared_ptr<const detail::RefIndex>;

using detail::RecordSink;

std::uint64_t whole_seconds(std::chrono::nanoseconds limit) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limit).count();
  return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

// What a state's HEAD and ref list were read as, and the listing when one
// was started for it.
struct Begun {
  bool has_head = false;
  Refs refs;
  std::optional<LogStream> stream;
};

// Reads HEAD and the ref list of the state and, with `listing`, starts the
// listing: git walks the history while the refs are read.
Result<Begun> begin_state(const GitCli& cli, const HistoryState& state, bool listing) {
  Begun begun;
  const auto start_listing = [&]() -> Status {
    KVR_TRY(LogStream started, LogStream::start(cli, git_native_adapter::history_listing_args()));
    begun.stream.emplace(std::move(started));
    return git_domain::ok();
  };
  if (state.head_resolves_on_disk) {
    begun.has_head = true;
    if (listing) KVR_TRY_STATUS(start_listing());
  }
  KVR_TRY(const std::vector<git_domain::GitRef> listed, cli.refs());
  auto refs = std::make_shared<detail::RefIndex>(listed);
  if (!state.head_resolves_on_disk) {
    if (state.head_ref.starts_with("refs/heads/") && state.head_ref != kReftableHead) {
      // Every branch is in the list: a branch missing there is unborn.
      begun.has_head = refs->contains(state.head_ref);
    } else {
      KVR_TRY(const auto out, cli.run_allow_failure({"rev-parse", "--verify", "HEAD"}));
      begun.has_head = out.success();
    }
    if (begun.has_head && listing) KVR_TRY_STATUS(start_listing());
  }
  begun.refs = std::move(refs);
  return begun;
}

// Rows `row` up to `end` by a git log that skips to them.
Status jump(const GitCli& cli, const HistoryLimits& limits, std::uint64_t row, std::uint64_t end, const Refs& refs,
            const CancelSignal& cancel, const RecordSink& on_row) {
  // Reading every row up to it through the listing would parse and keep all
  // of them first; git skips them without writing them.
  std::vector<std::string> args = git_native_adapter::history_listing_args();
  const auto log = std::find(args.begin(), args.end(), "log");
  args.insert(log + 1, {"--skip=" + std::to_string(row), "-n", std::to_string(end - row)});
  KVR_TRY(LogStream skipping, LogStream::start(cli, args));
  const std::uint64_t limit_seconds = whole_seconds(limits.record_wait);
  while (row < end) {
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(limits.record_wait);
    KVR_TRY(const auto raw, skipping.next(cancel, deadline, limit_seconds));
    if (!raw) break;
    if (!parsers::is_log_record(*raw)) continue;
    ++row;
    if (!on_row(*raw, refs.get())) break;
  }
  return git_domain::ok();
}

// Rows of a state that is not kept, from what `begun` read and started.
Status answer_once(const GitCli& cli, const HistoryLimits& limits, Begun begun, std::uint64_t from, std::uint64_t end,
                   const CancelSignal& cancel, const RecordSink& on_row) {
  if (!begun.has_head) return git_domain::ok();
  if (!begun.stream) return jump(cli, limits, from, end, begun.refs, cancel, on_row);
  const std::uint64_t limit_seconds = whole_seconds(limits.record_wait);
  std::uint64_t row = 0;
  while (row < end) {
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(limits.record_wait);
    KVR_TRY(const auto raw, begun.stream->next(cancel, deadline, limit_seconds));
    if (!raw) break;
    if (!parsers::is_log_record(*raw)) continue;
    if (row++ < from) continue;
    if (!on_row(*raw, begun.refs.get())) break;
  }
  return git_domain::ok();
}

// Rows of a state that cannot be kept, read by git runs of their own.
Status read_once(const GitCli& cli, const HistoryLimits& limits, const HistoryState& state, std::uint64_t from,
                 std::uint64_t end, const CancelSignal& cancel, const RecordSink& on_row) {
  const bool far = end != kToTheEnd && limits.jump_rows > 0 && from >= limits.jump_rows;
  KVR_TRY(Begun begun, begin_state(cli, state, !far));
  return answer_once(cli, limits, std::move(begun), from, end, cancel, on_row);
}

}  // namespace

// What one repository's history listing produced so far.
//
// Its lock is short: it is never held across a git run or while rows are
// parsed or handed on. One caller at a time reads the listing; it takes the
// stream out of the entry while it reads and appends each record as git
// writes it, so a page of rows already read is answered from `records` at
// once, and a page just ahead of the reader is answered as soon as the
// reader passes it.
struct HistoryStreams::Entry {
  std::mutex mutex;
  // Told whenever records arrive or a reader puts the stream back.
  std::condition_variable changed;

  // ---- guarded by `mutex` ----
  // Bumped whenever what is kept is dropped or replaced: a reader that
  // started before keeps its rows to itself and closes its stream.
  std::uint64_t generation = 0;
  std::string state_key;  // the state everything below belongs to
  bool started = false;   // the refs and HEAD were read for that state
  bool has_head = false;
  Refs refs;
  detail::RecordStore records;      // kept records, as git wrote them
  std::uint64_t first = 0;          // row number of records.front()
  std::uint64_t next_row = 0;       // row number of the stream's next row
  std::optional<LogStream> stream;  // git, while it may write more and nobody reads it
  bool reading = false;             // a caller has the stream out, or is reading the state
  bool complete = false;            // the listing reached its end

  // ---- guarded by the registry's mutex ----
  Clock::time_point last_used{};

  void forget() {
    ++generation;
    reading = false;  // a reader still out drops its stream when done
    stream.reset();
    state_key.clear();
    started = false;
    has_head = false;
    refs.reset();
    records.clear();
    first = 0;
    next_row = 0;
    complete = false;
  }

  // Keeps one more record of the listing within the bounds: `bytes` of
  // records at most.
  void keep(std::string_view raw, const HistoryLimits& limits, std::size_t bytes) {
    records.push_back(raw);
    while (!records.empty() && (records.size() > limits.kept_records || records.bytes() > bytes)) {
      records.pop_front();
      ++first;
    }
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
  // Streams being read right now are out of their entries and left alone;
  // they are looked at again at a later call.
  std::vector<std::pair<Clock::time_point, std::shared_ptr<Entry>>> open;
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    Entry& e = *it->second;
    const std::lock_guard entry_lock(e.mutex);
    if (e.stream && &e != keep && now - e.last_used >= limits_.idle_timeout) e.stream.reset();
    if (e.stream && &e != keep) open.emplace_back(e.last_used, it->second);
  }
  const std::size_t allowed = limits_.live_streams == 0 ? 0 : limits_.live_streams - (keep != nullptr ? 1 : 0);
  if (open.size() > allowed) {
    std::sort(open.begin(), open.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (std::size_t i = 0; i < open.size() - allowed; ++i) {
      const std::lock_guard entry_lock(open[i].second->mutex);
      open[i].second->stream.reset();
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

Status HistoryStreams::read_kept(const GitCli& cli, Entry& e, const HistoryState& state, std::uint64_t from,
                                 std::uint64_t end, const CancelSignal& cancel, const RecordSink& on_row) {
  const std::uint64_t limit_seconds = whole_seconds(limits_.record_wait);
  std::uint64_t row = from;
  std::vector<std::string> batch;
  std::unique_lock lock(e.mutex);
  // Returns with the lock released, whoever else is waiting told.
  const auto done = [&](Status outcome) {
    lock.unlock();
    e.changed.notify_all();
    return outcome;
  };
  for (;;) {
    if (cancel.requested()) return done(std::unexpected(KvrError::cancelled("git log")));

    if (e.state_key != state.key) {
      // What was kept belongs to another state: dropped at once, and a
      // caller still reading it keeps its rows to itself.
      e.forget();
      e.state_key = state.key;
    }
    if (!e.started) {
      if (e.reading) {
        // Another caller reads this state's refs: once is enough.
        e.changed.wait_for(lock, kWaitSlice);
        continue;
      }
      e.reading = true;
      const std::uint64_t generation = e.generation;
      lock.unlock();
      // A far page asked first needs no listing from the first row yet.
      const bool far_from_the_start = end != kToTheEnd && limits_.jump_rows > 0 && from >= limits_.jump_rows;
      auto begun = begin_state(cli, state, !far_from_the_start);
      lock.lock();
      if (e.generation != generation) {
        // Another state took the entry meanwhile: this caller answers from
        // what it read, keeping nothing, rather than take it back.
        lock.unlock();
        if (!begun) return std::unexpected(std::move(begun.error()));
        return answer_once(cli, limits_, std::move(*begun), from, end, cancel, on_row);
      }
      e.reading = false;
      if (!begun) {
        e.forget();
        return done(std::unexpected(std::move(begun.error())));
      }
      e.started = true;
      e.has_head = begun->has_head;
      e.refs = std::move(begun->refs);
      e.stream = std::move(begun->stream);
      e.changed.notify_all();
      continue;
    }
    if (!e.has_head || row >= end) return done(git_domain::ok());

    // Rows already read come from what was kept, whoever reads on.
    if (row >= e.first && row < e.first + e.records.size()) {
      const std::uint64_t upto = std::min<std::uint64_t>({end, e.first + e.records.size(), row + kCopyBatch});
      batch.clear();
      e.records.copy(row - e.first, upto - e.first, batch);
      const Refs refs = e.refs;
      lock.unlock();
      for (const std::string& raw : batch) {
        ++row;
        if (!on_row(raw, refs.get())) return git_domain::ok();
      }
      lock.lock();
      continue;
    }
    if (e.complete && row >= e.next_row) return done(git_domain::ok());
    // A page far beyond what the listing has read is read on its own, with
    // no need to wait for the listing.
    if (row >= e.first && end != kToTheEnd && limits_.jump_rows > 0 && row >= e.next_row + limits_.jump_rows) {
      const Refs refs = e.refs;
      lock.unlock();
      return jump(cli, limits_, row, end, refs, cancel, on_row);
    }
    if (e.reading) {
      // The listing is being read: the rows come with it, or the stream is
      // put back when that page is done.
      e.changed.wait_for(lock, kWaitSlice);
      continue;
    }

    // This caller reads on from the listing.
    e.reading = true;
    const std::uint64_t generation = e.generation;
    std::optional<LogStream> stream = std::move(e.stream);
    e.stream.reset();
    std::uint64_t next = e.next_row;
    if (!stream || !stream->is_open() || row < e.first || e.next_row > row) {
      // A stream closed before the end (idle, or for another repository's),
      // or rows behind what was kept: the listing is read again from its
      // start.
      stream.reset();
      e.records.clear();
      e.first = 0;
      e.next_row = 0;
      e.complete = false;
      lock.unlock();
      auto started = LogStream::start(cli, git_native_adapter::history_listing_args());
      if (!started) {
        lock.lock();
        if (e.generation == generation) e.forget();
        return done(std::unexpected(std::move(started.error())));
      }
      stream.emplace(std::move(*started));
      next = 0;
      lock.lock();
    }
    const Refs refs = e.refs;
    lock.unlock();
    // A read to the end holds every row itself: what it keeps besides only
    // answers later pages at the end of the history, and over a million
    // commits the full bound would be some 64 MB held beside the rows.
    const std::size_t kept_bytes =
        end == kToTheEnd ? std::min(limits_.kept_bytes, limits_.kept_bytes_to_the_end) : limits_.kept_bytes;

    Status outcome = git_domain::ok();
    bool ended = false;
    while (row < end) {
      const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(limits_.record_wait);
      auto raw = stream->next(cancel, deadline, limit_seconds);
      if (!raw) {
        outcome = std::unexpected(std::move(raw.error()));
        break;
      }
      if (!*raw) {
        ended = true;
        break;
      }
      if (!parsers::is_log_record(**raw)) continue;
      const std::uint64_t this_row = next++;
      {
        const std::lock_guard append(e.mutex);
        if (e.generation == generation) {
          e.keep(**raw, limits_, kept_bytes);
          e.next_row = next;
        }
      }
      e.changed.notify_all();
      if (this_row < row) continue;
      row = this_row + 1;
      if (!on_row(**raw, refs.get())) break;
    }

    lock.lock();
    if (e.generation == generation) {
      e.reading = false;
      // What failed half-way may not answer a later call.
      if (!outcome) {
        e.forget();
      } else if (ended) {
        e.complete = true;
      } else {
        e.stream = std::move(stream);
      }
    }
    return done(std::move(outcome));
  }
}

Status HistoryStreams::visit(const GitCli& cli, std::uint64_t from, std::uint64_t end, const CancelSignal& cancel,
                             const RecordSink& on_row) {
  const HistoryState state = git_native_adapter::read_history_state(cli.cwd());
  const bool keeping = !state.key.empty() && limits_.kept_records > 0;
  const std::shared_ptr<Entry> entry = acquire(cli);
  Entry& e = *entry;

  Status outcome = git_domain::ok();
  if (keeping) {
    outcome = read_kept(cli, e, state, from, end, cancel, on_row);
  } else {
    // Nothing read for a state that cannot be compared may answer a later
    // call, nor what was kept before it.
    outcome = read_once(cli, limits_, state, from, end, cancel, on_row);
    const std::lock_guard lock(e.mutex);
    e.forget();
  }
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
  KVR_TRY_STATUS(visit(cli, skip, end, cancel, [&](std::string_view record, const detail::RefIndex* refs) {
    auto row = parsers::log_record(record);
    if (!row) return true;  // cannot happen: only records that parse are handed on
    if (refs) refs->enrich(*row, detail::UnmatchedRemote::as_local_branch);
    rows.push_back(std::move(*row));
    lanes.place(static_cast<std::uint32_t>(rows.size() - 1), parsers::is_head_record(record));
    return true;
  }));
  lanes.finish();
  return rows;
}

Result<git_domain::CommitRows> HistoryStreams::rows(const GitCli& cli, std::uint32_t skip, std::uint32_t count,
                                                    const CancelSignal& cancel) {
  const std::uint32_t wanted = std::min(count, git_native_adapter::kLogPageMax);
  const std::uint64_t end = count == 0 ? kToTheEnd : std::uint64_t{skip} + wanted;
  git_domain::CommitRows rows;
  parsers::LaneAssigner lanes(rows);
  KVR_TRY_STATUS(visit(cli, skip, end, cancel, [&](std::string_view record, const detail::RefIndex* refs) {
    if (!parsers::log_record_into(record, rows)) return true;  // cannot happen, as above
    const auto row = static_cast<std::uint32_t>(rows.size() - 1);
    if (refs) refs->enrich(rows.refs(row), detail::UnmatchedRemote::as_local_branch);
    lanes.place(row, parsers::is_head_record(record));
    return true;
  }));
  lanes.finish();
  rows.set_lanes_placed(true);
  return rows;
}

Status HistoryStreams::load(const GitCli& cli, const CancelSignal& cancel, const HistoryRowSink& on_row) {
  return visit(cli, 0, kToTheEnd, cancel, [&](std::string_view record, const detail::RefIndex* refs) {
    auto row = parsers::log_record(record);
    if (!row) return true;
    if (refs) refs->enrich(*row, detail::UnmatchedRemote::as_local_branch);
    return on_row(std::move(*row));
  });
}

std::size_t HistoryStreams::live_streams() const {
  const std::lock_guard lock(mutex_);
  std::size_t live = 0;
  for (const auto& [key, entry] : entries_) {
    const std::lock_guard entry_lock(entry->mutex);
    if (entry->reading || entry->stream) ++live;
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
