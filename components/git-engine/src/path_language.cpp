/*
 * Guesses a file's language and whether it is an image from its path alone; the content is never
 * opened. Both functions lower-case their input and then scan small constant tables from front to
 * back, so table entries must be lower case to match. The language lookup tries whole file names
 * before extensions, while the image test works from its own extension list.
 */
#include "git_engine/path_language.hpp"

#include <array>
#include <utility>

#include "git_domain/text.hpp"

namespace parsers {
namespace {

using Entry = std::pair<std::string_view, std::string_view>;  // extension, language

constexpr Entry kExtensions[] = {
    {"c", "c"},           {"h", "c"},
    {"cc", "cpp"},        {"cp", "cpp"},        {"hh", "cpp"},      {"cpp", "cpp"},
    {"cxx", "cpp"},       {"hpp", "cpp"},       {"hxx", "cpp"},
    {"cs", "csharp"},     {"css", "css"},       {"go", "go"},
    {"html", "html"},     {"htm", "html"},      {"java", "java"},
    {"js", "javascript"}, {"mjs", "javascript"}, {"cjs", "javascript"},
    {"json", "json"},     {"jsonc", "json"},    {"jsx", "jsx"},
    {"kt", "kotlin"},     {"kts", "kotlin"},    {"less", "less"},   {"lua", "lua"},
    {"md", "markdown"},   {"mdx", "markdown"},  {"markdown", "markdown"},
    {"php", "php"},       {"py", "python"},     {"pyi", "python"},  {"r", "r"},
    {"rb", "ruby"},       {"rake", "ruby"},     {"rs", "rust"},
    {"scss", "scss"},     {"sass", "scss"},
    {"sh", "shellscript"}, {"bash", "shellscript"}, {"zsh", "shellscript"}, {"fish", "shellscript"},
    {"sql", "sql"},       {"svelte", "svelte"}, {"swift", "swift"}, {"toml", "toml"},
    {"tsx", "tsx"},       {"ts", "typescript"}, {"mts", "typescript"}, {"cts", "typescript"},
    {"vue", "vue"},       {"xml", "xml"},       {"svg", "xml"},
    {"yaml", "yaml"},     {"yml", "yaml"},
};

constexpr std::array<Entry, 5> kFileNames{{
    {"makefile", "makefile"},
    {"gnumakefile", "makefile"},
    {"dockerfile", "dockerfile"},
    {"containerfile", "dockerfile"},
    {"cmakelists.txt", "cmake"},
}};

// Independent of the language table: svg is in both, so such a file is an image and also has the
// language xml.
constexpr std::array<std::string_view, 11> kImageExtensions{
    "png", "jpg", "jpeg", "gif", "webp", "ico", "icns", "bmp", "avif", "tiff", "svg"};

}  // namespace

std::optional<std::string> language_for_path(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  const std::string name = git_domain::text::ascii_lower(slash == std::string_view::npos ? path : path.substr(slash + 1));
  // Whole names come first because some have no extension, and cmakelists.txt has one that the
  // extension table does not know.
  for (const auto& [file_name, language] : kFileNames) {
    if (name == file_name) return std::string(language);
  }
  // Searching the bare name keeps dots in directories out: "v1.c/readme" has no extension. Only
  // the last dot counts, so "a.test.ts" gives "ts", and ".json" gives "json".
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos) return std::nullopt;
  const std::string_view extension = std::string_view(name).substr(dot + 1);
  for (const auto& [ext, language] : kExtensions) {
    if (ext == extension) return std::string(language);
  }
  return std::nullopt;
}

bool is_image_path(std::string_view path) {
  const std::string lower = git_domain::text::ascii_lower(path);
  const std::string_view view = lower;
  for (std::string_view ext : kImageExtensions) {
    // The strict size comparison keeps the index of the dot from wrapping below zero when the path
    // is just "png". The dot itself is required so that "mypng" does not pass.
    if (view.size() > ext.size() && view.ends_with(ext) && view[view.size() - ext.size() - 1] == '.') return true;
  }
  return false;
}

}  // namespace parsers
