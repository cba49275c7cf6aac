/*
 * Turns git's ref listing and reflog output into domain objects. Input is first made valid UTF-8
 * and then cut into views, which are copied into strings before the decoded buffer goes away. Refs
 * come one per line with NUL between fields, whereas reflog records are separated by NUL and use
 * lines for their fields. A record that does not fit is skipped and the rest are still read.
 */
#include "git_engine/ref_parsers.hpp"

#include <array>

#include "git_engine/log_parser.hpp"
#include "scan.hpp"

namespace parsers {
namespace {

using detail::Splitter;
using git_domain::RefType;

struct RefKind {
  RefType type;
  std::string_view short_name;
};

// The short name is a view into refname, so it lives no longer than the caller's buffer. Names
// outside the known namespaces give nullopt, and for_each_ref then drops the ref.
std::optional<RefKind> classify(std::string_view refname) {
  static constexpr std::array<std::pair<std::string_view, RefType>, 4> prefixes{{
      {"refs/heads/", RefType::LocalBranch},
      {"refs/remotes/", RefType::RemoteBranch},
      {"refs/tags/", RefType::Tag},
      {"refs/notes/", RefType::Note},
  }};
  for (const auto& [prefix, type] : prefixes) {
    if (refname.starts_with(prefix)) return RefKind{type, refname.substr(prefix.size())};
  }
  if (refname == "refs/stash") return RefKind{RefType::Stash, "stash"};
  return std::nullopt;
}

// "[ahead 2, behind 3]", "[ahead 1]", "" (level with the upstream).
git_domain::AheadBehind tracking(std::string_view track) {
  std::string_view rest = git_domain::text::trim(track);
  while (rest.starts_with('[')) rest.remove_prefix(1);
  while (rest.ends_with(']')) rest.remove_suffix(1);
  git_domain::AheadBehind ab;
  // Field mode gives one empty field for empty input; it holds no tokens, so the counts keep their
  // defaults.
  Splitter parts(rest, ',', Splitter::Mode::Fields);
  while (auto part = parts.next()) {
    std::string_view word, number;
    int n = 0;
    detail::for_each_token(*part, [&](std::string_view token) {
      (n == 0 ? word : number) = token;
      // Stops after the second token: "ahead 2" leaves word as "ahead" and number as "2".
      return ++n < 2;
    });
    if (n < 2) continue;
    if (word == "ahead") ab.ahead = detail::parse_unsigned<std::uint32_t>(number).value_or(0);
    if (word == "behind") ab.behind = detail::parse_unsigned<std::uint32_t>(number).value_or(0);
  }
  // Diverged needs commits on both sides, so "[ahead 2, behind 3]" sets it and "[ahead 1]" does
  // not.
  ab.diverged = ab.ahead != 0 && ab.behind != 0;
  return ab;
}

}  // namespace

std::vector<git_domain::GitRef> for_each_ref(std::string_view input) {
  const detail::Utf8Text text(input);
  std::vector<git_domain::GitRef> out;
  detail::LineSplitter lines(text.view());
  while (auto line = lines.next()) {
    if (line->empty()) continue;
    std::array<std::string_view, 4> f;
    // The fields are full name, object id, upstream and tracking text. Fields past the fourth are
    // ignored; a line with fewer is skipped.
    if (detail::take_fields(*line, '\0', f) < f.size()) continue;
    const auto kind = classify(f[0]);
    if (!kind) continue;

    git_domain::GitRef ref;
    ref.name = std::string(f[0]);
    ref.short_name = std::string(kind->short_name);
    ref.type = kind->type;
    ref.oid = std::string(f[1]);
    const std::string_view upstream = f[2];
    if (!upstream.empty()) {
      std::string_view shown = upstream;
      if (shown.starts_with("refs/remotes/")) {
        shown.remove_prefix(13);
      } else if (shown.starts_with("refs/heads/")) {
        shown.remove_prefix(11);
      }
      ref.upstream = std::string(shown);
      // A gone upstream is still named, but has no counts to show.
      if (f[3] != "[gone]") ref.ahead_behind = tracking(f[3]);
    }
    out.push_back(std::move(ref));
  }
  return out;
}

namespace {

// Expects text that is already valid UTF-8. Leading LFs are dropped first, because one left over
// from the previous record would otherwise be taken for an empty id line.
std::optional<git_domain::ReflogEntry> read_reflog_record(std::string_view record) {
  while (record.starts_with('\n')) record.remove_prefix(1);
  if (record.empty()) return std::nullopt;
  // Id and selector are lines of their own; the message is the rest.
  std::array<std::string_view, 3> f;
  const std::size_t first = record.find('\n');
  if (first == std::string_view::npos) return std::nullopt;
  const std::size_t second = record.find('\n', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  f[0] = record.substr(0, first);
  f[1] = record.substr(first + 1, second - first - 1);
  f[2] = detail::trim_newlines(record.substr(second + 1));
  // git writes a reflog message on one line.
  if (f[2].find('\n') != std::string_view::npos) return std::nullopt;

  const std::string_view oid = git_domain::text::trim(f[0]);
  if (!detail::is_full_oid(oid)) return std::nullopt;

  git_domain::ReflogEntry entry;
  entry.selector = sanitize_render(git_domain::text::trim(f[1]));
  // Takes the text between the last "@{" and the closing brace without interpreting it: "HEAD@{0}"
  // gives "0". A selector without that form rejects the record.
  const std::size_t at = entry.selector.rfind("@{");
  if (at == std::string::npos) return std::nullopt;
  std::string_view date = std::string_view(entry.selector).substr(at + 2);
  if (!date.ends_with('}')) return std::nullopt;
  date.remove_suffix(1);
  entry.occurred_at = std::string(date);

  const std::string subject = sanitize_render(git_domain::text::trim(f[2]));
  // Splits at the first ": " only, so "commit: fix: typo" becomes the action "commit" and the
  // message "fix: typo". Without a separator the whole subject is the message.
  const std::size_t colon = subject.find(": ");
  if (colon == std::string::npos) {
    entry.action = "update";
    entry.message = subject;
  } else {
    entry.action = subject.substr(0, colon);
    entry.message = subject.substr(colon + 2);
  }
  entry.oid = std::string(oid);
  return entry;
}

}  // namespace

// The temporary decoded buffer lasts until the return expression is complete, which is long enough
// for the entry to copy what it needs.
std::optional<git_domain::ReflogEntry> reflog_record(std::string_view record) {
  return read_reflog_record(detail::Utf8Text(record).view());
}

std::vector<git_domain::ReflogEntry> reflog_records(std::string_view input) {
  const detail::Utf8Text text(input);
  std::vector<git_domain::ReflogEntry> out;
  // Decoding the whole input before this split is sound because a NUL is never part of an
  // ill-formed UTF-8 sequence.
  Splitter pieces(text.view(), '\0');
  while (auto piece = pieces.next()) {
    if (auto entry = read_reflog_record(*piece)) out.push_back(std::move(*entry));
  }
  return out;
}

}  // namespace parsers
