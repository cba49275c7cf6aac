/*
 * Strips secrets from text by running it through a chain of passes, each building a new string
 * from the one before. The first drops user information from URLs, the second replaces the values
 * of sensitive query parameters, and the last replaces what is assigned to the askpass variables.
 * Each pass scans left to right with a position up to which the input has been copied or
 * deliberately skipped, so text that matches nothing comes out unchanged. No state is kept between
 * calls.
 */
#include "git_native_adapter/redact.hpp"

#include <array>

#include "git_domain/text.hpp"

namespace git_native_adapter::redact {
namespace {

using git_domain::text::find_white_space;

constexpr std::array<std::string_view, 5> kUserInfoSchemes = {"git", "ssh", "ftp", "http", "https"};
// Compared with the whole parameter name without regard to ASCII case, so "key" covers "KEY=1" but
// not "monkey=1".
constexpr std::array<std::string_view, 17> kSensitiveQueryKeys = {
    "token",         "access_token", "private_token", "refresh_token", "id_token", "password",
    "passwd",        "pwd",          "secret",        "client_secret", "credential", "authorization",
    "api_key",       "apikey",       "key",           "sig",           "signature"};
constexpr std::array<std::string_view, 2> kAskpassVariables = {"GIT_ASKPASS", "SSH_ASKPASS"};

// "+" has to count as a scheme character: the backward walk in remove_url_user_info must take in
// all of "https+x", or only the unknown "x" would be looked up.
bool is_scheme_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
         c == '.';
}

// A scheme carries removable user information when, compared without regard
// to ASCII case, it is one of the known schemes or joins names with "+" of
// which one is known ("git+ssh", "git+https"): such URLs carry the same
// credentials and a case variant must not be a way around the redaction.
bool scheme_carries_user_info(std::string_view scheme) {
  const std::string lower = git_domain::text::ascii_lower(scheme);
  // A view into `lower`, which therefore has to stay alive and unmodified for the whole loop. For
  // "x+https" the first part "x" is unknown, the prefix is removed, and "https" then matches.
  std::string_view rest = lower;
  while (true) {
    const std::size_t plus = rest.find('+');
    const std::string_view part = rest.substr(0, plus);
    for (const auto known : kUserInfoSchemes) {
      if (part == known) return true;
    }
    if (plus == std::string_view::npos) return false;
    rest.remove_prefix(plus + 1);
  }
}

// Position of the first authority terminator ("/" or white space) at or after
// `from`, or the end of the text.
std::size_t authority_end(std::string_view text, std::size_t from) {
  const std::size_t slash = text.find('/', from);
  const std::size_t space = find_white_space(text, from);
  std::size_t end = text.size();
  if (slash != std::string_view::npos) end = slash;
  if (space != std::string_view::npos && space < end) end = space;
  return end;
}

std::string remove_url_user_info(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t sep = text.find("://", pos);
    if (sep == std::string_view::npos) break;
    std::size_t scheme_start = sep;
    while (scheme_start > 0 && is_scheme_char(text[scheme_start - 1])) --scheme_start;
    const std::string_view scheme = text.substr(scheme_start, sep - scheme_start);
    const std::size_t after = sep + 3;
    // The scheme and "://" are copied before any decision. Every `continue` below therefore leaves
    // the position just past the separator, which keeps the loop moving and loses no text.
    out.append(text.substr(pos, after - pos));
    pos = after;
    if (!scheme_carries_user_info(scheme)) continue;
    const std::size_t end = authority_end(text, after);
    const std::string_view authority = text.substr(after, end - after);
    // The last "@" counts, because a password may itself contain one: "a:b@c@host" must keep only
    // "host".
    const std::size_t at = authority.rfind('@');
    if (at == std::string_view::npos) continue;
    // Only the user information is dropped; the scan goes on inside what the
    // authority keeps, where a second URL (one pasted into another) may
    // begin with credentials of its own.
    pos = after + at + 1;
  }
  out.append(text.substr(pos));
  return out;
}

std::string redact_queries(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t question = text.find('?', pos);
    if (question == std::string_view::npos) break;
    const std::string_view before = text.substr(pos, question - pos);
    const std::size_t sep = before.rfind("://");
    // A question mark belongs to a URL only if "://" precedes it with no white space between, so
    // an ordinary question in a message is left alone.
    const bool in_url = sep != std::string_view::npos &&
                        find_white_space(before.substr(sep + 3), 0) == std::string_view::npos;
    out.append(text.substr(pos, question + 1 - pos));
    pos = question + 1;
    if (!in_url) continue;
    // The query runs to the next white space, so a further "?" inside it is handled as part of the
    // same query.
    const std::size_t space = find_white_space(text, pos);
    const std::size_t end = space == std::string_view::npos ? text.size() : space;
    out.append(redact_url_query_credentials(text.substr(pos, end - pos)));
    pos = end;
  }
  out.append(text.substr(pos));
  return out;
}

// Replaces the value after each "NAME=" up to the next white space. An empty value gets the
// replacement as well, and the white space itself is kept because the scan resumes on it.
std::string redact_assignments(std::string_view text, std::string_view variable) {
  const std::string assignment = std::string(variable) + "=";
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t found = text.find(assignment, pos);
    if (found == std::string_view::npos) break;
    const std::size_t value_start = found + assignment.size();
    out.append(text.substr(pos, value_start - pos));
    out.append(kReplacement);
    const std::size_t space = find_white_space(text, value_start);
    pos = space == std::string_view::npos ? text.size() : space;
  }
  if (pos < text.size()) out.append(text.substr(pos));
  return out;
}

}  // namespace

// Splits at "&" and rebuilds the query in the same order, so empty parts and parts without "="
// survive unchanged. Only the first "=" separates key from value, so for "sig=ab==" the whole
// "ab==" is replaced.
std::string redact_url_query_credentials(std::string_view query) {
  std::string out;
  out.reserve(query.size());
  std::size_t pos = 0;
  while (true) {
    const std::size_t amp = query.find('&', pos);
    const std::string_view part = query.substr(pos, amp == std::string_view::npos ? std::string_view::npos : amp - pos);
    const std::size_t eq = part.find('=');
    bool sensitive = false;
    if (eq != std::string_view::npos) {
      for (const auto key : kSensitiveQueryKeys) {
        if (git_domain::text::ascii_iequals(part.substr(0, eq), key)) sensitive = true;
      }
    }
    if (sensitive) {
      out.append(part.substr(0, eq));
      out.append("=");
      out.append(kReplacement);
    } else {
      out.append(part);
    }
    if (amp == std::string_view::npos) break;
    out.push_back('&');
    pos = amp + 1;
  }
  return out;
}

// The query pass recognises URLs by "://", which the user information pass leaves in place. Each
// pass returns a separate string, so `result` is overwritten only after the view into it is no
// longer needed.
std::string redact(std::string_view text) {
  std::string result = remove_url_user_info(text);
  result = redact_queries(result);
  for (const auto variable : kAskpassVariables) result = redact_assignments(result, variable);
  return result;
}

}  // namespace git_native_adapter::redact
