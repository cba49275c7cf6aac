#include "git_native_adapter/loose_object.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <random>

#include "git_domain/blob_id.hpp"
#include "git_native_adapter/zlib_stream.hpp"

namespace git_native_adapter::loose_object {

namespace fs = std::filesystem;

namespace {

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// A name no other writer picks: git's own temporary objects start with
// "tmp_obj_", and its cleanup removes such files once they are old.
std::string temporary_name() {
  static std::atomic<unsigned> counter{0};
  thread_local std::mt19937_64 random{std::random_device{}()};
  return "tmp_obj_kovra_" + std::to_string(::getpid()) + "_" + std::to_string(counter++) + "_" +
         std::to_string(random() & 0xFFFFFFFFu);
}

}  // namespace

std::optional<Written> write(const fs::path& objects, std::string_view type, std::string_view body,
                             std::size_t hash_bytes) {
  Written out;
  out.id = git_domain::object_id(type, body, hash_bytes);
  out.folder = objects / out.id.substr(0, 2);
  out.file = out.folder / out.id.substr(2);
  struct stat st {};
  if (::lstat(out.file.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) return std::nullopt;
    return out;
  }
  // The folder as git makes it: the permissions the user's umask leaves.
  if (::mkdir(out.folder.c_str(), 0777) == 0) {
    out.made_folder = true;
  } else if (errno != EEXIST) {
    return std::nullopt;
  }
  if (::lstat(out.folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;

  std::string object = std::string(type) + " " + std::to_string(body.size());
  object.push_back('\0');
  object.append(body);
  const std::string stream = zlib_stream::stored(object);
  const fs::path temporary = out.folder / temporary_name();
  // Read-only, as git leaves every object, within the user's umask.
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0444);
  if (fd < 0) return std::nullopt;
  const bool written = write_all(fd, stream);
  const bool closed = ::close(fd) == 0;
  // Linked, not renamed: an object another writer put there meanwhile is
  // the same content and stays.
  const bool linked = written && closed && (::link(temporary.c_str(), out.file.c_str()) == 0 || errno == EEXIST);
  ::unlink(temporary.c_str());
  if (!linked) return std::nullopt;
  out.made_file = true;
  return out;
}

std::string tree_body(const std::vector<TreeEntry>& entries) {
  std::string out;
  for (const TreeEntry& entry : entries) {
    out.append(entry.mode).push_back(' ');
    out.append(entry.name).push_back('\0');
    // The id as its bytes.
    for (std::size_t k = 0; k + 1 < entry.id.size(); k += 2) {
      const auto digit = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
      out.push_back(static_cast<char>(digit(entry.id[k]) * 16 + digit(entry.id[k + 1])));
    }
  }
  return out;
}

std::string commit_body(std::string_view tree, const std::vector<std::string>& parents, std::string_view author,
                        std::string_view committer, std::string_view message) {
  std::string out = "tree " + std::string(tree) + "\n";
  for (const std::string& parent : parents) out += "parent " + parent + "\n";
  out += "author " + std::string(author) + "\ncommitter " + std::string(committer) + "\n\n";
  out += message;
  return out;
}

}  // namespace git_native_adapter::loose_object
