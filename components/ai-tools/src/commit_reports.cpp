#include "ai_tools/commit_reports.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <system_error>

#include "ai_gateway/records.hpp"
#include "ai_tools/explanation.hpp"
#include "git_domain/atomic_file.hpp"
#include "git_domain/json.hpp"
#include "git_domain/text.hpp"

namespace ai_tools {

namespace {

namespace fs = std::filesystem;
using git_domain::KvrError;

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The whole file; none when there is no report to read. The reports live in
// a repository that may have come from someone else, so what is found there
// is not trusted: a link (which could point anywhere), a pipe or device (which
// could block or never end) and a file over the size cap are not reports.
std::expected<std::optional<std::string>, std::error_code> read_whole(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) {
    // A folder on the way that is missing or is a file: no report exists.
    if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP) return std::optional<std::string>();
    return std::unexpected(std::error_code(errno, std::system_category()));
  }
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(std::error_code(errno, std::system_category()));
  if (S_ISDIR(st.st_mode)) return std::unexpected(std::make_error_code(std::errc::is_a_directory));
  if (!S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) > kMaxReportBytes) {
    return std::optional<std::string>();
  }
  std::string bytes;
  char buffer[16384];
  while (true) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(std::error_code(errno, std::system_category()));
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
    // The file may grow after fstat looked at it.
    if (bytes.size() > kMaxReportBytes) return std::optional<std::string>();
  }
  return std::optional<std::string>(std::move(bytes));
}

bool is_unsigned_count(const nlohmann::json& value) {
  return value.is_number_unsigned() && value.get<std::uint64_t>() <= std::numeric_limits<std::uint32_t>::max();
}

bool is_text(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string();
}

bool is_redaction_report(const nlohmann::json& value) {
  if (value.is_null()) return true;
  if (!value.is_object() || value.size() != 1 || !value.contains("hits") || !value["hits"].is_array()) return false;
  return std::ranges::all_of(value["hits"], [](const nlohmann::json& hit) {
    return hit.is_object() && hit.size() == 2 && is_text(hit, "kind") && hit.contains("count") &&
           is_unsigned_count(hit["count"]);
  });
}

bool is_explanation_result(const nlohmann::json& value) {
  if (!value.is_object() || value.size() != kExplanationKeys.size()) return false;
  return std::ranges::all_of(kExplanationKeys, [&](std::string_view key) {
    auto it = value.find(std::string(key));
    return it != value.end() && it->is_array();
  });
}

// Whether every folder between the common Git directory and the report is a
// real folder. A repository received from someone else could hold links in
// their place that lead a save to write, or a load to read, anywhere.
bool folders_are_real(const fs::path& report) {
  const fs::path reports = report.parent_path();
  for (const fs::path& folder : {reports.parent_path(), reports}) {
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(folder, ec);
    if (ec || status.type() != fs::file_type::directory) return false;
  }
  return true;
}

}  // namespace

bool is_explanation_response(const nlohmann::json& value) {
  if (!value.is_object()) return false;
  for (const auto& [key, item] : value.items()) {
    if (key != "feature" && key != "label" && key != "model" && key != "provider" && key != "redactionReport" &&
        key != "result" && key != "retentionDeclaration" && key != "usage") {
      return false;
    }
  }
  if (value.size() != 8) return false;
  if (value["feature"] != kExplainFeature || value["label"] != kSuggestionLabel) return false;
  if (!is_text(value, "model") || !is_text(value, "retentionDeclaration")) return false;
  if (!value["provider"].is_string() || !ai_gateway::read_provider_kind(value["provider"])) return false;
  const auto& usage = value["usage"];
  if (!usage.is_object() || usage.size() != 2 || !usage.contains("inputTokens") || !usage.contains("outputTokens") ||
      !is_unsigned_count(usage["inputTokens"]) || !is_unsigned_count(usage["outputTokens"])) {
    return false;
  }
  return is_redaction_report(value["redactionReport"]) && is_explanation_result(value["result"]);
}

KvrError report_cache_error(std::string_view step, std::string_view cause) {
  std::string what = "The report could not be ";
  what += step;
  what += " in this repository's local Git metadata: ";
  what += cause;
  return KvrError::make("KVR-AI-0008", "Tarnwick could not access the local AI report cache.", std::move(what),
                        "The repository and its Git history are unchanged.",
                        "Check that Tarnwick can access the repository's .git directory, then retry.");
}

bool is_full_object_id(std::string_view oid) {
  if (oid.size() != 40 && oid.size() != 64) return false;
  for (char c : oid) {
    if (!is_hex_digit(c)) return false;
  }
  return true;
}

git_domain::Result<std::string> resolve_commit_oid(const git_native_adapter::GitCli& git, std::string_view commit) {
  std::string revision(commit);
  revision += "^{commit}";
  // "--end-of-options" keeps a caller's text that starts with "-" from
  // being read as an option of rev-parse.
  KVR_TRY(auto out, git.run({"rev-parse", "--verify", "--end-of-options", revision}));
  const std::string text = out.text();
  const std::string_view oid = git_domain::text::trim(text);
  if (!is_full_object_id(oid)) {
    return std::unexpected(KvrError::invalid_input("Git did not return a complete commit object id for this report."));
  }
  return std::string(oid);
}

git_domain::Result<fs::path> report_cache_path(const git_native_adapter::GitCli& git, std::string_view oid) {
  if (!is_full_object_id(oid)) {
    return std::unexpected(
        KvrError::invalid_input("A locally saved AI report must be addressed by a complete commit object id."));
  }
  KVR_TRY(auto paths, git.repo_paths());
  return paths.common_dir / "kovra" / "ai-reports" / (std::string(oid) + ".json");
}

git_domain::Status save_commit_report(const git_native_adapter::GitCli& git, std::string_view oid,
                                      const nlohmann::json& explanation) {
  KVR_TRY(auto path, report_cache_path(git, oid));
  const fs::path folder = path.parent_path();
  if (folder.empty()) {
    return std::unexpected(KvrError::invalid_input("The local AI report cache path has no parent directory."));
  }
  std::error_code created;
  fs::create_directories(folder, created);
  if (created) return std::unexpected(report_cache_error("created", created.message()));
  if (!folders_are_real(path)) {
    return std::unexpected(report_cache_error("created", "a folder on the way to the report is not a plain folder"));
  }

  std::string bytes;
  bytes.reserve(128);
  try {
    bytes += R"({"version":1,"oid":)";
    bytes += nlohmann::json(std::string(oid)).dump();
    bytes += R"(,"explanation":)";
    bytes += explanation.dump();
    bytes += '}';
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(report_cache_error("encoded", e.what()));
  }

  // A temporary file in the same folder, flushed, then renamed over the
  // report; on failure the temporary file is removed and the old report
  // stays as it was.
  if (auto written = git_domain::atomic_file::write(path, bytes, 0666); !written) {
    // Once the rename is done the new report is in place; a folder that
    // cannot be flushed afterwards only leaves its durability across a power
    // loss in doubt, which a cache can live with.
    if (written.error().step != "sync folder") {
      return std::unexpected(report_cache_error("saved", written.error().message()));
    }
  }
  return {};
}

git_domain::Result<std::optional<nlohmann::json>> load_saved_commit_report(const git_native_adapter::GitCli& git,
                                                                           std::string_view commit) {
  KVR_TRY(auto oid, resolve_commit_oid(git, commit));
  KVR_TRY(auto path, report_cache_path(git, oid));
  if (!folders_are_real(path)) return std::optional<nlohmann::json>();
  auto bytes = read_whole(path);
  if (!bytes) return std::unexpected(report_cache_error("read", bytes.error().message()));
  if (!*bytes) return std::optional<nlohmann::json>();
  auto stored = git_domain::json::read_text<StoredCommitReport>(**bytes);
  if (!stored || stored->version != 1 || stored->oid != oid) return std::optional<nlohmann::json>();
  if (!is_explanation_response(stored->explanation)) return std::optional<nlohmann::json>();
  // The caller can tell a report read back from the repository (which may
  // have been written by anyone with access to its .git folder) from an
  // answer the model has just given.
  stored->explanation[std::string(kReportOriginKey)] = std::string(kReportOriginSaved);
  return std::optional<nlohmann::json>(std::move(stored->explanation));
}

}  // namespace ai_tools
