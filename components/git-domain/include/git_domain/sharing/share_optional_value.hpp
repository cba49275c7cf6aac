#pragma once
// A request field with three wishes: keep the current value (key missing),
// clear it (null), or set a new one. The holding record declares it with
// WhenAbsent::SkipIfEmpty and WhenMissing::Default, so Keep is neither
// required on reading nor written.

#include <optional>
#include <string_view>
#include <utility>

#include "git_domain/record.hpp"

namespace git_domain::sharing_types {

template <class T>
class ShareOptionalValue {
 public:
  enum class State { Keep, Clear, Set };

  ShareOptionalValue() = default;
  static ShareOptionalValue keep() { return {}; }
  static ShareOptionalValue clear() {
    ShareOptionalValue v;
    v.state_ = State::Clear;
    return v;
  }
  static ShareOptionalValue set(T value) {
    ShareOptionalValue v;
    v.state_ = State::Set;
    v.value_ = std::move(value);
    return v;
  }

  [[nodiscard]] State state() const { return state_; }
  [[nodiscard]] bool is_keep() const { return state_ == State::Keep; }
  [[nodiscard]] bool is_clear() const { return state_ == State::Clear; }
  [[nodiscard]] bool is_set() const { return state_ == State::Set; }
  // The value of Set; empty otherwise.
  [[nodiscard]] const std::optional<T>& value() const { return value_; }
  // Keep is the "empty" state the record writer leaves out.
  [[nodiscard]] bool empty() const { return state_ == State::Keep; }

  friend bool operator==(const ShareOptionalValue&, const ShareOptionalValue&) = default;

 private:
  State state_ = State::Keep;
  std::optional<T> value_;
};

}  // namespace git_domain::sharing_types

template <class T>
struct git_domain::json::Codec<git_domain::sharing_types::ShareOptionalValue<T>> {
  using V = git_domain::sharing_types::ShareOptionalValue<T>;
  static constexpr std::string_view expecting = Codec<T>::expecting;
  static Json write(const V& v) { return v.is_set() ? Codec<T>::write(*v.value()) : Json(nullptr); }
  static ReadResult<V> read(const Node& n) {
    if (n.is_null()) return V::clear();
    auto value = Codec<T>::read(n);
    if (!value) return std::unexpected(value.error());
    return V::set(std::move(*value));
  }
};
