#include "ai_gateway/redact.hpp"

#include <algorithm>
#include <array>

#include "git_domain/text.hpp"

namespace ai_gateway::redact {

namespace {

bool is_letter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
bool is_upper(unsigned char c) { return c >= 'A' && c <= 'Z'; }
bool is_alnum(unsigned char c) { return is_letter(c) || is_digit(c); }
bool is_word(unsigned char c) { return is_alnum(c) || c == '_' || c == '-'; }
bool is_token(unsigned char c) { return is_alnum(c) || c == '-' || c == '.' || c == '=' || c == '_'; }
bool is_ascii_blank(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }
bool is_scheme_char(unsigned char c) { return is_alnum(c) || c == '+' || c == '-' || c == '.'; }

bool body_alnum(unsigned char c) { return is_alnum(c); }
bool body_alnum_underscore(unsigned char c) { return is_alnum(c) || c == '_'; }
bool body_word(unsigned char c) { return is_word(c); }
bool body_alnum_hyphen(unsigned char c) { return is_alnum(c) || c == '-'; }
bool body_upper_digit(unsigned char c) { return is_upper(c) || is_digit(c); }

unsigned char at(std::string_view s, std::size_t i) { return static_cast<unsigned char>(s[i]); }

std::string marker(std::string_view kind) {
  std::string out = "[REDACTED:";
  out += kind;
  out += ']';
  return out;
}

void count(Counts& counts, std::string_view kind) {
  auto it = counts.find(kind);
  if (it == counts.end()) {
    counts.emplace(std::string(kind), 1);
  } else {
    ++it->second;
  }
}

bool starts_redacted(std::string_view value) { return value.size() >= 9 && value.starts_with("[REDACTED"); }

// Copies the input into a new buffer from left to right; `keep(x)` copies
// everything not yet copied up to x.
class Copier {
 public:
  explicit Copier(std::string_view in) : in_(in) { out_.reserve(in.size()); }
  void keep(std::size_t x) {
    if (x > r_) out_.append(in_.substr(r_, x - r_));
    if (x > r_) r_ = x;
  }
  void skip_to(std::size_t x) { r_ = x; }
  void write(std::string_view s) { out_ += s; }
  [[nodiscard]] std::size_t r() const { return r_; }
  std::string finish() {
    keep(in_.size());
    return std::move(out_);
  }

 private:
  std::string_view in_;
  std::string out_;
  std::size_t r_ = 0;
};

// ---- pass 1: private-key blocks ----
bool is_base64_char(unsigned char c) { return is_alnum(c) || c == '+' || c == '/' || c == '='; }

// The end of a line's content: before its line feed and a carriage return
// in front of it.
std::size_t content_end(std::string_view text, std::size_t line_begin) {
  std::size_t end = text.find('\n', line_begin);
  if (end == std::string_view::npos) end = text.size();
  if (end > line_begin && text[end - 1] == '\r') --end;
  return end;
}

// Where the body of a key block that lost its END line stops. After the
// BEGIN line come the optional "Name: value" headers of an encrypted key,
// the blank line after them, and lines of base64; the first line of any
// other kind ends the block, so text after a cut-off key is kept.
std::size_t unterminated_block_end(std::string_view text, std::size_t begin_line) {
  std::size_t e = content_end(text, begin_line);
  std::size_t next = text.find('\n', begin_line);
  bool seen_body = false;
  bool after_header = false;
  while (next != std::string_view::npos) {
    const std::size_t begin = next + 1;
    const std::size_t end = content_end(text, begin);
    const std::string_view line = text.substr(begin, end - begin);
    const bool base64 = !line.empty() && std::ranges::all_of(line, [](char c) {
      return is_base64_char(static_cast<unsigned char>(c));
    });
    if (base64) {
      seen_body = true;
      after_header = false;
    } else if (!seen_body && line.find(": ") != std::string_view::npos) {
      after_header = true;
    } else if (line.empty() && after_header) {
      after_header = false;
    } else {
      break;
    }
    e = end;
    next = text.find('\n', begin);
  }
  return e;
}

std::string redact_private_keys(std::string text, Counts& counts) {
  static const std::string kMarker = marker("private-key");
  static constexpr std::string_view kBegin = "-----BEGIN ";
  std::size_t from = 0;
  while (true) {
    const std::size_t b = text.find(kBegin, from);
    if (b == std::string::npos) break;
    const std::size_t end = text.find("-----END ", b);
    const std::size_t dashes = end == std::string::npos ? std::string::npos : text.find("-----", end + 9);
    if (dashes == std::string::npos) {
      // No END line: a key cut off (a subject capped at its length, a
      // pasted fragment) is still a key. Its label is the rest of the
      // BEGIN line up to the closing hyphens.
      const std::size_t line_end = content_end(text, b);
      const std::size_t close = text.find("-----", b + kBegin.size());
      const std::size_t label_end = close != std::string::npos && close < line_end ? close : line_end;
      if (std::string_view(text).substr(b, label_end - b).find("PRIVATE KEY") == std::string_view::npos) {
        from = line_end;
        continue;
      }
      const std::size_t e = unterminated_block_end(text, b);
      text.replace(b, e - b, kMarker);
      count(counts, "private-key");
      from = b + kMarker.size();
      continue;
    }
    const std::size_t e = dashes + 5;
    if (std::string_view(text).substr(b, e - b).find("PRIVATE KEY") == std::string_view::npos) {
      // A certificate or public key stays; a private key after it is still
      // looked for rather than left in the text.
      from = e;
      continue;
    }
    text.replace(b, e - b, kMarker);
    count(counts, "private-key");
    from = b + kMarker.size();
  }
  return text;
}

// ---- pass 2b: credentials of an Authorization header ----
// "Authorization: Basic <base64 of user:password>" and "Authorization: token
// <token>" in a header line, a JSON member or a configuration value: the
// word, its blank and the credentials become the marker. "Basic" or "token"
// anywhere else is an ordinary word.
bool is_basic_credential_char(unsigned char c) { return is_base64_char(c) || c == '-' || c == '_'; }

bool follows_authorization(std::string_view lower, std::size_t m) {
  static constexpr std::string_view kHeader = "authorization";
  auto skip_back = [&](std::size_t i) {
    while (i > 0 && (is_ascii_blank(static_cast<unsigned char>(lower[i - 1])) || lower[i - 1] == '"' ||
                     lower[i - 1] == '\'')) {
      --i;
    }
    return i;
  };
  std::size_t i = skip_back(m);
  if (i == 0 || (lower[i - 1] != ':' && lower[i - 1] != '=')) return false;
  i = skip_back(i - 1);
  return lower.substr(0, i).ends_with(kHeader);
}

struct AuthorizationScheme {
  std::string_view word;  // lower case, with its blank
  std::string_view kind;
  std::size_t min_credentials;
};

std::string redact_authorization(std::string_view in, const AuthorizationScheme& scheme, Counts& counts) {
  const std::string lower = git_domain::text::ascii_lower(in);
  Copier out(in);
  while (true) {
    const std::size_t m = lower.find(scheme.word, out.r());
    if (m == std::string::npos) break;
    std::size_t end = m + scheme.word.size();
    while (end < in.size() && is_basic_credential_char(at(in, end))) ++end;
    if (end - (m + scheme.word.size()) >= scheme.min_credentials && follows_authorization(lower, m)) {
      out.keep(m);
      out.write(marker(scheme.kind));
      count(counts, scheme.kind);
      out.skip_to(end);
    } else {
      out.keep(m + scheme.word.size());
    }
  }
  return out.finish();
}

// ---- pass 3: URL user-info ----
bool is_userinfo_char(unsigned char c) { return is_alnum(c) || c == '-' || c == '.' || c == '_' || c == '~'; }

// A user name with no password that is really a token
// ("https://<token>@host"): at least 20 characters of the unreserved URL
// characters, letters and digits both among them. Ordinary user names
// ("git", "deploy-bot", "first.last") are shorter or hold no digit.
bool is_token_userinfo(std::string_view run) {
  const std::size_t authority_end = run.find_first_of("/?#");
  const std::string_view authority = run.substr(0, authority_end);
  const std::size_t at_sign = authority.rfind('@');
  if (at_sign == std::string_view::npos || at_sign < 20) return false;
  const std::string_view user = authority.substr(0, at_sign);
  bool letter = false;
  bool digit = false;
  for (char ch : user) {
    const auto c = static_cast<unsigned char>(ch);
    if (!is_userinfo_char(c)) return false;
    letter = letter || is_letter(c);
    digit = digit || is_digit(c);
  }
  return letter && digit;
}

std::string redact_url_userinfo(std::string_view in, Counts& counts) {
  Copier out(in);
  while (true) {
    const std::size_t c = in.find("://", out.r());
    if (c == std::string_view::npos) break;
    std::size_t s = c;
    while (s > out.r() && is_scheme_char(at(in, s - 1))) --s;
    const std::string_view scheme = in.substr(s, c - s);
    out.keep(s);
    const bool valid = !scheme.empty() && scheme.size() <= 12 && is_letter(at(scheme, 0));
    if (!valid) {
      out.write(scheme);
      out.write("://");
      out.skip_to(c + 3);
      continue;
    }
    const std::size_t run_start = c + 3;
    std::size_t run_end = git_domain::text::find_white_space(in, run_start);
    if (run_end == std::string_view::npos) run_end = in.size();
    const std::size_t quote = in.find('"', run_start);
    if (quote != std::string_view::npos && quote < run_end) run_end = quote;
    const std::string_view run = in.substr(run_start, run_end - run_start);
    const std::size_t at_sign = run.rfind('@');
    out.write(scheme);
    if (at_sign != std::string_view::npos && at_sign > 0 &&
        (run.substr(0, at_sign).find(':') != std::string_view::npos || is_token_userinfo(run))) {
      out.write("://[REDACTED:url-userinfo]@");
      out.write(run.substr(at_sign + 1));
      count(counts, "url-userinfo");
    } else {
      out.write("://");
      out.write(run);
    }
    out.skip_to(run_end);
  }
  return out.finish();
}

// ---- pass 4: virtual-repository access tokens ----
bool all_word(std::string_view s, std::size_t from, std::size_t n) {
  if (from + n > s.size()) return false;
  for (std::size_t i = from; i < from + n; ++i) {
    if (!is_word(at(s, i))) return false;
  }
  return true;
}

std::string redact_access_tokens(std::string_view in, Counts& counts) {
  constexpr std::size_t kLength = 70;
  const std::string_view prefix = kVirtualRepositoryTokenPrefix;
  Copier out(in);
  while (true) {
    const std::size_t m = in.find(prefix, out.r());
    if (m == std::string_view::npos) break;
    const bool boundary_before = m == out.r() || !is_word(at(in, m - 1));
    const std::size_t body = m + prefix.size();
    const bool shape = all_word(in, body, 22) && body + 22 < in.size() && in[body + 22] == '.' &&
                       all_word(in, body + 23, 43);
    const bool boundary_after = m + kLength >= in.size() || !is_word(at(in, m + kLength));
    if (boundary_before && shape && boundary_after) {
      out.keep(m);
      out.write(marker("virtual-repository-access-token"));
      count(counts, "virtual-repository-access-token");
      out.skip_to(m + kLength);
    } else {
      out.keep(m + prefix.size());
    }
  }
  return out.finish();
}

// ---- pass 5: capability headers ----
struct CapabilityHeader {
  std::string_view name;
  bool (*check)(std::string_view value);
};

std::string redact_capability_header(std::string_view in, const CapabilityHeader& header, Counts& counts) {
  const std::string lower = git_domain::text::ascii_lower(in);
  Copier out(in);
  while (true) {
    const std::size_t m = lower.find(header.name, out.r());
    if (m == std::string::npos) break;
    const std::size_t e = m + header.name.size();
    const bool boundary = m == 0 || !is_word(at(in, m - 1));
    std::size_t q = e;
    if (q < in.size() && (in[q] == '"' || in[q] == '\'')) ++q;
    while (q < in.size() && is_ascii_blank(at(in, q))) ++q;
    if (!boundary || q >= in.size() || (in[q] != ':' && in[q] != '=')) {
      out.keep(e);
      continue;
    }
    ++q;
    while (q < in.size() && is_ascii_blank(at(in, q))) ++q;
    std::size_t v = q;
    std::size_t w = q;
    if (q < in.size() && (in[q] == '"' || in[q] == '\'')) {
      v = q + 1;
      const std::size_t close = in.find(in[q], v);
      w = close == std::string_view::npos ? v : close;
    } else {
      while (w < in.size() && is_token(at(in, w))) ++w;
    }
    const std::string_view value = in.substr(v, w - v);
    if (!starts_redacted(value) && header.check(value)) {
      out.keep(v);
      out.write(marker("virtual-repository-capability"));
      count(counts, "virtual-repository-capability");
      out.skip_to(w);
    } else {
      out.keep(e);
    }
  }
  return out.finish();
}

// ---- pass 6: assignments to secret-named variables ----
constexpr std::array<std::string_view, 7> kSecretWords{"SECRET",      "TOKEN",     "PASSWORD",  "PASSWD",
                                                       "API_KEY", "PRIVATE_KEY", "ACCESS_KEY"};

// Letters of either case, digits, "_", "-" and ".": a shell or .env
// variable, a command-line option ("--password"), a lower-case or dotted
// configuration key ("db_password", "spring.datasource.password").
bool is_key_char(unsigned char c) { return is_alnum(c) || c == '_' || c == '-' || c == '.'; }

// Whether a variable or key name is that of a secret. Letter case does not
// matter and "-" or "." stands for "_" ("api-key" and "X-Api-Key" are
// "API_KEY"; "apiKey" is not). A name in capitals, the way environment
// variables are written, is a secret's when it holds a secret word anywhere
// ("GITHUB_TOKEN", "SECRET_KEY_BASE"). Any other name must end with one
// ("db_password", "client_secret", "x-auth-token"), give or take a trailing
// number or "_KEY" ("password2", "secret_key"): lower-case words that merely
// begin with one are ordinary ("tokenizer", "secrets", "max_tokens",
// "password-reset").
bool names_a_secret(std::string_view name) {
  const bool capitals = std::ranges::none_of(name, [](char c) { return c >= 'a' && c <= 'z'; });
  std::string folded = git_domain::text::ascii_upper(name);
  std::ranges::replace(folded, '-', '_');
  std::ranges::replace(folded, '.', '_');
  if (capitals) {
    return std::ranges::any_of(kSecretWords,
                               [&](std::string_view word) { return folded.find(word) != std::string::npos; });
  }
  std::string_view tail = folded;
  while (!tail.empty() && (is_digit(static_cast<unsigned char>(tail.back())) || tail.back() == '_')) {
    tail.remove_suffix(1);
  }
  auto ends_with_word = [](std::string_view text) {
    return std::ranges::any_of(kSecretWords, [&](std::string_view word) {
      return text.ends_with(word) && (text.size() == word.size() || !is_alnum(static_cast<unsigned char>(
                                                                         text[text.size() - word.size() - 1])));
    });
  };
  if (ends_with_word(tail)) return true;
  return tail.ends_with("_KEY") && ends_with_word(tail.substr(0, tail.size() - 4));
}

bool is_inline_blank(unsigned char c) { return c == ' ' || c == '\t'; }

// The value after a separator at `from`: a quoted value runs to its closing
// quote (backslash escapes skipped; an unclosed quote runs to the end of the
// line) and the span returned is what lies inside the quotes; an unquoted
// value runs to the next white space.
struct ValueSpan {
  std::size_t begin = 0;
  std::size_t end = 0;
  bool quoted = false;
};

ValueSpan value_at(std::string_view in, std::size_t from) {
  ValueSpan span{from, from, false};
  if (from < in.size() && (in[from] == '"' || in[from] == '\'')) {
    const char open = in[from];
    span.begin = from + 1;
    span.quoted = true;
    std::size_t w = span.begin;
    while (w < in.size() && in[w] != open && in[w] != '\n') w += in[w] == '\\' && w + 1 < in.size() ? 2 : 1;
    span.end = std::min(w, in.size());
    return span;
  }
  span.end = git_domain::text::find_white_space(in, from);
  if (span.end == std::string_view::npos) span.end = in.size();
  return span;
}

// "NAME=value", also with blanks around "=" ("password = hunter2", the way
// TOML, INI and scripts write it) and with a quoted value that holds blanks
// ("PASSWORD=\"correct horse battery\""), which is replaced inside its
// quotes as a whole.
std::string redact_assignments(std::string_view in, Counts& counts) {
  Copier out(in);
  while (true) {
    const std::size_t x = in.find('=', out.r());
    if (x == std::string_view::npos) break;
    std::size_t name_end = x;
    while (name_end > out.r() && is_inline_blank(at(in, name_end - 1))) --name_end;
    std::size_t start = name_end;
    while (start > out.r() && is_key_char(at(in, start - 1))) --start;
    const std::string_view name = in.substr(start, name_end - start);
    // "==" compares; it assigns nothing.
    const bool qualifies = !name.empty() && names_a_secret(name) && (x + 1 >= in.size() || in[x + 1] != '=');
    std::size_t v = x + 1;
    while (v < in.size() && is_inline_blank(at(in, v))) ++v;
    const ValueSpan value_span = value_at(in, v);
    const std::string_view value = in.substr(value_span.begin, value_span.end - value_span.begin);
    const bool long_enough = value_span.quoted ? !value.empty() : value.size() >= 3;
    if (qualifies && long_enough && !starts_redacted(value)) {
      out.keep(value_span.begin);
      out.write("[REDACTED:env-assignment]");
      count(counts, "env-assignment");
      out.skip_to(value_span.end);
    } else {
      out.keep(x + 1);
    }
  }
  return out.finish();
}

// ---- pass 6b: "key: value" fields with a secret-named key ----
// YAML ("password: hunter2"), JSON ("\"password\": \"hunter2\"") and header
// lines ("X-Api-Key: ..."). A quoted value is replaced inside its quotes; an
// unquoted one up to the next white space. JSON and YAML literals that hold
// no secret (null, true, false, ~) stay.
bool is_literal_without_secret(std::string_view value) {
  // An unquoted JSON literal runs into the punctuation after it.
  while (!value.empty() && (value.back() == ',' || value.back() == '}' || value.back() == ']')) value.remove_suffix(1);
  return value == "null" || value == "true" || value == "false" || value == "~";
}

std::string redact_secret_fields(std::string_view in, Counts& counts) {
  Copier out(in);
  while (true) {
    const std::size_t x = in.find(':', out.r());
    if (x == std::string_view::npos) break;
    // Blanks may stand before the colon ("\"password\" : ..." in JSON written
    // with wide spacing).
    std::size_t name_end = x;
    while (name_end > out.r() && is_inline_blank(at(in, name_end - 1))) --name_end;
    char quote = 0;
    if (name_end > out.r() && (in[name_end - 1] == '"' || in[name_end - 1] == '\'')) {
      quote = in[name_end - 1];
      --name_end;
    }
    std::size_t start = name_end;
    while (start > out.r() && is_key_char(at(in, start - 1))) --start;
    const std::string_view name = in.substr(start, name_end - start);
    bool qualifies = !name.empty() && names_a_secret(name);
    if (quote != 0) qualifies = qualifies && start > 0 && in[start - 1] == quote;

    std::size_t v = x + 1;
    while (v < in.size() && is_inline_blank(at(in, v))) ++v;
    const ValueSpan value_span = value_at(in, v);
    const std::string_view value = in.substr(value_span.begin, value_span.end - value_span.begin);
    if (qualifies && value.size() >= 3 && !starts_redacted(value) && !is_literal_without_secret(value)) {
      out.keep(value_span.begin);
      out.write(marker("secret-field"));
      count(counts, "secret-field");
      out.skip_to(value_span.end);
    } else {
      out.keep(x + 1);
    }
  }
  return out.finish();
}

// ---- pass 7: vendor token prefixes ----
std::string redact_prefix(std::string_view in, const PrefixRule& rule, Counts& counts) {
  Copier out(in);
  while (true) {
    const std::size_t m = in.find(rule.prefix, out.r());
    if (m == std::string_view::npos) break;
    // Any byte of a multi-byte character is outside ASCII, and such a
    // character counts as a boundary.
    const bool boundary = m == out.r() || at(in, m - 1) >= 0x80 || !is_word(at(in, m - 1));
    std::size_t end = m + rule.prefix.size();
    while (end < in.size() && rule.body_char(at(in, end))) ++end;
    if (boundary && end - (m + rule.prefix.size()) >= rule.min_body) {
      out.keep(m);
      out.write(marker(rule.kind));
      count(counts, rule.kind);
      out.skip_to(end);
    } else {
      out.keep(m + rule.prefix.size());
    }
  }
  return out.finish();
}

}  // namespace

std::uint32_t RedactionReport::total() const {
  std::uint32_t sum = 0;
  for (const auto& hit : hits) sum += hit.count;
  return sum;
}

nlohmann::json RedactionReport::to_json() const {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& hit : hits) list.push_back(nlohmann::json{{"kind", hit.kind}, {"count", hit.count}});
  return nlohmann::json{{"hits", std::move(list)}};
}

RedactionReport report_from(const Counts& counts) {
  RedactionReport report;
  for (const auto& [kind, n] : counts) report.hits.push_back(RedactionHit{kind, n});
  return report;
}

bool is_virtual_repository_raw_capability(std::string_view value) {
  return value.size() == 43 && all_word(value, 0, 43);
}

bool is_virtual_repository_signed_capability(std::string_view value) {
  const std::size_t dot = value.find('.');
  if (dot == std::string_view::npos) return false;
  const std::string_view head = value.substr(0, dot);
  const std::string_view tail = value.substr(dot + 1);
  if (head.size() < 20 || head.size() > 8192) return false;
  if (tail.size() < 40 || tail.size() > 128) return false;
  return all_word(head, 0, head.size()) && all_word(tail, 0, tail.size());
}

const std::vector<PrefixRule>& prefix_rules() {
  static const std::vector<PrefixRule> rules{
      {"github-token", "ghp_", body_alnum, 20},
      {"github-token", "gho_", body_alnum, 20},
      {"github-token", "ghu_", body_alnum, 20},
      {"github-token", "ghs_", body_alnum, 20},
      {"github-token", "ghr_", body_alnum, 20},
      {"github-pat", "github_pat_", body_alnum_underscore, 20},
      {"gitlab-token", "glpat-", body_word, 15},
      {"slack-token", "xoxb-", body_alnum_hyphen, 10},
      {"slack-token", "xoxa-", body_alnum_hyphen, 10},
      {"slack-token", "xoxp-", body_alnum_hyphen, 10},
      {"slack-token", "xoxr-", body_alnum_hyphen, 10},
      {"slack-token", "xoxs-", body_alnum_hyphen, 10},
      {"aws-access-key", "AKIA", body_upper_digit, 16},
      {"anthropic-key", "sk-ant-", body_word, 20},
      {"openai-style-key", "sk-", body_alnum, 20},
      {"google-api-key", "AIza", body_word, 20},
  };
  return rules;
}

std::string redact_bearer(std::string text, Counts& counts) {
  static const std::string kMarker = marker("bearer");
  static constexpr std::string_view kWord = "bearer ";
  // A lower-cased twin kept in step with every replacement, so the search
  // ignores letter case without copying the text again per match.
  std::string lower = git_domain::text::ascii_lower(text);
  static const std::string kLowerMarker = git_domain::text::ascii_lower(kMarker);
  std::size_t p = 0;
  while (p < text.size()) {
    const std::size_t m = lower.find(kWord, p);
    if (m == std::string::npos) break;
    std::size_t end = m + kWord.size();
    while (end < text.size() && is_token(static_cast<unsigned char>(text[end]))) ++end;
    if (end - (m + kWord.size()) >= 20) {
      text.replace(m, end - m, kMarker);
      lower.replace(m, end - m, kLowerMarker);
      count(counts, "bearer");
      p = m + kMarker.size();
    } else {
      p = m + kWord.size();
    }
  }
  return text;
}

RedactedText redact_text(std::string_view input) {
  static const std::array<CapabilityHeader, 4> kHeaders{{
      {"x-kovra-bootstrap-capability", is_virtual_repository_raw_capability},
      {"x-kovra-uploader-capability", is_virtual_repository_raw_capability},
      {"x-tarnwick-capability", is_virtual_repository_signed_capability},
      {"x-kovra-git-grant", is_virtual_repository_signed_capability},
  }};
  Counts counts;
  std::string text = redact_private_keys(std::string(input), counts);
  text = redact_bearer(std::move(text), counts);
  text = redact_authorization(text, {"basic ", "basic-auth", 8}, counts);
  text = redact_authorization(text, {"token ", "authorization-token", 20}, counts);
  text = redact_url_userinfo(text, counts);
  text = redact_access_tokens(text, counts);
  for (const auto& header : kHeaders) text = redact_capability_header(text, header, counts);
  text = redact_assignments(text, counts);
  text = redact_secret_fields(text, counts);
  for (const auto& rule : prefix_rules()) text = redact_prefix(text, rule, counts);
  return RedactedText{std::move(text), report_from(counts)};
}

nlohmann::json redact_value(const nlohmann::json& value, Counts& counts) {
  if (value.is_string()) {
    auto redacted = redact_text(value.get_ref<const std::string&>());
    for (const auto& hit : redacted.report.hits) {
      auto it = counts.find(hit.kind);
      if (it == counts.end()) {
        counts.emplace(hit.kind, hit.count);
      } else {
        it->second += hit.count;
      }
    }
    return nlohmann::json(std::move(redacted.text));
  }
  if (value.is_array()) {
    nlohmann::json out = nlohmann::json::array();
    for (const auto& item : value) out.push_back(redact_value(item, counts));
    return out;
  }
  if (value.is_object()) {
    nlohmann::json out = nlohmann::json::object();
    for (const auto& [key, item] : value.items()) out[key] = redact_value(item, counts);
    return out;
  }
  return value;
}

RedactedJson redact_json(const nlohmann::json& value) {
  Counts counts;
  nlohmann::json out = redact_value(value, counts);
  return RedactedJson{std::move(out), report_from(counts)};
}

}  // namespace ai_gateway::redact
