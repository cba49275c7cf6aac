#pragma once
// Declaring a record's JSON form once.
//
// A record type R gets its writer and its strict reader from one declaration
// of its fields:
//
//   template <> struct git_domain::json::RecordTraits<Remote> {
//     static constexpr std::string_view name = "RemoteInfo";
//     static constexpr auto fields = std::make_tuple(
//         field("name", &Remote::name),
//         field("fetchUrl", &Remote::fetch_url, WhenAbsent::Null),
//         field("tags", &Remote::tags, WhenAbsent::SkipIfEmpty, WhenMissing::Default));
//   };
//
// and an enumeration its texts from one table:
//
//   template <> struct git_domain::json::EnumTraits<ObjectFormat> {
//     static constexpr std::string_view name = "ObjectFormat";
//     static constexpr std::array values{std::pair{ObjectFormat::Sha1, std::string_view("sha1")}, ...};
//   };
//
// Then `to_json(r)`, `to_value(r)` (keys in ascending order), `write_text(r)`,
// `read_text<R>(text)`, `read_value<R>(json)` and `read<R>(node)` work for R,
// for std::optional<R>, std::vector<R> and maps of R. Types with special
// rules specialise `Codec<T>` directly, with `static Json write(const T&)`,
// `static ReadResult<T> read(const Node&)` and
// `static constexpr std::string_view expecting`.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <variant>
#include <vector>

#include "git_domain/json.hpp"

namespace git_domain::json {

template <class T, class Enable = void>
struct Codec;  // specialised below and by records with special rules

template <class E>
struct EnumTraits;  // specialise: name, values

template <class R>
struct RecordTraits;  // specialise: name, fields

template <class E>
concept JsonEnum = std::is_enum_v<E> && requires { EnumTraits<E>::values; };

template <class R>
concept JsonRecord = requires { RecordTraits<R>::fields; };

// ---- enumerations ----------------------------------------------------------

template <JsonEnum E>
constexpr std::string_view to_text(E value) {
  for (const auto& [v, text] : EnumTraits<E>::values) {
    if (v == value) return text;
  }
  return {};
}

template <JsonEnum E>
constexpr std::optional<E> from_text(std::string_view text) {
  for (const auto& [v, t] : EnumTraits<E>::values) {
    if (t == text) return v;
  }
  return std::nullopt;
}

template <JsonEnum E>
std::vector<std::string_view> enum_texts() {
  std::vector<std::string_view> out;
  for (const auto& [v, t] : EnumTraits<E>::values) out.push_back(t);
  return out;
}

// ---- fields ----------------------------------------------------------------

// How an empty optional (or, with SkipIfEmpty, an empty container/text) is written.
// SkipIfFalse leaves a boolean out when it is false (a flag written only when set).
enum class WhenAbsent { Skip, Null, SkipIfEmpty, Always, SkipIfFalse };
// What a missing key means when reading. Optional fields are absent when
// their key is missing in the object form either way; Default also lets the
// array form end before the field.
enum class WhenMissing { Required, Default };

template <class R, class M>
struct FieldDesc {
  std::string_view key;
  M R::*member;
  WhenAbsent absent;
  WhenMissing missing;
};

template <class R, class M>
constexpr FieldDesc<R, M> field(std::string_view key, M R::*member, WhenAbsent absent = WhenAbsent::Skip,
                                WhenMissing missing = WhenMissing::Required) {
  return FieldDesc<R, M>{key, member, absent, missing};
}

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

// ---- generic entry points ---------------------------------------------------

template <class T>
Json to_json(const T& value) {
  return Codec<T>::write(value);
}

template <class T>
std::string write_text(const T& value) {
  return dump_compact(Codec<T>::write(value));
}

namespace detail {
inline Value to_generic(const Json& j) {
  switch (j.type()) {
    case Json::value_t::object: {
      Value out = Value::object();
      for (auto it = j.begin(); it != j.end(); ++it) out[it.key()] = to_generic(it.value());
      return out;
    }
    case Json::value_t::array: {
      Value out = Value::array();
      for (const auto& item : j) out.push_back(to_generic(item));
      return out;
    }
    case Json::value_t::boolean: return j.get<bool>();
    case Json::value_t::number_integer: return j.get<std::int64_t>();
    case Json::value_t::number_unsigned: return j.get<std::uint64_t>();
    case Json::value_t::number_float: return j.get<double>();
    case Json::value_t::string: return j.get_ref<const std::string&>();
    default: return nullptr;
  }
}
}  // namespace detail

// The generic-value form of a record (what an error carries as its details):
// the same keys and values, with the keys of every object in ascending byte
// order instead of declaration order.
template <class T>
Value to_value(const T& value) {
  return detail::to_generic(Codec<T>::write(value));
}

template <class T>
ReadResult<T> read(const Node& node) {
  return Codec<T>::read(node);
}

template <class T>
ReadResult<T> read_text(std::string_view text) {
  auto node = parse(text);
  if (!node) return std::unexpected(node.error());
  return Codec<T>::read(*node);
}

template <class T>
ReadResult<T> read_value(const Json& value) {
  auto node = from_value(value);
  if (!node) return std::unexpected(std::move(node.error()));
  return Codec<T>::read(*node);
}

template <class T>
ReadResult<T> read_value(const Value& value) {
  auto node = from_value(value);
  if (!node) return std::unexpected(std::move(node.error()));
  return Codec<T>::read(*node);
}

// ---- codecs of the basic types ----------------------------------------------

template <>
struct Codec<std::string> {
  static constexpr std::string_view expecting = "a string";
  static Json write(const std::string& v) { return v; }
  static ReadResult<std::string> read(const Node& n) {
    if (!n.is_string()) return std::unexpected(invalid_type(n, expecting));
    return n.string;
  }
};

template <>
struct Codec<bool> {
  static constexpr std::string_view expecting = "a boolean";
  static Json write(bool v) { return v; }
  static ReadResult<bool> read(const Node& n) {
    if (n.kind != NodeKind::Bool) return std::unexpected(invalid_type(n, expecting));
    return n.boolean;
  }
};

namespace detail {
template <class I>
constexpr std::string_view int_name() {
  if constexpr (std::is_same_v<I, std::uint8_t>) return "u8";
  else if constexpr (std::is_same_v<I, std::uint16_t>) return "u16";
  else if constexpr (std::is_same_v<I, std::uint32_t>) return "u32";
  else if constexpr (std::is_same_v<I, std::uint64_t>) return "u64";
  else if constexpr (std::is_same_v<I, std::int8_t>) return "i8";
  else if constexpr (std::is_same_v<I, std::int16_t>) return "i16";
  else if constexpr (std::is_same_v<I, std::int32_t>) return "i32";
  else if constexpr (std::is_same_v<I, std::int64_t>) return "i64";
  else if constexpr (std::is_same_v<I, unsigned long long>) return "u64";
  else if constexpr (std::is_same_v<I, long long>) return "i64";
  else return "integer";
}
}  // namespace detail

template <class I>
struct Codec<I, std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, bool>>> {
  static constexpr std::string_view expecting = detail::int_name<I>();
  static Json write(I v) { return v; }
  static ReadResult<I> read(const Node& n) {
    if (n.kind == NodeKind::UInt) {
      if (n.uint_value > static_cast<std::uint64_t>(std::numeric_limits<I>::max())) {
        return std::unexpected(invalid_value(n, expecting));
      }
      return static_cast<I>(n.uint_value);
    }
    if (n.kind == NodeKind::Int) {
      if constexpr (std::is_unsigned_v<I>) {
        return std::unexpected(invalid_value(n, expecting));
      } else {
        if (n.int_value < static_cast<std::int64_t>(std::numeric_limits<I>::min())) {
          return std::unexpected(invalid_value(n, expecting));
        }
        return static_cast<I>(n.int_value);
      }
    }
    return std::unexpected(invalid_type(n, expecting));
  }
};

template <class F>
struct Codec<F, std::enable_if_t<std::is_floating_point_v<F>>> {
  static constexpr std::string_view expecting = std::is_same_v<F, float> ? "f32" : "f64";
  static Json write(F v) { return v; }
  static ReadResult<F> read(const Node& n) {
    switch (n.kind) {
      case NodeKind::Float: return static_cast<F>(n.float_value);
      case NodeKind::UInt: return static_cast<F>(n.uint_value);
      case NodeKind::Int: return static_cast<F>(n.int_value);
      default: return std::unexpected(invalid_type(n, expecting));
    }
  }
};

// Any JSON value, kept as it is.
template <>
struct Codec<Json> {
  static constexpr std::string_view expecting = "any valid JSON value";
  static Json write(const Json& v) { return v; }
  static ReadResult<Json> read(const Node& n) { return n.to_json(); }
};

template <>
struct Codec<Value> {
  static constexpr std::string_view expecting = "any valid JSON value";
  static Json write(const Value& v) { return Json::parse(v.dump()); }
  static ReadResult<Value> read(const Node& n) { return Value::parse(dump_compact(n.to_json())); }
};

template <class T>
struct Codec<std::optional<T>> {
  static constexpr std::string_view expecting = Codec<T>::expecting;
  static Json write(const std::optional<T>& v) { return v ? Codec<T>::write(*v) : Json(nullptr); }
  static ReadResult<std::optional<T>> read(const Node& n) {
    if (n.is_null()) return std::optional<T>{};
    auto inner = Codec<T>::read(n);
    if (!inner) return std::unexpected(inner.error());
    return std::optional<T>{std::move(*inner)};
  }
};

template <class T>
struct Codec<std::vector<T>> {
  static constexpr std::string_view expecting = "a sequence";
  static Json write(const std::vector<T>& v) {
    Json out = Json::array();
    for (const auto& item : v) out.push_back(Codec<T>::write(item));
    return out;
  }
  static ReadResult<std::vector<T>> read(const Node& n) {
    if (!n.is_array()) return std::unexpected(invalid_type(n, expecting));
    std::vector<T> out;
    out.reserve(n.items.size());
    for (const auto& item : n.items) {
      auto value = Codec<T>::read(item);
      if (!value) return std::unexpected(value.error());
      out.push_back(std::move(*value));
    }
    return out;
  }
};

// Text-keyed maps: written in ascending key order; a repeated key keeps its
// last value, as a map reader does.
template <class T>
struct Codec<std::map<std::string, T>> {
  static constexpr std::string_view expecting = "a map";
  static Json write(const std::map<std::string, T>& v) {
    Json out = Json::object();
    for (const auto& [k, item] : v) out[k] = Codec<T>::write(item);
    return out;
  }
  static ReadResult<std::map<std::string, T>> read(const Node& n) {
    if (!n.is_object()) return std::unexpected(invalid_type(n, expecting));
    std::map<std::string, T> out;
    for (const auto& m : n.members) {
      auto value = Codec<T>::read(m.value);
      if (!value) return std::unexpected(value.error());
      out.insert_or_assign(m.key, std::move(*value));
    }
    return out;
  }
};

// ---- enumerations -----------------------------------------------------------

template <JsonEnum E>
struct Codec<E> {
  static constexpr std::string_view expecting = EnumTraits<E>::name;
  static Json write(E v) { return std::string(to_text(v)); }
  static ReadResult<E> read(const Node& n) {
    const Node* text_node = &n;
    std::string_view text;
    if (n.is_string()) {
      text = n.string;
    } else if (n.is_object() && n.members.size() == 1 && n.members[0].value.is_null()) {
      text = n.members[0].key;
    } else if (n.is_object() && n.members.size() == 1) {
      return std::unexpected(invalid_type(n.members[0].value, "unit variant"));
    } else if (!n.from_text && n.is_object()) {
      // An in-memory value names its variant by a map of exactly one key.
      return std::unexpected(invalid_value(n, "map with a single key"));
    } else if (!n.from_text) {
      return std::unexpected(invalid_type(n, "string or map"));
    } else {
      return std::unexpected(invalid_type(n, "enum " + std::string(EnumTraits<E>::name)));
    }
    auto value = from_text<E>(text);
    if (!value) return std::unexpected(unknown_variant(*text_node, text, enum_texts<E>()));
    return *value;
  }
};

// ---- records ------------------------------------------------------------------

namespace detail {

template <class M>
bool is_empty_value(const M& v) {
  if constexpr (is_optional<M>::value) {
    return !v.has_value();
  } else if constexpr (requires { v.empty(); }) {
    return v.empty();
  } else {
    return false;
  }
}

template <class R, class M>
void write_field(Json& out, const R& record, const FieldDesc<R, M>& f) {
  const M& v = record.*(f.member);
  if constexpr (is_optional<M>::value) {
    if (!v.has_value()) {
      if (f.absent == WhenAbsent::Null || f.absent == WhenAbsent::Always) out[std::string(f.key)] = nullptr;
      return;
    }
  }
  if (f.absent == WhenAbsent::SkipIfEmpty && is_empty_value(v)) return;
  if constexpr (std::is_same_v<M, bool>) {
    if (f.absent == WhenAbsent::SkipIfFalse && !v) return;
  }
  out[std::string(f.key)] = Codec<M>::write(v);
}

template <class R, class M>
std::optional<ReadError> read_field(R& record, const FieldDesc<R, M>& f, const Node& n) {
  auto v = Codec<M>::read(n);
  if (!v) return v.error();
  record.*(f.member) = std::move(*v);
  return std::nullopt;
}

template <class R, class M>
bool may_be_missing(const FieldDesc<R, M>& f) {
  return is_optional<M>::value || f.missing == WhenMissing::Default;
}

}  // namespace detail

// Writes the declared fields of R into `out` (used by unions that add "kind").
template <JsonRecord R>
void write_fields(Json& out, const R& record) {
  std::apply([&](const auto&... f) { (detail::write_field(out, record, f), ...); }, RecordTraits<R>::fields);
}

// Reads the declared fields of R from an object node into `record`; keys R
// does not declare (a union's "kind" among them) are skipped.
template <JsonRecord R>
std::optional<ReadError> read_object_fields(const Node& n, R& record) {
  constexpr std::size_t count = std::tuple_size_v<std::decay_t<decltype(RecordTraits<R>::fields)>>;
  std::array<bool, count> seen{};
  std::array<std::string_view, count> keys{};
  {
    std::size_t i = 0;
    std::apply([&](const auto&... f) { ((keys[i++] = f.key), ...); }, RecordTraits<R>::fields);
  }
  for (const auto& member : n.members) {
    std::size_t index = count;
    for (std::size_t i = 0; i < count; ++i) {
      if (keys[i] == member.key) {
        index = i;
        break;
      }
    }
    if (index == count) continue;  // unknown keys are skipped with their values
    if (seen[index]) return duplicate_field(member);
    seen[index] = true;
    std::optional<ReadError> error;
    std::size_t i = 0;
    std::apply(
        [&](const auto&... f) {
          ((i++ == index ? (void)(error = detail::read_field(record, f, member.value)) : (void)0), ...);
        },
        RecordTraits<R>::fields);
    if (error) return error;
  }
  std::optional<ReadError> missing;
  std::size_t i = 0;
  std::apply(
      [&](const auto&... f) {
        ((missing || seen[i] || detail::may_be_missing(f) ? (void)++i : (void)(missing = missing_field(n, keys[i++]))),
         ...);
      },
      RecordTraits<R>::fields);
  return missing;
}

// Reads the array form of R: field values in declaration order.
template <JsonRecord R>
std::optional<ReadError> read_array_fields(const Node& n, R& record) {
  constexpr std::size_t count = std::tuple_size_v<std::decay_t<decltype(RecordTraits<R>::fields)>>;
  const std::string expected = "struct " + std::string(RecordTraits<R>::name) + " with " + std::to_string(count) +
                               (count == 1 ? " element" : " elements");
  std::optional<ReadError> error;
  std::size_t i = 0;
  std::apply(
      [&](const auto&... f) {
        (([&] {
           if (error) return;
           if (i < n.items.size()) {
             error = detail::read_field(record, f, n.items[i]);
           } else if (f.missing != WhenMissing::Default) {
             error = invalid_length(n, i, expected);
           }
           ++i;
         }()),
         ...);
      },
      RecordTraits<R>::fields);
  if (error) return error;
  if (n.items.size() > count) {
    if (n.from_text) return trailing_characters(n.items[count]);
    return invalid_length(n, n.items.size(), "fewer elements in array");
  }
  return std::nullopt;
}

template <JsonRecord R>
struct Codec<R> {
  static constexpr std::string_view expecting = RecordTraits<R>::name;
  // Written field by field; `append_compact` may write it without a tree.
  static constexpr bool kFieldWise = true;
  static Json write(const R& record) {
    Json out = Json::object();
    write_fields(out, record);
    return out;
  }
  static ReadResult<R> read(const Node& n) {
    R record{};
    std::optional<ReadError> error;
    if (n.is_object()) {
      error = read_object_fields(n, record);
    } else if (n.is_array()) {
      error = read_array_fields(n, record);
    } else {
      return std::unexpected(invalid_type(n, "struct " + std::string(RecordTraits<R>::name)));
    }
    if (error) return std::unexpected(std::move(*error));
    return record;
  }
};

// ---- unions tagged by "kind" ---------------------------------------------------
//
// A union with data is one JSON object whose key "kind" names the variant and
// whose other keys are that variant's fields. Declare each variant as a record
// whose RecordTraits also carry `static constexpr std::string_view kind`, and
// name the union once:
//
//   template <> struct git_domain::json::UnionTraits<HeadState> {
//     static constexpr std::string_view name = "HeadState";
//   };
//
// where HeadState is a std::variant of the variant records. The writer puts
// "kind" first; the reader finds "kind" wherever it stands, refuses it twice,
// missing ("missing field `kind`"), not a string or unknown, then reads the
// variant's fields from the same object (unknown keys ignored as usual).

template <class V>
struct UnionTraits;  // specialise: name

template <class R>
concept JsonUnionVariant = JsonRecord<R> && requires { RecordTraits<R>::kind; };

// Finds the tag of a tagged union among the members of an object node.
inline ReadResult<std::string> read_union_tag(const Node& n, std::string_view tag_key,
                                              const std::vector<std::string_view>& accepted) {
  const Member* tag = nullptr;
  for (const auto& member : n.members) {
    if (member.key != tag_key) continue;
    if (tag != nullptr) return std::unexpected(duplicate_field(member));
    tag = &member;
  }
  if (tag == nullptr) return std::unexpected(missing_field(n, tag_key));
  if (!tag->value.is_string()) return std::unexpected(invalid_type(tag->value, "variant identifier"));
  for (auto text : accepted) {
    if (text == tag->value.string) return tag->value.string;
  }
  return std::unexpected(unknown_variant(tag->value, tag->value.string, accepted));
}

template <class... A>
  requires(JsonUnionVariant<A> && ...) && requires { UnionTraits<std::variant<A...>>::name; }
struct Codec<std::variant<A...>> {
  using Union = std::variant<A...>;
  static constexpr std::string_view expecting = UnionTraits<Union>::name;

  static Json write(const Union& value) {
    return std::visit(
        [](const auto& variant) {
          using R = std::decay_t<decltype(variant)>;
          Json out = Json::object();
          out["kind"] = std::string(RecordTraits<R>::kind);
          write_fields(out, variant);
          return out;
        },
        value);
  }

  static ReadResult<Union> read(const Node& n) {
    if (!n.is_object()) {
      return std::unexpected(invalid_type(n, "internally tagged enum " + std::string(UnionTraits<Union>::name)));
    }
    auto tag = read_union_tag(n, "kind", {RecordTraits<A>::kind...});
    if (!tag) return std::unexpected(tag.error());
    std::optional<ReadResult<Union>> result;
    (read_variant<A>(n, *tag, result), ...);
    return std::move(*result);  // read_union_tag accepted one of the kinds
  }

 private:
  template <class R>
  static void read_variant(const Node& n, const std::string& tag, std::optional<ReadResult<Union>>& result) {
    if (result || tag != RecordTraits<R>::kind) return;
    R record{};
    if (auto error = read_object_fields(n, record)) {
      result.emplace(std::unexpected(std::move(*error)));
    } else {
      result.emplace(Union{std::move(record)});
    }
  }
};

// ---- compact text without a tree ----------------------------------------------
//
// `compact_text(v)` is exactly `dump_compact(to_json(v))`, written straight
// into one string. Building the tree first costs an allocation per key and
// value; for a status of many thousand changed files that was most of the
// time the answer took. Text that needs escaping, numbers that are not
// integers, unions and codecs with their own rules go through the tree, one
// value at a time, so the text stays the tree's to the byte.

namespace detail {

template <class T>
struct is_vector : std::false_type {};
template <class T>
struct is_vector<std::vector<T>> : std::true_type {};

inline void append_text(std::string& out, std::string_view text) {
  bool plain = true;
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u >= 0x7f || c == '"' || c == '\\') {
      plain = false;
      break;
    }
  }
  if (!plain) {
    out += dump_compact(Json(std::string(text)));
    return;
  }
  out += '"';
  out += text;
  out += '"';
}

template <class M>
void append_value(std::string& out, const M& v);

template <class R, class M>
void append_field(std::string& out, bool& first, const R& record, const FieldDesc<R, M>& f) {
  const M& v = record.*(f.member);
  const auto key = [&] {
    out += first ? "" : ",";
    first = false;
    append_text(out, f.key);
    out += ':';
  };
  if constexpr (is_optional<M>::value) {
    if (!v.has_value()) {
      if (f.absent == WhenAbsent::Null || f.absent == WhenAbsent::Always) {
        key();
        out += "null";
      }
      return;
    }
  }
  if (f.absent == WhenAbsent::SkipIfEmpty && is_empty_value(v)) return;
  if constexpr (std::is_same_v<M, bool>) {
    if (f.absent == WhenAbsent::SkipIfFalse && !v) return;
  }
  key();
  append_value(out, v);
}

template <class M>
void append_value(std::string& out, const M& v) {
  if constexpr (std::is_same_v<M, std::string>) {
    append_text(out, v);
  } else if constexpr (std::is_same_v<M, bool>) {
    out += v ? "true" : "false";
  } else if constexpr (std::is_integral_v<M>) {
    out += std::to_string(v);
  } else if constexpr (is_optional<M>::value) {
    if (v.has_value()) {
      append_value(out, *v);
    } else {
      out += "null";
    }
  } else if constexpr (is_vector<M>::value) {
    out += '[';
    bool first = true;
    for (const auto& item : v) {
      out += first ? "" : ",";
      first = false;
      append_value(out, item);
    }
    out += ']';
  } else if constexpr (JsonEnum<M>) {
    append_text(out, to_text(v));
  } else if constexpr (requires { Codec<M>::kFieldWise; }) {
    out += '{';
    bool first = true;
    std::apply([&](const auto&... f) { (append_field(out, first, v, f), ...); }, RecordTraits<M>::fields);
    out += '}';
  } else {
    out += dump_compact(Codec<M>::write(v));
  }
}

}  // namespace detail

template <class T>
std::string compact_text(const T& value) {
  std::string out;
  detail::append_value(out, value);
  return out;
}

}  // namespace git_domain::json
