#pragma once
// The one JSON layer of the system.
//
// Writing: records become nlohmann::ordered_json values with their keys in
// declaration order and are written compactly (`dump_compact`). Generic
// values (error details, support-bundle copies) use nlohmann::json, whose
// objects keep their keys in ascending order.
//
// Reading is strict and follows one set of rules for every record:
// case-sensitive keys, unknown keys skipped with whatever they hold, a key
// given twice refused, a missing required key refused (the first missing one
// in declaration order), exact JSON types, enumerations as their exact text
// (or a one-key object whose value is null) and every record also readable in
// its array form (the field values in declaration order). Text is parsed into
// a `Node` tree that keeps duplicate keys and the position of every value, so
// a record reader can report the same messages whether it reads text or an
// already parsed value (the latter carry no position).

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace git_domain::json {

using Json = nlohmann::ordered_json;  // records: keys in declaration order
using Value = nlohmann::json;         // generic values: keys in ascending order

// Compact text (no white space), UTF-8 kept as is, ill-formed UTF-8 replaced.
std::string dump_compact(const Json& value);
std::string dump_compact(const Value& value);
// A generic value with its object keys in ascending order, as an ordered one.
Json sorted(const Json& value);

struct Position {
  std::size_t line = 1;
  std::size_t column = 0;
  friend bool operator==(const Position&, const Position&) = default;
};

struct ReadError {
  std::string message;               // the reader's message, e.g. "missing field `id`"
  std::optional<Position> position;  // set for errors found while reading text

  // The message, then " at line {} column {}" when a position is known.
  [[nodiscard]] std::string to_string() const;
  friend bool operator==(const ReadError&, const ReadError&) = default;
};

template <class T>
using ReadResult = std::expected<T, ReadError>;

enum class NodeKind { Null, Bool, Int, UInt, Float, String, Array, Object };

struct Member;

// One parsed JSON value. Objects keep every member in text order, duplicates
// included, so readers decide what a duplicate means.
struct Node {
  NodeKind kind = NodeKind::Null;
  bool boolean = false;
  std::int64_t int_value = 0;
  std::uint64_t uint_value = 0;
  double float_value = 0;
  std::string string;
  std::vector<Node> items;
  std::vector<Member> members;
  // Where the value ends (its last character); absent for parsed values.
  std::optional<Position> end;
  // True when the node came from text: arrays with too many elements then say
  // "trailing characters" instead of "fewer elements in array".
  bool from_text = false;

  [[nodiscard]] bool is_null() const { return kind == NodeKind::Null; }
  [[nodiscard]] bool is_object() const { return kind == NodeKind::Object; }
  [[nodiscard]] bool is_array() const { return kind == NodeKind::Array; }
  [[nodiscard]] bool is_string() const { return kind == NodeKind::String; }
  // The reader's words for this value in "invalid type" messages.
  [[nodiscard]] std::string unexpected() const;
  // First member with this key, if any.
  [[nodiscard]] const Node* find(std::string_view key) const;
  // Converts to a generic value; a duplicate key keeps its last value.
  [[nodiscard]] Json to_json() const;
};

struct Member {
  std::string key;
  std::optional<Position> key_end;
  Node value;
};

// Parses exactly one JSON value surrounded by optional white space.
ReadResult<Node> parse(std::string_view text);
// Wraps an already parsed value (no positions, no duplicates possible);
// refuses one nested deeper than a text may be.
ReadResult<Node> from_value(const Json& value);
ReadResult<Node> from_value(const Value& value);

// ---- reader messages -------------------------------------------------------
ReadError invalid_type(const Node& found, std::string_view expected);
ReadError invalid_value(const Node& found, std::string_view expected);
ReadError invalid_length(const Node& found, std::size_t length, std::string_view expected);
ReadError missing_field(const Node& object, std::string_view key);
ReadError duplicate_field(const Member& member);
ReadError unknown_variant(const Node& at, std::string_view text, const std::vector<std::string_view>& accepted);
ReadError unknown_field(const Member& member, const std::vector<std::string_view>& accepted);
ReadError trailing_characters(const Node& at);
ReadError custom(const Node& at, std::string message);

}  // namespace git_domain::json
