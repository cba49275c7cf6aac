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
// The end row of an edge whose parent has not been placed yet.
constexpr std::uint32_t kUnplacedRow = 0xFFFFFFFFu;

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

bool is_hex_token(std::string_view s, std::size_t min, std::size_t max) {
  return s.size() >= min && s.size() <= max && git_domain::text::is_hex(s);
}

// "2024-01-02T03:04:05+01:00" or "...Z": the shape of git's strict ISO dates.
bool is_strict_date(std::string_view s) {
  if (s.size() != 20 && s.size() != 25) return false;
  const auto digits = [&](std::size_t from, std::size_t n) {
    for (std::size_t i = from; i < from + n; ++i) {
      if (s[i] < '0' || s[i] > '9') return false;
    }
    return true;
  };
  if (!digits(0, 4) || s[4] != '-' || !digits(5, 2) || s[7] != '-' || !digits(8, 2) || s[10] != 'T' ||
      !digits(11, 2) || s[13] != ':' || !digits(14, 2) || s[16] != ':' || !digits(17, 2)) {
    return false;
  }
  if (s.size() == 20) return s[19] == 'Z';
  return (s[19] == '+' || s[19] == '-') && digits(20, 2) && s[22] == ':' && digits(23, 2);
}

bool is_signature_letter(std::string_view s) {
  return s.size() == 1 && std::string_view("GBUXYREN").find(s[0]) != std::string_view::npos;
}

// Fills `c` from one NUL-terminated record: twelve lines of fixed order,
// then the body. Only the body may hold line ends, and no commit text can
// hold a NUL, so message text can neither add fields nor records; every
// fixed-form field is checked besides.
bool record(std::string_view piece, CommitSummary& c) {
  std::array<std::string_view, kFields - 1> f;
  std::string_view rest = piece;
  for (auto& field : f) {
    const std::size_t end = rest.find('\n');
    if (end == std::string_view::npos) {
      if (&field != &f.back()) return false;
      field = rest;
      rest = {};
      break;
    }
    field = rest.substr(0, end);
    rest.remove_prefix(end + 1);
  }
  const std::string_view oid = f[0], short_oid = f[1], parents = f[2], authored = f[3], committed = f[4],
                         sig = f[5];
  if (!is_hex_token(oid, 40, 40) && !is_hex_token(oid, 64, 64)) return false;
  if (!is_hex_token(short_oid, 4, oid.size()) || !oid.starts_with(short_oid)) return false;
  bool parents_ok = true;
  detail::for_each_token(parents, [&](std::string_view parent) {
    parents_ok = parents_ok && parent.size() == oid.size() && git_domain::text::is_hex(parent);
    return parents_ok;
  });
  if (!parents_ok || !is_strict_date(authored) || !is_strict_date(committed) || !is_signature_letter(sig)) {
    return false;
  }

  c.oid = std::string(oid);
  c.short_oid = std::string(short_oid);
  c.author.name = sanitize_render(f[6]);
  c.author.email = sanitize_render(f[7]);
  c.committer.name = sanitize_render(f[8]);
  c.committer.email = sanitize_render(f[9]);
  c.refs = decorations(f[10], oid);
  c.subject = sanitize_render(f[11]);
  std::string_view body = rest;
  while (!body.empty() && body.back() == '\n') body.remove_suffix(1);
  if (!body.empty()) c.body = sanitize_render_block(body);
  c.authored_at = std::string(authored);
  c.committed_at = std::string(committed);
  detail::for_each_token(parents, [&](std::string_view parent) {
    c.parents.emplace_back(parent);
    return true;
  });
  c.signature = signature_state(sig);
  return true;
}

}  // namespace

namespace lane_detail {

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

}  // namespace lane_detail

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

struct LaneAssigner::Impl {
  explicit Impl(std::vector<CommitSummary>& rows) : rows(rows) {}
  std::vector<CommitSummary>& rows;
  lane_detail::LaneTable lanes;
  // The last row placed so far for each id, and every edge (row, parent
  // index) by its parent's id: an edge ends at the last row of its parent,
  // as in a lookup over all rows, even when an id comes twice.
  std::unordered_map<std::string, std::uint32_t> row_of;
  std::unordered_map<std::string, std::vector<std::pair<std::uint32_t, std::uint32_t>>> edges_to;
};

LaneAssigner::LaneAssigner(std::vector<CommitSummary>& rows) : impl_(std::make_unique<Impl>(rows)) {}
LaneAssigner::~LaneAssigner() = default;

void LaneAssigner::place(std::uint32_t r) {
  Impl& s = *impl_;
  CommitSummary& c = s.rows[r];
  s.row_of[c.oid] = r;
  if (const auto edges = s.edges_to.find(c.oid); edges != s.edges_to.end()) {
    for (const auto& [row, edge] : edges->second) s.rows[row].lane_edges[edge].to_row = r;
  }
  const auto expected = s.lanes.find(c.oid);
  const std::uint32_t v = expected ? *expected : s.lanes.first_free_or_new();
  c.lane = v;
  c.lane_edges.clear();
  c.lane_edges.reserve(c.parents.size());
  bool keep = false;
  for (std::size_t k = 0; k < c.parents.size(); ++k) {
    const std::string_view parent = c.parents[k];
    std::uint32_t u;
    if (const auto waiting = s.lanes.find(parent)) {
      u = *waiting;
    } else if (k == 0) {
      s.lanes.put(v, parent);
      u = v;
    } else {
      u = s.lanes.first_free_or_new();
      s.lanes.put(u, parent);
    }
    if (k == 0 && u == v) keep = true;
    std::string parent_id(parent);
    const auto seen = s.row_of.find(parent_id);
    const std::uint32_t to_row = seen != s.row_of.end() ? seen->second : kUnplacedRow;
    s.edges_to[std::move(parent_id)].emplace_back(r, static_cast<std::uint32_t>(k));
    c.lane_edges.push_back(git_domain::GraphEdge{
        .from_lane = v,
        .to_lane = u,
        .from_row = r,
        .to_row = to_row,
        .kind = k == 0 ? git_domain::GraphEdgeKind::Parent : git_domain::GraphEdgeKind::Merge,
    });
  }
  // A root commit, or one whose first parent already waits in another
  // lane, gives its lane up; only after all parents were placed, so a later
  // parent put into this free slot goes with it.
  if (!keep) s.lanes.release(v);
}

void LaneAssigner::finish() {
  Impl& s = *impl_;
  const auto row_count = static_cast<std::uint32_t>(s.rows.size());
  for (const auto& [parent, edges] : s.edges_to) {
    if (s.row_of.contains(parent)) continue;
    for (const auto& [row, edge] : edges) s.rows[row].lane_edges[edge].to_row = row_count;
  }
  s.edges_to.clear();
  s.row_of.clear();
}

void assign_lanes(std::vector<CommitSummary>& commits) {
  LaneAssigner lanes(commits);
  const auto row_count = static_cast<std::uint32_t>(commits.size());
  for (std::uint32_t r = 0; r < row_count; ++r) lanes.place(r);
  lanes.finish();
}

std::optional<CommitSummary> log_record(std::string_view raw) {
  // No byte of a UTF-8 sequence is a NUL, so decoding one record at a time
  // gives the text decoding the whole output gives.
  const detail::Utf8Text text(raw);
  std::string_view piece = text.view();
  while (piece.starts_with('\n')) piece.remove_prefix(1);
  if (piece.empty()) return std::nullopt;
  CommitSummary commit;
  if (!record(piece, commit)) return std::nullopt;
  return commit;
}

std::vector<CommitSummary> log_records(std::string_view input) {
  const detail::Utf8Text text(input);
  std::vector<CommitSummary> out;
  out.reserve(static_cast<std::size_t>(std::count(text.view().begin(), text.view().end(), '\0')));
  detail::Splitter pieces(text.view(), '\0');
  while (auto raw = pieces.next()) {
    std::string_view piece = *raw;
    // Between two records git writes only the NUL; a line end may precede
    // the first one.
    while (piece.starts_with('\n')) piece.remove_prefix(1);
    if (piece.empty()) continue;
    if (!record(piece, out.emplace_back())) out.pop_back();
  }
  assign_lanes(out);
  return out;
}

}  // namespace parsers
