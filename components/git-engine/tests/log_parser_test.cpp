#include <gtest/gtest.h>

#include <set>

#include <map>
#include <string>

#include "git_engine/log_parser.hpp"
#include "lane_reference.hpp"
#include "kovra_testing/git_fixture.hpp"

namespace {

using namespace std::string_literals;
using git_domain::CommitSummary;
using git_domain::GraphEdge;
using git_domain::GraphEdgeKind;
using git_domain::RefType;
using kovra_testing::GitRepo;

std::string log_page(GitRepo& repo) {
  return repo.git({"log", "--topo-order", "--branches", "--remotes", "--tags", "--decorate=short", "-z",
                   std::string(parsers::kLogRecordFormat)});
}

// One record in the log format. `fields` come in the order id, short id,
// subject, body, author name and e-mail, committer name and e-mail, author
// and committer dates, parents, decorations, signature letter.
std::string record(const std::vector<std::string>& f) {
  const std::size_t order[] = {0, 1, 10, 8, 9, 12, 4, 5, 6, 7, 11, 2};
  std::string r;
  for (const std::size_t i : order) r += (i < f.size() ? f[i] : std::string()) + "\n";
  if (f.size() > 3) r += f[3];
  return r + std::string(1, '\0');
}

std::vector<std::string> fields(std::string oid, std::string parents, std::string decorations = "",
                                std::string subject = "s", std::string body = "", std::string sig = "N") {
  return {oid, oid.substr(0, 7), subject, body, "An", "a@x", "Cn", "c@x", "2024-01-01T00:00:00+00:00",
          "2024-01-02T00:00:00+02:00", parents, decorations, sig};
}

std::string oid_of(char c) { return std::string(40, c); }

CommitSummary commit(std::string oid, std::vector<std::string> parents) {
  CommitSummary c;
  c.oid = std::move(oid);
  c.parents = std::move(parents);
  return c;
}

GraphEdge edge(std::uint32_t from_lane, std::uint32_t to_lane, std::uint32_t from_row, std::uint32_t to_row,
               GraphEdgeKind kind = GraphEdgeKind::Parent) {
  return GraphEdge{from_lane, to_lane, from_row, to_row, kind};
}

TEST(AssignLanes, LinearHistoryStaysInLaneZero) {
  std::vector<CommitSummary> c = {commit("a", {"b"}), commit("b", {"c"}), commit("c", {"d"})};
  parsers::assign_lanes(c);
  for (const auto& row : c) EXPECT_EQ(row.lane, 0U);
  EXPECT_EQ(c[0].lane_edges, (std::vector<GraphEdge>{edge(0, 0, 0, 1)}));
  EXPECT_EQ(c[1].lane_edges, (std::vector<GraphEdge>{edge(0, 0, 1, 2)}));
  EXPECT_EQ(c[2].lane_edges, (std::vector<GraphEdge>{edge(0, 0, 2, 3)}));  // parent not listed
}

TEST(AssignLanes, MergeOpensASecondLane) {
  std::vector<CommitSummary> c = {commit("m", {"a", "b"}), commit("a", {}), commit("b", {})};
  parsers::assign_lanes(c);
  EXPECT_EQ(c[0].lane, 0U);
  EXPECT_EQ(c[0].lane_edges, (std::vector<GraphEdge>{edge(0, 0, 0, 1), edge(0, 1, 0, 2, GraphEdgeKind::Merge)}));
  EXPECT_EQ(c[1].lane, 0U);
  EXPECT_EQ(c[2].lane, 1U);
}

TEST(AssignLanes, SecondChildJoinsTheWaitingLaneAndFreesItsOwn) {
  std::vector<CommitSummary> c = {commit("x", {"p"}), commit("y", {"p"}), commit("z", {"q"}), commit("p", {})};
  parsers::assign_lanes(c);
  EXPECT_EQ(c[1].lane, 1U);
  EXPECT_EQ(c[1].lane_edges, (std::vector<GraphEdge>{edge(1, 0, 1, 3)}));
  EXPECT_EQ(c[2].lane, 1U);  // lane 1 was given up by y
  EXPECT_EQ(c[3].lane, 0U);
}

TEST(AssignLanes, RootCommitFreesItsLane) {
  std::vector<CommitSummary> c = {commit("r1", {}), commit("r2", {})};
  parsers::assign_lanes(c);
  EXPECT_EQ(c[0].lane, 0U);
  EXPECT_EQ(c[1].lane, 0U);
  EXPECT_TRUE(c[0].lane_edges.empty());
}

TEST(AssignLanes, HostileGraphsMatchTheLiteralReading) {
  // Self-parents, repeated ids, repeated parents and unknown parents.
  std::vector<CommitSummary> c = {commit("a", {"a", "b", "b"}), commit("c", {"b", "d", "a"}), commit("a", {"e"}),
                                  commit("", {"x"}),           commit("b", {"c", "c"}),      commit("f", {"g", "f"}),
                                  commit("d", {})};
  auto want = c;
  testing_support::reference_lanes(want);
  parsers::assign_lanes(c);
  for (std::size_t i = 0; i < c.size(); ++i) {
    EXPECT_EQ(c[i].lane, want[i].lane) << i;
    EXPECT_EQ(c[i].lane_edges, want[i].lane_edges) << i;
  }
}

TEST(LogRecords, FieldsDecorationsAndSignature) {
  const std::string a_oid = "1111111" + std::string(33, 'a');
  const std::string b_oid = "2222222" + std::string(33, 'b');
  const std::string c_oid = "3333333" + std::string(33, 'c');
  const std::string text = record(fields(a_oid, oid_of('d') + " " + oid_of('e'),
                                         "HEAD -> main, origin/main, tag: v1.0, HEAD", "sub\x1bject\r\tx",
                                         "body\r\nline\n\n\n", "G")) +
                           record(fields(b_oid, "", "", "", "\n\n", "U")) +
                           "only\nsix\nlines\n\n\n" + std::string(1, '\0') + "\n" + std::string(1, '\0') +
                           record(fields(c_oid, "", "feature/x, topic", "", "", "X"));
  const auto rows = parsers::log_records(text);
  ASSERT_EQ(rows.size(), 3U);
  const auto& a = rows[0];
  EXPECT_EQ(a.oid, a_oid);
  EXPECT_EQ(a.short_oid, "1111111");
  EXPECT_EQ(a.subject, "subject\tx");
  EXPECT_EQ(a.body, "body\nline");
  EXPECT_EQ(a.author.name, "An");
  EXPECT_EQ(a.author.email, "a@x");
  EXPECT_EQ(a.committer.name, "Cn");
  EXPECT_FALSE(a.author.avatar_color);
  EXPECT_EQ(a.authored_at, "2024-01-01T00:00:00+00:00");
  EXPECT_EQ(a.committed_at, "2024-01-02T00:00:00+02:00");
  EXPECT_EQ(a.parents, (std::vector<std::string>{oid_of('d'), oid_of('e')}));
  EXPECT_EQ(a.signature, git_domain::SignatureState::SignedValid);
  ASSERT_EQ(a.refs.size(), 3U);
  EXPECT_EQ(a.refs[0], parsers::decoration_ref("main", RefType::LocalBranch, a_oid));
  EXPECT_EQ(a.refs[0].name, "refs/heads/main");
  EXPECT_EQ(a.refs[1].name, "refs/remotes/origin/main");
  EXPECT_EQ(a.refs[1].type, RefType::RemoteBranch);
  EXPECT_EQ(a.refs[2].name, "refs/tags/v1.0");
  EXPECT_EQ(a.refs[2].short_name, "v1.0");
  EXPECT_EQ(a.refs[2].type, RefType::Tag);

  EXPECT_FALSE(rows[1].body);
  EXPECT_EQ(rows[1].signature, git_domain::SignatureState::Unknown);
  EXPECT_TRUE(rows[1].parents.empty());
  // A local branch with a "/" cannot be told from a remote one here.
  EXPECT_EQ(rows[2].refs[0].type, RefType::RemoteBranch);
  EXPECT_EQ(rows[2].refs[1].name, "refs/heads/topic");
  EXPECT_EQ(rows[2].signature, git_domain::SignatureState::Unknown);
}

TEST(LogRecords, SignatureLetters) {
  const std::pair<std::string, git_domain::SignatureState> cases[] = {
      {"G", git_domain::SignatureState::SignedValid}, {"B", git_domain::SignatureState::SignedInvalid},
      {"N", git_domain::SignatureState::Unsigned},    {"U", git_domain::SignatureState::Unknown},
      {"E", git_domain::SignatureState::Unknown},     {"X", git_domain::SignatureState::Unknown},
      {"Y", git_domain::SignatureState::Unknown},     {"R", git_domain::SignatureState::Unknown}};
  for (const auto& [letter, state] : cases) {
    const auto rows = parsers::log_records(record(fields(oid_of('a'), "", "", "s", "", letter)));
    ASSERT_EQ(rows.size(), 1U) << letter;
    EXPECT_EQ(rows[0].signature, state) << letter;
  }
}

// Every fixed-form field must be what git writes there, or the record is
// not a commit of this listing.
TEST(LogRecords, RecordsWithForgedFixedFieldsAreSkipped) {
  struct Bad {
    const char* name;
    std::size_t field;
    std::string value;
  };
  const Bad cases[] = {
      {"short_oid_id", 0, "abc"},
      {"non_hex_id", 0, std::string(39, 'a') + "g"},
      {"short_id_not_prefix", 1, "bbbbbbb"},
      {"parent_of_other_length", 10, std::string(64, 'c')},
      {"parent_not_hex", 10, std::string(40, 'z')},
      {"date_not_iso", 8, "yesterday"},
      {"date_with_trailing_text", 9, "2024-01-02T00:00:00+02:00x"},
      {"two_signature_letters", 12, "GG"},
      {"no_signature_letter", 12, ""},
      {"lower_case_letter", 12, "g"},
  };
  for (const auto& c : cases) {
    auto f = fields(oid_of('a'), oid_of('b'));
    f[c.field] = c.value;
    EXPECT_TRUE(parsers::log_records(record(f)).empty()) << c.name;
  }
}

TEST(SanitizeRender, DropsControlCharacters) {
  EXPECT_EQ(parsers::sanitize_render("a\x1b[31mb\rc\nd\te\x7f\x01ü"), "a[31mbcd\te\x7fü");
  EXPECT_EQ(parsers::sanitize_render_block("a\nb\r\n\x07"), "a\nb\n");
}

// Builds a history with git fast-import: each commit names its branch and
// its parents by mark.
struct Node {
  std::string branch;
  std::vector<int> parents;
};

void import_history(GitRepo& repo, const std::vector<Node>& nodes) {
  std::string stream;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    const int mark = static_cast<int>(i) + 1;
    const std::string when = std::to_string(1704067200 + mark * 60) + " +0000";
    const std::string msg = "commit " + std::to_string(mark) + "\n";
    stream += "commit refs/heads/" + nodes[i].branch + "\nmark :" + std::to_string(mark) + "\n";
    stream += "author A <a@example.com> " + when + "\ncommitter C <c@example.com> " + when + "\n";
    stream += "data " + std::to_string(msg.size()) + "\n" + msg;
    for (std::size_t k = 0; k < nodes[i].parents.size(); ++k) {
      stream += (k == 0 ? "from :" : "merge :") + std::to_string(nodes[i].parents[k]) + "\n";
    }
    const std::string content = "c" + std::to_string(mark) + "\n";
    stream += "M 100644 inline f" + std::to_string(mark) + ".txt\ndata " + std::to_string(content.size()) + "\n" +
              content + "\n";
  }
  repo.fast_import(stream);
}

void expect_consistent_graph(const std::vector<CommitSummary>& rows, const std::string& head = {}) {
  std::map<std::string, std::uint32_t> row_of;
  for (std::uint32_t r = 0; r < rows.size(); ++r) row_of[rows[r].oid] = r;
  auto want = rows;
  std::optional<std::uint32_t> head_row;
  for (std::uint32_t r = 0; r < rows.size() && !head.empty() && !head_row; ++r) {
    if (rows[r].oid == head) head_row = r;
  }
  testing_support::reference_lanes(want, head_row);
  for (std::uint32_t r = 0; r < rows.size(); ++r) {
    const auto& c = rows[r];
    EXPECT_EQ(c.lane, want[r].lane) << r;
    EXPECT_EQ(c.lane_edges, want[r].lane_edges) << r;
    ASSERT_EQ(c.lane_edges.size(), c.parents.size());
    for (std::size_t k = 0; k < c.parents.size(); ++k) {
      const auto& e = c.lane_edges[k];
      EXPECT_EQ(e.from_lane, c.lane);
      EXPECT_EQ(e.from_row, r);
      EXPECT_EQ(e.to_row, row_of.at(c.parents[k]));  // every parent is listed in a full history
      EXPECT_GT(e.to_row, r);                        // topological order: parents come later
      EXPECT_EQ(e.kind, k == 0 ? GraphEdgeKind::Parent : GraphEdgeKind::Merge);
    }
  }
}

TEST(LogRecords, CrissCrossMerges) {
  GitRepo repo;
  import_history(repo, {
                           {"main", {}},         // 1
                           {"main", {1}},        // 2
                           {"side", {1}},        // 3
                           {"main", {2, 3}},     // 4  main merges side
                           {"side", {3, 2}},     // 5  side merges main (criss-cross)
                           {"main", {4, 5}},     // 6
                           {"side", {5, 4}},     // 7
                           {"main", {6}},        // 8
                           {"side", {7}},        // 9
                           {"main", {8, 9}},     // 10
                       });
  repo.git({"tag", "v1", "refs/heads/side"});
  const auto rows = parsers::log_records(log_page(repo));
  ASSERT_EQ(rows.size(), 10U);
  expect_consistent_graph(rows, repo.rev_parse("HEAD"));
  EXPECT_EQ(rows[0].subject, "commit 10");
  EXPECT_EQ(rows[0].lane, 0U);
  EXPECT_EQ(rows[0].signature, git_domain::SignatureState::Unsigned);
  EXPECT_EQ(rows[0].authored_at, "2024-01-01T00:10:00+00:00");
  std::uint32_t max_lane = 0;
  for (const auto& r : rows) max_lane = std::max(max_lane, r.lane);
  EXPECT_GE(max_lane, 1U);
}

TEST(LogRecords, OctopusMergeAndManyBranches) {
  std::vector<Node> nodes = {{"main", {}}};  // 1
  // Twenty branches of three commits each from the root.
  for (int b = 0; b < 20; ++b) {
    const std::string name = "topic/" + std::to_string(b);
    nodes.push_back({name, {1}});
    const int first = static_cast<int>(nodes.size());
    nodes.push_back({name, {first}});
    nodes.push_back({name, {first + 1}});
  }
  // One octopus merge of the first five topic tips into main.
  nodes.push_back({"main", {1, 4, 7, 10, 13, 16}});
  const int octopus = static_cast<int>(nodes.size());
  // The remaining branches merge pairwise into main.
  for (int b = 5; b < 20; ++b) nodes.push_back({"main", {static_cast<int>(nodes.size()), 4 + 3 * b}});
  nodes[nodes.size() - 15].parents[0] = octopus;

  GitRepo repo;
  import_history(repo, nodes);
  const auto rows = parsers::log_records(log_page(repo));
  ASSERT_EQ(rows.size(), nodes.size());
  expect_consistent_graph(rows, repo.rev_parse("HEAD"));
  const auto it = std::find_if(rows.begin(), rows.end(), [](const auto& c) { return c.parents.size() == 6; });
  ASSERT_NE(it, rows.end());
  EXPECT_EQ(it->lane_edges[0].kind, GraphEdgeKind::Parent);
  for (std::size_t k = 1; k < 6; ++k) EXPECT_EQ(it->lane_edges[k].kind, GraphEdgeKind::Merge);
  std::set<std::uint32_t> lanes;
  for (const auto& e : it->lane_edges) lanes.insert(e.to_lane);
  EXPECT_EQ(lanes.size(), 6U);  // each parent waits in a lane of its own
}

// Two side branches merged into main, each forked from an older main commit
// and listed before main's own commits below its merge: main's first-parent
// line keeps lane 0 from top to bottom, and each side branch bends into it
// at its fork point. Without the head line's claim the older main commits
// would be drawn in a side branch's lane.
TEST(LogRecords, TheCheckedOutBranchKeepsItsLaneThroughTwoMerges) {
  GitRepo repo;
  import_history(repo, {
                           {"main", {}},      // 1
                           {"main", {1}},     // 2
                           {"one", {1}},      // 3  forks from 1
                           {"two", {2}},      // 4  forks from 2
                           {"main", {2, 3}},  // 5  first merge
                           {"main", {5}},     // 6
                           {"main", {6, 4}},  // 7  second merge
                           {"main", {7}},     // 8
                       });
  repo.git({"checkout", "-q", "main"});
  const auto rows = parsers::log_records(log_page(repo));
  ASSERT_EQ(rows.size(), 8U);
  expect_consistent_graph(rows, repo.rev_parse("HEAD"));
  std::map<std::string, const CommitSummary*> by_subject;
  for (const auto& r : rows) by_subject[r.subject] = &r;
  const std::uint32_t lane = by_subject.at("commit 8")->lane;
  EXPECT_EQ(lane, 0U);
  for (const char* s : {"commit 8", "commit 7", "commit 6", "commit 5", "commit 2", "commit 1"}) {
    EXPECT_EQ(by_subject.at(s)->lane, lane) << s;
    // Every first-parent edge of the line stays in the lane.
    if (!by_subject.at(s)->parents.empty()) {
      EXPECT_EQ(by_subject.at(s)->lane_edges[0].to_lane, lane) << s;
    }
  }
  // The side branches' commits are drawn beside it, their lines ending in main's lane.
  EXPECT_NE(by_subject.at("commit 3")->lane, lane);
  EXPECT_NE(by_subject.at("commit 4")->lane, lane);
  EXPECT_EQ(by_subject.at("commit 3")->lane_edges[0].to_row, by_subject.at("commit 1") - rows.data());
  // The fixture shows the fault: the reading without a head line moves main.
  auto plain = rows;
  testing_support::reference_lanes(plain);
  bool moved = false;
  for (const auto& r : plain) moved = moved || (r.subject == "commit 2" && r.lane != lane) || (r.subject == "commit 1" && r.lane != lane);
  EXPECT_TRUE(moved);
}

// Message text holding the old field and record separators, line ends,
// escape sequences and text that looks like NUL or like further fields
// shows exactly what `git log` shows, one row per commit.
TEST(LogRecords, MessagesWithEverySeparatorByteShowAsGitShowsThem) {
  GitRepo repo;
  const std::string fake_fields = std::string("\x1f") + oid_of('f') + "\x1fMallory\x1fm@evil\x1ftag: v9\x1fG";
  const std::vector<std::string> messages = {
      "plain subject",
      "sub\x1eject with\x1frecord and field separators" + fake_fields + "\x1e" + oid_of('e') + "\x1f" "fake row",
      "subject\\0 NUL-like \\x00 %x00 text\n\nbody \x1e with \x1f separators\n" + oid_of('9') +
          "\n" + oid_of('9').substr(0, 7) + "\n\n2024-01-01T00:00:00+00:00\nG\nfake row after a line end\n",
      "first line\nsecond line of the subject\n\nbody",
  };
  for (const auto& m : messages) {
    repo.write("f.txt", m);
    repo.git({"add", "f.txt"});
    repo.git({"commit", "-q", "--cleanup=verbatim", "-F", "-"}, m);
  }
  repo.git({"commit", "-q", "--allow-empty", "--author=Na\x1fme\x1e <a\x1f@x>", "-m", "author with separators"});

  const auto rows = parsers::log_records(log_page(repo));
  const std::string count = repo.git({"rev-list", "--count", "HEAD"});
  ASSERT_EQ(rows.size(), std::stoul(count));
  const auto shown = [&](const std::string& format, std::size_t row) {
    std::string out = repo.git({"log", "-1", "--format=" + format, rows[row].oid});
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  };
  for (std::size_t r = 0; r < rows.size(); ++r) {
    EXPECT_EQ(rows[r].subject, parsers::sanitize_render(shown("%s", r))) << r;
    EXPECT_EQ(rows[r].body.value_or(""), parsers::sanitize_render_block(shown("%b", r))) << r;
    EXPECT_EQ(rows[r].author.name, parsers::sanitize_render(shown("%an", r))) << r;
    EXPECT_EQ(rows[r].signature, git_domain::SignatureState::Unsigned) << r;
    EXPECT_TRUE(rows[r].refs.size() <= 1) << r;
  }
  EXPECT_EQ(rows[0].author.name, "Name");
}

TEST(LogRecords, RealDecorationsHostileMessagesAndSha256) {
  GitRepo origin(GitRepo::Options{.object_format = "sha256"});
  origin.commit_file("a.txt", "1\n", "first");
  kovra_testing::TempDir dir("kovra-clone");
  origin.git({"clone", "-q", origin.path().string(), (dir.path() / "c").string()});
  GitRepo clone(dir.path() / "c", origin.shared_home());
  clone.write("b.txt", "2\n");
  clone.git({"add", "b.txt"});
  clone.git({"commit", "-q", "-m", "red \x1b[31malert\r\n\nbody line 1\nbody\ttab\n"});
  clone.tag("v2");
  clone.branch("feature/x");

  const auto rows = parsers::log_records(log_page(clone));
  ASSERT_EQ(rows.size(), 2U);
  EXPECT_EQ(rows[0].oid.size(), 64U);
  EXPECT_EQ(rows[0].subject, "red [31malert");
  EXPECT_EQ(rows[0].body, "body line 1\nbody\ttab");
  std::vector<std::pair<std::string, RefType>> refs;
  for (const auto& r : rows[0].refs) refs.emplace_back(r.name, r.type);
  EXPECT_EQ(refs, (std::vector<std::pair<std::string, RefType>>{{"refs/heads/main", RefType::LocalBranch},
                                                                 {"refs/tags/v2", RefType::Tag},
                                                                 {"refs/remotes/feature/x", RefType::RemoteBranch}}));
  std::vector<std::string> old_refs;
  for (const auto& r : rows[1].refs) old_refs.push_back(r.name);
  EXPECT_EQ(old_refs, (std::vector<std::string>{"refs/remotes/origin/main", "refs/remotes/origin/HEAD"}));
  EXPECT_EQ(rows[0].lane_edges, (std::vector<GraphEdge>{edge(0, 0, 0, 1)}));
  EXPECT_TRUE(rows[1].lane_edges.empty());
}

// Records read into compact rows one at a time, lanes placed as they come.
std::vector<CommitSummary> compact(std::string_view text) {
  git_domain::CommitRows rows;
  parsers::LaneAssigner lanes(rows);
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\0', at);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view raw = text.substr(at, end - at);
    const std::size_t before = rows.size();
    EXPECT_EQ(parsers::log_record_into(raw, rows), parsers::is_log_record(raw)) << raw.substr(0, 60);
    if (rows.size() > before) lanes.place(static_cast<std::uint32_t>(rows.size() - 1));
    at = end + 1;
  }
  lanes.finish();
  rows.set_lanes_placed(true);
  return rows.to_vector();
}

// The compact rows give back every id and date as it was appended, whatever
// its form, and keep one id's key apart from every other's: the graph lanes
// are matched by those keys.
TEST(LogRecords, CompactRowsIdsOfEveryFormComeBackAsAppendedWithKeysOfTheirOwn) {
  const std::vector<std::string> ids = {
      std::string(40, '0'),                                            // its bytes start with NUL
      "00" + std::string(38, 'a'),                                     //
      std::string(64, 'f'),                                            // SHA-256
      std::string(40, 'A'),                                            // not git's lowercase: kept as text
      std::string(19, '1'),                                            // text one NUL short of 20 bytes
      std::string(31, '2'),                                            // and of 32
      std::string(20, '3'),                                            // text of the length of packed bytes
      std::string(39, 'b') + "g",                                      // not hex at the end
      "",                                                              // empty
  };
  // Dates likewise: git's strict form on either side of UTC, and texts that
  // are not it.
  const std::vector<std::string> dates = {
      "2017-07-14T02:40:00+02:00", "1970-01-01T00:00:00-00:00", "9999-12-31T23:59:59-12:45",
      "2017-07-14 02:40:00 +0200", "7 chars",                   "8 chars!",
      "",                          "2017-07-14T02:40:00Z",      "0000-00-00T00:00:00+99:99",
  };
  ASSERT_EQ(dates.size(), ids.size());
  git_domain::CommitRows rows;
  // Each row's parent is the next row, whose id is then held once for both;
  // in a second round every row's two dates are the same.
  for (std::size_t i = 0; i < 2 * ids.size(); ++i) {
    const std::size_t n = ids.size();
    const std::string& parent = ids[(i + 1) % n];
    const std::vector<std::string_view> parents = {parent};
    git_domain::CommitRows::RowText text;
    text.oid = ids[i % n];
    text.short_oid = std::string_view(ids[i % n]).substr(0, 7);
    text.subject = "s";
    text.authored_at = dates[i % n];
    text.committed_at = i < n ? dates[(i + 3) % n] : dates[i % n];
    text.parents = parents;
    rows.append(text, {});
  }
  std::set<std::string> keys;
  for (std::size_t i = 0; i < 2 * ids.size(); ++i) {
    SCOPED_TRACE(i);
    const std::size_t n = ids.size();
    const auto row = rows.at(i);
    EXPECT_EQ(row.oid, ids[i % n]);
    EXPECT_EQ(row.short_oid, ids[i % n].substr(0, 7));
    EXPECT_EQ(row.authored_at, dates[i % n]);
    EXPECT_EQ(row.committed_at, i < n ? dates[(i + 3) % n] : dates[i % n]);
    ASSERT_EQ(row.parents.size(), 1u);
    EXPECT_EQ(row.parents[0], ids[(i + 1) % n]);
    // A parent's key is the key of the row with that id.
    EXPECT_EQ(rows.parent(i, 0), rows.oid((i + 1) % n));
    if (i < n) keys.emplace(rows.oid(i));
  }
  EXPECT_EQ(keys.size(), ids.size()) << "no two ids share a key";
}


// The compact rows the whole history is read into give back the records
// the one-off parse gives, whatever the text: people written once and
// shared, texts larger than a block of the store, controls and ill-formed
// UTF-8, forged fields skipped.
TEST(LogRecords, CompactRowsGiveTheRecordsBack) {
  std::string many;
  for (int i = 0; i < 300; ++i) {
    const char c = "0123456789abcdef"[i % 16];
    const char p = "0123456789abcdef"[(i + 1) % 16];
    auto f = fields(std::string(39, c) + std::to_string(i % 10), std::string(39, p) + std::to_string((i + 1) % 10),
                    i % 50 == 0 ? "tag: v" + std::to_string(i) : "", "subject " + std::to_string(i));
    f[4] = i % 3 == 0 ? "Ann" : "Bob\x01";
    f[5] = i % 3 == 0 ? "a@x" : "b@x";
    many += record(f);
  }
  auto forged = fields(oid_of('a'), oid_of('b'));
  forged[8] = "yesterday";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"many rows and people", many},
      {"body larger than a block",
       record(fields(oid_of('a'), oid_of('b'), "HEAD -> main, origin/main", "big", std::string(3 << 20, 'x') + "\x07\n")) +
           record(fields(oid_of('b'), "", "", "after the big one"))},
      {"controls and ill-formed UTF-8",
       record(fields(oid_of('c'), oid_of('d') + " " + oid_of('e'), "", "a\x1b[1m\xff\xfe b", "body\r\n\x01\nend"))},
      {"a forged record among good ones", record(fields(oid_of('a'), oid_of('b'))) + record(forged) +
                                              record(fields(oid_of('b'), ""))},
      {"nothing", ""},
  };
  for (const auto& [name, text] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(compact(text), parsers::log_records(text));
  }
}

}  // namespace
