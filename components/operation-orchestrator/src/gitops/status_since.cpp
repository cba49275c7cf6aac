#include "gitops/status_since.hpp"

#include <algorithm>
#include <future>
#include <set>
#include <string_view>
#include <system_error>
#include <utility>

#include "git_domain/text.hpp"
#include "git_native_adapter/git_cli.hpp"
#include "git_native_adapter/index_stat.hpp"
#include "git_native_adapter/status_records.hpp"
#include "gitops/nul_fields.hpp"
#include "operation_orchestrator/index_copy.hpp"

namespace operation_orchestrator::gitops {

namespace {

// Beyond this many paths to ask about (or what one command line holds), a
// walk of the whole tree costs git about as much as the questions would.
constexpr std::size_t kAskLimit = 2000;

using git_native_adapter::status_records::Record;

// The records of a tracked-only status; none when one is not of the kinds
// such a status prints.
std::optional<std::vector<Record>> records_of(std::string_view status) {
  auto records = git_native_adapter::status_records::split(status);
  if (!records || !std::ranges::all_of(*records, git_native_adapter::status_records::tracked)) return std::nullopt;
  return records;
}

std::string_view folder_of(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
}

std::string_view base_name(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The paths to ask git about, each a name git matches literally (the name
// itself and everything below it). An attributes file in the tree tells how
// every file below its folder is compared: its folder is asked about
// instead. False when that folder is the top.
bool add_asked(std::set<std::string, std::less<>>& asked, std::string_view path) {
  if (path.empty()) return false;
  if (base_name(path) == ".gitattributes") {
    const std::string_view folder = folder_of(path);
    if (folder.empty()) return false;
    asked.emplace(folder);
    return true;
  }
  asked.emplace(path);
  return true;
}

// Whether `path` is one of `asked` or below one of them.
bool is_asked(const std::set<std::string, std::less<>>& asked, std::string_view path) {
  if (asked.contains(path)) return true;
  for (std::size_t slash = path.find('/'); slash != std::string_view::npos; slash = path.find('/', slash + 1)) {
    if (asked.contains(path.substr(0, slash))) return true;
  }
  return false;
}

// The paths whose entry differs between two commits' trees. Two trees
// compared need no index: git would still read the whole of it first (a
// large tree's, megabytes) when let.
std::optional<std::vector<std::string>> paths_changed_between(const GitCli& git, const std::string& from,
                                                              const std::string& to) {
  git_native_adapter::RunOptions options;
  options.exit_policy = git_native_adapter::ExitPolicy::fail_on_nonzero;
  auto out =
      run_without_index(git, {"diff-tree", "-r", "-z", "--name-only", "--no-renames", from, to, "--"}, options);
  if (!out) return std::nullopt;
  return split_nul_bytes(out->stdout);
}

bool full_commit_id(const std::string& oid) {
  return (oid.size() == 40 || oid.size() == 64) && git_domain::text::is_hex(oid);
}

// git's tracked-only status of `asked` alone, read as the whole-tree one is.
std::optional<std::string> status_of(const GitCli& git, const std::set<std::string, std::less<>>& asked) {
  return tracked_status_of_paths(git, std::vector<std::string>(asked.begin(), asked.end()));
}

}  // namespace

std::optional<std::string> tracked_status_since(const GitCli& git, const SinceBasis& since,
                                                const std::optional<std::string>& head,
                                                const std::string& configuration, std::size_t hash_bytes) {
  if (!since.basis || !since.basis_index || !since.index) return std::nullopt;
  const StatusBasis& basis = *since.basis;
  if (configuration.empty() || basis.configuration != configuration) return std::nullopt;
  if (!head || !full_commit_id(*head) || !full_commit_id(basis.head)) return std::nullopt;
  const auto records = records_of(basis.status);
  if (!records) return std::nullopt;

  std::set<std::string, std::less<>> asked;
  for (const std::string& name : since.touched) {
    if (!add_asked(asked, name)) return std::nullopt;
  }
  const auto entries =
      git_native_adapter::index_stat::changed_names(since.basis_index->bytes(), since.index->bytes(), hash_bytes, kAskLimit);
  if (!entries) return std::nullopt;
  for (const std::string& name : *entries) {
    if (!add_asked(asked, name)) return std::nullopt;
  }
  // A path that may be paired with another (a rename, staged or, for a file
  // added with its intent only, in the working tree) or is in conflict is
  // asked again whatever changed: the pairing depends on both paths.
  for (const Record& record : *records) {
    const bool pairs = record.kind != '1' || record.staged != '.' || record.unstaged == 'A' || record.unstaged == 'D';
    if (!pairs) continue;
    if (!add_asked(asked, record.path)) return std::nullopt;
    if (!record.source.empty() && !add_asked(asked, record.source)) return std::nullopt;
  }
  if (asked.size() > kAskLimit) return std::nullopt;
  // Where HEAD's commit changed is asked of git beside the status of the
  // paths known so far; it mostly names paths among those (what a reset or
  // a commit wrote is in the index and on disk too). A path it adds is asked
  // again together with the others, so that git pairs a rename across them.
  std::future<std::optional<std::vector<std::string>>> moving;
  if (*head != basis.head) {
    const auto diff = [&git, from = basis.head, to = *head] { return paths_changed_between(git, from, to); };
    try {
      moving = std::async(std::launch::async, diff);
    } catch (const std::system_error&) {
      moving = std::async(std::launch::deferred, diff);
    }
  }
  std::optional<std::string> answer;
  if (!asked.empty()) answer = status_of(git, asked);
  if (moving.valid()) {
    const auto moved = moving.get();
    if (!moved) return std::nullopt;
    std::set<std::string, std::less<>> more;
    for (const std::string& path : *moved) {
      if (is_asked(asked, path)) continue;
      if (!add_asked(more, path)) return std::nullopt;
    }
    if (!more.empty()) {
      asked.merge(more);
      if (asked.size() > kAskLimit) return std::nullopt;
      answer = status_of(git, asked);
    }
  }
  if (asked.empty()) return basis.status;
  if (!answer) return std::nullopt;
  auto fresh_records = records_of(*answer);
  if (!fresh_records) return std::nullopt;

  std::vector<Record> merged;
  merged.reserve(records->size() + fresh_records->size());
  for (const Record& record : *records) {
    if (is_asked(asked, record.path) || (!record.source.empty() && is_asked(asked, record.source))) continue;
    merged.push_back(record);
  }
  for (const Record& record : *fresh_records) {
    if (!is_asked(asked, record.path)) return std::nullopt;  // git answered about a path not asked
    merged.push_back(record);
  }
  // git lists the changed paths by name, byte by byte, then the conflicted
  // ones the same way.
  std::stable_sort(merged.begin(), merged.end(), [](const Record& a, const Record& b) {
    return std::pair(a.kind == 'u', a.path) < std::pair(b.kind == 'u', b.path);
  });
  std::string out;
  for (const Record& record : merged) out.append(record.text).push_back('\0');
  return out;
}

}  // namespace operation_orchestrator::gitops
