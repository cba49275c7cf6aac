/*
 * Takes one branch's section out of the repository's local git configuration as a text, finds the
 * upstream in such a text, and writes a kept text back later. The text is a run of records, each a
 * key without its "branch.<name>." prefix, a newline and the value if there is one, and a closing
 * NUL. Reading, comparing and restoring share this form, so two states are equal when their texts
 * are. Restoring removes what is there, adds the kept records in order and reads the section
 * again; that last reading decides success, not the exit codes on the way.
 */
#include "git_domain/fill.hpp"
#include "operations/branch_settings.hpp"

#include <algorithm>
#include <vector>

#include "git_domain/split.hpp"
#include "git_domain/text.hpp"

namespace operation_orchestrator::exec {

using git_domain::operations::ValidationResult;
using git_domain::text::textf;

namespace {

struct Setting {
  std::string key;  // after "branch.<name>."
  // Empty optional for a key written without "=", which git tells apart from a key with an empty
  // value.
  std::optional<std::string> value;
};

std::vector<Setting> settings_of(std::string_view records) {
  std::vector<Setting> out;
  for (const std::string_view record : git_domain::text::records(records, '\0')) {
    if (record.empty()) continue;
    // Only the first newline separates: "remote\norigin" gives key "remote" and value "origin",
    // and a value with newlines of its own stays whole.
    const std::size_t newline = record.find('\n');
    Setting s;
    s.key = std::string(record.substr(0, newline));
    if (newline != std::string_view::npos) s.value = std::string(record.substr(newline + 1));
    out.push_back(std::move(s));
  }
  return out;
}

// An empty `keys` means every key, not none.
bool wanted(std::string_view key, std::span<const std::string_view> keys) {
  return keys.empty() || std::ranges::find(keys, key) != keys.end();
}

// Filters a settings text down to `keys` in the same record form. Order and repeated keys are
// kept, so comparing two results with == also notices a reordering or a lost duplicate.
std::string only(std::string_view records, std::span<const std::string_view> keys) {
  std::string out;
  for (const Setting& s : settings_of(records)) {
    if (!wanted(s.key, keys)) continue;
    out += s.key;
    if (s.value) out += "\n" + *s.value;
    out += '\0';
  }
  return out;
}

}  // namespace

std::optional<std::string> branch_settings(const git_native_adapter::GitCli& git, std::string_view branch) {
  auto listed = git.run_allow_failure({"config", "--local", "--null", "--list"});
  // A listing cut short would make settings look absent, so it counts as unreadable. Nullopt means
  // "not known", while a branch without settings gives an empty string.
  if (!listed || listed->stdout_cut() || !listed->success()) return std::nullopt;
  const std::string prefix = "branch." + std::string(branch) + ".";
  std::string out;
  for (const std::string_view record : git_domain::text::records(listed->stdout, '\0')) {
    if (!record.starts_with(prefix)) continue;
    const std::string_view rest = record.substr(prefix.size());
    // "branch.a.b.remote" is branch "a.b"'s: a key's own name has no dot.
    const std::string_view key = rest.substr(0, rest.find('\n'));
    if (key.empty() || key.find('.') != std::string_view::npos) continue;
    out += rest;
    out += '\0';
  }
  return out;
}

// Strict reading: exactly one remote and one merge value, the latter a branch. "refs/heads/main"
// comes back as "main"; a repeated key or a merge of another kind of ref gives nullopt.
std::optional<KeptUpstream> upstream_in(std::string_view settings) {
  std::vector<std::string> remotes, merges;
  for (const Setting& s : settings_of(settings)) {
    if (s.key == "remote" && s.value) remotes.push_back(*s.value);
    if (s.key == "merge" && s.value) merges.push_back(*s.value);
  }
  if (remotes.size() != 1 || merges.size() != 1 || !merges[0].starts_with("refs/heads/")) return std::nullopt;
  return KeptUpstream{remotes[0], merges[0].substr(std::string_view("refs/heads/").size())};
}

// Differs from upstream_in in accepting several merge values, as long as all are branches; the
// first listed one is returned.
std::optional<KeptUpstream> first_upstream_in(std::string_view settings) {
  std::vector<std::string> remotes, merges;
  for (const Setting& s : settings_of(settings)) {
    if (s.key == "remote" && s.value) remotes.push_back(*s.value);
    if (s.key == "merge" && s.value) merges.push_back(*s.value);
  }
  if (remotes.size() != 1 || merges.empty() ||
      !std::ranges::all_of(merges, [](const std::string& m) { return m.starts_with("refs/heads/"); })) {
    return std::nullopt;
  }
  return KeptUpstream{remotes[0], merges[0].substr(std::string_view("refs/heads/").size())};
}

// True even for settings from which no single upstream can be read, such as a remote without a
// merge.
bool tracks_anything(std::string_view settings) {
  return std::ranges::any_of(settings_of(settings), [](const Setting& s) { return s.key == "remote" || s.key == "merge"; });
}

namespace {

// `keys`, with the keys the kept settings list after the first of them
// where those are as they were: git writes a key back at the end of the
// branch's section, so they are written again after it, in their order.
std::vector<std::string> keys_in_order(std::string_view kept, std::string_view now,
                                       std::span<const std::string_view> keys) {
  std::vector<std::string> out(keys.begin(), keys.end());
  bool after_first = false;
  std::vector<std::string> later;
  for (const Setting& s : settings_of(kept)) {
    const bool is_key = wanted(s.key, keys);
    after_first = after_first || is_key;
    // With kept keys remote, merge, rebase and `keys` of remote and merge, `later` becomes rebase.
    // Putting back only the first two would leave rebase ahead of them. A repeated key is listed
    // once, since removing and comparing it covers all its values.
    if (after_first && !is_key && std::ranges::find(later, s.key) == later.end()) later.push_back(s.key);
  }
  for (const std::string& key : later) {
    const std::string_view one[] = {key};
    if (only(now, one) != only(kept, one)) return out;  // changed since: left as it is
  }
  // A key without a value cannot be written again through git's command
  // line: taken out for the order's sake, it would be lost. The order gives
  // way instead.
  for (const Setting& s : settings_of(kept)) {
    if (!s.value && std::ranges::find(later, s.key) != later.end()) return out;
  }
  out.insert(out.end(), later.begin(), later.end());
  return out;
}

}  // namespace

ValidationResult give_back_settings(const git_native_adapter::GitCli& git, std::string_view branch,
                                    std::string_view kept, std::span<const std::string_view> only_keys) {
  const std::string shown = git_domain::text::display_name(branch);
  const std::string what = only_keys.empty() ? "settings" : "tracking settings";
  const auto now = branch_settings(git, branch);
  // An unreadable current state is passed as empty, so any later key looks changed and only the
  // requested keys are rewritten.
  const std::vector<std::string> ordered =
      only_keys.empty() ? std::vector<std::string>{} : keys_in_order(kept, now.value_or(""), only_keys);
  // These views point into `ordered`, which must stay alive and unmodified until the last use of
  // `keys`.
  const std::vector<std::string_view> key_views(ordered.begin(), ordered.end());
  const std::span<const std::string_view> keys = key_views;
  const std::string wanted_now = only(kept, keys);
  // Nothing is written when the state already matches. When it could not be read, the restore is
  // tried anyway.
  if (now && only(*now, keys) == wanted_now) {
    return {textf("The {} of branch {} are as they were before the change", what, shown), true};
  }
  const std::string section = "branch." + std::string(branch);
  // The result is dropped because git also fails when the section does not exist, which is no
  // obstacle here. The same goes for unsetting an absent key below.
  if (keys.empty()) {
    (void)git.run_allow_failure({"config", "--local", "--remove-section", section});
  } else {
    for (const std::string_view key : keys) {
      (void)git.run_allow_failure({"config", "--local", "--unset-all", section + "." + std::string(key)});
    }
  }
  std::string not_written;
  for (const Setting& s : settings_of(kept)) {
    if (!wanted(s.key, keys)) continue;
    // A key with no value at all ("[branch "x"] rebase" alone) cannot be
    // written through git's command line.
    if (!s.value) {
      not_written = s.key;
      continue;
    }
    // Adding rather than setting keeps several values of one key, such as two merge lines, in
    // their kept order.
    auto added = git.run_allow_failure({"config", "--local", "--add", section + "." + s.key, *s.value});
    if (!added || !added->success()) not_written = s.key;
  }
  // Judged by a fresh reading: a step that failed without effect on the outcome does no harm, and
  // a difference in value or order is reported even if each command succeeded.
  const auto after = branch_settings(git, branch);
  if (after && only(*after, keys) == wanted_now) {
    return {textf("The {} of branch {} were put back as they were before the change", what, shown), true};
  }
  if (!not_written.empty()) {
    return {textf("The {} of branch {} were not all put back: {}.{} could not be written", what, shown, section,
                  not_written),
            false};
  }
  return {textf("The {} of branch {} were not put back as they were before the change", what, shown), false};
}

}  // namespace operation_orchestrator::exec
