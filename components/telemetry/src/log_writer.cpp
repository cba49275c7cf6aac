/*
 * Appends events as JSON lines to a current file, starts a new file when the size limit would be
 * passed and then removes the surplus old ones. Scanning and serialising happen before the lock is
 * taken; rotating, writing, counting and pruning happen under it. The mutex, current path and size
 * sit in one shared State, so copies of a writer stay in step. rotate changes that state without
 * locking, so its caller must hold the mutex.
 */
#include "telemetry/log_writer.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <system_error>

#include "ai_gateway/redact.hpp"
#include "git_domain/atomic_file.hpp"
#include "git_domain/kvr_error.hpp"
#include "git_domain/time.hpp"

namespace telemetry {

namespace fs = std::filesystem;
using git_domain::KvrError;

namespace {

constexpr std::string_view kPrefix = "kovra-";
constexpr std::string_view kSuffix = ".jsonl";

// At least one character must stand between prefix and suffix, so "kovra-.jsonl" does not count.
// Pruning relies on this test to leave other files in the folder alone.
bool is_log_name(const std::string& name) {
  return name.size() > kPrefix.size() + kSuffix.size() && name.starts_with(kPrefix) && name.ends_with(kSuffix);
}

}  // namespace

std::string file_stamp(std::string_view iso_time) {
  std::string out(iso_time);
  std::replace(out.begin(), out.end(), ':', '-');
  return out;
}

LogWriter::LogWriter(fs::path folder, Clock clock)
    : folder_(std::move(folder)), clock_(std::move(clock)), state_(std::make_shared<State>()) {}

git_domain::Result<LogWriter> LogWriter::create(const fs::path& folder, Clock clock) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return git_domain::fail(KvrError::store("cannot create log dir: " + ec.message()));
  if (!clock) clock = [] { return git_domain::time::iso_now(); };
  LogWriter writer(folder, std::move(clock));
  writer.state_->file = folder / (std::string(kPrefix) + file_stamp(writer.clock_()) + std::string(kSuffix));
  // A file of the same second may already exist, and its bytes must count towards the limit. If
  // there is none, the size stays 0.
  if (auto size = fs::file_size(writer.state_->file, ec); !ec) writer.state_->size = size;
  return writer;
}

fs::path LogWriter::file() const {
  std::lock_guard lock(state_->mutex);
  return state_->file;
}

std::vector<fs::path> LogWriter::recent_files(std::size_t n) const {
  std::vector<fs::path> entries;
  std::error_code ec;
  fs::directory_iterator it(folder_, ec);
  if (ec) return entries;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    entries.push_back(it->path());
  }
  std::sort(entries.begin(), entries.end(), std::greater<>());
  if (entries.size() > n) entries.resize(n);
  return entries;
}

// A file started within the same second as the current one gets a counter
// after a '~', which sorts after the plain name and so stays newest.
git_domain::Status LogWriter::rotate() {
  const std::string stamp = file_stamp(clock_());
  fs::path next = folder_ / (std::string(kPrefix) + stamp + std::string(kSuffix));
  std::error_code ec;
  // The current file is compared by name too, as it may not exist on disk yet. The padded counter
  // keeps text order right: "~0002" sorts before "~0010".
  for (int counter = 1; next == state_->file || fs::exists(next, ec); ++counter) {
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "~%04d", counter);
    next = folder_ / (std::string(kPrefix) + stamp + suffix + std::string(kSuffix));
  }
  state_->file = std::move(next);
  state_->size = 0;
  return {};
}

void LogWriter::prune() const {
  std::vector<fs::path> logs;
  std::error_code ec;
  fs::directory_iterator it(folder_, ec);
  if (ec) return;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return;
    std::error_code kind_ec;
    if (is_log_name(it->path().filename().string()) && it->is_regular_file(kind_ec)) logs.push_back(it->path());
  }
  if (logs.size() <= kMaxFiles) return;
  std::sort(logs.begin(), logs.end(), std::greater<>());
  // The list is sorted newest first, so with seven logs the entries 5 and 6, the two oldest, are
  // removed.
  for (std::size_t i = kMaxFiles; i < logs.size(); ++i) fs::remove(logs[i], ec);
}

git_domain::Status LogWriter::append(const nlohmann::json& event) {
  auto scanned = ai_gateway::redact::redact_json(event);
  // Invalid UTF-8 is replaced and does not throw. Line breaks inside strings are escaped, so an
  // event stays on one line.
  std::string line = scanned.value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  line += '\n';

  std::lock_guard lock(state_->mutex);
  // A line that fills the file to exactly 2097152 bytes still fits. An empty file is never
  // rotated, which lets an oversized line have a file of its own.
  if (state_->size > 0 && state_->size + line.size() > kMaxFileBytes) KVR_TRY_STATUS(rotate());
  const bool starting = state_->size == 0;
  const int fd = ::open(state_->file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) {
    return git_domain::fail(
        KvrError::store("cannot write log file: " + std::error_code(errno, std::generic_category()).message()));
  }
  const auto written = git_domain::atomic_file::write_all(fd, line);
  ::close(fd);
  if (written) return git_domain::fail(KvrError::store("cannot write log file: " + written.message()));
  state_->size += line.size();
  // Pruning waits until the new file has been written, so that it is counted among the newest.
  if (starting) prune();
  return {};
}

}  // namespace telemetry
