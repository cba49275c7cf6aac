#pragma once
// The rows of a history listing held compactly: every text of every row in a
// few large blocks, each row an offset and sizes into them, and each person
// who authored or committed stored once. A whole history of 100,000 commits
// held as CommitSummary values costs about ten heap strings a row; held here
// it costs the text git wrote (ids and dates as the bytes they stand for),
// 44 bytes a row and 13 a parent besides its id. A row is handed out as a CommitSummary
// when asked for (`at`), one at a time.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "git_domain/history.hpp"
#include "git_domain/refs.hpp"

namespace git_domain {

class CommitRows {
 public:
  // The text of one row, ready to keep: nothing here is checked or cleaned.
  // Ids and dates are git's fixed forms; more than 253 characters of either
  // is cut there.
  struct RowText {
    std::string_view oid;
    std::string_view short_oid;  // a prefix of `oid`
    std::string_view subject;
    std::optional<std::string_view> body;
    std::string_view author_name, author_email;
    std::string_view committer_name, committer_email;
    std::string_view authored_at, committed_at;
    std::span<const std::string_view> parents;  // ids of up to 255 characters
    SignatureState signature = SignatureState::Unknown;
  };

  CommitRows();
  ~CommitRows();
  CommitRows(CommitRows&&) noexcept;
  CommitRows& operator=(CommitRows&&) noexcept;
  CommitRows(const CommitRows&) = delete;
  CommitRows& operator=(const CommitRows&) = delete;

  // Appends a row (no lane yet, its edges to be placed) and returns its index.
  std::uint32_t append(const RowText& text, std::vector<GitRef> refs);

  [[nodiscard]] std::size_t size() const { return rows_.size(); }
  [[nodiscard]] bool empty() const { return rows_.empty(); }

  // The row as the history view's record. Its lane and edges are there once
  // the lanes were placed (`set_lanes_placed`).
  [[nodiscard]] CommitSummary at(std::size_t row) const;
  [[nodiscard]] std::vector<CommitSummary> to_vector() const;

  // A row's id and its parents' as kept: not their text, but equal ids
  // give equal keys (what the graph lanes are matched by), and a key stays
  // valid while more rows arrive.
  [[nodiscard]] std::string_view oid(std::size_t row) const;
  [[nodiscard]] std::size_t parent_count(std::size_t row) const;
  [[nodiscard]] std::string_view parent(std::size_t row, std::size_t k) const;
  // The decorations of a row, to be completed with the full ref data.
  [[nodiscard]] std::span<GitRef> refs(std::size_t row);

  // The graph: one lane a row, one edge per parent. An edge starts at its
  // row in the row's lane, so only where it ends is kept (8 bytes, not 20):
  // its `from_row` and `from_lane` are the row's.
  void set_lane(std::size_t row, std::uint32_t lane) { rows_[row].lane = lane; }
  void set_edge(std::size_t row, std::size_t k, std::uint32_t to_lane, std::uint32_t to_row, GraphEdgeKind kind) {
    edges_[rows_[row].parents + k] = Edge{.to_lane = to_lane, .merge = kind == GraphEdgeKind::Merge, .to_row = to_row};
  }
  void set_edge_end(std::size_t row, std::size_t k, std::uint32_t to_row) { edges_[rows_[row].parents + k].to_row = to_row; }
  void set_lanes_placed(bool placed) { lanes_placed_ = placed; }

  // Bytes held, for the record of what a listing costs.
  [[nodiscard]] std::size_t bytes_held() const;

  // A growing array in fixed chunks: a million rows never move on growth,
  // so no moment holds the old array and its double, and at most one chunk
  // is unused.
  template <class T>
  class Chunked {
   public:
    static constexpr std::size_t kBits = 12;
    static constexpr std::size_t kChunk = std::size_t{1} << kBits;
    void push_back(const T& value) {
      if ((size_ >> kBits) == chunks_.size()) chunks_.push_back(std::make_unique<T[]>(kChunk));
      chunks_[size_ >> kBits][size_ & (kChunk - 1)] = value;
      ++size_;
    }
    T& operator[](std::size_t i) { return chunks_[i >> kBits][i & (kChunk - 1)]; }
    const T& operator[](std::size_t i) const { return chunks_[i >> kBits][i & (kChunk - 1)]; }
    [[nodiscard]] std::size_t size() const { return size_; }
    [[nodiscard]] bool empty() const { return size_ == 0; }
    [[nodiscard]] std::size_t bytes() const {
      return chunks_.size() * kChunk * sizeof(T) + chunks_.capacity() * sizeof(std::unique_ptr<T[]>);
    }

   private:
    std::vector<std::unique_ptr<T[]>> chunks_;
    std::size_t size_ = 0;
  };

 private:
  // Where a text starts: block (offset >> kBlockBits), then the byte in it.
  using Offset = std::uint32_t;
  struct Person {
    Offset name = 0, email = 0;
    std::uint32_t name_size = 0, email_size = 0;
  };
  // A row's id is at `oid`: most often the bytes the row before it holds as
  // its parent, shared, since a row mostly follows its child. Its other
  // texts are kept one after another from `text`: its two dates (the
  // commit date left out where it is the author date), its subject and its
  // body.
  struct Row {
    Offset oid = 0, text = 0;
    std::uint32_t subject_size = 0, body_size = 0;
    std::uint32_t author = 0, committer = 0;  // in people_
    std::uint32_t parents = 0;                // first in parents_ and edges_
    std::uint32_t refs = 0;                   // first in refs_
    std::uint32_t lane = 0;
    std::uint8_t oid_size = 0, short_size = 0, authored_size = 0, committed_size = 0;
    SignatureState signature = SignatureState::Unknown;
    bool has_body = false;
    bool same_dates = false;  // the commit date is the author date
  };

  Offset put(std::string_view text);
  [[nodiscard]] std::string_view text(Offset at, std::size_t size) const;
  std::uint32_t person(std::string_view name, std::string_view email);
  [[nodiscard]] std::size_t end_of(std::size_t row, std::uint32_t Row::*first, std::size_t total) const;

  std::vector<std::unique_ptr<char[]>> blocks_;  // a text larger than a block takes several slots
  Offset used_ = 0;                              // the next free byte
  Chunked<Row> rows_;
  Chunked<Offset> parents_;
  Chunked<std::uint8_t> parent_sizes_;  // an object id is 40 or 64 characters
  struct Edge {
    std::uint32_t to_lane : 31 = 0;
    bool merge : 1 = false;
    std::uint32_t to_row = 0;
  };
  Chunked<Edge> edges_;
  std::vector<GitRef> refs_;
  std::vector<Person> people_;
  std::unordered_map<std::string, std::uint32_t> person_index_;  // name NUL e-mail
  std::string person_key_;
  std::string id_scratch_;
  std::string row_scratch_;
  std::string oid_key_;
  bool lanes_placed_ = false;
};

}  // namespace git_domain
