#pragma once
// Shared checks of the record tests: a value's exact compact JSON text, and
// that reading that text gives the value back.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "git_domain/record.hpp"

namespace records_test {

template <class T>
void expect_golden(const T& value, std::string_view golden) {
  EXPECT_EQ(git_domain::json::write_text(value), golden);
  auto back = git_domain::json::read_text<T>(golden);
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_TRUE(*back == value) << "read back differs from the written value: " << golden;
  EXPECT_EQ(git_domain::json::write_text(*back), golden);
}

// The reader's full message (with position when read from text), or "ok".
template <class T>
std::string read_message(std::string_view text) {
  auto r = git_domain::json::read_text<T>(text);
  return r ? std::string("ok") : r.error().to_string();
}

template <class T>
std::string read_value_message(std::string_view text) {
  auto r = git_domain::json::read_value<T>(git_domain::json::Value::parse(text));
  return r ? std::string("ok") : r.error().to_string();
}

}  // namespace records_test
