#pragma once
// Where an updatable copy of the program lives on Linux, and how a verified
// release archive is put in place there.
//
//   <root>/versions/<version>/kovra         the program
//   <root>/versions/<version>/resources/    what it ships beside it
//   <root>/current -> versions/<version>    the version that starts
//
// The launcher (a link in ~/.local/bin) and the desktop entry name
// <root>/current/kovra, so a new version takes effect when `current` is
// replaced, which is one rename(2): a start sees the old version or the new
// one, never a mix. A release is unpacked beside the running version, which
// stays untouched and is kept for going back; older versions are removed.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace kovra_desktop_lib::install_layout {

struct Layout {
  std::filesystem::path root;     // holds versions/ and current
  std::filesystem::path running;  // the running version's folder
  std::string program;            // the program's file name in each version folder

  [[nodiscard]] std::filesystem::path versions() const { return root / "versions"; }
  [[nodiscard]] std::filesystem::path current() const { return root / "current"; }
  // What the launcher and the desktop entry start.
  [[nodiscard]] std::filesystem::path launcher() const { return current() / program; }
};

// The layout of a program at <root>/versions/<version>/<program> with
// <root>/current a link; the failure text for a copy outside such a layout.
std::expected<Layout, std::string> of_program(const std::filesystem::path& executable);

// Unpacks a tar archive (optionally compressed) into the empty folder `into`.
// Only plain files and folders under relative paths are accepted: an absolute
// path, a ".." step, a link of either kind, a device or a pipe refuses the
// whole archive. Files keep at most rwxr-xr-x.
std::expected<void, std::string> unpack(std::string_view archive, const std::filesystem::path& into);

// Unpacks the archive as versions/<version>, which must hold the program as
// an executable file, switches `current` to it and removes every version but
// it and the running one; returns the launcher path. Leftovers of an earlier
// install that was cut short are removed first. Until the switch nothing the
// running version or a start uses has changed.
std::expected<std::filesystem::path, std::string> install(const Layout& layout, std::string_view version,
                                                          std::string_view archive);

}  // namespace kovra_desktop_lib::install_layout
