#pragma once
#include <filesystem>
#include <string>

namespace kovra_testing {

// Where a test's scratch folders are made.
enum class Medium {
  // A RAM-backed file system when the machine has one with room to spare
  // (syncs there cost nothing, and the suite syncs a lot), the system
  // temporary directory otherwise.
  Scratch,
  // The system temporary directory on a real disk, for a test that needs a
  // disk's own behaviour (its syncs, its limits).
  Disk,
};

// The folder scratch folders are made in: $KOVRA_TEST_SCRATCH when set (a
// run of the whole suite makes one and removes it afterwards), else
// /dev/shm when it is a RAM-backed file system with room, else the system
// temporary directory.
std::filesystem::path scratch_root();

// A fresh folder, removed with everything in it when the object goes away.
class TempDir {
 public:
  explicit TempDir(const std::string& prefix = "kovra-test", Medium medium = Medium::Scratch);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  TempDir(TempDir&& other) noexcept;

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  [[nodiscard]] std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Writes a file (creating parent folders), replacing any previous content.
void write_file(const std::filesystem::path& path, const std::string& content);
std::string read_file(const std::filesystem::path& path);

}  // namespace kovra_testing
