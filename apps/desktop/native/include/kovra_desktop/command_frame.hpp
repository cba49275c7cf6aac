#pragma once
// The command frame: what every command body shares. A body takes the
// supplied values (the application handle, the shared core), decodes its
// arguments by camelCase key from the call's JSON object, calls the core
// once and answers with the JSON of the result or of the KvrError.
//
// A handler group describes each command in one line:
//
//   table.add_async("watch_set", [](const CommandContext& ctx) {
//     return frame::call_with<app_core::AppCore>(ctx, &app_core::AppCore::watch_set,
//                                                Arg<std::string>{"repoId"}, Arg<bool>{"enabled"});
//   });

#include <concepts>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include <nlohmann/json.hpp>

#include "git_domain/json.hpp"
#include "git_domain/kvr_error.hpp"
#include "git_domain/record.hpp"
#include "git_domain/result.hpp"
#include "kovra_desktop/shell_host.hpp"

namespace kovra_desktop_lib {

// One answer to one call: success with a JSON text, or failure with a JSON
// value (a KvrError object or a plain JSON string).
struct Answer {
  bool success = false;
  std::string json;
  // No answer is delivered (a command that ends the process).
  bool silent = false;

  static Answer ok(std::string json_text) { return {true, std::move(json_text)}; }
  static Answer null() { return {true, "null"}; }
  // A failure whose value is a plain JSON string.
  static Answer plain_failure(std::string_view text);
  static Answer error(const git_domain::KvrError& error);
  static Answer none() { return {true, "", true}; }

  friend bool operator==(const Answer&, const Answer&) = default;
};

// What a body sees of its call.
struct CommandContext {
  ShellHost& host;
  std::string_view command;
  const git_domain::json::Node& args;  // the argument object (an empty object when none was sent)
};

// A required and an optional argument of kind T under a camelCase key.
template <class T>
struct Arg {
  std::string_view key;
};
template <class T>
struct OptArg {
  std::string_view key;
};

namespace frame {

// The bridge's refusal when the shared value a command needs is missing.
Answer missing_state(std::string_view command);
// "invalid args `{key}` for command `{command}`: {reason}"
Answer invalid_args(std::string_view command, std::string_view key, std::string_view reason);

// ---- decoding ---------------------------------------------------------------

template <class T>
std::expected<T, git_domain::json::ReadError> read_kind(const git_domain::json::Node& node) {
  if constexpr (std::same_as<T, git_domain::json::Json>) {
    return node.to_json();
  } else if constexpr (std::same_as<T, git_domain::json::Value>) {
    return git_domain::json::Value(node.to_json());
  } else {
    return git_domain::json::read<T>(node);
  }
}

template <class T>
std::expected<T, Answer> decode(const CommandContext& ctx, Arg<T> arg) {
  const git_domain::json::Node* node = ctx.args.find(arg.key);
  if (node == nullptr) {
    return std::unexpected(invalid_args(
        ctx.command, arg.key, "command " + std::string(ctx.command) + " missing required key " + std::string(arg.key)));
  }
  auto value = read_kind<T>(*node);
  if (!value) return std::unexpected(invalid_args(ctx.command, arg.key, value.error().message));
  return std::move(*value);
}

template <class T>
std::expected<std::optional<T>, Answer> decode(const CommandContext& ctx, OptArg<T> arg) {
  const git_domain::json::Node* node = ctx.args.find(arg.key);
  if (node == nullptr || node->is_null()) return std::optional<T>{};
  auto value = read_kind<T>(*node);
  if (!value) return std::unexpected(invalid_args(ctx.command, arg.key, value.error().message));
  return std::optional<T>(std::move(*value));
}

// ---- answering --------------------------------------------------------------

template <class T>
struct is_expected : std::false_type {};
template <class T, class E>
struct is_expected<std::expected<T, E>> : std::true_type {};
template <class T>
struct is_expected<git_domain::Result<T>> : std::true_type {};
template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

// Records whose JSON form is written by a free `to_json` next to the type.
template <class T>
concept WritesOwnJson = requires(const T& value) {
  { to_json(value) } -> std::convertible_to<git_domain::json::Json>;
};

// The JSON text of a success value, in the JSON form of its type.
template <class T>
std::string value_text(const T& value) {
  namespace json = git_domain::json;
  if constexpr (std::same_as<T, bool>) {
    return value ? "true" : "false";
  } else if constexpr (std::same_as<T, json::Json> || std::same_as<T, json::Value>) {
    return json::dump_compact(value);
  } else if constexpr (std::same_as<T, std::string>) {
    return json::dump_compact(json::Json(value));
  } else if constexpr (is_optional<T>::value) {
    return value ? value_text(*value) : std::string("null");
  } else if constexpr (WritesOwnJson<T>) {
    return json::dump_compact(git_domain::json::Json(to_json(value)));
  } else {
    return json::dump_compact(json::to_json(value));
  }
}

// Turns what a body's call returned into the answer.
template <class R>
Answer answer(R&& result) {
  using T = std::remove_cvref_t<R>;
  try {
    if constexpr (std::same_as<T, Answer>) {
      return std::forward<R>(result);
    } else if constexpr (is_expected<T>::value) {
      if (!result) {
        using E = typename T::error_type;
        if constexpr (std::same_as<E, git_domain::KvrError>) {
          return Answer::error(result.error());
        } else {
          return Answer::plain_failure(result.error());
        }
      }
      if constexpr (std::is_void_v<typename T::value_type>) {
        return Answer::null();
      } else {
        return answer(std::move(*result));
      }
    } else {
      return Answer::ok(value_text(result));
    }
  } catch (const std::exception& e) {
    // The value could not be written as JSON.
    return Answer::plain_failure(e.what());
  }
}

template <class Fn, class Done>
Answer invoke_decoded(const CommandContext&, Fn& fn, Done&& done) {
  if constexpr (std::is_void_v<decltype(std::apply(fn, std::move(done)))>) {
    std::apply(fn, std::move(done));
    return Answer::null();
  } else {
    return answer(std::apply(fn, std::move(done)));
  }
}

template <class Fn, class Done, class Spec, class... Rest>
Answer invoke_decoded(const CommandContext& ctx, Fn& fn, Done&& done, Spec spec, Rest... rest) {
  auto value = decode(ctx, spec);
  if (!value) return std::move(value.error());
  return invoke_decoded(ctx, fn, std::tuple_cat(std::move(done), std::make_tuple(std::move(*value))), rest...);
}

// Decodes the arguments in order (the first failure ends the call), then
// calls `fn` with them and answers its result.
template <class Fn, class... Specs>
Answer call(const CommandContext& ctx, Fn&& fn, Specs... specs) {
  return invoke_decoded(ctx, fn, std::tuple<>{}, specs...);
}

// As `call`, with the registered shared value of type State supplied first;
// without it the call is refused before any argument is decoded.
template <class State, class Fn, class... Specs>
Answer call_with(const CommandContext& ctx, Fn&& fn, Specs... specs) {
  const std::shared_ptr<State> state = ctx.host.state().template get<State>();
  if (!state) return missing_state(ctx.command);
  auto bound = [&](auto&&... values) { return std::invoke(fn, *state, std::forward<decltype(values)>(values)...); };
  return invoke_decoded(ctx, bound, std::tuple<>{}, specs...);
}

}  // namespace frame
}  // namespace kovra_desktop_lib
