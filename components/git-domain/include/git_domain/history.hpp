/*
 * Defines the plain value types of one commit row and, below them, the tables that pair each
 * enumerator and member with its JSON text. A CommitSummary owns its two Person values, its refs
 * and its edges, and HistorySnapshotPage carries a vector of such rows. Lanes and edges are only
 * stored here, not computed. A member and its `field` entry must change together, because leaving
 * the entry out still compiles.
 */
#pragma once
// Commit rows of the history view, with their graph lanes, and the people
// who authored and committed them.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "git_domain/record.hpp"
#include "git_domain/refs.hpp"

namespace git_domain {

enum class SignatureState : std::uint8_t { SignedValid, SignedInvalid, Unknown, Unsigned };
enum class CiState : std::uint8_t { Success, Failure, Pending, Neutral, None };
enum class GraphEdgeKind : std::uint8_t { Parent, Merge };

// An author or committer. Also read back inside stored pull-request snapshots.
struct Person {
  std::string name;
  std::string email;
  std::optional<std::string> avatar_color;

  // Compares the colour as well, so two values with the same name and email differ when only one
  // has an avatar_color.
  friend bool operator==(const Person&, const Person&) = default;
};

// One line of the history graph drawn from a row.
struct GraphEdge {
  // Lanes and rows are unsigned: going from lane 0 to lane 1, from_lane - to_lane wraps to
  // 4294967295, so compare them before subtracting.
  std::uint32_t from_lane = 0;
  std::uint32_t to_lane = 0;
  std::uint32_t from_row = 0;
  std::uint32_t to_row = 0;
  GraphEdgeKind kind = GraphEdgeKind::Parent;

  friend bool operator==(const GraphEdge&, const GraphEdge&) = default;
};

// One commit row of the history view.
struct CommitSummary {
  std::string oid;
  std::string short_oid;
  std::string subject;
  // An absent body and an empty one are different values and compare unequal.
  std::optional<std::string> body;
  Person author;
  Person committer;
  std::string authored_at;   // git's strict ISO 8601 ("%aI")
  std::string committed_at;  // "%cI"
  std::vector<std::string> parents;  // first parent first; empty for a root commit
  std::vector<GitRef> refs;
  // Starts as Unknown, so a row whose signature was never filled in does not claim to be Unsigned.
  SignatureState signature = SignatureState::Unknown;
  std::optional<std::string> agent_session_id;
  std::optional<std::uint32_t> pull_request_number;
  // An empty optional is distinct from CiState::None, which has its own text, "none"; code testing
  // for no CI result has to consider both.
  std::optional<CiState> ci_state;
  std::uint32_t lane = 0;
  std::vector<GraphEdge> lane_edges;

  // Covers the layout too: the same commit placed in lane 0 and then in lane 2 compares unequal.
  // Compare oid to ask whether two rows are the same commit.
  friend bool operator==(const CommitSummary&, const CommitSummary&) = default;
};

}  // namespace git_domain

namespace git_domain::json {

template <>
struct EnumTraits<SignatureState> {
  static constexpr std::string_view name = "SignatureState";
  // The array's size is deduced from its rows, so a new enumerator without a row here still
  // compiles but has no text.
  static constexpr std::array values{
      std::pair{SignatureState::SignedValid, std::string_view("signed-valid")},
      std::pair{SignatureState::SignedInvalid, std::string_view("signed-invalid")},
      std::pair{SignatureState::Unknown, std::string_view("unknown")},
      std::pair{SignatureState::Unsigned, std::string_view("unsigned")},
  };
};

template <>
struct EnumTraits<CiState> {
  static constexpr std::string_view name = "CiState";
  static constexpr std::array values{
      std::pair{CiState::Success, std::string_view("success")},
      std::pair{CiState::Failure, std::string_view("failure")},
      std::pair{CiState::Pending, std::string_view("pending")},
      std::pair{CiState::Neutral, std::string_view("neutral")},
      std::pair{CiState::None, std::string_view("none")},
  };
};

template <>
struct EnumTraits<GraphEdgeKind> {
  static constexpr std::string_view name = "GraphEdgeKind";
  static constexpr std::array values{
      std::pair{GraphEdgeKind::Parent, std::string_view("parent")},
      std::pair{GraphEdgeKind::Merge, std::string_view("merge")},
  };
};

template <>
struct RecordTraits<Person> {
  static constexpr std::string_view name = "Person";
  // Stored snapshots hold these keys, so renaming one affects data already written, not just new
  // output.
  static constexpr auto fields = std::make_tuple(field("name", &Person::name), field("email", &Person::email),
                                                 field("avatarColor", &Person::avatar_color));
};

template <>
struct RecordTraits<GraphEdge> {
  static constexpr std::string_view name = "GraphEdge";
  static constexpr auto fields = std::make_tuple(
      field("fromLane", &GraphEdge::from_lane), field("toLane", &GraphEdge::to_lane),
      field("fromRow", &GraphEdge::from_row), field("toRow", &GraphEdge::to_row), field("kind", &GraphEdge::kind));
};

template <>
struct RecordTraits<CommitSummary> {
  static constexpr std::string_view name = "CommitSummary";
  // Nested members such as author and laneEdges rely on the traits of their own types, which are
  // specialised above for those declared here.
  static constexpr auto fields = std::make_tuple(
      field("oid", &CommitSummary::oid), field("shortOid", &CommitSummary::short_oid),
      field("subject", &CommitSummary::subject), field("body", &CommitSummary::body),
      field("author", &CommitSummary::author), field("committer", &CommitSummary::committer),
      field("authoredAt", &CommitSummary::authored_at), field("committedAt", &CommitSummary::committed_at),
      field("parents", &CommitSummary::parents), field("refs", &CommitSummary::refs),
      field("signature", &CommitSummary::signature), field("agentSessionId", &CommitSummary::agent_session_id),
      field("pullRequestNumber", &CommitSummary::pull_request_number), field("ciState", &CommitSummary::ci_state),
      field("lane", &CommitSummary::lane), field("laneEdges", &CommitSummary::lane_edges));
};

}  // namespace git_domain::json
