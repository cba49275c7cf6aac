#include "git_native_adapter/config_text.hpp"

#include <cstddef>

namespace git_native_adapter::config_text {

namespace {

// git's own character classes, not the C library's: only these four are
// white space to it (a vertical tab or a form feed is not).
bool is_space(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_key_char(int c) { return is_alpha(c) || (c >= '0' && c <= '9') || c == '-'; }
char lower(int c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); }

// The text one character at a time as git takes it: a carriage return
// before a line feed dropped, and the end of the text read as one last line
// feed.
class Source {
 public:
  explicit Source(std::string_view text) : text_(text) {}
  int next() {
    if (at_ >= text_.size()) {
      eof_ = true;
      return '\n';
    }
    int c = static_cast<unsigned char>(text_[at_++]);
    if (c == '\r' && at_ < text_.size() && text_[at_] == '\n') c = static_cast<unsigned char>(text_[at_++]);
    return c;
  }
  [[nodiscard]] bool eof() const { return eof_; }

 private:
  std::string_view text_;
  std::size_t at_ = 0;
  bool eof_ = false;
};

// A value after "=": leading blanks dropped, trailing ones outside quotes
// too, a comment outside quotes ends it. False for what git refuses: an
// unknown escape, or a quote left open at the end of the line.
bool parse_value(Source& in, bool gather, std::string& value) {
  bool quote = false;
  bool comment = false;
  std::size_t trim_len = 0;
  std::size_t len = 0;  // counted even when not gathered, for the trimming
  value.clear();
  for (;;) {
    int c = in.next();
    if (c == '\n') {
      if (quote) return false;
      if (trim_len != 0) {
        len = trim_len;
        if (gather) value.resize(trim_len);
      }
      return true;
    }
    if (comment) continue;
    if (is_space(c) && !quote) {
      if (trim_len == 0) trim_len = len;
      if (len != 0) {
        ++len;
        if (gather) value.push_back(static_cast<char>(c));
      }
      continue;
    }
    if (!quote && (c == ';' || c == '#')) {
      comment = true;
      continue;
    }
    trim_len = 0;
    if (c == '\\') {
      c = in.next();
      switch (c) {
        case '\n':
          continue;
        case 't':
          c = '\t';
          break;
        case 'b':
          c = '\b';
          break;
        case 'n':
          c = '\n';
          break;
        case '\\':
        case '"':
          break;
        default:
          return false;
      }
      ++len;
      if (gather) value.push_back(static_cast<char>(c));
      continue;
    }
    if (c == '"') {
      quote = !quote;
      continue;
    }
    ++len;
    if (gather) value.push_back(static_cast<char>(c));
  }
}

// After "[name" and a blank: the quoted subsection, then "]".
bool extended_section(Source& in, std::string& name, int c) {
  do {
    if (c == '\n') return false;
    c = in.next();
  } while (is_space(c));
  if (c != '"') return false;
  name.push_back('.');
  for (;;) {
    c = in.next();
    if (c == '\n') return false;
    if (c == '"') break;
    if (c == '\\') {
      c = in.next();
      if (c == '\n') return false;
    }
    name.push_back(static_cast<char>(c));
  }
  return in.next() == ']';
}

bool section(Source& in, std::string& name) {
  for (;;) {
    const int c = in.next();
    if (in.eof()) return false;
    if (c == ']') return true;
    if (is_space(c)) return extended_section(in, name, c);
    if (!is_key_char(c) && c != '.') return false;
    name.push_back(lower(c));
  }
}

}  // namespace

bool read(std::string_view text, const std::function<bool(std::string_view key)>& wanted,
          const std::function<void(std::string_view key, const std::optional<std::string>& value)>& on_entry) {
  Source in(text);
  std::string var;
  std::size_t base = 0;
  bool comment = false;
  constexpr std::string_view kBom = "\xEF\xBB\xBF";
  std::size_t bom = 0;  // the bytes of a byte-order mark matched so far
  bool at_start = true;
  std::optional<std::string> value;
  for (;;) {
    int c = in.next();
    if (at_start) {
      if (!in.eof() && c == static_cast<unsigned char>(kBom[bom])) {
        if (++bom == kBom.size()) at_start = false;
        continue;
      }
      // Part of a mark is refused, as git refuses it.
      if (bom != 0) return false;
      at_start = false;
    }
    if (c == '\n') {
      if (in.eof()) return true;
      comment = false;
      continue;
    }
    if (comment || is_space(c)) continue;
    if (c == '#' || c == ';') {
      comment = true;
      continue;
    }
    if (c == '[') {
      var.clear();
      if (!section(in, var) || var.empty()) return false;
      var.push_back('.');
      base = var.size();
      continue;
    }
    if (!is_alpha(c)) return false;
    var.resize(base);
    var.push_back(lower(c));
    for (;;) {
      c = in.next();
      if (in.eof() || !is_key_char(c)) break;
      var.push_back(lower(c));
    }
    while (c == ' ' || c == '\t') c = in.next();
    if (c == '\n') {
      value.reset();
    } else {
      if (c != '=') return false;
      value.emplace();
      if (!parse_value(in, wanted == nullptr || wanted(var), *value)) return false;
    }
    on_entry(var, value);
  }
}

std::optional<std::vector<Entry>> entries(std::string_view text) {
  std::vector<Entry> out;
  const bool whole = read(text, nullptr, [&out](std::string_view key, const std::optional<std::string>& value) {
    out.push_back(Entry{std::string(key), value});
  });
  if (!whole) return std::nullopt;
  return out;
}

}  // namespace git_native_adapter::config_text
