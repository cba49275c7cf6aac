#pragma once
#include <filesystem>
#include <string>

namespace kovra_testing {

// A fresh folder under the system temporary directory, removed with
// everything in it when the object goes away.
class TempDir {
 public:
  explicit TempDir(const std::string& prefix = "kovra-test");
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
