#include "git_engine/log_parser.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <set>
#include <type_traits>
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

// The fields of one NUL-terminated record: twelve lines of fixed order,
// then the body. Only the body may hold line ends, and no commit text can
// hold a NUL, so message text can neither add fields nor records; every
// fixed-form field is checked besides.
struct Fields {
  std::array<std::string_view, kFields - 1> f;
  std::string_view body;
};

std::optional<Fields> fields(std::string_view piece) {
  Fields out;
  std::string_view rest = piece;
  for (auto& field : out.f) {
    const std::size_t end = rest.find('\n');
    if (end == std::string_view::npos) {
      if (&field != &out.f.back()) return std::nullopt;
      field = rest;
      rest = {};
      break;
    }
    field = rest.substr(0, end);
    rest.remove_prefix(end + 1);
  }
  const auto& f = out.f;
  const std::string_view oid = f[0], short_oid = f[1], parents = f[2], authored = f[3], committed = f[4],
                         sig = f[5];
  if (!is_hex_token(oid, 40, 40) && !is_hex_token(oid, 64, 64)) return std::nullopt;
  if (!is_hex_token(short_oid, 4, oid.size()) || !oid.starts_with(short_oid)) return std::nullopt;
  bool parents_ok = true;
  detail::for_each_token(parents, [&](std::string_view parent) {
    parents_ok = parents_ok && parent.size() == oid.size() && git_domain::text::is_hex(parent);
    return parents_ok;
  });
  if (!parents_ok || !is_strict_date(authored) || !is_strict_date(committed) || !is_signature_letter(sig)) {
    return std::nullopt;
  }
  while (!rest.empty() && rest.back() == '\n') rest.remove_suffix(1);
  out.body = rest;
  return out;
}

// The record without the line ends git may write before it, or nothing.
std::string_view trimmed_piece(std::string_view piece) {
  while (piece.starts_with('\n')) piece.remove_prefix(1);
  return piece;
}

bool record(std::string_view piece, CommitSummary& c) {
  const auto found = fields(piece);
  if (!found) return false;
  const auto& f = found->f;
  const std::string_view oid = f[0];
  c.oid = std::string(oid);
  c.short_oid = std::string(f[1]);
  c.author.name = sanitize_render(f[6]);
  c.author.email = sanitize_render(f[7]);
  c.committer.name = sanitize_render(f[8]);
  c.committer.email = sanitize_render(f[9]);
  c.refs = decorations(f[10], oid);
  c.subject = sanitize_render(f[11]);
  if (!found->body.empty()) c.body = sanitize_render_block(found->body);
  c.authored_at = std::string(f[3]);
  c.committed_at = std::string(f[4]);
  detail::for_each_token(f[2], [&](std::string_view parent) {
    c.parents.emplace_back(parent);
    return true;
  });
  c.signature = signature_state(f[5]);
  return true;
}

// `text` with the control characters taken out, as a view of `text` itself
// when it has none (almost always), else of `scratch`.
std::string_view clean(std::string_view text, bool keep_lf, std::string& scratch) {
  const bool plain = std::all_of(text.begin(), text.end(), [&](char c) {
    return static_cast<unsigned char>(c) >= 0x20 || c == '\t' || (keep_lf && c == '\n');
  });
  if (plain) return text;
  scratch = strip_controls(text, keep_lf);
  return scratch;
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

namespace {

// The rows the lanes are placed on: history records, or compact rows.
struct SummaryRows {
  std::vector<CommitSummary>& rows;
  std::size_t size() const { return rows.size(); }
  std::string_view oid(std::uint32_t r) const { return rows[r].oid; }
  std::size_t parent_count(std::uint32_t r) const { return rows[r].parents.size(); }
  std::string_view parent(std::uint32_t r, std::size_t k) const { return rows[r].parents[k]; }
  void start(std::uint32_t r, std::uint32_t lane) {
    rows[r].lane = lane;
    rows[r].lane_edges.assign(rows[r].parents.size(), git_domain::GraphEdge{});
  }
  void set_edge(std::uint32_t r, std::size_t k, std::uint32_t to_lane, std::uint32_t to_row,
                git_domain::GraphEdgeKind kind) {
    rows[r].lane_edges[k] =
        git_domain::GraphEdge{.from_lane = rows[r].lane, .to_lane = to_lane, .from_row = r, .to_row = to_row, .kind = kind};
  }
  void set_edge_end(std::uint32_t r, std::size_t k, std::uint32_t to_row) { rows[r].lane_edges[k].to_row = to_row; }
};

struct CompactRows {
  git_domain::CommitRows& rows;
  std::size_t size() const { return rows.size(); }
  std::string_view oid(std::uint32_t r) const { return rows.oid(r); }
  std::size_t parent_count(std::uint32_t r) const { return rows.parent_count(r); }
  std::string_view parent(std::uint32_t r, std::size_t k) const { return rows.parent(r, k); }
  void start(std::uint32_t r, std::uint32_t lane) { rows.set_lane(r, lane); }
  void set_edge(std::uint32_t r, std::size_t k, std::uint32_t to_lane, std::uint32_t to_row,
                git_domain::GraphEdgeKind kind) {
    rows.set_edge(r, k, to_lane, to_row, kind);
  }
  void set_edge_end(std::uint32_t r, std::size_t k, std::uint32_t to_row) { rows.set_edge_end(r, k, to_row); }
};

}  // namespace

struct LaneAssigner::Impl {
  virtual ~Impl() = default;
  virtual void place(std::uint32_t r, bool head) = 0;
  virtual void finish() = 0;
};

namespace {

// `Key` holds an id: a view when the rows' text never moves, else a copy.
template <class Rows, class Key>
class Placer final : public LaneAssigner::Impl {
 public:
  explicit Placer(Rows rows) : rows_(rows) {}

  void place(std::uint32_t r, bool head) override {
    const std::string_view oid = rows_.oid(r);
    Known& self = known(oid, r, kOwnId);
    self.row = r;
    // Every edge that waits for this id ends here, the last row of the id,
    // as in a lookup over all rows, even when an id comes twice.
    for (std::uint32_t e = self.edges; e != kNone; e = edges_[e].next) {
      rows_.set_edge_end(edges_[e].row, edges_[e].k, r);
    }
    const auto expected = lanes_.find(oid);
    const std::uint32_t v = expected ? *expected : lanes_.first_free_or_new();
    // The lanes the head line took this id from were kept for the lines
    // running down them to this row; they end here.
    if (self.left != kNone) {
      for (const std::uint32_t slot : left_lanes_[self.left]) lanes_.release(slot);
      std::vector<std::uint32_t>().swap(left_lanes_[self.left]);
      self.left = kNone;
    }
    const bool on_line = head || (line_ && *line_ == oid);
    const std::size_t parent_count = rows_.parent_count(r);
    rows_.start(r, v);
    bool keep = false;
    for (std::size_t k = 0; k < parent_count; ++k) {
      const std::string_view parent = rows_.parent(r, k);
      std::uint32_t u;
      if (const auto waiting = lanes_.find(parent); waiting && k == 0 && on_line && *waiting != v) {
        // The checked-out branch's line keeps its lane: the parent moves
        // into it, and the lane it waited in stays taken (the other child's
        // line runs down it) until the parent's row.
        Known& moved = known(parent, r, static_cast<std::uint32_t>(k));
        if (moved.left == kNone) {
          moved.left = static_cast<std::uint32_t>(left_lanes_.size());
          left_lanes_.emplace_back();
        }
        left_lanes_[moved.left].push_back(*waiting);
        lanes_.put(v, parent);
        u = v;
      } else if (waiting) {
        u = *waiting;
      } else if (k == 0) {
        lanes_.put(v, parent);
        u = v;
      } else {
        u = lanes_.first_free_or_new();
        lanes_.put(u, parent);
      }
      if (k == 0 && u == v) keep = true;
      Known& target = known(parent, r, static_cast<std::uint32_t>(k));
      edges_.push_back(EdgeRef{r, static_cast<std::uint32_t>(k), target.edges});
      target.edges = static_cast<std::uint32_t>(edges_.size() - 1);
      // The edge starts at this row in its lane `v`.
      rows_.set_edge(r, k, u, target.row,
                     k == 0 ? git_domain::GraphEdgeKind::Parent : git_domain::GraphEdgeKind::Merge);
    }
    if (on_line) {
      if (parent_count > 0) line_ = Key(rows_.parent(r, 0));
      else line_.reset();
    }
    // A root commit, or one whose first parent already waits in another
    // lane, gives its lane up; only after all parents were placed, so a later
    // parent put into this free slot goes with it.
    if (!keep) lanes_.release(v);
  }

  // Ends the edges whose parent never came at the row count.
  void finish() override {
    const auto row_count = static_cast<std::uint32_t>(rows_.size());
    for (const Known& k : known_) {
      if (k.row != kUnplacedRow) continue;
      for (std::uint32_t e = k.edges; e != kNone; e = edges_[e].next) {
        rows_.set_edge_end(edges_[e].row, edges_[e].k, row_count);
      }
    }
    std::deque<Known>().swap(known_);
    std::vector<std::uint32_t>().swap(slots_);
    std::vector<std::vector<std::uint32_t>>().swap(left_lanes_);
    std::deque<EdgeRef>().swap(edges_);
  }

 private:
  static constexpr std::uint32_t kNone = 0xFFFFFFFFu;
  // The id of a row itself rather than one of its parents.
  static constexpr std::uint32_t kOwnId = 0xFFFFFFFFu;
  // An id seen so far: the last row it was placed at, and the list of the
  // edges to it (through EdgeRef::next). Its text is not copied: it is read
  // back from where it was first seen, row `seen_row`'s own id or its parent
  // `seen_k`, which the rows keep.
  struct Known {
    std::uint32_t row = kUnplacedRow;
    std::uint32_t edges = kNone;
    // Lanes this id waited in before the head line took it into its own
    // (in left_lanes_), rarely any.
    std::uint32_t left = kNone;
    std::uint32_t seen_row = 0;
    std::uint32_t seen_k = kOwnId;
  };
  struct EdgeRef {
    std::uint32_t row, k, next;
  };

  [[nodiscard]] std::string_view id_of(const Known& k) const {
    return k.seen_k == kOwnId ? rows_.oid(k.seen_row) : rows_.parent(k.seen_row, k.seen_k);
  }
  [[nodiscard]] static std::size_t hash(std::string_view id) { return std::hash<std::string_view>{}(id); }

  // Every id of a whole history is known until the end: an open-addressed
  // table of indices into a chunked array holds one in about 30 bytes, where
  // a node of a hashed map with a copy or view of the id took about 90.
  Known& known(std::string_view oid, std::uint32_t row, std::uint32_t k) {
    if (slots_.empty()) slots_.assign(1024, 0);
    std::size_t mask = slots_.size() - 1;
    for (std::size_t at = hash(oid) & mask;; at = (at + 1) & mask) {
      const std::uint32_t slot = slots_[at];
      if (slot == 0) break;
      Known& found = known_[slot - 1];
      if (id_of(found) == oid) return found;
    }
    if ((known_.size() + 1) * 2 > slots_.size()) {
      std::vector<std::uint32_t>(slots_.size() * 2, 0).swap(slots_);
      mask = slots_.size() - 1;
      for (std::size_t i = 0; i < known_.size(); ++i) {
        std::size_t at = hash(id_of(known_[i])) & mask;
        while (slots_[at] != 0) at = (at + 1) & mask;
        slots_[at] = static_cast<std::uint32_t>(i + 1);
      }
    }
    std::size_t at = hash(oid) & mask;
    while (slots_[at] != 0) at = (at + 1) & mask;
    known_.push_back(Known{.seen_row = row, .seen_k = k});
    slots_[at] = static_cast<std::uint32_t>(known_.size());
    return known_.back();
  }

  Rows rows_;
  lane_detail::LaneTable lanes_;
  std::deque<Known> known_;
  std::vector<std::uint32_t> slots_;  // 1 + index in known_, 0 for none
  std::vector<std::vector<std::uint32_t>> left_lanes_;
  std::deque<EdgeRef> edges_;
  // The next commit expected on the checked-out branch's first-parent line.
  std::optional<Key> line_;
};

}  // namespace

LaneAssigner::LaneAssigner(std::vector<CommitSummary>& rows)
    : impl_(std::make_unique<Placer<SummaryRows, std::string>>(SummaryRows{rows})) {}
LaneAssigner::LaneAssigner(git_domain::CommitRows& rows)
    : impl_(std::make_unique<Placer<CompactRows, std::string_view>>(CompactRows{rows})) {}
LaneAssigner::~LaneAssigner() = default;

void LaneAssigner::place(std::uint32_t r, bool head) { impl_->place(r, head); }

void LaneAssigner::finish() { impl_->finish(); }

void assign_lanes(std::vector<CommitSummary>& commits, std::optional<std::uint32_t> head_row) {
  LaneAssigner lanes(commits);
  const auto row_count = static_cast<std::uint32_t>(commits.size());
  for (std::uint32_t r = 0; r < row_count; ++r) lanes.place(r, head_row && *head_row == r);
  lanes.finish();
}

std::optional<CommitSummary> log_record(std::string_view raw) {
  // No byte of a UTF-8 sequence is a NUL, so decoding one record at a time
  // gives the text decoding the whole output gives.
  const detail::Utf8Text text(raw);
  const std::string_view piece = trimmed_piece(text.view());
  if (piece.empty()) return std::nullopt;
  CommitSummary commit;
  if (!record(piece, commit)) return std::nullopt;
  return commit;
}

bool is_log_record(std::string_view raw) {
  // Every field that is checked is ASCII, and a byte of an ill-formed
  // sequence is never a line end: the raw record passes exactly when its
  // decoded text does.
  const std::string_view piece = trimmed_piece(raw);
  return !piece.empty() && fields(piece).has_value();
}

bool is_head_record(std::string_view raw) {
  const auto found = fields(trimmed_piece(raw));
  if (!found) return false;
  const std::string_view field = found->f[10];
  std::size_t pos = 0;
  while (pos <= field.size()) {
    std::size_t end = field.find(", ", pos);
    if (end == std::string_view::npos) end = field.size();
    const std::string_view part = git_domain::text::trim(field.substr(pos, end - pos));
    if (part == "HEAD" || part.starts_with("HEAD -> ")) return true;
    pos = end + 2;
  }
  return false;
}

bool log_record_into(std::string_view raw, git_domain::CommitRows& rows) {
  const detail::Utf8Text text(raw);
  const std::string_view piece = trimmed_piece(text.view());
  if (piece.empty()) return false;
  const auto found = fields(piece);
  if (!found) return false;
  const auto& f = found->f;
  std::array<std::string, 6> scratch;
  std::vector<std::string_view> parents;
  parents.reserve(2);
  detail::for_each_token(f[2], [&](std::string_view parent) {
    parents.push_back(parent);
    return true;
  });
  git_domain::CommitRows::RowText row{
      .oid = f[0],
      .short_oid = f[1],
      .subject = clean(f[11], false, scratch[0]),
      .body = std::nullopt,
      .author_name = clean(f[6], false, scratch[1]),
      .author_email = clean(f[7], false, scratch[2]),
      .committer_name = clean(f[8], false, scratch[3]),
      .committer_email = clean(f[9], false, scratch[4]),
      .authored_at = f[3],
      .committed_at = f[4],
      .parents = parents,
      .signature = signature_state(f[5]),
  };
  if (!found->body.empty()) row.body = clean(found->body, true, scratch[5]);
  rows.append(row, decorations(f[10], f[0]));
  return true;
}

std::vector<CommitSummary> log_records(std::string_view input) {
  const detail::Utf8Text text(input);
  std::vector<CommitSummary> out;
  std::optional<std::uint32_t> head_row;
  out.reserve(static_cast<std::size_t>(std::count(text.view().begin(), text.view().end(), '\0')));
  detail::Splitter pieces(text.view(), '\0');
  while (auto raw = pieces.next()) {
    std::string_view piece = *raw;
    // Between two records git writes only the NUL; a line end may precede
    // the first one.
    while (piece.starts_with('\n')) piece.remove_prefix(1);
    if (piece.empty()) continue;
    if (!record(piece, out.emplace_back())) {
      out.pop_back();
    } else if (!head_row && is_head_record(piece)) {
      head_row = static_cast<std::uint32_t>(out.size() - 1);
    }
  }
  assign_lanes(out, head_row);
  return out;
}

}  // namespace parsers
