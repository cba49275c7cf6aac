#pragma once
// The JSON-lines log files of the application, one event per line, in the
// log folder beside the application database. A file is named after the
// moment it was started ("kovra-2026-01-02T03-04-05Z.jsonl": ':' is not
// allowed in every file system), so that the names sort oldest first and
// the newest ones can be found by name alone.
//
// A file is closed once it would grow past `kMaxFileBytes` and a new one is
// started; of the files this writer names, only the newest `kMaxFiles` are
// kept. Every line passes the secret scanner before it is written.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "git_domain/result.hpp"

namespace telemetry {

// The current UTC time stamp, year-month-day "T" hours:minutes:seconds "Z".
using Clock = std::function<std::string()>;

// The stamp with every ':' replaced by '-'.
std::string file_stamp(std::string_view iso_time);

class LogWriter {
 public:
  static constexpr std::uint64_t kMaxFileBytes = 2'097'152;
  static constexpr std::size_t kMaxFiles = 5;

  // Creates the folder with all missing parents; the file itself is only
  // created by the first `append`.
  static git_domain::Result<LogWriter> create(const std::filesystem::path& folder, Clock clock = {});

  [[nodiscard]] const std::filesystem::path& folder() const { return folder_; }
  // The file the next line goes to (unless it has to rotate first).
  [[nodiscard]] std::filesystem::path file() const;

  // At most `n` entries of the folder, newest name first. Every entry
  // counts, whatever its kind; an unreadable folder gives none.
  [[nodiscard]] std::vector<std::filesystem::path> recent_files(std::size_t n) const;

  // One line of compact JSON, secret-scanned. Rotates first when the line
  // would take the current file past the size limit (a line larger than
  // the limit gets a file of its own), then drops the oldest files beyond
  // the count limit.
  git_domain::Status append(const nlohmann::json& event);

 private:
  LogWriter(std::filesystem::path folder, Clock clock);
  git_domain::Status rotate();
  void prune() const;

  struct State {
    std::mutex mutex;
    std::filesystem::path file;
    std::uint64_t size = 0;
  };

  std::filesystem::path folder_;
  Clock clock_;
  std::shared_ptr<State> state_;
};

}  // namespace telemetry
