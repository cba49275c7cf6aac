#pragma once
// Result<T>: the value or the KvrError that prevented it.

#include <expected>
#include <utility>

#include "git_domain/kvr_error.hpp"

namespace git_domain {

// A std::expected in every other respect; a class of its own only so that
// the compiler rejects a call whose result nobody looks at. A result dropped
// on purpose is cast to void where it is dropped, with the reason beside it.
template <class T>
class [[nodiscard]] Result : public std::expected<T, KvrError> {
 public:
  using Base = std::expected<T, KvrError>;
  using Base::Base;
  Result() = default;
  Result(const Base& other) : Base(other) {}  // NOLINT: implicit, as between std::expected types
  Result(Base&& other) : Base(std::move(other)) {}  // NOLINT
};

// Result of an operation that yields nothing but can fail.
using Status = Result<void>;

inline std::unexpected<KvrError> fail(KvrError error) { return std::unexpected<KvrError>(std::move(error)); }

inline Status ok() { return {}; }

}  // namespace git_domain

// Evaluates a Result/Status expression and returns its error from the calling
// function when it failed.
#define KVR_TRY_STATUS(expr)                                                   \
  do {                                                                         \
    auto kvr_try_result_ = (expr);                                             \
    if (!kvr_try_result_) return std::unexpected(std::move(kvr_try_result_).error()); \
  } while (0)

// Evaluates a Result expression; on success moves the value into `decl`,
// otherwise returns the error from the calling function.
#define KVR_CONCAT_INNER_(a, b) a##b
#define KVR_CONCAT_(a, b) KVR_CONCAT_INNER_(a, b)
#define KVR_TRY_ASSIGN_IMPL_(tmp, decl, expr)                                 \
  auto tmp = (expr);                                                           \
  if (!tmp) return std::unexpected(std::move(tmp).error());                   \
  decl = std::move(*tmp)
#define KVR_TRY(decl, expr) KVR_TRY_ASSIGN_IMPL_(KVR_CONCAT_(kvr_try_tmp_, __LINE__), decl, expr)
