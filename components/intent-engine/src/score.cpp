// Tokens and scores of typed requests.

#include "score.hpp"

#include <locale.h>
#include <wctype.h>

#include <algorithm>
#include <array>

#include "git_domain/text.hpp"

namespace intent_engine::score {

namespace {

// Turns typed text into tokens and rates how well they match one catalogue entry. normalize()
// decodes the text code point by code point, lower-cases each one and collects runs of letters,
// digits and dashes, leaving out the words of this list. score() puts the entry's utterance and
// phrases through the same normalize() and compares them with tokens the caller has already
// normalized; raw words would miss. Character classes share one locale object, with coarser ranges
// when it cannot be opened. Tokens are lower-cased before the lookup, so the words here must be
// lower case.
constexpr std::array<std::string_view, 48> kStopWords{
    "i",     "a",    "an",   "the",   "this", "these", "those", "my",   "me",  "we",    "you",    "to",
    "of",    "in",   "on",   "at",    "for",  "with",  "by",    "is",   "am",  "are",   "was",    "were",
    "be",    "been", "do",   "does",  "did",  "have",  "has",   "had",  "it",  "its",   "and",    "or",
    "but",   "not",  "what", "why",   "how",  "can",   "could", "should", "would", "please", "into", "from"};

// Character classes and case mapping for all of Unicode come from the
// C library's UTF-8 locale, opened once and never through the process-wide
// locale (which other threads may rely on).
locale_t unicode_locale() {
  // A function-local static is initialized once even when threads race here. A null result is kept
  // too, and to_lower() and is_alphanumeric() then use their own ranges.
  static const locale_t locale = [] {
    locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    if (l == static_cast<locale_t>(nullptr)) l = newlocale(LC_CTYPE_MASK, "C.utf8", static_cast<locale_t>(nullptr));
    return l;
  }();
  return locale;
}

// Decodes one UTF-8 sequence at `at`; an ill-formed byte decodes as U+FFFD
// and advances one byte.
char32_t decode(std::string_view s, std::size_t& at) {
  const auto b0 = static_cast<unsigned char>(s[at]);
  const auto cont = [&](std::size_t i) { return i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80; };
  const auto bits = [&](std::size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(s[i]) & 0x3F); };
  if (b0 < 0x80) {
    ++at;
    return b0;
  }
  // C0 and C1 are left out because they could only start overlong forms. C3 89 gives (3 << 6) | 9
  // = U+00C9.
  if (b0 >= 0xC2 && b0 <= 0xDF && cont(at + 1)) {
    const char32_t cp = (static_cast<char32_t>(b0 & 0x1F) << 6) | bits(at + 1);
    at += 2;
    return cp;
  }
  if (b0 >= 0xE0 && b0 <= 0xEF && cont(at + 1) && cont(at + 2)) {
    const char32_t cp = (static_cast<char32_t>(b0 & 0x0F) << 12) | (bits(at + 1) << 6) | bits(at + 2);
    // Overlong forms and surrogates fall through to the end, so E0 80 80 yields U+FFFD three
    // times, one byte at a time.
    if (cp >= 0x800 && (cp < 0xD800 || cp > 0xDFFF)) {
      at += 3;
      return cp;
    }
  }
  if (b0 >= 0xF0 && b0 <= 0xF4 && cont(at + 1) && cont(at + 2) && cont(at + 3)) {
    const char32_t cp = (static_cast<char32_t>(b0 & 0x07) << 18) | (bits(at + 1) << 12) | (bits(at + 2) << 6) |
                        bits(at + 3);
    if (cp >= 0x10000 && cp <= 0x10FFFF) {
      at += 4;
      return cp;
    }
  }
  ++at;
  return 0xFFFD;
}

char32_t to_lower(char32_t cp) {
  if (cp < 0x80) return (cp >= 'A' && cp <= 'Z') ? cp + 32 : cp;
  if (const locale_t l = unicode_locale(); l != static_cast<locale_t>(nullptr)) {
    return static_cast<char32_t>(towlower_l(static_cast<wint_t>(cp), l));
  }
  // Without the locale: the Latin-1 capitals at least.
  if (cp >= 0xC0 && cp <= 0xDE && cp != 0xD7) return cp + 32;
  return cp;
}

bool is_alphanumeric(char32_t cp) {
  if (cp < 0x80) return (cp >= '0' && cp <= '9') || (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z');
  if (const locale_t l = unicode_locale(); l != static_cast<locale_t>(nullptr)) {
    return iswalnum_l(static_cast<wint_t>(cp), l) != 0;
  }
  return cp != 0xFFFD && !(cp >= 0x80 && cp <= 0xBF) && cp != 0xD7 && cp != 0xF7 &&
         !(cp >= 0x2000 && cp <= 0x2BFF) && !(cp >= 0x3000 && cp <= 0x303F);
}

bool is_stop_word(std::string_view token) {
  return std::find(kStopWords.begin(), kStopWords.end(), token) != kStopWords.end();
}

bool contains(const std::vector<std::string>& tokens, const std::string& token) {
  return std::find(tokens.begin(), tokens.end(), token) != tokens.end();
}

// A word that stands twice in `of` counts twice; repeats in `in` change nothing.
std::size_t overlap(const std::vector<std::string>& of, const std::vector<std::string>& in) {
  return static_cast<std::size_t>(
      std::count_if(of.begin(), of.end(), [&](const std::string& t) { return contains(in, t); }));
}

// Neighbours are taken after the stop words are gone, so "committed on the wrong" still holds the
// pair committed, wrong.
bool shares_bigram(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  for (std::size_t i = 0; i + 1 < a.size(); ++i) {
    for (std::size_t j = 0; j + 1 < b.size(); ++j) {
      if (a[i] == b[j] && a[i + 1] == b[j + 1]) return true;
    }
  }
  return false;
}

}  // namespace

std::vector<std::string> normalize(std::string_view text) {
  std::vector<std::string> tokens;
  std::string current;
  const auto flush = [&] {
    if (!current.empty() && !is_stop_word(current)) tokens.push_back(current);
    current.clear();
  };
  std::size_t at = 0;
  while (at < text.size()) {
    const char32_t cp = to_lower(decode(text, at));
    // A dash belongs to the word, so "cherry-pick" stays one token.
    if (cp == '-' || is_alphanumeric(cp)) {
      git_domain::text::append_utf8(current, cp);
    } else {
      flush();  // every other character, white space included, separates tokens
    }
  }
  // The last word may have no separator after it.
  flush();
  return tokens;
}

double score(const std::vector<std::string>& request, const IntentSpec& spec) {
  const std::vector<std::string> utterance = normalize(spec.utterance);
  double u = 0;
  if (!utterance.empty() && !request.empty()) {
    const std::size_t hits = overlap(utterance, request);
    u = static_cast<double>(hits);
    // "Undo the last pull." against the same utterance has 3 hits + 1.5 + 1 = 5.5, and the 0.5 at
    // the end makes 6.0.
    if (shares_bigram(utterance, request)) u += 1.5;
    if (hits == utterance.size()) u += 1;
  }
  double p = 0;
  for (std::string_view phrase : spec.phrases) {
    const std::vector<std::string> tokens = normalize(phrase);
    // Without this, an empty phrase would count as fully matched (0 == 0) and earn 0.8.
    if (tokens.empty() || request.empty()) continue;
    const std::size_t hits = overlap(tokens, request);
    // A fully matched phrase of two words is worth 0.8 * 3 = 2.4.
    const double value = 0.8 * static_cast<double>(hits + (hits == tokens.size() ? 1 : 0));
    p = std::max(p, value);
  }
  return std::max(u, p) + (u > 0 ? 0.5 : 0.0);
}

}  // namespace intent_engine::score
