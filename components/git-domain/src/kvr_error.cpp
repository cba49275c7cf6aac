/*
 * Carries a failure as a code plus fixed sentences, and turns Git's stderr into a short reason, a
 * kind and a next step. An error starts in make, can gain structured details through with_details,
 * and leaves as text, JSON or a debug string. git_failure_details builds an object from raw
 * stderr, and text_with_git_reason and failure_kind_of read the same keys back from an error's
 * details. The key names gitMessage, nextStep and failureKind therefore have to change on both
 * sides together.
 */
#include "git_domain/kvr_error.hpp"

#include <span>
#include <sstream>

#include "git_domain/text.hpp"

namespace git_domain::error {

// Leaves details_ unset, so a new error serializes without a "details" key until with_details adds
// one.
KvrError KvrError::make(std::string code, std::string summary, std::string what_happened,
                        std::string what_remains_safe, std::string recommended_action) {
  KvrError e;
  e.code_ = std::move(code);
  e.summary_ = std::move(summary);
  e.what_happened_ = std::move(what_happened);
  e.what_remains_safe_ = std::move(what_remains_safe);
  e.recommended_action_ = std::move(recommended_action);
  return e;
}

// Replaces earlier details whole rather than merging them, then moves the error out so calls can
// be chained on a temporary.
KvrError KvrError::with_details(nlohmann::json details) && {
  details_ = std::move(details);
  return std::move(*this);
}

// Works on a copy, so the error it is called on keeps its own details.
KvrError KvrError::with_details(nlohmann::json details) const& {
  KvrError copy = *this;
  return std::move(copy).with_details(std::move(details));
}

// Adds two planning keys beside existing object details, so gitMessage and the like stay readable
// at the top level. Other values are wrapped: details "x" become {"authorizationCreated": false,
// "lifecyclePhase": "planning", "originalDetails": "x"}.
KvrError KvrError::planning_failure_without_authorization() && {
  nlohmann::json object = nlohmann::json::object();
  if (details_.has_value()) {
    if (details_->is_object()) {
      object = std::move(*details_);
    } else {
      object["originalDetails"] = std::move(*details_);
    }
  }
  // Set after the old details are moved in, so these values win over entries with the same keys.
  object["authorizationCreated"] = false;
  object["lifecyclePhase"] = "planning";
  details_ = std::move(object);
  return std::move(*this);
}

KvrError KvrError::planning_failure_without_authorization() const& {
  KvrError copy = *this;
  return std::move(copy).planning_failure_without_authorization();
}

// Looks only at what_happened_, not at the summary or details, so the answer depends on the cause
// text a constructor put there.
bool KvrError::is_permission_refusal() const {
  const std::string lowered = text::ascii_lower(what_happened_);
  return lowered.find("permission denied") != std::string::npos ||
         lowered.find("operation not permitted") != std::string::npos;
}

std::string KvrError::to_text() const { return code_ + ": " + summary_; }

nlohmann::ordered_json KvrError::to_json() const {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["code"] = code_;
  out["summary"] = summary_;
  out["whatHappened"] = what_happened_;
  out["whatRemainsSafe"] = what_remains_safe_;
  out["recommendedAction"] = recommended_action_;
  // The two JSON types store objects differently, so details cross over as text. The replace
  // handler substitutes invalid UTF-8, where the default one would throw.
  if (details_.has_value()) {
    // Details are generic values: their objects keep ascending key order.
    out["details"] = nlohmann::ordered_json::parse(
        details_->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  }
  return out;
}

// Copies strings and details as they are, so a caller that dumps the result must choose how
// invalid UTF-8 is handled.
nlohmann::json KvrError::to_json_value() const {
  nlohmann::json out = nlohmann::json::object();
  out["code"] = code_;
  out["summary"] = summary_;
  out["whatHappened"] = what_happened_;
  out["whatRemainsSafe"] = what_remains_safe_;
  out["recommendedAction"] = recommended_action_;
  if (details_.has_value()) out["details"] = *details_;
  return out;
}

std::string KvrError::to_json_text() const {
  return to_json().dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string KvrError::debug_string() const {
  std::ostringstream out;
  out << "KvrError { code: \"" << code_ << "\", summary: \"" << summary_ << "\", what_happened: \""
      << what_happened_ << "\", what_remains_safe: \"" << what_remains_safe_
      << "\", recommended_action: \"" << recommended_action_ << "\", details: "
      << (details_ ? details_->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) : "None")
      << " }";
  return out.str();
}

// Reduces stderr to its first non-blank line plus later fatal, error and warning lines, stopping
// where usage or option text begins. "hint: a\nnote: b\nfatal: c" becomes "hint: a fatal: c".
std::string summarise_git_stderr(std::string_view stderr_text, std::optional<std::int32_t> exit_code) {
  std::vector<std::string_view> kept;
  std::size_t pos = 0;
  bool stop = false;
  // The <= lets an empty text or an empty last line get its pass; the last line then sets pos to
  // size + 1, which ends the loop.
  while (pos <= stderr_text.size() && !stop) {
    std::size_t nl = stderr_text.find('\n', pos);
    const bool last = nl == std::string_view::npos;
    std::string_view line = stderr_text.substr(pos, last ? std::string_view::npos : nl - pos);
    pos = last ? stderr_text.size() + 1 : nl + 1;
    line = text::trim(line);
    if (line.empty()) continue;
    // Tested before anything is kept, so output that opens with usage text leaves kept empty and
    // gets a fallback sentence below.
    if (line.starts_with("usage:") || line.starts_with("or:") || line.starts_with("-")) {
      stop = true;
      break;
    }
    if (line.starts_with("fatal:") || line.starts_with("error:") || line.starts_with("warning:") ||
        kept.empty()) {
      kept.push_back(line);
    }
  }
  // 129 is the exit code Git uses for a usage error. An absent exit code compares unequal and gets
  // the general sentence.
  if (kept.empty()) {
    return exit_code == 129 ? "Git rejected the command's arguments." : "Git wrote no explanation.";
  }
  std::string joined;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i) joined += ' ';
    joined += kept[i];
  }
  return text::truncate_chars_with_ellipsis(joined, 240);
}

namespace {

// Plain substring search: the text must already be lower-cased and the phrases written in lower
// case, or they cannot match.
bool says_any(const std::string& lower, std::span<const std::string_view> phrases) {
  for (const std::string_view phrase : phrases) {
    if (lower.find(phrase) != std::string::npos) return true;
  }
  return false;
}

constexpr std::string_view kUntrackedInTheWay[] = {"untracked working tree files would be",
                                                   "already exists, no checkout"};
constexpr std::string_view kLocalChanges[] = {
    "your local changes to the following files would be overwritten", "you have unstaged changes",
    "your index contains uncommitted changes", "please commit your changes or stash them",
    "your local changes would be overwritten", "please commit or stash them", "cannot apply to a dirty working tree",
    "could not restore untracked files from stash"};
// The remote answered and refused who the user is (or could not ask): https
// 401/403 from curl or the server's own text, ssh key refusals, an unknown
// host key, and a credential prompt the program keeps switched off. Checked
// before the network words: ssh and curl add "Could not read from remote
// repository" and "unable to access" to these too.
constexpr std::string_view kAuthentication[] = {
    "authentication failed", "permission denied (publickey", "could not read username",
    "could not read password", "terminal prompts disabled", "invalid username", "invalid credentials",
    "http access denied", "http basic: access denied", "returned error: 401", "returned error: 403",
    "401 unauthorized", "403 forbidden", "host key verification failed", "credentials required",
    "credential required", "credentials are required", "credentials expired", "credential expired",
    "credentials are expired", "credential is expired", "credentials is expired"};
// The transport never reached its peer: name lookup, refusal, routing, time-outs.
constexpr std::string_view kUnreachable[] = {
    "could not resolve host", "couldn't resolve", "name or service not known",
    "temporary failure in name resolution", "connection refused", "network is unreachable", "no route to host",
    "failed to connect", "connection timed out", "operation timed out", "could not connect to server",
    "couldn't connect to server", "connection reset"};
// Words that earned the network next step before there were kinds; kept so
// the sentence a failure carries stays what it was.
constexpr std::string_view kRemoteTrouble[] = {
    "unable to access", "could not read from remote repository", "does not appear to be a git repository"};

}  // namespace

// These words are stored under failureKind and handed back by failure_kind_of, so they act as
// identifiers rather than display text.
std::string_view to_text(GitFailureKind kind) {
  switch (kind) {
    case GitFailureKind::Authentication: return "authentication";
    case GitFailureKind::Unreachable: return "unreachable";
    case GitFailureKind::LocalChanges: return "local-changes";
    case GitFailureKind::UntrackedInTheWay: return "untracked-in-the-way";
  }
  return "unknown";
}

// The first matching list wins, so order settles texts that match several: "Permission denied
// (publickey)" followed by "Connection reset" is Authentication, not Unreachable. kRemoteTrouble
// is not consulted, so its words alone give no kind.
std::optional<GitFailureKind> git_failure_kind(std::string_view stderr_text) {
  const std::string lower = text::ascii_lower(stderr_text);
  if (says_any(lower, kUntrackedInTheWay)) return GitFailureKind::UntrackedInTheWay;
  if (says_any(lower, kLocalChanges)) return GitFailureKind::LocalChanges;
  if (says_any(lower, kAuthentication)) return GitFailureKind::Authentication;
  if (says_any(lower, kUnreachable)) return GitFailureKind::Unreachable;
  return std::nullopt;
}

// Local causes return first, so network advice cannot hide them. "Authentication failed" alone
// yields no step, but "unable to access" with "returned error: 403" yields the network step
// although its kind is Authentication.
std::optional<std::string> git_failure_next_step(std::string_view stderr_text) {
  const std::optional<GitFailureKind> kind = git_failure_kind(stderr_text);
  if (kind == GitFailureKind::UntrackedInTheWay) {
    return "Move, remove or commit the untracked files Git names first, then try again.";
  }
  if (kind == GitFailureKind::LocalChanges) return "Stash or commit your changes first, then try again.";
  // A refusal of the user's credentials keeps the network step where the
  // remote's trouble words are there too, as it always did.
  const std::string lower = text::ascii_lower(stderr_text);
  if (kind == GitFailureKind::Unreachable || says_any(lower, kUnreachable) || says_any(lower, kRemoteTrouble)) {
    return "Check your network connection and the remote's address, then try again.";
  }
  return std::nullopt;
}

// gitMessage is present even for empty stderr, while the other two keys appear only when known.
// "does not appear to be a git repository" gives a nextStep without a failureKind.
nlohmann::json git_failure_details(std::string_view stderr_text) {
  nlohmann::json details = nlohmann::json::object();
  details["gitMessage"] = text::utf8_lossy(text::trim(stderr_text));
  if (auto next = git_failure_next_step(stderr_text)) details["nextStep"] = std::move(*next);
  if (auto kind = git_failure_kind(stderr_text)) details["failureKind"] = std::string(to_text(*kind));
  return details;
}

// Falls back to the plain "code: summary" text when details are absent or not an object. The
// message and the next step are checked separately, so either can appear alone. No exit code is
// stored here, so a message of pure usage text reads "Git wrote no explanation."
std::string text_with_git_reason(const KvrError& error) {
  std::string out = error.to_text();
  const auto& details = error.details();
  if (!details || !details->is_object()) return out;
  const auto message = details->find("gitMessage");
  if (message != details->end() && message->is_string() && !message->get_ref<const std::string&>().empty()) {
    out += " Git said: " + summarise_git_stderr(message->get_ref<const std::string&>(), std::nullopt);
  }
  const auto next = details->find("nextStep");
  if (next != details->end() && next->is_string()) out += " " + next->get<std::string>();
  return out;
}

// Returns the stored string unchecked; nullopt covers missing details, a missing key and a value
// that is not a string.
std::optional<std::string> failure_kind_of(const KvrError& error) {
  const auto& details = error.details();
  if (!details || !details->is_object()) return std::nullopt;
  const auto kind = details->find("failureKind");
  if (kind == details->end() || !kind->is_string()) return std::nullopt;
  return kind->get<std::string>();
}

}  // namespace git_domain::error
