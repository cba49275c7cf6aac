#pragma once
// The include rules of the C++ tree, read from the sources themselves. Each
// component is one library that uses only what its CMakeLists.txt names:
//
//   - a header of another component is included only when the including
//     library (or, from tests/, its test binary) names that component itself
//     (DEPS, TEST_LIBS, or target_link_libraries of the target); reaching it
//     through a third component does not count, so a dependency is always
//     visible where it is used;
//   - nothing outside a component includes its src/ (its implementation),
//     and only tests include another component's tests/;
//   - the folders of one component's src/ depend one way: two folders never
//     include each other, directly or around a longer circle. A public header
//     belongs to the folder that holds the .cpp of the same name, so a folder
//     that includes it depends on that folder, and what the header itself
//     includes counts as that folder's own includes;
//   - a component whose operation types each have a record under
//     src/operations/ tests no type elsewhere in its library (no
//     "type == OperationType::Reset", no "case T::Push:"): it asks the
//     type's record;
//   - nor does it compare a command's words or step label with a literal
//     ("args[1] == \"--hard\"", "step == \"push\"") outside src/operations/
//     and src/commands/, where commands are built: the traits the builder
//     declared say what a command does;
//   - the names of git's own files and folders ("index", "HEAD",
//     "packed-refs", ...) are spelled as path parts in one header alone,
//     git_domain/git_layout.hpp; code elsewhere (tests aside) asks it for
//     the path;
//   - the names of git's operation markers ("MERGE_HEAD", "rebase-merge",
//     ...; the top-level rows of git_domain/git_markers.hpp) stand in no
//     string literal, wherever in it, outside that table (tests aside): code
//     asks the table, so no second list of them can drift.
//   - every header of a component's include/ is included by something
//     outside the component (or by one of its own public headers that is):
//     a header only its own component uses belongs in its src/
//     (unshared_headers below).
//
// The desktop program's native code (apps/desktop/native) is held to the same
// rules as the library "desktop-shell".
//
// Includes that resolve to nothing in the tree (system and generated
// headers) are the compiler's business and are not judged here.

#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace kovra_layering {

struct Unit {
  std::string name;            // the CMake target: "git-domain", "desktop-shell"
  std::filesystem::path dir;   // holds include/, src/ and tests/
  std::set<std::string> deps;       // what the library names
  std::set<std::string> test_deps;  // what the test binary names besides
};

// Every component under components/ (any CMakeLists.txt with a
// kovra_component call) and the desktop program's native code.
std::vector<Unit> read_units(const std::filesystem::path& root);

// Every rule the tree's includes break, one sentence each, paths relative to
// `root`; empty when the tree keeps them all.
std::vector<std::string> violations(const std::filesystem::path& root, const std::vector<Unit>& units);

// Every public header (include/ of a component) that no file outside its
// component includes, one sentence each naming it: sources and tests of
// other components, the desktop program, bench/, fuzz/ and testing/ count,
// and so does a public header of its own that is itself so included. A
// header only its own component uses belongs in its src/, where nobody
// else can come to rely on it.
std::vector<std::string> unshared_headers(const std::filesystem::path& root, const std::vector<Unit>& units);

// Where the README's map of the components (its "## Layout" list, an entry
// "- `name` — what it owns; what it builds on.", the last part a list of
// component names or "nothing") differs from what each CMakeLists.txt
// names, one sentence each: a component the map lacks, one it lists that
// is not built, or a dependency line that is not the library's own. A
// newcomer reads the map first; it must not send them to the wrong room.
std::vector<std::string> readme_map_differences(const std::filesystem::path& root, const std::vector<Unit>& units);

}  // namespace kovra_layering
