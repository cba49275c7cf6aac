/*
 * Decides whether request paths, service origins, user codes and device links are acceptable,
 * working only on their text. Each check returns nothing on acceptance, else a phrase that reads
 * on after the name of the value it judged. The tests run in order and the first one that fails
 * picks the phrase. The link check builds on the others: it screens the characters, hands the
 * scheme and host to the origin check and passes what follows the code key to the user code check.
 */
#include "cloud_sync/origin_policy.hpp"

#include "git_domain/fill.hpp"

namespace cloud_sync::origin_policy {

using git_domain::text::textf;

// U+0085 counts as white space here, while zero-width characters such as U+200B and U+FEFF do not.
bool is_unicode_white_space(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
         cp == 0x3000;
}

namespace {

// Covers both control ranges, U+0000 to U+001F and U+007F to U+009F, so U+0085 is a control as
// well as white space.
bool is_control(char32_t cp) { return cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F); }

// Decodes one UTF-8 sequence at `i`; an ill-formed one yields U+FFFF-plus
// (never white space) and advances one byte, and is reported by the caller.
bool next_code_point(std::string_view s, std::size_t& i, char32_t& out) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    out = b0;
    ++i;
    return true;
  }
  std::size_t len = 0;
  char32_t cp = 0;
  // The high bits of the first byte give the sequence length, and the remaining low bits start the
  // code point. A stray continuation byte (10xxxxxx) matches none of the three patterns and is
  // reported as ill-formed.
  if ((b0 & 0xE0) == 0xC0) {
    len = 2;
    cp = b0 & 0x1F;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3;
    cp = b0 & 0x0F;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4;
    cp = b0 & 0x07;
  } else {
    ++i;
    return false;
  }
  // A sequence cut off by the end of the text must be caught before the loop reads its later
  // bytes.
  if (i + len > s.size()) {
    ++i;
    return false;
  }
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) {
      ++i;
      return false;
    }
    // Each continuation byte adds six bits. For E2 80 A8 the value goes from 0x02 to 0x80 to
    // 0x2028, the line separator.
    cp = (cp << 6) | (b & 0x3F);
  }
  i += len;
  out = cp;
  return true;
}

bool is_ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

}  // namespace

bool contains_whitespace_or_control(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    char32_t cp = 0;
    // Ill-formed UTF-8 gives the same answer as a forbidden character, so callers that refuse on
    // true refuse undecodable text too.
    if (!next_code_point(text, i, cp)) return true;
    if (is_unicode_white_space(cp) || is_control(cp)) return true;
  }
  return false;
}

std::u32string code_points(std::string_view text) {
  std::u32string out;
  std::size_t i = 0;
  while (i < text.size()) {
    char32_t cp = 0;
    // Each byte that cannot be decoded becomes one U+FFFD and decoding resumes at the next byte,
    // so the loop still reaches the end.
    out.push_back(next_code_point(text, i, cp) ? cp : U'\uFFFD');
  }
  return out;
}

std::string api_path(std::string_view path) {
  std::string p;
  if (path.empty() || path.front() != '/') p.push_back('/');
  p.append(path);
  // The prefix must end at a slash or at the end of the text: /v1/session stays as it is, /v1beta
  // becomes /v1/v1beta. Applying the function to its own result changes nothing.
  if (p == "/v1" || p.starts_with("/v1/")) return p;
  return "/v1" + p;
}

Reason check_request_path(std::string_view path) {
  if (path.empty()) return "must not be empty";
  if (path.size() > kMaxRequestPathBytes) return "must be at most 2048 characters";
  if (path.front() != '/') return "must be an absolute path beginning with /";
  if (path.size() > 1 && path.starts_with("//")) return "must not begin with //, which names a different origin";
  // The backslash, scheme and fragment tests search the whole path, including any query part,
  // which is otherwise allowed.
  if (path.find('\\') != std::string_view::npos) return "contains a backslash, which a client reads as a path separator";
  if (path.find("://") != std::string_view::npos) return "contains a scheme, so it is a whole URL and not a path";
  if (path.find('#') != std::string_view::npos) return "contains a fragment, which is never sent";
  if (contains_whitespace_or_control(path)) return "contains whitespace or a control character";
  return std::nullopt;
}

Reason check_origin(std::string_view origin, std::string_view service_domain) {
  std::size_t begin = 0;
  std::size_t end = origin.size();
  // Trim ASCII and Unicode white space at both ends.
  auto is_space_at_front = [&](std::size_t at, std::size_t& width) {
    std::size_t i = at;
    char32_t cp = 0;
    if (!next_code_point(origin, i, cp) || !is_unicode_white_space(cp)) return false;
    width = i - at;
    return true;
  };
  std::size_t width = 0;
  while (begin < end && is_space_at_front(begin, width)) begin += width;
  // Trailing white space: step back over whole code points.
  while (end > begin) {
    // Continuation bytes have the form 10xxxxxx, so stepping back over them finds the lead byte.
    // For a trailing no-break space, C2 A0, the step goes from A0 to C2.
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(origin[start]) & 0xC0) == 0x80) --start;
    std::size_t i = start;
    char32_t cp = 0;
    // The decoded sequence must end exactly at the current end; otherwise the bytes there are not
    // one whole character and trimming stops.
    if (next_code_point(origin, i, cp) && i == end && is_unicode_white_space(cp)) {
      end = start;
    } else {
      break;
    }
  }
  std::string_view text = origin.substr(begin, end - begin);
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);

  constexpr std::string_view scheme = "https://";
  if (text.empty() || !text.starts_with(scheme)) return "must be an https origin";
  const std::string_view host = text.substr(scheme.size());
  if (host.empty()) return "has no host";
  static constexpr std::pair<char, std::string_view> kForbidden[] = {
      {'/', "a path"},        {'\\', "a backslash, which a client reads as a path separator"},
      {'?', "a query"},       {'#', "a fragment"},
      {'@', "credentials"},   {':', "a port"},
      {' ', "whitespace"},    {'\t', "whitespace"},
  };
  // The table's order, not the position in the host, decides the message: a host text of a:1/b is
  // reported as containing a path, because the slash is looked up before the colon.
  for (const auto& [c, name] : kForbidden) {
    if (host.find(c) != std::string_view::npos) return textf("must be a bare origin: it contains {}", name);
  }
  for (char c : host) {
    if (!is_ascii_alnum(c) && c != '-' && c != '.') return "must be an ASCII hostname";
  }
  // The character before the suffix must be a dot, so a name that merely ends in the same letters
  // is refused. For the service domain x.test, a.x.test is owned and ax.test is not. The
  // comparison is case-sensitive.
  const bool owned = host == service_domain ||
                     (host.size() > service_domain.size() && host.ends_with(service_domain) &&
                      host[host.size() - service_domain.size() - 1] == '.');
  if (!owned) return textf("must use an owned {} host", service_domain);
  return std::nullopt;
}

Reason check_user_code(std::string_view code) {
  const auto dash = code.find('-');
  if (dash == std::string_view::npos) return "must be two groups separated by a dash";
  // Four characters, the dash and four more make nine, and the first dash must be at index 4. A
  // second dash is then judged as an ordinary code character.
  if (dash != 4 || code.size() != 9) return "must be four characters, a dash, then four";
  for (std::size_t i = 0; i < code.size(); ++i) {
    if (i == 4) continue;
    if (kUserCodeAlphabet.find(code[i]) == std::string_view::npos) return "contains a character no user code can contain";
  }
  return std::nullopt;
}

Reason check_device_handoff_url(std::string_view link, std::string_view service_domain) {
  // Refusing white space first means the trimming inside check_origin cannot make a padded link
  // acceptable.
  if (contains_whitespace_or_control(link)) return "contains whitespace or a control character";
  constexpr std::string_view scheme = "https://";
  if (!link.starts_with(scheme)) return "must be an https URL";
  const std::string_view rest = link.substr(scheme.size());
  if (rest.find('\\') != std::string_view::npos) return "contains a backslash, which a client reads as a path separator";
  if (rest.find('?') != std::string_view::npos) return "contains a query; the code must use a fragment";
  const auto slash = rest.find('/');
  if (slash == std::string_view::npos) return textf("must have the path {}", kDeviceAuthorizePath);
  // Only the text before the first slash is judged as the origin, with the scheme put back because
  // check_origin requires it. A port or credentials in the link are therefore refused there.
  if (auto reason = check_origin(std::string(scheme) + std::string(rest.substr(0, slash)), service_domain)) {
    return reason;
  }
  const std::string_view after = rest.substr(slash + 1);
  const auto hash = after.find('#');
  const std::string_view path_part = after.substr(0, hash);
  // The path must match exactly, so an extra trailing or doubled slash is refused. Without a hash,
  // the path part is everything after the first slash.
  if ("/" + std::string(path_part) != kDeviceAuthorizePath) {
    return textf("must have the path {}, not /{}", kDeviceAuthorizePath, path_part);
  }
  if (hash == std::string_view::npos) return "carries no code, so the page could not show anything";
  const std::string_view fragment = after.substr(hash + 1);
  constexpr std::string_view code_key = "code=";
  if (!fragment.starts_with(code_key) || fragment.substr(code_key.size()).find('&') != std::string_view::npos) {
    return "must carry exactly one parameter, code";
  }
  return check_user_code(fragment.substr(code_key.size()));
}

}  // namespace cloud_sync::origin_policy
