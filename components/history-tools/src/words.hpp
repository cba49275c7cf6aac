#pragma once
// Splitting text the way git's human-oriented output needs: into lines
// (without "\n" or "\r\n") and into words separated by Unicode white space.

#include <string_view>
#include <vector>

#include "git_domain/text.hpp"

namespace history_tools::detail {

inline std::vector<std::string_view> split_words(std::string_view text) {
  std::vector<std::string_view> words;
  for (;;) {
    text = git_domain::text::trim_start(text);
    if (text.empty()) return words;
    const std::size_t end = git_domain::text::find_white_space(text);
    words.push_back(text.substr(0, end));
    if (end == std::string_view::npos) return words;
    text.remove_prefix(end);
  }
}

// Lines split at "\n", each without a trailing "\r"; a final empty piece
// after the last "\n" is not a line.
inline std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

// The first line of a text, without "\n" or "\r\n".
inline std::string_view first_line(std::string_view text) {
  std::string_view line = text.substr(0, text.find('\n'));
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

}  // namespace history_tools::detail
