// Bytes git owns come back from a journaled record exactly, including bytes
// that are not UTF-8, and a record with base64 that does not read is
// refused rather than read as something else.

#include <gtest/gtest.h>

#include "git_domain/bytes.hpp"
#include "git_domain/operations/observations.hpp"

namespace {

using git_domain::Bytes;
using git_domain::operations::Observations;

TEST(Bytes, EveryLengthAndByteComesBackThroughAnObservationsRecord) {
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  for (std::size_t length : {0u, 1u, 2u, 3u, 4u, 255u, 256u}) {
    Observations seen;
    seen.kept.emplace();
    (*seen.kept)["reflog"] = Bytes{all.substr(0, length) + "caf\xe9 \xff\xfe"};
    const auto back = git_domain::json::read_text<Observations>(git_domain::json::write_text(seen));
    ASSERT_TRUE(back) << length;
    EXPECT_EQ(*back, seen) << length;
  }
  EXPECT_EQ(git_domain::base64_encode("any carnal pleas"), "YW55IGNhcm5hbCBwbGVhcw==");
}

TEST(Bytes, TextThatIsNotCanonicalBase64IsRefused) {
  for (const char* text : {"YQ", "YQ=a", "Y===", "YR==", "????", "YQ==YQ=="}) {
    EXPECT_FALSE(git_domain::base64_decode(text)) << text;
    EXPECT_FALSE(git_domain::json::read_text<Observations>(std::string(R"({"kept":{"x":")") + text + "\"}}"))
        << text;
  }
}

}  // namespace
