/*
 * Builds the bundle in a fixed order: the doctor report if there is one, the environment, the log
 * copies and last the manifest. Reports and logs go through the secret scanner, then through path
 * redaction if requested, and are then written to disk. Each step adds to one output value, whose
 * file names and redaction total the manifest repeats, so the manifest can only be built once the
 * rest is done. The first failed write ends the work.
 */
#include "telemetry/support_bundle.hpp"

#include <fstream>
#include <iterator>
#include <system_error>

#include "ai_gateway/redact.hpp"
#include "git_domain/atomic_file.hpp"
#include "git_domain/kvr_error.hpp"
#include "git_domain/text.hpp"
#include "git_domain/time.hpp"
#include "telemetry/log_writer.hpp"

namespace telemetry {

namespace fs = std::filesystem;
using git_domain::KvrError;

namespace {

// The JSON library throws when a string is not valid UTF-8. That becomes an ordinary error here,
// naming the part concerned.
git_domain::Result<std::string> pretty(const nlohmann::json& value, std::string_view what) {
  try {
    return value.dump(2);
  } catch (const nlohmann::json::exception& e) {
    return git_domain::fail(KvrError::store("cannot serialize " + std::string(what) + ": " + e.what()));
  }
}

git_domain::Status write_file(const fs::path& target, std::string_view bytes, std::string_view failure) {
  auto written = git_domain::atomic_file::write(target, bytes);
  if (!written) return git_domain::fail(KvrError::store(std::string(failure) + written.error().message()));
  return {};
}

// The whole file as text; a file that cannot be read or is not UTF-8
// counts as empty.
std::string read_text(const fs::path& path) {
  try {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad() || !git_domain::text::is_valid_utf8(text)) return {};
    return text;
  } catch (const std::exception&) {
    // The stream library reports some read failures (a folder, for one) by
    // throwing.
    return {};
  }
}

}  // namespace

git_domain::Result<BundleOutput> generate_support_bundle(const fs::path& output_folder, const BundleInput& input) {
  BundleOutput out;
  std::error_code ec;
  fs::create_directories(output_folder, ec);
  if (ec) return git_domain::fail(KvrError::store("cannot create bundle dir: " + ec.message()));
  // Two bundles of one second get two folders: the later one never writes
  // into (and mixes its files with) the earlier one.
  const std::string base = "support-bundle-" + file_stamp(git_domain::time::iso_now());
  // Creating the folder is itself the test for a free name: false without an error means that it
  // already exists. The names tried are the base, then base-2, base-3 and so on up to base-1000.
  for (int attempt = 1;; ++attempt) {
    out.folder = output_folder / (attempt == 1 ? base : base + "-" + std::to_string(attempt));
    if (fs::create_directory(out.folder, ec)) break;
    if (ec) return git_domain::fail(KvrError::store("cannot create bundle dir: " + ec.message()));
    if (attempt == 1000) return git_domain::fail(KvrError::store("cannot create bundle dir: every name is taken"));
  }

  // Secrets are replaced and counted before paths are redacted, so the total does not include path
  // replacements. The name is listed only after the write has succeeded.
  auto write_part = [&](std::string_view name, const nlohmann::json& value) -> git_domain::Status {
    auto scanned = ai_gateway::redact::redact_json(value);
    out.redactions += scanned.report.total();
    nlohmann::json part = input.path_redaction ? input.path_redaction->apply_json(scanned.value) : scanned.value;
    KVR_TRY(auto text, pretty(part, name));
    KVR_TRY_STATUS(write_file(out.folder / name, text, "cannot write " + std::string(name) + ": "));
    out.files.emplace_back(name);
    return {};
  };

  if (input.doctor_report) KVR_TRY_STATUS(write_part("doctor-report.json", *input.doctor_report));
  KVR_TRY_STATUS(write_part("environment.json", input.environment));

  if (!input.log_files.empty()) {
    constexpr std::string_view kLogCopies = "logs";  // the bundle's folder of the program's logs
    const fs::path logs = out.folder / kLogCopies;
    fs::create_directories(logs, ec);
    if (ec) return git_domain::fail(KvrError::store("cannot create logs dir: " + ec.message()));
    for (const auto& log_file : input.log_files) {
      // A log that cannot be read gives an empty copy that is still listed; it does not stop the
      // bundle.
      auto scanned = ai_gateway::redact::redact_text(read_text(log_file));
      out.redactions += scanned.report.total();
      const std::string text = input.path_redaction ? input.path_redaction->apply(scanned.text) : scanned.text;
      // A path that ends in a separator has no file name, so its copy is called "log.jsonl".
      const std::string name = log_file.has_filename() ? log_file.filename().string() : std::string("log.jsonl");
      KVR_TRY_STATUS(write_file(logs / name, text, "cannot write log copy: "));
      out.files.push_back("logs/" + name);
    }
  }

  // The file list is copied at this point, so the manifest does not name itself. The returned
  // output does, because the name is added after the write.
  nlohmann::json manifest = {
      {"appVersion", input.app_version},
      {"createdAt", git_domain::time::iso_now()},
      {"files", out.files},
      {"formatVersion", 1},
      {"gitVersion", input.git_version},
      {"note", input.path_redaction ? kNoteWithPathRedaction : kNoteWithoutPathRedaction},
      {"pathsRedacted", input.path_redaction.has_value()},
      {"redactions", out.redactions},
  };
  std::string text;
  try {
    text = manifest.dump(2);
  } catch (const nlohmann::json::exception& e) {
    return git_domain::fail(KvrError::store(std::string("cannot serialize manifest: ") + e.what()));
  }
  KVR_TRY_STATUS(write_file(out.folder / "manifest.json", text, "cannot write manifest: "));
  out.files.emplace_back("manifest.json");
  return out;
}

}  // namespace telemetry
