#pragma once
// The graph lane assignment as it reads plainly, with a list of slots
// searched front to back; the hashed implementation must agree with it.
// `head_row` is the row of the commit HEAD points at: its first-parent line takes each
// first parent into its own lane, and a lane it took one from stays taken
// (the other child's line runs down it) until that parent's row.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "git_domain/history.hpp"

namespace testing_support {

inline void reference_lanes(std::vector<git_domain::CommitSummary>& commits,
                            std::optional<std::uint32_t> head_row = std::nullopt) {
  std::vector<std::optional<std::string>> slots;
  // Slots kept for an id after the head line took it elsewhere.
  std::multimap<std::string, std::uint32_t> left;
  std::optional<std::string> line;
  std::map<std::string, std::uint32_t> row_of;
  for (std::uint32_t r = 0; r < commits.size(); ++r) row_of[commits[r].oid] = r;
  const auto find = [&](const std::string& oid) -> std::optional<std::uint32_t> {
    for (std::uint32_t i = 0; i < slots.size(); ++i) {
      if (slots[i] == oid) return i;
    }
    return std::nullopt;
  };
  const auto first_free = [&]() -> std::uint32_t {
    for (std::uint32_t i = 0; i < slots.size(); ++i) {
      if (!slots[i]) return i;
    }
    slots.emplace_back();
    return static_cast<std::uint32_t>(slots.size() - 1);
  };
  for (std::uint32_t r = 0; r < commits.size(); ++r) {
    auto& c = commits[r];
    const auto waiting = find(c.oid);
    const std::uint32_t v = waiting ? *waiting : first_free();
    c.lane = v;
    c.lane_edges.clear();
    const auto [from, to] = left.equal_range(c.oid);
    for (auto it = from; it != to; ++it) slots[it->second].reset();
    left.erase(c.oid);
    const bool on_line = (head_row && *head_row == r) || (line && *line == c.oid);
    bool keep = false;
    for (std::size_t k = 0; k < c.parents.size(); ++k) {
      std::uint32_t u;
      if (auto w = find(c.parents[k]); w && k == 0 && on_line && *w != v) {
        left.emplace(c.parents[k], *w);
        slots[*w] = "\x01left " + c.parents[k];  // taken, and no longer found by the id
        slots[v] = c.parents[k];
        u = v;
      } else if (w) {
        u = *w;
      } else if (k == 0) {
        slots[v] = c.parents[k];
        u = v;
      } else {
        u = first_free();
        slots[u] = c.parents[k];
      }
      if (k == 0 && u == v) keep = true;
      const auto row = row_of.find(c.parents[k]);
      c.lane_edges.push_back(git_domain::GraphEdge{v, u, r,
                                                   row == row_of.end() ? static_cast<std::uint32_t>(commits.size()) : row->second,
                                                   k == 0 ? git_domain::GraphEdgeKind::Parent : git_domain::GraphEdgeKind::Merge});
    }
    if (on_line) {
      if (c.parents.empty()) line.reset();
      else line = c.parents[0];
    }
    if (!keep) slots[v].reset();
  }
}

}  // namespace testing_support
