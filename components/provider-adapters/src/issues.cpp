/*
 * Reads reference marks out of free text with hand-written scans, without regular expressions. The
 * key scan walks the original text once, while the dependency scan searches a lower-cased copy, so
 * its phrase matches in any case but issue keys must be in capitals. Both drop repeats with a
 * linear search, which keeps the order of first appearance.
 */
#include "issues.hpp"

#include <algorithm>
#include <limits>

namespace provider_adapters::issues {

namespace {
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }
bool is_letter(char c) { return is_upper(c) || (c >= 'a' && c <= 'z'); }
}  // namespace

void push_unique(std::vector<std::string>& list, std::string text) {
  if (std::find(list.begin(), list.end(), text) == list.end()) list.push_back(std::move(text));
}

std::vector<std::string> scan_issue_keys(std::string_view text) {
  std::vector<std::string> keys;
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '#') {
      std::size_t j = i + 1;
      while (j < text.size() && is_digit(text[j])) ++j;
      if (j > i + 1) {
        push_unique(keys, std::string(text.substr(i, j - i)));
        i = j;
      } else {
        ++i;
      }
      continue;
    }
    // The whole run of capitals is measured first and then taken or skipped as one piece, so the
    // tail of an overlong run is never tried as a key of its own.
    if (is_upper(c)) {
      std::size_t run_end = i;
      while (run_end < text.size() && is_upper(text[run_end])) ++run_end;
      const std::size_t run = run_end - i;
      if (run >= 2 && run <= 10 && run_end < text.size() && text[run_end] == '-') {
        std::size_t digits_end = run_end + 1;
        while (digits_end < text.size() && is_digit(text[digits_end])) ++digits_end;
        if (digits_end > run_end + 1) {
          // "AB-12c" is refused, while "AB-12-3" gives "AB-12".
          const bool after_ok = digits_end == text.size() || !is_letter(text[digits_end]);
          // A letter or digit just before the run means it is the end of a longer word, as in
          // "xAB-1".
          const bool before_ok = i == 0 || !(is_letter(text[i - 1]) || is_digit(text[i - 1]));
          if (after_ok && before_ok) push_unique(keys, std::string(text.substr(i, digits_end - i)));
          i = digits_end;
          continue;
        }
      }
      i = run_end;
      continue;
    }
    ++i;
  }
  return keys;
}

std::vector<std::uint64_t> scan_depends_on(std::string_view text) {
  std::string lower(text);
  for (auto& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  static constexpr std::string_view kPhrase = "depends on";
  std::vector<std::uint64_t> numbers;
  std::size_t from = 0;
  while (true) {
    const auto at = lower.find(kPhrase, from);
    if (at == std::string::npos) break;
    std::size_t i = at + kPhrase.size();
    while (i < lower.size() && (lower[i] == ' ' || lower[i] == '#' || lower[i] == ':')) ++i;
    std::uint64_t value = 0;
    bool any = false;
    bool overflow = false;
    while (i < lower.size() && is_digit(lower[i])) {
      const auto digit = static_cast<std::uint64_t>(lower[i] - '0');
      // Tested before multiplying, because unsigned arithmetic would wrap silently. At
      // 1844674407370955161 a next digit 5 still fits and a 6 does not.
      if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) overflow = true;
      if (!overflow) value = value * 10 + digit;
      any = true;
      ++i;
    }
    if (any && !overflow && std::find(numbers.begin(), numbers.end(), value) == numbers.end()) {
      numbers.push_back(value);
    }
    from = at + kPhrase.size() + 1;
  }
  return numbers;
}

}  // namespace provider_adapters::issues
