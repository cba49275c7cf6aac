// Moved-block detection.
//
// For every run of at least three deleted lines the block is its longest
// match against any run of at least three added lines, the first such match
// in (added run, offset in the deleted run, offset in the added run) order.
// Comparing every pair of offsets costs the product of the run lengths, which
// a full-file diff of two large runs turns into minutes. Instead the lines
// are interned to integers (a hashed index of trimmed contents), all added
// runs are laid end to end with barriers between them, and a suffix
// automaton over that sequence answers, for each end position in a deleted
// run, the longest match ending there and where it first occurs. That gives
// the same first-longest match in time linear in the number of lines.

#include <cstdint>
#include <limits>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "git_domain/text.hpp"
#include "git_engine/diff_parser.hpp"

namespace parsers {
namespace {

using git_domain::DiffLine;
using git_domain::DiffLineKind;

constexpr std::uint32_t kBarrier = 0;  // empty lines and run boundaries: never matched
constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();

struct Run {
  std::size_t hunk;
  std::size_t first;
  std::size_t length;
};

std::vector<Run> runs_of(const git_domain::FileDiff& diff, DiffLineKind kind) {
  std::vector<Run> runs;
  for (std::size_t h = 0; h < diff.hunks.size(); ++h) {
    const auto& lines = diff.hunks[h].lines;
    std::size_t i = 0;
    while (i < lines.size()) {
      if (lines[i].kind != kind) {
        ++i;
        continue;
      }
      std::size_t j = i;
      while (j < lines.size() && lines[j].kind == kind) ++j;
      if (j - i >= 3) runs.push_back(Run{h, i, j - i});
      i = j;
    }
  }
  return runs;
}

// Open-addressing map from a (state, token) pair to an edge index.
class TransitionMap {
 public:
  explicit TransitionMap(std::size_t expected) {
    std::size_t capacity = 16;
    while (capacity < expected * 2) capacity <<= 1;
    slots_.assign(capacity, Slot{kEmpty, 0});
  }

  std::uint32_t find(std::uint32_t state, std::uint32_t token) const {
    const std::uint64_t key = make_key(state, token);
    for (std::size_t i = index(key);; i = (i + 1) & (slots_.size() - 1)) {
      if (slots_[i].key == key) return slots_[i].value;
      if (slots_[i].key == kEmpty) return kNone;
    }
  }

  void insert(std::uint32_t state, std::uint32_t token, std::uint32_t value) {
    if ((size_ + 1) * 2 > slots_.size()) grow();
    place(make_key(state, token), value);
    ++size_;
  }

 private:
  struct Slot {
    std::uint64_t key;
    std::uint32_t value;
  };
  static constexpr std::uint64_t kEmpty = std::numeric_limits<std::uint64_t>::max();

  static std::uint64_t make_key(std::uint32_t state, std::uint32_t token) {
    return (static_cast<std::uint64_t>(state) << 32) | token;
  }
  std::size_t index(std::uint64_t key) const {
    // splitmix64 finaliser: spreads consecutive states and tokens.
    key ^= key >> 30;
    key *= 0xbf58476d1ce4e5b9ULL;
    key ^= key >> 27;
    key *= 0x94d049bb133111ebULL;
    key ^= key >> 31;
    return static_cast<std::size_t>(key) & (slots_.size() - 1);
  }
  void place(std::uint64_t key, std::uint32_t value) {
    std::size_t i = index(key);
    while (slots_[i].key != kEmpty) i = (i + 1) & (slots_.size() - 1);
    slots_[i] = Slot{key, value};
  }
  void grow() {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(old.size() * 2, Slot{kEmpty, 0});
    for (const Slot& s : old) {
      if (s.key != kEmpty) place(s.key, s.value);
    }
  }

  std::vector<Slot> slots_;
  std::size_t size_ = 0;
};

// Suffix automaton over the token sequence of the added runs.
class SuffixAutomaton {
 public:
  explicit SuffixAutomaton(std::size_t length) : transitions_(length * 3 + 1) {
    states_.reserve(length * 2 + 1);
    edges_.reserve(length * 3 + 1);
    states_.push_back(State{0, kNone, 0, kNone});
  }

  void extend(std::uint32_t token, std::uint32_t position) {
    const std::uint32_t cur = new_state(states_[last_].len + 1, position);
    std::uint32_t p = last_;
    while (p != kNone && transitions_.find(p, token) == kNone) {
      add_edge(p, token, cur);
      p = states_[p].link;
    }
    if (p == kNone) {
      states_[cur].link = 0;
    } else {
      const std::uint32_t q = target(p, token);
      if (states_[p].len + 1 == states_[q].len) {
        states_[cur].link = q;
      } else {
        const std::uint32_t clone = new_state(states_[p].len + 1, states_[q].first_end);
        states_[clone].link = states_[q].link;
        for (std::uint32_t e = states_[q].first_edge; e != kNone; e = edges_[e].next) {
          add_edge(clone, edges_[e].token, edges_[e].target);
        }
        while (p != kNone) {
          const std::uint32_t e = transitions_.find(p, token);
          if (e == kNone || edges_[e].target != q) break;
          edges_[e].target = clone;
          p = states_[p].link;
        }
        states_[q].link = clone;
        states_[cur].link = clone;
      }
    }
    last_ = cur;
  }

  // The state reached from `state` by `token`, or kNone.
  std::uint32_t step(std::uint32_t state, std::uint32_t token) const {
    const std::uint32_t e = transitions_.find(state, token);
    return e == kNone ? kNone : edges_[e].target;
  }
  std::uint32_t link(std::uint32_t state) const { return states_[state].link; }
  std::uint32_t len(std::uint32_t state) const { return states_[state].len; }
  // End position of the first occurrence of the state's strings.
  std::uint32_t first_end(std::uint32_t state) const { return states_[state].first_end; }

 private:
  struct State {
    std::uint32_t len;
    std::uint32_t link;
    std::uint32_t first_end;
    std::uint32_t first_edge;
  };
  struct Edge {
    std::uint32_t token;
    std::uint32_t target;
    std::uint32_t next;
  };

  std::uint32_t new_state(std::uint32_t len, std::uint32_t first_end) {
    states_.push_back(State{len, kNone, first_end, kNone});
    return static_cast<std::uint32_t>(states_.size() - 1);
  }
  std::uint32_t target(std::uint32_t state, std::uint32_t token) const {
    return edges_[transitions_.find(state, token)].target;
  }
  void add_edge(std::uint32_t from, std::uint32_t token, std::uint32_t to) {
    const auto e = static_cast<std::uint32_t>(edges_.size());
    edges_.push_back(Edge{token, to, states_[from].first_edge});
    states_[from].first_edge = e;
    transitions_.insert(from, token, e);
  }

  std::vector<State> states_;
  std::vector<Edge> edges_;
  TransitionMap transitions_;
  std::uint32_t last_ = 0;
};

}  // namespace

void mark_moved_blocks(git_domain::FileDiff& diff) {
  const std::vector<Run> deleted = runs_of(diff, DiffLineKind::Del);
  const std::vector<Run> added = runs_of(diff, DiffLineKind::Add);
  if (deleted.empty() || added.empty()) return;

  const auto line_at = [&](const Run& run, std::size_t k) -> DiffLine& {
    return diff.hunks[run.hunk].lines[run.first + k];
  };

  // Interned trimmed contents; a line that is empty after trimming never
  // matches, so it becomes the barrier token.
  std::unordered_map<std::string_view, std::uint32_t> ids;
  const auto token_of = [&](const DiffLine& line, bool create) -> std::uint32_t {
    const std::string_view key = git_domain::text::trim(line.content);
    if (key.empty()) return kBarrier;
    if (const auto it = ids.find(key); it != ids.end()) return it->second;
    if (!create) return kNone;  // a deleted line that no added line holds
    const auto id = static_cast<std::uint32_t>(ids.size() + 1);
    ids.emplace(key, id);
    return id;
  };

  // The added runs end to end, each followed by a barrier, with the run and
  // offset of every position.
  std::size_t total = 0;
  for (const Run& a : added) total += a.length + 1;
  std::vector<std::uint32_t> run_at;
  std::vector<std::uint32_t> offset_at;
  run_at.reserve(total);
  offset_at.reserve(total);
  SuffixAutomaton automaton(total);
  for (std::size_t r = 0; r < added.size(); ++r) {
    for (std::size_t k = 0; k <= added[r].length; ++k) {
      const std::uint32_t token = k < added[r].length ? token_of(line_at(added[r], k), true) : kBarrier;
      automaton.extend(token, static_cast<std::uint32_t>(run_at.size()));
      run_at.push_back(static_cast<std::uint32_t>(r));
      offset_at.push_back(static_cast<std::uint32_t>(k));
    }
  }

  std::uint32_t block = 1;
  std::vector<std::uint32_t> match_len;
  std::vector<std::uint32_t> match_state;
  for (const Run& d : deleted) {
    // Longest suffix of d[0..e] found among the added runs, for every e.
    match_len.assign(d.length, 0);
    match_state.assign(d.length, 0);
    std::uint32_t state = 0, length = 0, best = 0;
    for (std::size_t e = 0; e < d.length; ++e) {
      const std::uint32_t token = token_of(line_at(d, e), false);
      if (token == kBarrier || token == kNone) {
        state = 0;
        length = 0;
        continue;
      }
      while (state != 0 && automaton.step(state, token) == kNone) {
        state = automaton.link(state);
        length = automaton.len(state);
      }
      if (const std::uint32_t next = automaton.step(state, token); next != kNone) {
        state = next;
        ++length;
      } else {
        state = 0;
        length = 0;
      }
      match_len[e] = length;
      match_state[e] = state;
      best = std::max(best, length);
    }
    if (best < 3) continue;

    // Among the deleted windows of the best length, the one whose first
    // occurrence lies in the earliest added run, then the earliest window.
    std::uint32_t best_run = kNone, best_j = 0, best_i = 0;
    for (std::size_t e = best - 1; e < d.length; ++e) {
      if (match_len[e] != best) continue;
      const std::uint32_t start = automaton.first_end(match_state[e]) - (best - 1);
      const auto j = static_cast<std::uint32_t>(e - (best - 1));
      if (best_run == kNone || run_at[start] < best_run) {
        best_run = run_at[start];
        best_j = j;
        best_i = offset_at[start];
      }
    }

    const Run& a = added[best_run];
    bool taken = false;
    for (std::uint32_t k = 0; k < best && !taken; ++k) {
      taken = line_at(d, best_j + k).moved_block_id.has_value() || line_at(a, best_i + k).moved_block_id.has_value();
    }
    if (taken) continue;
    for (std::uint32_t k = 0; k < best; ++k) {
      line_at(d, best_j + k).moved_block_id = block;
      line_at(a, best_i + k).moved_block_id = block;
    }
    ++block;
  }
}

}  // namespace parsers
