#include "git_domain/commit_rows.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

namespace git_domain {

namespace {

// Text goes in blocks of 1 MiB, so a block's text never moves and a view of
// it stays valid while more rows arrive (the graph lanes are keyed by them).
constexpr unsigned kBlockBits = 20;
constexpr std::size_t kBlock = std::size_t{1} << kBlockBits;
constexpr std::size_t kInBlock = kBlock - 1;

// Ids are kept as the bytes their hex stands for (20 or 32), half their
// text: over a million rows, with their parents, some 40 MB. An id that is
// not git's lowercase hex (never written by git) is kept as its text behind
// one NUL, or two where one would make it 20 or 32 bytes long: only the
// bytes of a hex id have those lengths, so no key of one id can equal
// another's. (The records are split at NULs; no id holds one.)
std::string_view pack_id(std::string_view id, std::string& scratch) {
  const auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  scratch.clear();
  if (id.size() == 40 || id.size() == 64) {
    for (std::size_t i = 0; i < id.size(); i += 2) {
      const int hi = nibble(id[i]), lo = nibble(id[i + 1]);
      if (hi < 0 || lo < 0) break;
      scratch.push_back(static_cast<char>((hi << 4) | lo));
    }
    if (scratch.size() * 2 == id.size()) return scratch;
  }
  const std::string_view text = id.substr(0, 253);
  const std::size_t marks = (text.size() + 1 == 20 || text.size() + 1 == 32) ? 2 : 1;
  scratch.assign(marks, '\0');
  scratch.append(text);
  return scratch;
}

bool is_packed(std::string_view key) { return key.size() == 20 || key.size() == 32; }

std::string unpack_id(std::string_view key) {
  if (!is_packed(key)) return std::string(key.substr(key.starts_with(std::string_view("\0\0", 2)) ? 2 : 1));
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(key.size() * 2);
  for (const char c : key) {
    const auto byte = static_cast<unsigned char>(c);
    out.push_back(kHex[byte >> 4]);
    out.push_back(kHex[byte & 0xF]);
  }
  return out;
}

// Dates are git's strict ISO form, "2017-07-14T02:40:00+02:00": its
// eighteen digits as one number and the zone's sign in the top bit, 8 bytes
// for 25. Any other text is kept behind a NUL (two where one would make it
// 8 bytes long), as odd ids are.
constexpr std::string_view kDateForm = "dddd-dd-ddTdd:dd:dd+dd:dd";
constexpr std::size_t kPackedDate = 8;

std::string_view pack_date(std::string_view date, std::string& scratch) {
  scratch.clear();
  if (date.size() == kDateForm.size()) {
    std::uint64_t digits = 0;
    bool west = false;
    bool fits = true;
    for (std::size_t i = 0; i < date.size() && fits; ++i) {
      const char want = kDateForm[i], c = date[i];
      if (want == 'd') {
        fits = c >= '0' && c <= '9';
        digits = digits * 10 + static_cast<std::uint64_t>(c - '0');
      } else if (want == '+') {
        fits = c == '+' || c == '-';
        west = c == '-';
      } else {
        fits = c == want;
      }
    }
    if (fits) {
      const std::uint64_t packed = digits | (west ? std::uint64_t{1} << 63 : 0);
      for (std::size_t i = 0; i < kPackedDate; ++i) scratch.push_back(static_cast<char>((packed >> (8 * i)) & 0xFF));
      return scratch;
    }
  }
  const std::string_view text = date.substr(0, 253);
  scratch.assign(text.size() + 1 == kPackedDate ? 2 : 1, '\0');
  scratch.append(text);
  return scratch;
}

std::string unpack_date(std::string_view key) {
  if (key.empty()) return {};
  if (key.size() != kPackedDate) return std::string(key.substr(key.starts_with(std::string_view("\0\0", 2)) ? 2 : 1));
  std::uint64_t packed = 0;
  for (std::size_t i = 0; i < kPackedDate; ++i) packed |= std::uint64_t{static_cast<unsigned char>(key[i])} << (8 * i);
  const bool west = (packed >> 63) != 0;
  std::uint64_t digits = packed & ~(std::uint64_t{1} << 63);
  std::string out(kDateForm);
  for (std::size_t i = out.size(); i-- > 0;) {
    if (kDateForm[i] == 'd') {
      out[i] = static_cast<char>('0' + digits % 10);
      digits /= 10;
    } else if (kDateForm[i] == '+') {
      out[i] = west ? '-' : '+';
    }
  }
  return out;
}

}  // namespace

CommitRows::CommitRows() = default;
CommitRows::~CommitRows() = default;
CommitRows::CommitRows(CommitRows&&) noexcept = default;
CommitRows& CommitRows::operator=(CommitRows&&) noexcept = default;

CommitRows::Offset CommitRows::put(std::string_view text) {
  if (text.empty()) return used_;
  std::size_t at = used_;
  if ((at & kInBlock) + text.size() > kBlock && (at & kInBlock) != 0) at = (at | kInBlock) + 1;
  const std::size_t slots = (text.size() + kBlock - 1) / kBlock;
  if ((at >> kBlockBits) >= blocks_.size()) {
    if (at + slots * kBlock > std::numeric_limits<Offset>::max()) throw std::bad_alloc();
    // A text larger than a block gets a buffer of its own over several
    // slots; the next text starts after them.
    blocks_.push_back(std::make_unique_for_overwrite<char[]>(slots * kBlock));
    for (std::size_t i = 1; i < slots; ++i) blocks_.push_back(nullptr);
  }
  std::memcpy(blocks_[at >> kBlockBits].get() + (at & kInBlock), text.data(), text.size());
  std::size_t next = at + text.size();
  if (slots > 1) next = at + slots * kBlock;
  used_ = static_cast<Offset>(next);
  return static_cast<Offset>(at);
}

std::string_view CommitRows::text(Offset at, std::size_t size) const {
  if (size == 0) return {};
  return {blocks_[at >> kBlockBits].get() + (at & kInBlock), size};
}

std::uint32_t CommitRows::person(std::string_view name, std::string_view email) {
  person_key_.assign(name);
  person_key_ += '\0';
  person_key_ += email;
  const auto found = person_index_.find(person_key_);
  if (found != person_index_.end()) return found->second;
  const auto index = static_cast<std::uint32_t>(people_.size());
  Person p;
  p.name = put(name);
  p.name_size = static_cast<std::uint32_t>(name.size());
  p.email = put(email);
  p.email_size = static_cast<std::uint32_t>(email.size());
  people_.push_back(p);
  person_index_.emplace(person_key_, index);
  return index;
}

std::uint32_t CommitRows::append(const RowText& t, std::vector<GitRef> refs) {
  Row r;
  const std::string_view oid = t.oid.substr(0, 253);
  oid_key_.assign(pack_id(oid, id_scratch_));
  r.oid_size = static_cast<std::uint8_t>(oid_key_.size());
  r.short_size = static_cast<std::uint8_t>(std::min(t.short_oid.size(), oid.size()));
  // A history lists a commit soon after its child, mostly right after it:
  // the id is then already held, as a parent of the row before.
  bool shared = false;
  if (!rows_.empty()) {
    const std::size_t last = rows_.size() - 1;
    for (std::size_t at = rows_[last].parents; at < parents_.size() && !shared; ++at) {
      if (text(parents_[at], parent_sizes_[at]) == std::string_view(oid_key_) && !oid_key_.empty()) {
        r.oid = parents_[at];
        shared = true;
      }
    }
  }
  if (!shared) r.oid = put(oid_key_);
  // The row's other texts go in one piece: one offset for four texts.
  row_scratch_.clear();
  const std::string_view authored = pack_date(t.authored_at, id_scratch_);
  r.authored_size = static_cast<std::uint8_t>(authored.size());
  row_scratch_ += authored;
  const std::string_view committed = pack_date(t.committed_at, id_scratch_);
  r.committed_size = static_cast<std::uint8_t>(committed.size());
  r.same_dates = committed == std::string_view(row_scratch_);
  if (!r.same_dates) row_scratch_ += committed;
  row_scratch_ += t.subject;
  r.subject_size = static_cast<std::uint32_t>(t.subject.size());
  if (t.body) {
    r.has_body = true;
    row_scratch_ += *t.body;
    r.body_size = static_cast<std::uint32_t>(t.body->size());
  }
  r.text = put(row_scratch_);
  r.author = person(t.author_name, t.author_email);
  r.committer = person(t.committer_name, t.committer_email);
  r.parents = static_cast<std::uint32_t>(parents_.size());
  for (const std::string_view parent : t.parents) {
    const std::string_view id = pack_id(parent.substr(0, 253), id_scratch_);
    parents_.push_back(put(id));
    parent_sizes_.push_back(static_cast<std::uint8_t>(id.size()));
    edges_.push_back(Edge{});
  }
  r.refs = static_cast<std::uint32_t>(refs_.size());
  for (GitRef& ref : refs) refs_.push_back(std::move(ref));
  r.signature = t.signature;
  rows_.push_back(r);
  return static_cast<std::uint32_t>(rows_.size() - 1);
}

std::size_t CommitRows::end_of(std::size_t row, std::uint32_t Row::*first, std::size_t total) const {
  return row + 1 < rows_.size() ? rows_[row + 1].*first : total;
}

std::string_view CommitRows::oid(std::size_t row) const { return text(rows_[row].oid, rows_[row].oid_size); }

std::size_t CommitRows::parent_count(std::size_t row) const {
  return end_of(row, &Row::parents, parents_.size()) - rows_[row].parents;
}

std::string_view CommitRows::parent(std::size_t row, std::size_t k) const {
  const std::size_t at = rows_[row].parents + k;
  return text(parents_[at], parent_sizes_[at]);
}

std::span<GitRef> CommitRows::refs(std::size_t row) {
  const std::size_t first = rows_[row].refs;
  return std::span<GitRef>(refs_).subspan(first, end_of(row, &Row::refs, refs_.size()) - first);
}

CommitSummary CommitRows::at(std::size_t row) const {
  const Row& r = rows_[row];
  CommitSummary c;
  const std::size_t committed_size = r.same_dates ? 0 : r.committed_size;
  const std::string_view own =
      text(r.text, std::size_t{r.authored_size} + committed_size + r.subject_size + r.body_size);
  c.oid = unpack_id(oid(row));
  c.short_oid = c.oid.substr(0, r.short_size);
  std::size_t at = 0;
  const std::string_view authored = own.substr(at, r.authored_size);
  at += r.authored_size;
  const std::string_view committed = r.same_dates ? authored : own.substr(at, committed_size);
  at += committed_size;
  c.subject = std::string(own.substr(at, r.subject_size));
  at += r.subject_size;
  if (r.has_body) c.body = std::string(own.substr(at, r.body_size));
  const Person& author = people_[r.author];
  c.author.name = std::string(text(author.name, author.name_size));
  c.author.email = std::string(text(author.email, author.email_size));
  const Person& committer = people_[r.committer];
  c.committer.name = std::string(text(committer.name, committer.name_size));
  c.committer.email = std::string(text(committer.email, committer.email_size));
  c.authored_at = unpack_date(authored);
  c.committed_at = unpack_date(committed);
  const std::size_t parents_end = end_of(row, &Row::parents, parents_.size());
  c.parents.reserve(parents_end - r.parents);
  for (std::size_t k = r.parents; k < parents_end; ++k) c.parents.push_back(unpack_id(text(parents_[k], parent_sizes_[k])));
  c.refs.assign(refs_.begin() + r.refs, refs_.begin() + static_cast<std::ptrdiff_t>(end_of(row, &Row::refs, refs_.size())));
  c.signature = r.signature;
  if (lanes_placed_) {
    c.lane = r.lane;
    c.lane_edges.reserve(parents_end - r.parents);
    for (std::size_t k = r.parents; k < parents_end; ++k) {
      const Edge& e = edges_[k];
      c.lane_edges.push_back(GraphEdge{.from_lane = r.lane,
                                       .to_lane = e.to_lane,
                                       .from_row = static_cast<std::uint32_t>(row),
                                       .to_row = e.to_row,
                                       .kind = e.merge ? GraphEdgeKind::Merge : GraphEdgeKind::Parent});
    }
  }
  return c;
}

std::vector<CommitSummary> CommitRows::to_vector() const {
  std::vector<CommitSummary> out;
  out.reserve(rows_.size());
  for (std::size_t i = 0; i < rows_.size(); ++i) out.push_back(at(i));
  return out;
}

std::size_t CommitRows::bytes_held() const {
  const std::size_t held = rows_.bytes() + parents_.bytes() + parent_sizes_.bytes() + edges_.bytes() +
                           refs_.capacity() * sizeof(GitRef) + people_.capacity() * sizeof(Person);
  // A slot without a buffer of its own is part of the larger one before it.
  return held + blocks_.size() * kBlock;
}

}  // namespace git_domain
