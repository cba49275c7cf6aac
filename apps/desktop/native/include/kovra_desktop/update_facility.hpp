#pragma once
// The update facility: reads the static release manifest, picks the package
// for this platform, downloads it with progress, verifies its signature
// against the configured Ed25519 public key and installs it. The package is
// a tar archive of a whole version folder (the program and its resources),
// and the signature covers the archive file as downloaded.
//
// Signatures use the signing tool's format: the public key is a two-line
// file (a comment, then base64 of "Ed", an 8-byte key id and the 32-byte
// key), given as base64 of the whole file; a package signature is a
// four-line file (comment, base64 of the algorithm "Ed" or "ED" (BLAKE2b-512
// prehashed), key id and 64-byte signature, the trusted comment, base64 of
// the global signature over the signature and the trusted comment), given as
// base64 of the whole file. Both signatures must verify.

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace kovra_desktop_lib {

struct UpdateConfig {
  std::string manifest_url;  // ends "/releases/<channel>/latest.json"
  std::string public_key;    // base64 of the public-key file; empty: updates cannot be verified
  std::string current_version;
  std::string platform;  // the manifest's platform key, e.g. "linux-x86_64"
  // Plain http to a loopback host (tests); otherwise https only.
  bool allow_http_loopback = false;
  // The running program; its install folder receives a verified package.
  std::filesystem::path executable;
  // Asked during transfers; true abandons them (the process is ending).
  std::function<bool()> cancelled;

  // The values this build was configured with, for the running executable.
  static UpdateConfig from_build();
};

// A publication date-time with the UTC offset it was written with.
struct PublishedAt {
  std::chrono::sys_time<std::chrono::nanoseconds> utc;
  std::int32_t offset_seconds = 0;
};

// An update as a check reports it.
struct Update {
  std::string version;
  std::optional<std::string> notes;
  std::optional<PublishedAt> pub_date;
  nlohmann::json raw;  // the whole manifest
  std::string package_url;
  std::string signature;
};

namespace facility {

// One manifest read: the update for this platform when its version is
// greater than the running one, none when it is not or when the manifest
// lists no package for this platform, or the failure text.
std::expected<std::optional<Update>, std::string> check(const UpdateConfig& config);

// Called once per received chunk with its length and the announced total.
using ChunkCallback = std::function<void(std::uint64_t chunk, std::optional<std::uint64_t> total)>;

// Downloads the package (held in memory).
std::expected<std::string, std::string> download(const UpdateConfig& config, const Update& update,
                                                 const ChunkCallback& on_chunk);

// Checks both signatures of `signature_b64` over `data` with the key.
std::expected<void, std::string> verify_signature(std::string_view public_key_b64, std::string_view signature_b64,
                                                  std::string_view data);

// Unpacks the verified package (a tar archive of the version folder) beside
// the running version of `executable` and switches to it (see
// install_layout.hpp); returns the program to start.
std::expected<std::filesystem::path, std::string> install(const std::filesystem::path& executable,
                                                          std::string_view version, std::string_view package);

// Download, verify the whole archive, install; returns the program to start.
std::expected<std::filesystem::path, std::string> download_and_install(const UpdateConfig& config,
                                                                       const Update& update,
                                                                       const ChunkCallback& on_chunk);

// A "Content-Length" value: visible ASCII, an optional "+", decimal digits
// fitting 64 bits.
std::optional<std::uint64_t> parse_content_length(std::string_view value);

// RFC 3339 date-time ("2026-03-01T12:00:00Z", "...T12:00:00.5+02:00").
std::optional<PublishedAt> parse_rfc3339(std::string_view text);

// Semantic-version order; none when either is not a semantic version.
std::optional<int> compare_versions(std::string_view a, std::string_view b);

}  // namespace facility
}  // namespace kovra_desktop_lib
