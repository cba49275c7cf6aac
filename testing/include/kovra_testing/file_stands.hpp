#pragma once
// What a copied or unpacked repository can hold where git keeps a file: a
// named pipe, a socket, a link to /dev/zero or to a large file, a folder, a
// large sparse file. Readers of git's files are tried against each.

#include <sys/types.h>

#include <filesystem>
#include <vector>

namespace kovra_testing {

enum class FileStand { Pipe, Socket, LinkToZeros, LinkToLargeFile, Folder, LargeFile };

inline constexpr FileStand kEveryFileStand[] = {FileStand::Pipe,   FileStand::Socket,    FileStand::LinkToZeros,
                                                FileStand::LinkToLargeFile, FileStand::Folder, FileStand::LargeFile};

// A name fit for a test's parameter ("pipe", "linkToDevZero", …).
const char* file_stand_name(FileStand kind);

// Past every limit of a small file, the packed refs and the configuration,
// and still small enough for git to read whole; sparse, so it takes no disk.
inline constexpr off_t kLargeStandBytes = 80LL * 1024 * 1024;

// Puts stands in place and closes the sockets it bound when it goes. The
// large file a link points to is made once in `outside`.
class FileStands {
 public:
  explicit FileStands(std::filesystem::path outside) : outside_(std::move(outside)) {}
  ~FileStands();
  FileStands(const FileStands&) = delete;
  FileStands& operator=(const FileStands&) = delete;

  // Puts `kind` where `path` was (whatever stood there is removed); a
  // failure is a test failure.
  void put(const std::filesystem::path& path, FileStand kind);

 private:
  std::filesystem::path outside_;
  std::vector<int> sockets_;
};

}  // namespace kovra_testing
