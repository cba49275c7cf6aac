#include "git_engine/log_parser.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <unordered_map>

#include "scan.hpp"

namespace parsers {
namespace {

using git_domain::CommitSummary;
using git_domain::GitRef;
using git_domain::RefType;

constexpr std::size_t kFields = 13;

std::string strip_controls(std::string_view text, bool keep_lf) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x20 || c == '\t' || (keep_lf && c == '\n')) out += c;
  }
  return out;
}

git_domain::SignatureState signature_state(std::string_view field) {
  if (field == "G") return git_domain::SignatureState::SignedValid;
  if (field == "B") return git_domain::SignatureState::SignedInvalid;
  if (field == "N") return git_domain::SignatureState::Unsigned;
  return git_domain::SignatureState::Unknown;
}

std::vector<GitRef> decorations(std::string_view field, std::string_view oid) {
  std::vector<GitRef> refs;
  std::size_t pos = 0;
  while (pos <= field.size()) {
    std::size_t end = field.find(", ", pos);
    if (end == std::string_view::npos) end = field.size();
    const std::string_view part = git_domain::text::trim(field.substr(pos, end - pos));
    pos = end + 2;
    if (part.empty() || part == "HEAD") continue;
    if (part.starts_with("HEAD -> ")) {
      refs.push_back(decoration_ref(part.substr(8), RefType::LocalBranch, oid));
    } else if (part.starts_with("tag: ")) {
      refs.push_back(decoration_ref(part.substr(5), RefType::Tag, oid));
    } else {
      // Short decorations do not say whether a name with a "/" is a remote
      // branch or a local one; the remote reading is the common case.
      const RefType type = part.find('/') != std::string_view::npos ? RefType::RemoteBranch : RefType::LocalBranch;
      refs.push_back(decoration_ref(part, type, oid));
    }
  }
  return refs;
}

// Fills `c` from one record; false when the record has fewer than 13 fields.
bool record(std::string_view piece, CommitSummary& c) {
  std::array<std::string_view, kFields> f;
  if (detail::take_fields(piece, '\x1f', f) < kFields) return false;

  c.oid = std::string(f[0]);
  c.short_oid = std::string(f[1]);
  c.subject = sanitize_render(f[2]);
  std::string_view body = f[3];
  while (!body.empty() && body.back() == '\n') body.remove_suffix(1);
  if (!body.empty()) c.body = sanitize_render_block(body);
  c.author.name = sanitize_render(f[4]);
  c.author.email = sanitize_render(f[5]);
  c.committer.name = sanitize_render(f[6]);
  c.committer.email = sanitize_render(f[7]);
  c.authored_at = std::string(f[8]);
  c.committed_at = std::string(f[9]);
  detail::for_each_token(f[10], [&](std::string_view parent) {
    c.parents.emplace_back(parent);
    return true;
  });
  c.refs = decorations(f[11], f[0]);
  c.signature = signature_state(f[12]);
  return true;
}

// The lane table: slots that are free or wait for one object id. An id waits
// in at most one slot (a parent is only placed when no slot holds it yet), so
// a hash map from id to slot answers "the first slot holding this id", and an
// ordered set of free slots answers "the first free slot".
class LaneTable {
 public:
  std::optional<std::uint32_t> find(std::string_view oid) const {
    const auto it = where_.find(oid);
    if (it == where_.end()) return std::nullopt;
    return it->second;
  }

  std::uint32_t first_free_or_new() {
    if (free_.empty()) {
      const auto slot = static_cast<std::uint32_t>(slots_.size());
      slots_.emplace_back();
      free_.insert(slot);
    }
    return *free_.begin();
  }

  void put(std::uint32_t slot, std::string_view oid) {
    release(slot);
    slots_[slot] = oid;
    free_.erase(slot);
    where_[oid] = slot;
  }

  void release(std::uint32_t slot) {
    if (const auto& held = slots_[slot]) {
      const auto it = where_.find(*held);
      if (it != where_.end() && it->second == slot) where_.erase(it);
      slots_[slot].reset();
      free_.insert(slot);
    }
  }

 private:
  std::vector<std::optional<std::string_view>> slots_;
  std::unordered_map<std::string_view, std::uint32_t> where_;
  std::set<std::uint32_t> free_;
};

}  // namespace

std::string sanitize_render(std::string_view text) { return strip_controls(text, false); }

std::string sanitize_render_block(std::string_view text) { return strip_controls(text, true); }

GitRef decoration_ref(std::string_view name, RefType type, std::string_view oid) {
  GitRef ref;
  switch (type) {
    case RefType::LocalBranch: ref.name = "refs/heads/"; break;
    case RefType::RemoteBranch: ref.name = "refs/remotes/"; break;
    case RefType::Tag: ref.name = "refs/tags/"; break;
    default: break;
  }
  ref.name += name;
  ref.short_name = std::string(name);
  ref.type = type;
  ref.oid = std::string(oid);
  return ref;
}

void assign_lanes(std::vector<CommitSummary>& commits) {
  const auto row_count = static_cast<std::uint32_t>(commits.size());
  std::unordered_map<std::string_view, std::uint32_t> row_of;
  row_of.reserve(commits.size());
  for (std::uint32_t r = 0; r < row_count; ++r) row_of[commits[r].oid] = r;

  LaneTable lanes;
  for (std::uint32_t r = 0; r < row_count; ++r) {
    CommitSummary& c = commits[r];
    const auto expected = lanes.find(c.oid);
    const std::uint32_t v = expected ? *expected : lanes.first_free_or_new();
    c.lane = v;
    c.lane_edges.clear();
    c.lane_edges.reserve(c.parents.size());
    bool keep = false;
    for (std::size_t k = 0; k < c.parents.size(); ++k) {
      const std::string_view parent = c.parents[k];
      std::uint32_t u;
      if (const auto waiting = lanes.find(parent)) {
        u = *waiting;
      } else if (k == 0) {
        lanes.put(v, parent);
        u = v;
      } else {
        u = lanes.first_free_or_new();
        lanes.put(u, parent);
      }
      if (k == 0 && u == v) keep = true;
      const auto row = row_of.find(parent);
      c.lane_edges.push_back(git_domain::GraphEdge{
          .from_lane = v,
          .to_lane = u,
          .from_row = r,
          .to_row = row == row_of.end() ? row_count : row->second,
          .kind = k == 0 ? git_domain::GraphEdgeKind::Parent : git_domain::GraphEdgeKind::Merge,
      });
    }
    // A root commit, or one whose first parent already waits in another
    // lane, gives its lane up; only after all parents were placed, so a later
    // parent put into this free slot goes with it.
    if (!keep) lanes.release(v);
  }
}

std::vector<CommitSummary> log_records(std::string_view input) {
  const detail::Utf8Text text(input);
  std::vector<CommitSummary> out;
  out.reserve(static_cast<std::size_t>(std::count(text.view().begin(), text.view().end(), '\x1e')));
  detail::Splitter pieces(text.view(), '\x1e');
  while (auto raw = pieces.next()) {
    const std::string_view piece = detail::trim_newlines(*raw);
    if (piece.empty()) continue;
    if (!record(piece, out.emplace_back())) out.pop_back();
  }
  assign_lanes(out);
  return out;
}

}  // namespace parsers
