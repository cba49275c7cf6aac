#include "app_core/provisioning/local_tools.hpp"

#include <sys/stat.h>

#include "app_core/provisioning/editors.hpp"
#include "git_domain/kvr_error.hpp"
#include "git_domain/text.hpp"

#include "git_domain/fill.hpp"
#include "started_programs.hpp"

namespace app_core::local_tools {

namespace fs = std::filesystem;
using git_domain::KvrError;
using git_domain::text::fill;

namespace {

std::expected<void, std::string> start(std::string_view program, std::vector<std::string> args) {
  git_native_adapter::ProcessSpec spec;
  spec.program = std::string(program);
  spec.args = std::move(args);
  std::error_code ec;
  spec.cwd = fs::current_path(ec);
  if (ec) spec.cwd = "/";
  spec.env = local_tools_detail::current_environment();
  return local_tools_detail::StartedPrograms::instance().start(spec);
}

std::string arg(const fs::path& path) { return non_option_path(path).string(); }

}  // namespace

fs::path non_option_path(const fs::path& path) {
  if (path.is_relative() && path.native().starts_with('-')) return fs::path(".") / path;
  return path;
}

git_domain::Status reveal(const fs::path& path) {
  fs::path target = path;
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && path.has_parent_path()) target = path.parent_path();
  if (auto started = start("xdg-open", {arg(target)}); !started) {
    return std::unexpected(KvrError::invalid_input(fill("cannot open the file manager: {}", {started.error()})));
  }
  return {};
}

git_domain::Status open_terminal(const fs::path& folder) {
  for (const auto terminal : kTerminals) {
    if (start(terminal, {"--working-directory", arg(folder)})) return {};
  }
  return std::unexpected(KvrError::invalid_input("no terminal emulator found"));
}

git_domain::Status open_editor(const fs::path& path) {
  const auto roots = editors::application_roots();
  const auto detected = editors::detect_editors_in(roots);
  if (detected.empty()) return std::unexpected(editors::no_editor_error(roots));
  return editors::launch(detected.front(), path);
}

git_domain::Status open_file(const fs::path& file) {
  if (auto started = start("xdg-open", {arg(file)}); !started) {
    return std::unexpected(KvrError::invalid_input(fill("cannot open the file: {}", {started.error()})));
  }
  return {};
}

}  // namespace app_core::local_tools
