#include <gtest/gtest.h>

#include "git_engine/path_language.hpp"

namespace {

struct Case {
  const char* path;
  std::optional<std::string> language;
  bool image;
};

class PathClassify : public ::testing::TestWithParam<Case> {};

TEST_P(PathClassify, ByNameAlone) {
  EXPECT_EQ(parsers::language_for_path(GetParam().path), GetParam().language) << GetParam().path;
  EXPECT_EQ(parsers::is_image_path(GetParam().path), GetParam().image) << GetParam().path;
}

INSTANTIATE_TEST_SUITE_P(
    Table, PathClassify,
    ::testing::Values(Case{"src/Main.RS", "rust", false}, Case{"lib/app.D.TS", "typescript", false},
                      Case{"Makefile", "makefile", false}, Case{"GNUmakefile", "makefile", false},
                      Case{"docs/CMakeLists.txt", "cmake", false}, Case{"notes.txt", std::nullopt, false},
                      Case{"Makefile.am", std::nullopt, false}, Case{"Containerfile", "dockerfile", false},
                      Case{"Dockerfile.dev", std::nullopt, false}, Case{"README", std::nullopt, false},
                      Case{"notes.", std::nullopt, false}, Case{".bashrc", std::nullopt, false},
                      Case{".zsh", "shellscript", false}, Case{"a.b/c", std::nullopt, false},
                      Case{"logo.SVG", "xml", true}, Case{"photo.tif", std::nullopt, false},
                      Case{"photo.TIFF", std::nullopt, true}, Case{"img.png/readme", std::nullopt, false},
                      Case{"a/b/pic.jpeg", std::nullopt, true}, Case{"png", std::nullopt, false},
                      Case{".png", std::nullopt, true}, Case{"x.hpp", "cpp", false}, Case{"x.h", "c", false},
                      Case{"x.JSONC", "json", false}, Case{"x.mdx", "markdown", false},
                      Case{"x.pyi", "python", false}, Case{"x.yml", "yaml", false}, Case{"", std::nullopt, false}));

}  // namespace
