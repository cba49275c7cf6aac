/*
 * Reads JSON into a tree of nodes, writes it compactly and words the errors for readers of that
 * tree. The tree is built either by the text parser, which records the line and column where
 * values and keys end, or from a value the JSON library already holds, which has no positions. The
 * error builders take their place from the node or key they are given. Both ways stop at 128
 * nested containers. Repeated keys stay separate in the tree, so a reader can still report them,
 * but they merge when the tree is turned back into library JSON.
 */
#include "git_domain/json.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "git_domain/text.hpp"

namespace git_domain::json {

std::string dump_compact(const Json& value) {
  // An indent of -1 keeps the text on one line. With the replace handler, malformed UTF-8 is
  // written as U+FFFD, where the default handler would throw; the parser lets such bytes through,
  // so they can arrive here.
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string dump_compact(const Value& value) {
  return value.dump(-1, ' ', false, Value::error_handler_t::replace);
}

// Inserts the keys of each object in byte order, at every depth. Arrays keep their order, and only
// the objects inside them are sorted.
Json sorted(const Json& value) {
  if (value.is_object()) {
    std::vector<std::pair<std::string, const Json*>> entries;
    for (auto it = value.begin(); it != value.end(); ++it) entries.emplace_back(it.key(), &it.value());
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    Json out = Json::object();
    for (const auto& [k, v] : entries) out[k] = sorted(*v);
    return out;
  }
  if (value.is_array()) {
    Json out = Json::array();
    for (const auto& item : value) out.push_back(sorted(item));
    return out;
  }
  return value;
}

std::string ReadError::to_string() const {
  // Errors about values that did not come from text have no position and give the message alone.
  if (!position) return message;
  return message + " at line " + std::to_string(position->line) + " column " + std::to_string(position->column);
}

namespace {

// Names a floating point value the way the reader's messages always have:
// the shortest digits that read back as the same value, written out in plain
// decimal notation (never an exponent), with ".0" after a whole number.
std::string format_float(double d) {
  // Only library values can bring these in, since the text parser refuses numbers that are not
  // finite.
  if (!std::isfinite(d)) return std::isnan(d) ? "NaN" : (d < 0 ? "-inf" : "inf");
  char buf[64];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  if (ec != std::errc()) return "NaN";
  const std::string_view sci(buf, static_cast<std::size_t>(end - buf));  // "-d.ddde+XX"
  const std::size_t e = sci.find('e');
  std::string out;
  std::size_t i = 0;
  if (sci[0] == '-') {
    out += '-';
    i = 1;
  }
  // The digits are gathered without the point, and the exponent then tells where it belongs.
  std::string digits;
  for (; i < e; ++i) {
    if (sci[i] != '.') digits += sci[i];
  }
  int exponent = 0;
  // from_chars understands a minus sign but not a plus sign, so the plus has to be stepped over.
  std::from_chars(sci.data() + e + (sci[e + 1] == '+' ? 2 : 1), sci.data() + sci.size(), exponent);
  if (exponent < 0) {
    out += "0.";
    // 0.00025 arrives as "2.5e-04": three zeros follow "0." and then the digits "25".
    out.append(static_cast<std::size_t>(-exponent - 1), '0');
    out += digits;
    return out;
  }
  // The number of digits before the point. 150 arrives as "1.5e+02", so whole is 3 and "15" is
  // filled up to "150.0"; 12.5 arrives as "1.25e+01" and is cut after two digits.
  const auto whole = static_cast<std::size_t>(exponent) + 1;
  if (digits.size() <= whole) {
    out += digits;
    out.append(whole - digits.size(), '0');
    out += ".0";
  } else {
    out += digits.substr(0, whole);
    out += '.';
    out += digits.substr(whole);
  }
  return out;
}

// A recursive descent parser with one cursor, good for one run. Characters are consumed through
// advance(), which keeps line and column in step with the offset. Errors report the last consumed
// character, so the code steps over an offending character before it calls error(); at the end of
// the text the last character stands in. The text is held as a view and must outlive the parser.
class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  ReadResult<Node> run() {
    skip_ws();
    auto value = parse_value(0);
    if (!value) return value;
    skip_ws();
    if (pos_ < text_.size()) {
      advance();
      return std::unexpected(ReadError{"trailing characters", here()});
    }
    return value;
  }

 private:
  // Limits the recursion of parse_value. The outermost container has depth 0, so the 129th nested
  // one is refused.
  static constexpr int kMaxDepth = 128;

  std::string_view text_;
  std::size_t pos_ = 0;
  std::size_t line_ = 1;
  std::size_t column_ = 0;  // column of the last consumed character

  Position here() const { return Position{line_, column_}; }

  void advance() {
    if (text_[pos_] == '\n') {
      ++line_;
      column_ = 0;
    } else {
      // Columns count bytes, so a letter of two bytes in UTF-8 moves the column by two.
      ++column_;
    }
    ++pos_;
  }

  std::unexpected<ReadError> error(std::string message) { return std::unexpected(ReadError{std::move(message), here()}); }

  void skip_ws() {
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
        advance();
      } else {
        break;
      }
    }
  }

  ReadResult<Node> parse_value(int depth) {
    if (pos_ >= text_.size()) return error("EOF while parsing a value");
    const char c = text_[pos_];
    Node node;
    // Nodes built from library values do not set this flag, which tells the two origins apart.
    node.from_text = true;
    switch (c) {
      case 'n':
        if (!literal("null")) return error("expected value");
        node.kind = NodeKind::Null;
        break;
      case 't':
        if (!literal("true")) return error("expected value");
        node.kind = NodeKind::Bool;
        node.boolean = true;
        break;
      case 'f':
        if (!literal("false")) return error("expected value");
        node.kind = NodeKind::Bool;
        node.boolean = false;
        break;
      case '"': {
        auto s = parse_string();
        if (!s) return std::unexpected(s.error());
        node.kind = NodeKind::String;
        node.string = std::move(*s);
        break;
      }
      case '[': {
        if (depth >= kMaxDepth) return error("recursion limit exceeded");
        advance();
        node.kind = NodeKind::Array;
        skip_ws();
        // The empty array is settled here because the loop below insists on a value first.
        if (pos_ < text_.size() && text_[pos_] == ']') {
          advance();
          break;
        }
        while (true) {
          skip_ws();
          auto item = parse_value(depth + 1);
          if (!item) return item;
          node.items.push_back(std::move(*item));
          skip_ws();
          if (pos_ >= text_.size()) return error("EOF while parsing a list");
          if (text_[pos_] == ',') {
            advance();
            skip_ws();
            // Looks ahead for a closing bracket, which the next round would otherwise report as
            // "expected value".
            if (pos_ < text_.size() && text_[pos_] == ']') {
              advance();
              return error("trailing comma");
            }
            continue;
          }
          if (text_[pos_] == ']') {
            advance();
            break;
          }
          advance();
          return error("expected `,` or `]`");
        }
        break;
      }
      case '{': {
        if (depth >= kMaxDepth) return error("recursion limit exceeded");
        advance();
        node.kind = NodeKind::Object;
        skip_ws();
        if (pos_ < text_.size() && text_[pos_] == '}') {
          advance();
          break;
        }
        while (true) {
          skip_ws();
          if (pos_ >= text_.size()) return error("EOF while parsing an object");
          if (text_[pos_] != '"') {
            advance();
            return error("key must be a string");
          }
          auto key = parse_string();
          if (!key) return std::unexpected(key.error());
          Member member;
          member.key = std::move(*key);
          // Taken right after the closing quote, before the colon and the value move the cursor
          // on, so that errors about the key can point at it.
          member.key_end = here();
          skip_ws();
          if (pos_ >= text_.size()) return error("EOF while parsing an object");
          if (text_[pos_] != ':') {
            advance();
            return error("expected `:`");
          }
          advance();
          skip_ws();
          auto value = parse_value(depth + 1);
          if (!value) return value;
          member.value = std::move(*value);
          // No check for an equal key: members keep their order in the text, repeats included.
          node.members.push_back(std::move(member));
          skip_ws();
          if (pos_ >= text_.size()) return error("EOF while parsing an object");
          if (text_[pos_] == ',') {
            advance();
            skip_ws();
            if (pos_ < text_.size() && text_[pos_] == '}') {
              advance();
              return error("trailing comma");
            }
            continue;
          }
          if (text_[pos_] == '}') {
            advance();
            break;
          }
          advance();
          return error("expected `,` or `}`");
        }
        break;
      }
      default:
        if (c == '-' || (c >= '0' && c <= '9')) {
          auto st = parse_number(node);
          if (!st) return std::unexpected(st.error());
          break;
        }
        advance();
        return error("expected value");
    }
    // Each branch stops at the last character of its value, so the end excludes any blanks that
    // follow.
    node.end = here();
    return node;
  }

  // Checks the word alone and not what comes after it: "nullx" passes here, and the caller then
  // stumbles over the "x".
  bool literal(std::string_view word) {
    if (text_.substr(pos_, word.size()) != word) {
      // Consume the matching prefix so the position points at the bad byte.
      std::size_t i = 0;
      while (pos_ < text_.size() && i < word.size() && text_[pos_] == word[i]) {
        advance();
        ++i;
      }
      if (pos_ < text_.size()) advance();
      return false;
    }
    for (std::size_t i = 0; i < word.size(); ++i) advance();
    return true;
  }

  // Checks the JSON grammar by hand first, because from_chars would also take spellings such as
  // "007". The digits are then read as an integer if they have no fraction or exponent, and as a
  // double if that fails.
  std::expected<void, ReadError> parse_number(Node& node) {
    const std::size_t start = pos_;
    bool negative = false;
    if (text_[pos_] == '-') {
      negative = true;
      advance();
    }
    if (pos_ >= text_.size()) return error("EOF while parsing a value");
    if (text_[pos_] == '0') {
      advance();
      // A leading zero must stand alone: "0" and "0.5" pass, "01" does not.
      if (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') {
        advance();
        return error("invalid number");
      }
    } else if (text_[pos_] >= '1' && text_[pos_] <= '9') {
      while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') advance();
    } else {
      advance();
      return error("invalid number");
    }
    bool is_float = false;
    if (pos_ < text_.size() && text_[pos_] == '.') {
      is_float = true;
      advance();
      if (pos_ >= text_.size() || text_[pos_] < '0' || text_[pos_] > '9') {
        if (pos_ < text_.size()) advance();
        return error("invalid number");
      }
      while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') advance();
    }
    if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
      is_float = true;
      advance();
      if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) advance();
      if (pos_ >= text_.size() || text_[pos_] < '0' || text_[pos_] > '9') {
        if (pos_ < text_.size()) advance();
        return error("invalid number");
      }
      while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') advance();
    }
    const std::string_view digits = text_.substr(start, pos_ - start);
    if (!is_float) {
      if (!negative) {
        std::uint64_t v = 0;
        auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
        // A whole number too large for 64 bits is not an error here but falls through to the
        // double below, as 18446744073709551616 does.
        if (ec == std::errc() && p == digits.data() + digits.size()) {
          node.kind = NodeKind::UInt;
          node.uint_value = v;
          return {};
        }
      } else {
        std::int64_t v = 0;
        auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
        // "-0" has no integer of its own; it is the floating point value -0.0.
        if (ec == std::errc() && p == digits.data() + digits.size() && v != 0) {
          node.kind = NodeKind::Int;
          node.int_value = v;
          return {};
        }
      }
    }
    double d = 0;
    auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), d);
    // "1e400" fits no double and is refused instead of becoming infinity.
    if (ec != std::errc() || !std::isfinite(d)) return error("number out of range");
    node.kind = NodeKind::Float;
    node.float_value = d;
    return {};
  }

  std::expected<std::uint32_t, ReadError> hex4() {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
      if (pos_ >= text_.size()) return error("EOF while parsing a string");
      const char c = text_[pos_];
      advance();
      v <<= 4;
      if (c >= '0' && c <= '9') {
        v |= static_cast<std::uint32_t>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        v |= static_cast<std::uint32_t>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        v |= static_cast<std::uint32_t>(c - 'A' + 10);
      } else {
        return error("invalid escape");
      }
    }
    return v;
  }

  ReadResult<std::string> parse_string() {
    // Not checked here: callers must have seen the quote at the cursor.
    advance();  // opening quote
    std::string out;
    while (true) {
      if (pos_ >= text_.size()) return error("EOF while parsing a string");
      const char c = text_[pos_];
      // Where char is signed, bytes from 0x80 up are negative and would pass for control
      // characters in the comparison below.
      const auto uc = static_cast<unsigned char>(c);
      if (c == '"') {
        advance();
        break;
      }
      if (uc < 0x20) {
        advance();
        return error("control character (\\u0000-\\u001F) found while parsing a string");
      }
      if (c != '\\') {
        // Copy a run of plain bytes at once. Bytes that are not well-formed
        // UTF-8 are kept as they are (stored rows and manifests stay
        // readable); the writers put U+FFFD in their place.
        std::size_t run = pos_;
        while (run < text_.size() && text_[run] != '"' && text_[run] != '\\' &&
               static_cast<unsigned char>(text_[run]) >= 0x20) {
          ++run;
        }
        // The first byte has already passed the tests above, so the run is never empty and the
        // loop moves on.
        const std::string_view chunk = text_.substr(pos_, run - pos_);
        for (std::size_t i = 0; i < chunk.size(); ++i) advance();
        out.append(chunk);
        continue;
      }
      advance();
      if (pos_ >= text_.size()) return error("EOF while parsing a string");
      const char e = text_[pos_];
      advance();
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          auto first = hex4();
          if (!first) return std::unexpected(first.error());
          char32_t cp = *first;
          // The second half of a surrogate pair cannot come first.
          if (cp >= 0xDC00 && cp <= 0xDFFF) return error("lone leading surrogate in hex escape");
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (pos_ + 1 >= text_.size() || text_[pos_] != '\\' || text_[pos_ + 1] != 'u') {
              return error("unexpected end of hex escape");
            }
            advance();
            advance();
            auto second = hex4();
            if (!second) return std::unexpected(second.error());
            if (*second < 0xDC00 || *second > 0xDFFF) return error("lone leading surrogate in hex escape");
            cp = 0x10000 + ((cp - 0xD800) << 10) + (*second - 0xDC00);
          }
          text::append_utf8(out, cp);
          break;
        }
        default:
          return error("invalid escape");
      }
    }
    return out;
  }
};

// The same nesting limit as text: a value parsed elsewhere may be nested
// arbitrarily deep, and following it all the way down would exhaust the stack.
constexpr int kMaxValueDepth = 128;

// Copies a library value into nodes of the same shape as the parser's, without positions. It is
// generic because both library types, Json and Value, pass through it.
ReadResult<Node> node_from(const auto& value, int depth = 0) {
  Node node;
  if (value.is_null()) {
    node.kind = NodeKind::Null;
  } else if (value.is_boolean()) {
    node.kind = NodeKind::Bool;
    node.boolean = value.template get<bool>();
  } else if (value.is_number_unsigned()) {
    node.kind = NodeKind::UInt;
    node.uint_value = value.template get<std::uint64_t>();
  } else if (value.is_number_integer()) {
    // is_number_integer() also holds for unsigned numbers, which is why those are tested first;
    // the largest of them would not fit this type.
    const auto v = value.template get<std::int64_t>();
    // A number that is not negative becomes UInt, as it does in the parser. Readers thus meet 5 as
    // one kind whichever way it came, and Int holds negative numbers only.
    if (v >= 0) {
      node.kind = NodeKind::UInt;
      node.uint_value = static_cast<std::uint64_t>(v);
    } else {
      node.kind = NodeKind::Int;
      node.int_value = v;
    }
  } else if (value.is_number_float()) {
    node.kind = NodeKind::Float;
    node.float_value = value.template get<double>();
  } else if (value.is_string()) {
    node.kind = NodeKind::String;
    node.string = value.template get<std::string>();
  } else if (value.is_array()) {
    // Array and object are the only kinds that recurse, so the depth is checked just for them, and
    // a scalar inside the deepest container still passes.
    if (depth >= kMaxValueDepth) return std::unexpected(ReadError{"recursion limit exceeded", std::nullopt});
    node.kind = NodeKind::Array;
    node.items.reserve(value.size());
    for (const auto& item : value) {
      auto child = node_from(item, depth + 1);
      if (!child) return child;
      node.items.push_back(std::move(*child));
    }
  } else if (value.is_object()) {
    if (depth >= kMaxValueDepth) return std::unexpected(ReadError{"recursion limit exceeded", std::nullopt});
    node.kind = NodeKind::Object;
    for (auto it = value.begin(); it != value.end(); ++it) {
      auto child = node_from(it.value(), depth + 1);
      if (!child) return child;
      // A library value has no text to point into, so the key's end stays empty.
      node.members.push_back(Member{it.key(), std::nullopt, std::move(*child)});
    }
  }
  return node;
}

}  // namespace

ReadResult<Node> parse(std::string_view text) { return Parser(text).run(); }

ReadResult<Node> from_value(const Json& value) { return node_from(value); }
ReadResult<Node> from_value(const Value& value) { return node_from(value); }

// Describes the value for the phrase after "invalid type:" or "invalid value:". Strings are put in
// unescaped and at full length.
std::string Node::unexpected() const {
  switch (kind) {
    case NodeKind::Null: return "null";
    case NodeKind::Bool: return std::string("boolean `") + (boolean ? "true" : "false") + "`";
    case NodeKind::Int: return "integer `" + std::to_string(int_value) + "`";
    case NodeKind::UInt: return "integer `" + std::to_string(uint_value) + "`";
    case NodeKind::Float: return "floating point `" + format_float(float_value) + "`";
    case NodeKind::String: return "string \"" + string + "\"";
    case NodeKind::Array: return "sequence";
    case NodeKind::Object: return "map";
  }
  return "value";
}

// Searches in order and returns the first match. A repeated key goes unnoticed here, and the
// pointer is valid only while the node's members stay unchanged.
const Node* Node::find(std::string_view key) const {
  for (const auto& m : members) {
    if (m.key == key) return &m.value;
  }
  return nullptr;
}

Json Node::to_json() const {
  switch (kind) {
    case NodeKind::Null: return nullptr;
    case NodeKind::Bool: return boolean;
    case NodeKind::Int: return int_value;
    case NodeKind::UInt: return uint_value;
    case NodeKind::Float: return float_value;
    case NodeKind::String: return string;
    case NodeKind::Array: {
      Json out = Json::array();
      for (const auto& item : items) out.push_back(item.to_json());
      return out;
    }
    case NodeKind::Object: {
      Json out = Json::object();
      // Assigning by key lets the last of several equal keys win, while find() returns the first.
      for (const auto& m : members) out[m.key] = m.value.to_json();
      return out;
    }
  }
  return nullptr;
}

// The place is the end of the value found, which is empty for nodes made from library values.
ReadError invalid_type(const Node& found, std::string_view expected) {
  return ReadError{"invalid type: " + found.unexpected() + ", expected " + std::string(expected), found.end};
}

ReadError invalid_value(const Node& found, std::string_view expected) {
  return ReadError{"invalid value: " + found.unexpected() + ", expected " + std::string(expected), found.end};
}

// The length comes from the caller and is not counted from the node.
ReadError invalid_length(const Node& found, std::size_t length, std::string_view expected) {
  return ReadError{"invalid length " + std::to_string(length) + ", expected " + std::string(expected), found.end};
}

ReadError missing_field(const Node& object, std::string_view key) {
  // An absent key has no place of its own, so the error points at the object's closing brace.
  return ReadError{"missing field `" + std::string(key) + "`", object.end};
}

ReadError duplicate_field(const Member& member) {
  // Points at the end of the key in the member passed in, so the caller should pass the repeated
  // one and not the first.
  return ReadError{"duplicate field `" + member.key + "`", member.key_end};
}

namespace {
// Words the list by its length: two names give "expected `a` or `b`", and three give "expected one
// of `a`, `b`, `c`".
std::string one_of(const std::vector<std::string_view>& accepted) {
  if (accepted.empty()) return "there are no variants";
  if (accepted.size() == 1) return "expected `" + std::string(accepted[0]) + "`";
  if (accepted.size() == 2) {
    return "expected `" + std::string(accepted[0]) + "` or `" + std::string(accepted[1]) + "`";
  }
  std::string out = "expected one of ";
  for (std::size_t i = 0; i < accepted.size(); ++i) {
    if (i) out += ", ";
    out += "`" + std::string(accepted[i]) + "`";
  }
  return out;
}
}  // namespace

// The node serves only for the position; the rejected text is passed separately and may differ
// from the node's own string.
ReadError unknown_variant(const Node& at, std::string_view text, const std::vector<std::string_view>& accepted) {
  return ReadError{"unknown variant `" + std::string(text) + "`, " + one_of(accepted), at.end};
}

ReadError unknown_field(const Member& member, const std::vector<std::string_view>& accepted) {
  // Points at the key and not at its value, since the name is what was refused.
  return ReadError{"unknown field `" + member.key + "`, " + one_of(accepted), member.key_end};
}

ReadError trailing_characters(const Node& at) { return ReadError{"trailing characters", at.end}; }

ReadError custom(const Node& at, std::string message) { return ReadError{std::move(message), at.end}; }

}  // namespace git_domain::json
