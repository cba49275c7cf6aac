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
  const std::string_view oid = t.oid.substr(0, 255);
  r.oid = put(oid);
  r.oid_size = static_cast<std::uint8_t>(oid.size());
  r.short_size = static_cast<std::uint8_t>(std::min(t.short_oid.size(), oid.size()));
  r.subject = put(t.subject);
  r.subject_size = static_cast<std::uint32_t>(t.subject.size());
  if (t.body) {
    r.has_body = true;
    r.body = put(*t.body);
    r.body_size = static_cast<std::uint32_t>(t.body->size());
  }
  const std::string_view authored = t.authored_at.substr(0, 255), committed = t.committed_at.substr(0, 255);
  r.authored_at = put(authored);
  r.authored_size = static_cast<std::uint8_t>(authored.size());
  r.committed_at = put(committed);
  r.committed_size = static_cast<std::uint8_t>(committed.size());
  r.author = person(t.author_name, t.author_email);
  r.committer = person(t.committer_name, t.committer_email);
  r.parents = static_cast<std::uint32_t>(parents_.size());
  for (const std::string_view parent : t.parents) {
    const std::string_view id = parent.substr(0, 255);
    parents_.push_back(put(id));
    parent_sizes_.push_back(static_cast<std::uint8_t>(id.size()));
    edges_.emplace_back();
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
  c.oid = std::string(text(r.oid, r.oid_size));
  c.short_oid = c.oid.substr(0, r.short_size);
  c.subject = std::string(text(r.subject, r.subject_size));
  if (r.has_body) c.body = std::string(text(r.body, r.body_size));
  const Person& author = people_[r.author];
  c.author.name = std::string(text(author.name, author.name_size));
  c.author.email = std::string(text(author.email, author.email_size));
  const Person& committer = people_[r.committer];
  c.committer.name = std::string(text(committer.name, committer.name_size));
  c.committer.email = std::string(text(committer.email, committer.email_size));
  c.authored_at = std::string(text(r.authored_at, r.authored_size));
  c.committed_at = std::string(text(r.committed_at, r.committed_size));
  const std::size_t parents_end = end_of(row, &Row::parents, parents_.size());
  c.parents.reserve(parents_end - r.parents);
  for (std::size_t k = r.parents; k < parents_end; ++k) c.parents.emplace_back(text(parents_[k], parent_sizes_[k]));
  c.refs.assign(refs_.begin() + r.refs, refs_.begin() + static_cast<std::ptrdiff_t>(end_of(row, &Row::refs, refs_.size())));
  c.signature = r.signature;
  if (lanes_placed_) {
    c.lane = r.lane;
    c.lane_edges.assign(edges_.begin() + r.parents, edges_.begin() + static_cast<std::ptrdiff_t>(parents_end));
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
  const std::size_t held = rows_.capacity() * sizeof(Row) + parents_.capacity() * (sizeof(Offset) + 1) +
                     edges_.capacity() * sizeof(GraphEdge) + refs_.capacity() * sizeof(GitRef) +
                     people_.capacity() * sizeof(Person);
  // A slot without a buffer of its own is part of the larger one before it.
  return held + blocks_.size() * kBlock;
}

}  // namespace git_domain
