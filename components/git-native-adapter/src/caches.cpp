#include "git_native_adapter/caches.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <map>
#include <mutex>
#include <vector>

#include "git_domain/text.hpp"
#include "git_native_adapter/child_process.hpp"
#include "git_native_adapter/git_cli.hpp"
#include "program_config_cache.hpp"
#include "status_parts_cache.hpp"

namespace git_native_adapter {

namespace {

// Where the runner looks for a program when PATH is unset or unusable.
constexpr std::string_view kDefaultSearchPath = "/usr/local/bin:/usr/bin:/bin";
// Texts kept for higher components; more are dropped all at once.
constexpr std::size_t kTextLimit = 64;

// The file `program` starts, found the way the runner finds it.
std::optional<std::filesystem::path> program_file(const std::filesystem::path& program) {
  const std::string name = program.string();
  if (name.empty()) return std::nullopt;
  if (name.find('/') != std::string::npos) {
    std::error_code ec;
    auto absolute = std::filesystem::absolute(program, ec);
    if (ec) return std::nullopt;
    return absolute;
  }
  const char* path = std::getenv("PATH");
  const bool usable = path != nullptr && git_domain::text::is_valid_utf8(path);
  return find_on_search_path(name, usable ? std::string_view(path) : kDefaultSearchPath);
}

// A program file by path and identity: an upgrade in place, a copy over it
// or a rename of another file onto its name each change one of them.
std::optional<std::string> program_key(const std::filesystem::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return std::nullopt;
  return file.string() + '\0' + std::to_string(st.st_dev) + ' ' + std::to_string(st.st_ino) + ' ' +
         std::to_string(st.st_size) + ' ' + std::to_string(st.st_mtim.tv_sec) + '.' +
         std::to_string(st.st_mtim.tv_nsec) + ' ' + std::to_string(st.st_ctim.tv_sec) + '.' +
         std::to_string(st.st_ctim.tv_nsec);
}

}  // namespace

struct Caches::Parts {
  program_config::PlanCache plans;
  status_parts::Cache status_parts;
  std::mutex mutex;
  std::map<std::string, std::string> versions;
  std::map<std::string, std::string> texts;
  std::map<std::type_index, Made> others;
};

Caches::Caches() : parts_(std::make_unique<Parts>()) {}
Caches::~Caches() = default;

void Caches::reset() {
  parts_->plans.clear();
  parts_->status_parts.clear();
  std::vector<std::function<void()>> clears;
  {
    const std::lock_guard lock(parts_->mutex);
    parts_->versions.clear();
    parts_->texts.clear();
    for (const auto& [type, made] : parts_->others) clears.push_back(made.clear);
  }
  // Outside the lock: a part's clear takes its own.
  for (const auto& clear : clears) clear();
}

void* Caches::find_part(std::type_index type, Made (*make)()) {
  const std::lock_guard lock(parts_->mutex);
  auto found = parts_->others.find(type);
  if (found == parts_->others.end()) found = parts_->others.emplace(type, make()).first;
  return found->second.part.get();
}

git_domain::Result<std::string> Caches::git_version(const std::filesystem::path& program) {
  const auto file = program_file(program);
  const auto key = file ? program_key(*file) : std::nullopt;
  if (!key) return GitCli::probe_version(program);
  {
    const std::lock_guard lock(parts_->mutex);
    if (const auto found = parts_->versions.find(*key); found != parts_->versions.end()) return found->second;
  }
  KVR_TRY(std::string answer, GitCli::probe_version(program));
  // Kept only when the file git ran is the one looked at before: a program
  // replaced while it answered may have been the new one.
  if (program_file(program) == file && program_key(*file) == key) {
    const std::lock_guard lock(parts_->mutex);
    parts_->versions.insert_or_assign(*key, answer);
  }
  return answer;
}

std::optional<std::string> Caches::find_text(const std::string& key) {
  const std::lock_guard lock(parts_->mutex);
  const auto found = parts_->texts.find(key);
  if (found == parts_->texts.end()) return std::nullopt;
  return found->second;
}

void Caches::keep_text(const std::string& key, std::string text) {
  const std::lock_guard lock(parts_->mutex);
  if (parts_->texts.size() >= kTextLimit) parts_->texts.clear();
  parts_->texts.insert_or_assign(key, std::move(text));
}

program_config::PlanCache& Caches::plans() { return parts_->plans; }

status_parts::Cache& Caches::status_parts() { return parts_->status_parts; }

}  // namespace git_native_adapter
