/*
 * Checks that a path's language and its image status are decided from the text of the path,
 * without any file having to exist.
 */
#include <gtest/gtest.h>

#include "git_engine/path_language.hpp"

namespace {

struct PathCase {
  const char* path;
  // Empty when no language is expected; this is independent of the image flag.
  std::optional<std::string> language;
  bool image;
};

class PathClassify : public ::testing::TestWithParam<PathCase> {};

TEST_P(PathClassify, ByNameAlone) {
  EXPECT_EQ(parsers::language_for_path(GetParam().path), GetParam().language) << GetParam().path;
  EXPECT_EQ(parsers::is_image_path(GetParam().path), GetParam().image) << GetParam().path;
}

// Only the last path component counts, so "img.png/readme" is no image. Extensions ignore case and
// need their dot: ".png" is an image, "png" is not. Names such as Makefile match whole, so
// "Makefile.am" gets no language. An SVG is both xml and an image, and "tiff" is accepted where
// "tif" is not.
INSTANTIATE_TEST_SUITE_P(
    Table, PathClassify,
    ::testing::Values(PathCase{"src/Main.RS", "rust", false}, PathCase{"lib/app.D.TS", "typescript", false},
                      PathCase{"Makefile", "makefile", false}, PathCase{"GNUmakefile", "makefile", false},
                      PathCase{"docs/CMakeLists.txt", "cmake", false}, PathCase{"notes.txt", std::nullopt, false},
                      PathCase{"Makefile.am", std::nullopt, false}, PathCase{"Containerfile", "dockerfile", false},
                      PathCase{"Dockerfile.dev", std::nullopt, false}, PathCase{"README", std::nullopt, false},
                      PathCase{"notes.", std::nullopt, false}, PathCase{".bashrc", std::nullopt, false},
                      PathCase{".zsh", "shellscript", false}, PathCase{"a.b/c", std::nullopt, false},
                      PathCase{"logo.SVG", "xml", true}, PathCase{"photo.tif", std::nullopt, false},
                      PathCase{"photo.TIFF", std::nullopt, true}, PathCase{"img.png/readme", std::nullopt, false},
                      PathCase{"a/b/pic.jpeg", std::nullopt, true}, PathCase{"png", std::nullopt, false},
                      PathCase{".png", std::nullopt, true}, PathCase{"x.hpp", "cpp", false}, PathCase{"x.h", "c", false},
                      PathCase{"x.JSONC", "json", false}, PathCase{"x.mdx", "markdown", false},
                      PathCase{"x.pyi", "python", false}, PathCase{"x.yml", "yaml", false}, PathCase{"", std::nullopt, false}));

}  // namespace
