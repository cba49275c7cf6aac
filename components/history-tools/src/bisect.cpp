// The bisect driver.

#include "history_tools/bisect.hpp"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "git_domain/git_layout.hpp"
#include "git_domain/text.hpp"
#include "git_domain/time.hpp"
#include "git_domain/uuid.hpp"
#include "git_native_adapter/redact.hpp"
#include "numbers.hpp"
#include "repo_reads/parameters.hpp"
#include "repo_reads/repo_queries.hpp"
#include "words.hpp"

namespace history_tools {

namespace fs = std::filesystem;
using git_domain::KvrError;
using git_domain::Result;
using git_domain::intelligence::BisectState;
using git_domain::intelligence::BisectStep;
using git_domain::intelligence::BisectVerdict;
using repo_reads::rev_parse;

namespace {

std::string_view verdict_word(BisectVerdict verdict) {
  switch (verdict) {
    case BisectVerdict::Good: return "good";
    case BisectVerdict::Bad: return "bad";
    case BisectVerdict::Skip: return "skip";
  }
  return "skip";
}

// The number of base-2 digits of n (0 for 0).
std::uint32_t bit_length(std::uint32_t n) {
  std::uint32_t bits = 0;
  for (; n != 0; n >>= 1) ++bits;
  return bits;
}

struct LogPrefix {
  std::string_view text;
  BisectVerdict verdict;
};

constexpr std::array<LogPrefix, 3> kStepPrefixes{{
    {"git bisect good ", BisectVerdict::Good},
    {"git bisect bad ", BisectVerdict::Bad},
    {"git bisect skip ", BisectVerdict::Skip},
}};

// The marks given to "git bisect start <bad> <good>..." are logged only as
// these comments, ahead of the start line itself; every later mark also has
// its command line, so the comments after the start are not steps.
constexpr std::array<LogPrefix, 2> kStartMarkPrefixes{{
    {"# good: [", BisectVerdict::Good},
    {"# bad: [", BisectVerdict::Bad},
}};

// git's verdict commands (good, bad, skip) end by running its own "bisect
// next" and print what it prints, so the answer of the last verdict already
// says whether the first bad commit is found and how many revisions are
// left. Reading it there spares two more bisections of the whole range,
// each of which costs as much as the verdict itself on a long history.
std::optional<std::string> found_commit(const git_native_adapter::GitCli& git, const std::string& text) {
  if (text.find("is the first bad commit") == std::string::npos) return std::nullopt;
  const auto words = detail::split_words(text);
  if (words.empty() || !git_domain::text::is_hex(words.front())) return std::nullopt;
  return rev_parse(git, std::string(words.front()));
}

std::uint32_t remaining_estimate(const git_native_adapter::GitOutput& output) {
  if (!output.success()) return 0;
  const std::string text = output.text();
  for (std::string_view line : detail::split_lines(text)) {
    if (line.find("revisions left") == std::string_view::npos) continue;
    for (std::string_view word : detail::split_words(line)) {
      if (auto count = detail::parse_unsigned<std::uint32_t>(word)) return bit_length(*count);
    }
    return 0;
  }
  return 0;
}


// Where a bisect stands, read without checking anything out: the commits
// reachable from the bad mark and from no good mark, as git's own
// bisection counts them ("bisect next" would check out the next one to
// judge, which a screen that only looks must not). The bad mark is the ref
// under refs/bisect/ that has no "-<id>" part; the good ones are the
// others but the skipped. None when the marks cannot be read or are not
// both there yet.
struct Progress {
  std::optional<std::string> found;
  std::uint32_t estimate = 0;
};

std::optional<Progress> progress_without_checkout(const git_native_adapter::GitCli& git) {
  auto refs = git.run_allow_failure({"for-each-ref", "--format=%(refname)", "refs/bisect/"});
  if (!refs || !refs->success()) return std::nullopt;
  const std::string listed = refs->text();
  std::optional<std::string> bad;
  std::vector<std::string> goods;
  for (std::string_view ref : detail::split_lines(listed)) {
    ref = git_domain::text::trim(ref);
    if (!ref.starts_with("refs/bisect/")) continue;
    const std::string_view name = ref.substr(std::string_view("refs/bisect/").size());
    const auto dash = name.rfind('-');
    if (dash == std::string_view::npos) {
      bad = std::string(ref);
    } else if (name.substr(0, dash) != "skip") {
      goods.emplace_back(ref);
    }
  }
  if (!bad || goods.empty()) return std::nullopt;
  std::vector<std::string> args{"rev-list", "--bisect-vars", *bad, "--not"};
  args.insert(args.end(), goods.begin(), goods.end());
  auto vars = git.run_allow_failure(args);
  if (!vars || !vars->success()) return std::nullopt;
  const std::string counted = vars->text();
  std::optional<std::uint32_t> left, all;
  for (std::string_view line : detail::split_lines(counted)) {
    const auto eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view key = line.substr(0, eq);
    const std::string_view value = git_domain::text::trim(line.substr(eq + 1));
    if (key == "bisect_nr") left = detail::parse_unsigned<std::uint32_t>(value);
    if (key == "bisect_all") all = detail::parse_unsigned<std::uint32_t>(value);
  }
  if (!left || !all) return std::nullopt;
  Progress out;
  // Only the bad commit itself is left: it is the first bad one.
  if (*all <= 1) {
    out.found = rev_parse(git, *bad);
  } else {
    out.estimate = bit_length(*left);
  }
  return out;
}

}  // namespace

std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  std::size_t cut = max_bytes;
  // Step back over continuation bytes to the start of the character that
  // the cut would split.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return text.substr(0, cut);
}

void Bisect::record(std::string_view message) const {
  git_domain::flight::FlightEvent event;
  event.id = "fe-" + git_domain::new_uuid_v4();
  event.repository_id = std::string(repository_id_);
  event.timestamp = git_domain::time::iso_now();
  event.title = "Bisect: " + std::string(message);
  event.attributed_command = git_native_adapter::redact::redact(message);
  event.type = git_domain::flight::FlightEventType::Operation;
  event.operation_type = git_domain::operations::OperationType::Maintenance;
  event.origin = git_domain::operations::OperationOrigin::Desktop;
  event.initiator = git_domain::flight::FlightInitiator::App;
  event.attribution_confidence = git_domain::flight::AttributionConfidence::Exact;
  // The bisect is visible in the flight history either way; a failure to
  // store its event must not undo or fail the bisect step itself.
  (void)recorder_.record(event);
}

Result<BisectState> Bisect::start(std::string_view good, std::string_view bad) const {
  KVR_TRY_STATUS(repo_reads::validate_ref_arg(git_, good));
  KVR_TRY_STATUS(repo_reads::validate_ref_arg(git_, bad));
  // One start with both marks, as a user types it: each "git bisect" is a
  // script that costs a few processes of its own before it does anything,
  // and on a long history a start that marks one commit at a time costs
  // noticeably more than git alone. The trailing "--" keeps both as
  // revisions, never paths.
  KVR_TRY(const git_native_adapter::GitOutput chosen,
          git_.run({"bisect", "start", std::string(bad), std::string(good), "--"}));
  record("git bisect start (good " + std::string(utf8_prefix(good, 7)) + ", bad " +
         std::string(utf8_prefix(bad, 7)) + ")");
  return state_after(&chosen);
}

Result<BisectState> Bisect::next(BisectVerdict verdict) const {
  auto git_dir = git_.absolute_git_dir();
  std::error_code ec;
  if (!git_dir || !fs::is_regular_file(git_domain::git_layout::bisect_log(*git_dir), ec)) {
    return git_domain::fail(KvrError::invalid_input("no bisect in progress"));
  }
  const std::optional<std::string> head = rev_parse(git_, "HEAD");
  const std::string word(verdict_word(verdict));
  KVR_TRY(const git_native_adapter::GitOutput output, git_.run_allow_failure({"bisect", word}));
  if (!output.success()) {
    return git_domain::fail(KvrError::git_command_failed("git bisect " + word, output.exit_code, output.stderr));
  }
  record("git bisect " + word + " " + (head ? head->substr(0, 7) : std::string("(none)")));
  return state_after(&output);
}

git_domain::Status Bisect::reset() const {
  KVR_TRY_STATUS(git_.run({"bisect", "reset"}));
  record("git bisect reset");
  return git_domain::ok();
}

Result<BisectState> Bisect::state() const { return state_after(nullptr); }

Result<BisectState> Bisect::observe() const { return state_after(nullptr, Ask::MarksOnly); }

Result<BisectState> Bisect::state_after(const git_native_adapter::GitOutput* next_answer, Ask ask) const {
  KVR_TRY(const fs::path git_dir, git_.absolute_git_dir());
  BisectState state;
  const fs::path log_path = git_domain::git_layout::bisect_log(git_dir);
  std::error_code ec;
  if (!fs::is_regular_file(log_path, ec)) return state;

  std::ifstream in(log_path, std::ios::binary);
  std::ostringstream content;
  if (in) content << in.rdbuf();
  if (!in || in.bad()) {
    const int error = errno;
    return git_domain::fail(KvrError::operation_failed(
        "bisect", std::string("cannot read bisect log: ") + std::strerror(error != 0 ? error : EIO)));
  }
  const std::string log = content.str();

  auto add_step = [&](BisectVerdict verdict, std::string commit) {
    if (verdict == BisectVerdict::Good && state.good_oid.empty()) state.good_oid = commit;
    if (verdict == BisectVerdict::Bad && state.bad_oid.empty()) state.bad_oid = commit;
    state.steps.push_back(BisectStep{std::move(commit), verdict});
  };
  bool started = false;
  for (std::string_view line : detail::split_lines(log)) {
    if (line.starts_with("git bisect start")) started = true;
    for (const LogPrefix& prefix : kStartMarkPrefixes) {
      if (started || !line.starts_with(prefix.text)) continue;
      // The commit id git resolved the mark to, then "] " and its subject.
      const std::string_view rest = line.substr(prefix.text.size());
      const std::string_view oid = rest.substr(0, rest.find(']'));
      if (!oid.empty() && git_domain::text::is_hex(oid)) add_step(prefix.verdict, std::string(oid));
      break;
    }
    for (const LogPrefix& prefix : kStepPrefixes) {
      if (!line.starts_with(prefix.text)) continue;
      const std::string rest(git_domain::text::trim(line.substr(prefix.text.size())));
      add_step(prefix.verdict, rev_parse(git_, rest).value_or(rest));
      break;
    }
  }

  // Without a verdict's answer at hand, one "bisect next" serves both the
  // first bad commit and the estimate; a look that must not move HEAD
  // reads them from the marks instead.
  std::optional<git_native_adapter::GitOutput> asked;
  if (next_answer == nullptr && ask == Ask::NextCommand) {
    if (auto output = git_.run_allow_failure({"bisect", "next"})) asked = std::move(*output);
    next_answer = asked ? &*asked : nullptr;
  }
  if (next_answer != nullptr) {
    state.found_oid = found_commit(git_, next_answer->text());
    state.remaining_estimate = remaining_estimate(*next_answer);
  } else if (ask == Ask::MarksOnly) {
    if (const auto progress = progress_without_checkout(git_)) {
      state.found_oid = progress->found;
      state.remaining_estimate = progress->estimate;
    }
  }
  state.current_oid = rev_parse(git_, "HEAD");
  state.active = !state.found_oid.has_value();
  return state;
}

}  // namespace history_tools
