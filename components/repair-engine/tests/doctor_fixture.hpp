/*
 * Supplies the setup that doctor tests build on: storage in a temporary directory, a git command
 * wrapper bound to a test repository, and raw index bytes. The index builder writes big-endian
 * integers through the two put helpers, appends the entries in the order given, and hashes the
 * result last, so the trailer covers the header and each entry.
 */
#pragma once
// Shared pieces of the doctor tests: a real app database, a silent
// orchestrator event sink, a runner for a fixture repository and an index
// file builder for damaged-index cases.

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app_store/store.hpp"
#include "git_domain/sha1.hpp"
#include "git_native_adapter/git_cli.hpp"
#include "kovra_testing/git_fixture.hpp"
#include "kovra_testing/temp_dir.hpp"
#include "operation_orchestrator/services.hpp"

namespace doctor_test {

struct Database {
  // The directory is declared before the store because the store's initializer uses its path.
  // Destruction runs in reverse, so the store goes first.
  kovra_testing::TempDir dir{"kovra-doctor-db"};
  app_store::Store store = open(dir.path() / "app.db");

  static app_store::Store open(const std::filesystem::path& path) {
    auto store = app_store::Store::open(path);
    if (!store) throw std::runtime_error(store.error().to_text());
    return std::move(*store);
  }
};

class NoEvents final : public operation_orchestrator::OrchestratorEvents {
 public:
  void progress(const git_domain::OperationProgressEvent&) override {}
  void changed(const std::string&) override {}
};

inline git_native_adapter::GitCli cli(const kovra_testing::GitRepo& repo) {
  return git_native_adapter::GitCli("git", repo.path());
}

inline std::string sha1(const std::string& bytes) {
  const git_domain::sha1::Digest digest = git_domain::sha1::sha1(bytes);
  return std::string(reinterpret_cast<const char*>(digest.data()), digest.size());
}

struct RawEntry {
  std::string path;
  std::uint32_t mode = 0100644;
  std::uint8_t stage = 0;
  bool extended = false;
  std::uint8_t oid_byte = 0xab;
};

inline void put32(std::string& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xFF);
}

inline void put16(std::string& out, std::uint16_t v) {
  out += static_cast<char>(v >> 8);
  out += static_cast<char>(v & 0xFF);
}

// An index of the given version and entries, with a correct SHA-1 trailer.
// `declared` overrides the entry count in the header.
inline std::string index_bytes(std::uint32_t version, const std::vector<RawEntry>& entries,
                               std::optional<std::uint32_t> declared = std::nullopt) {
  std::string out = "DIRC";
  put32(out, version);
  put32(out, declared.value_or(static_cast<std::uint32_t>(entries.size())));
  for (const auto& e : entries) {
    const std::size_t start = out.size();
    out.append(24, '\0');
    put32(out, e.mode);
    out.append(12, '\0');
    out.append(20, static_cast<char>(e.oid_byte));
    // The length field has 12 bits, so a path of 4095 bytes or more is recorded as 0xFFF.
    std::uint16_t flags = static_cast<std::uint16_t>(std::min<std::size_t>(e.path.size(), 0xFFF));
    // The stage belongs in bits 12 and 13, so it must stay within 0 to 3; a 4 would set the
    // extended bit, 0x4000.
    flags |= static_cast<std::uint16_t>(e.stage << 12);
    if (e.extended) flags |= 0x4000;
    put16(out, flags);
    if (e.extended) put16(out, 0);
    out += e.path;
    const std::size_t length = out.size() - start;
    // Pads with 1 to 8 NULs, never zero, so the path is terminated. For "a.txt" the length is 62 +
    // 5 = 67, giving 5 NULs and a 72-byte entry; a length of 64 gets 8.
    out.append((length / 8) * 8 + 8 - length, '\0');
  }
  out += sha1(out);
  return out;
}

}  // namespace doctor_test
