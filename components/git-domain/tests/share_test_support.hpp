#pragma once
// Shared checks of the share record tests: read a record from a parsed reply
// or argument, and apply one edit to a golden object to see a rule at work.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "git_domain/record.hpp"

namespace share_test {

using git_domain::json::Value;

// Reads as the sharing engine does: the text is parsed first, so a repeated
// key keeps its last value.
template <class T>
git_domain::json::ReadResult<T> read(std::string_view text) {
  return git_domain::json::read_value<T>(Value::parse(text));
}

template <class T>
std::string outcome(const Value& value) {
  auto r = git_domain::json::read_value<T>(value);
  return r ? std::string("ok") : r.error().to_string();
}

// Reading the text and writing the record again gives the same text.
template <class T>
void expect_round_trip(std::string_view golden) {
  auto r = read<T>(golden);
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(git_domain::json::write_text(*r), golden);
}

struct Edit {
  std::string name;
  std::function<void(Value&)> apply;
  std::string outcome;  // "ok" or the reader's exact message
  std::string written = {};  // when set and the read succeeds: the written text must contain it
};

inline std::function<void(Value&)> set(std::string key, Value v) {
  return [key = std::move(key), v = std::move(v)](Value& j) { j[key] = v; };
}
inline std::function<void(Value&)> erase(std::string key) {
  return [key = std::move(key)](Value& j) { j.erase(key); };
}
inline std::function<void(Value&)> set_in(std::string outer, std::string key, Value v) {
  return [outer = std::move(outer), key = std::move(key), v = std::move(v)](Value& j) { j[outer][key] = v; };
}
inline std::function<void(Value&)> erase_in(std::string outer, std::string key) {
  return [outer = std::move(outer), key = std::move(key)](Value& j) { j[outer].erase(key); };
}

template <class T>
void run_edits(std::string_view golden, const std::vector<Edit>& edits) {
  for (const Edit& e : edits) {
    Value v = Value::parse(golden);
    e.apply(v);
    auto r = git_domain::json::read_value<T>(v);
    const std::string got = r ? std::string("ok") : r.error().to_string();
    EXPECT_EQ(got, e.outcome) << e.name;
    if (r && !e.written.empty()) {
      EXPECT_NE(git_domain::json::write_text(*r).find(e.written), std::string::npos)
          << e.name << ": " << git_domain::json::write_text(*r);
    }
  }
}

}  // namespace share_test
