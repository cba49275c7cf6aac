#include "git_engine/status_parser.hpp"

#include <array>
#include <cstdint>

#include "git_domain/time.hpp"
#include "scan.hpp"

namespace parsers {
namespace {

using git_domain::ChangeKind;
using git_domain::FileChange;

// The first and second characters of XY as views; a missing one is ".".
std::pair<std::string_view, std::string_view> split_xy(std::string_view xy) {
  if (xy.empty()) return {".", "."};
  const std::size_t first = std::min(detail::char_len(static_cast<unsigned char>(xy.front())), xy.size());
  std::string_view rest = xy.substr(first);
  if (rest.empty()) return {xy.substr(0, first), "."};
  const std::size_t second = std::min(detail::char_len(static_cast<unsigned char>(rest.front())), rest.size());
  return {xy.substr(0, first), rest.substr(0, second)};
}

ChangeKind kind_of(std::string_view c, bool submodule) {
  if (submodule) return ChangeKind::Submodule;
  if (c == "A") return ChangeKind::Added;
  if (c == "D") return ChangeKind::Deleted;
  if (c == "R") return ChangeKind::Renamed;
  if (c == "C") return ChangeKind::Copied;
  if (c == "T") return ChangeKind::Typechange;
  return ChangeKind::Modified;
}

FileChange change(std::string path, ChangeKind kind, bool staged, std::optional<std::string> old_path) {
  FileChange c;
  c.id = path;
  c.path = std::move(path);
  c.old_path = std::move(old_path);
  c.kind = kind;
  c.staged = staged;
  return c;
}

// Splits at single blanks into at most N fields, the last one taking the rest
// of the text (so a path keeps its blanks). Returns the number of fields.
template <std::size_t N>
std::size_t split_fields(std::string_view text, std::array<std::string_view, N>& out) {
  std::size_t count = 0;
  while (count + 1 < N) {
    const std::size_t blank = text.find(' ');
    if (blank == std::string_view::npos) break;
    out[count++] = text.substr(0, blank);
    text.remove_prefix(blank + 1);
  }
  out[count++] = text;
  return count;
}

// "+3", "-5": the number after the sign, 0 when unreadable.
std::uint32_t count_after_sign(std::string_view token) {
  return detail::parse_unsigned<std::uint32_t>(token.substr(1)).value_or(0);
}

struct BranchState {
  std::optional<std::string_view> oid;
  std::optional<std::string_view> head;
  std::optional<std::string_view> upstream;
  std::uint32_t ahead = 0;
  std::uint32_t behind = 0;

  void header(std::string_view record) {
    if (record.starts_with("# branch.oid ")) {
      const std::string_view rest = record.substr(13);
      oid = rest == "(initial)" ? std::nullopt : std::optional(rest);
    } else if (record.starts_with("# branch.head ")) {
      const std::string_view rest = record.substr(14);
      head = rest == "(detached)" ? std::nullopt : std::optional(rest);
    } else if (record.starts_with("# branch.upstream ")) {
      upstream = record.substr(18);
    } else if (record.starts_with("# branch.ab ")) {
      ahead = 0;
      behind = 0;
      detail::for_each_token(record.substr(12), [&](std::string_view token) {
        if (token.starts_with('+')) ahead = count_after_sign(token);
        if (token.starts_with('-')) behind = count_after_sign(token);
        return true;
      });
    }
  }
};

// How many entries each list will hold, from a first pass over the record
// types and XY fields only, so that every list is allocated once. Grown by
// doubling instead, a list of 100,000 entries is moved about twenty times,
// each time into freshly mapped memory: the page faults and copies then
// cost more than the parse and make large outputs parse several times
// slower per byte than small ones. An estimate off by a few entries (an XY
// field that is not plain ASCII) only costs one more growth.
struct ListSizes {
  std::size_t staged = 0;
  std::size_t unstaged = 0;
  std::size_t untracked = 0;
  std::size_t conflicted = 0;
};

ListSizes count_entries(std::string_view text) {
  ListSizes sizes;
  detail::Splitter records(text, '\0');
  while (auto record = records.next()) {
    if (record->size() < 2 || (*record)[1] != ' ') continue;
    switch (record->front()) {
      case '2':
        records.next();  // the source path
        [[fallthrough]];
      case '1':
        if (record->size() >= 4) {
          sizes.staged += (*record)[2] != '.' ? 1 : 0;
          sizes.unstaged += (*record)[3] != '.' ? 1 : 0;
        }
        break;
      case 'u':
        ++sizes.conflicted;
        break;
      case '?':
        ++sizes.untracked;
        break;
      default:
        break;
    }
  }
  return sizes;
}

}  // namespace

void push_tracked(std::string_view xy, std::string_view sub, std::string path, std::optional<std::string> source,
                  std::vector<FileChange>& staged, std::vector<FileChange>& unstaged) {
  const auto [x, y] = split_xy(xy);
  const bool submodule = sub.starts_with('S');
  if (x != ".") {
    if (y != ".") {
      staged.push_back(change(path, kind_of(x, submodule), true, source));
    } else {
      staged.push_back(change(std::move(path), kind_of(x, submodule), true, std::move(source)));
      return;
    }
  }
  if (y != ".") unstaged.push_back(change(std::move(path), kind_of(y, submodule), false, std::move(source)));
}

git_domain::RepositoryStatus status_porcelain_v2(std::string_view bytes) {
  const detail::PathText text(bytes);
  detail::Splitter records(text.view(), '\0');
  git_domain::RepositoryStatus status;
  BranchState branch;
  const ListSizes sizes = count_entries(text.view());
  status.staged.reserve(sizes.staged);
  status.unstaged.reserve(sizes.unstaged);
  status.untracked.reserve(sizes.untracked);
  status.conflicted.reserve(sizes.conflicted);

  while (auto record = records.next()) {
    if (record->empty()) continue;
    if (record->starts_with("# ")) {
      branch.header(*record);
      continue;
    }
    const std::size_t blank = record->find(' ');
    const std::string_view type = record->substr(0, blank);
    const std::string_view rest = blank == std::string_view::npos ? std::string_view{} : record->substr(blank + 1);
    if (type.size() != 1) continue;

    switch (type.front()) {
      case '1': {
        std::array<std::string_view, 8> f;
        const std::size_t n = split_fields(rest, f);
        push_tracked(f[0], n > 1 ? f[1] : "N...", std::string(n > 7 ? f[7] : ""), std::nullopt, status.staged,
                     status.unstaged);
        break;
      }
      case '2': {
        std::array<std::string_view, 9> f;
        const std::size_t n = split_fields(rest, f);
        // The source path is the next record, whatever it holds.
        std::optional<std::string> source;
        if (auto next = records.next(); next && !next->empty()) source = std::string(*next);
        push_tracked(f[0], n > 1 ? f[1] : "N...", std::string(n > 8 ? f[8] : ""), std::move(source), status.staged,
                     status.unstaged);
        break;
      }
      case 'u': {
        std::array<std::string_view, 10> f;
        const std::size_t n = split_fields(rest, f);
        const std::string_view sub = n > 1 ? f[1] : "N...";
        FileChange c = change(std::string(n > 9 ? f[9] : ""), ChangeKind::Conflicted, false, std::nullopt);
        c.conflict_kind = git_domain::conflict_kind_for_code(f[0], sub.starts_with('S'));
        status.conflicted.push_back(std::move(c));
        break;
      }
      case '?':
        status.untracked.push_back(change(std::string(rest), ChangeKind::Untracked, false, std::nullopt));
        break;
      default:  // "!" (ignored) and anything unknown
        break;
    }
  }

  if (branch.oid) status.head_oid = std::string(*branch.oid);
  if (branch.head) {
    status.head = git_domain::BranchHead{"refs/heads/" + std::string(*branch.head)};
  } else {
    status.head = git_domain::DetachedHead{std::string(branch.oid.value_or(""))};
  }
  if (branch.upstream) {
    git_domain::UpstreamInfo upstream;
    upstream.ahead = branch.ahead;
    upstream.behind = branch.behind;
    upstream.diverged = branch.ahead != 0 && branch.behind != 0;
    upstream.ref = "refs/remotes/" + std::string(*branch.upstream);
    upstream.last_fetched_at = git_domain::time::iso_now();
    status.upstream = std::move(upstream);
  }
  return status;
}

}  // namespace parsers
