#include "checkpoint_store/working_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>

#include "git_domain/text.hpp"

namespace checkpoint_store::working_files {

namespace {

// Calls `visit` with each line of `text`, its line feed kept; stops when
// it returns false. A diff runs to hundreds of megabytes: no list of lines
// is made.
template <class Visit>
void each_line(std::string_view text, Visit&& visit) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    end = end == std::string_view::npos ? text.size() : end + 1;
    if (!visit(text.substr(start, end - start))) return;
    start = end;
  }
}

// The second path of a "diff --git" header, as hash-object's line, or none
// when it cannot be told without doubt. A working-tree diff names one path
// twice ("a/P b/P"): unquoted, the halves have the same length; quoted, each
// is one C-style quoted token, kept quoted for git to read.
std::optional<std::string> header_path_line(std::string_view header) {
  std::string_view rest = header.substr(std::string_view("diff --git ").size());
  while (!rest.empty() && (rest.back() == '\n' || rest.back() == '\r')) rest.remove_suffix(1);
  if (rest.starts_with('"')) {
    std::size_t i = 1;
    for (; i < rest.size() && rest[i] != '"'; ++i) {
      if (rest[i] == '\\') ++i;
    }
    if (i >= rest.size() || i + 2 >= rest.size() || rest[i + 1] != ' ') return std::nullopt;
    const std::string_view second = rest.substr(i + 2);
    if (!second.starts_with("\"b/") || second.size() < 5 || second.back() != '"') return std::nullopt;
    return "\"" + std::string(second.substr(3));
  }
  // "a/P b/P": both halves the same path.
  if (rest.size() < 7 || (rest.size() - 5) % 2 != 0) return std::nullopt;
  const std::size_t length = (rest.size() - 5) / 2;
  const std::string_view first = rest.substr(2, length);
  if (!rest.starts_with("a/") || rest.substr(2 + length, 3) != " b/" || rest.substr(5 + length) != first) {
    return std::nullopt;
  }
  if (first.starts_with('"') || first.find('\n') != std::string_view::npos) return std::nullopt;
  return std::string(first);
}

}  // namespace

std::optional<std::vector<PatchedFile>> patched_files(std::string_view patch) {
  std::vector<PatchedFile> out;
  std::optional<std::string> path;
  bool in_header = false;
  // The mode after the change, named on a line of its own ("new file mode",
  // "new mode") or at the end of the "index" line.
  std::string_view mode;
  bool known = true;
  each_line(patch, [&](std::string_view line) {
    if (line.starts_with("diff --git ")) {
      path = header_path_line(line);
      in_header = true;
      mode = {};
      known = path.has_value();
      return known;
    }
    if (line.starts_with("diff --cc ") || line.starts_with("diff --combined ")) {
      in_header = false;
      return true;
    }
    if (!in_header) return true;
    for (std::string_view named : {std::string_view("new file mode "), std::string_view("new mode ")}) {
      if (line.starts_with(named)) mode = git_domain::text::trim_end(line.substr(named.size()));
    }
    if (line.starts_with("@@") || line.starts_with("--- ") || line.starts_with("GIT binary patch") ||
        line.starts_with("Binary files ")) {
      in_header = false;
      return true;
    }
    if (!line.starts_with("index ")) return true;
    in_header = false;
    std::string_view ids = git_domain::text::trim_end(line.substr(6));
    if (const std::size_t blank = ids.find(' '); blank != std::string_view::npos) {
      mode = ids.substr(blank + 1);
      ids = ids.substr(0, blank);
    }
    const std::size_t dots = ids.find("..");
    const std::string_view after = dots == std::string_view::npos ? std::string_view() : ids.substr(dots + 2);
    // Not a full id: nothing to compare.
    known = after.size() == 40 || after.size() == 64;
    if (!known) return false;
    if (after.find_first_not_of('0') == std::string_view::npos) return true;  // deleted
    if (mode == "120000" || mode == "160000") return true;
    out.push_back({*path, std::string(after)});
    return true;
  });
  if (!known) return std::nullopt;
  return out;
}

std::optional<std::string> path_of(std::string_view line) {
  if (!line.starts_with('"')) {
    if (line.empty()) return std::nullopt;
    return std::string(line);
  }
  if (line.size() < 2 || line.back() != '"') return std::nullopt;
  const std::string_view body = line.substr(1, line.size() - 2);
  std::string out;
  for (std::size_t i = 0; i < body.size(); ++i) {
    const char c = body[i];
    if (c == '"') return std::nullopt;
    if (c != '\\') {
      out.push_back(c);
      continue;
    }
    if (++i >= body.size()) return std::nullopt;
    const char e = body[i];
    switch (e) {
      case 'a': out.push_back('\a'); break;
      case 'b': out.push_back('\b'); break;
      case 'f': out.push_back('\f'); break;
      case 'n': out.push_back('\n'); break;
      case 'r': out.push_back('\r'); break;
      case 't': out.push_back('\t'); break;
      case 'v': out.push_back('\v'); break;
      case '"': out.push_back('"'); break;
      case '\\': out.push_back('\\'); break;
      default: {
        // Three octal digits: one byte.
        if (i + 2 >= body.size()) return std::nullopt;
        unsigned value = 0;
        for (std::size_t k = 0; k < 3; ++k) {
          const char d = body[i + k];
          if (d < '0' || d > '7') return std::nullopt;
          value = value * 8 + static_cast<unsigned>(d - '0');
        }
        if (value > 0377) return std::nullopt;
        out.push_back(static_cast<char>(value));
        i += 2;
      }
    }
  }
  if (out.empty() || out.find('\0') != std::string::npos) return std::nullopt;
  return out;
}

std::string encode(const std::vector<Kept>& files) {
  std::string out;
  for (const Kept& file : files) {
    out += file.line;
    out.push_back('\0');
    out += std::to_string(file.bytes.size());
    out.push_back('\0');
    out += file.bytes;
  }
  return out;
}

std::optional<std::vector<Kept>> decode(std::string_view entry) {
  std::vector<Kept> out;
  while (!entry.empty()) {
    const std::size_t line_end = entry.find('\0');
    if (line_end == std::string_view::npos || line_end == 0) return std::nullopt;
    const std::size_t count_end = entry.find('\0', line_end + 1);
    if (count_end == std::string_view::npos) return std::nullopt;
    const std::string_view count_text = entry.substr(line_end + 1, count_end - line_end - 1);
    std::size_t count = 0;
    const auto parsed = std::from_chars(count_text.data(), count_text.data() + count_text.size(), count);
    if (count_text.empty() || parsed.ec != std::errc() || parsed.ptr != count_text.data() + count_text.size()) {
      return std::nullopt;
    }
    if (count > entry.size() - count_end - 1) return std::nullopt;
    out.push_back({std::string(entry.substr(0, line_end)), std::string(entry.substr(count_end + 1, count))});
    entry.remove_prefix(count_end + 1 + count);
  }
  return out;
}

std::string encode_stood(const std::vector<Stood>& files) {
  std::vector<Kept> kept;
  kept.reserve(files.size());
  for (const Stood& file : files) kept.push_back({static_cast<char>(file.kind) + file.path, file.bytes});
  return encode(kept);
}

std::optional<std::vector<Stood>> decode_stood(std::string_view entry) {
  auto kept = decode(entry);
  if (!kept) return std::nullopt;
  std::vector<Stood> out;
  out.reserve(kept->size());
  for (Kept& file : *kept) {
    if (file.line.size() < 2) return std::nullopt;
    const auto kind = static_cast<Standing>(file.line[0]);
    if (kind != Standing::Nothing && kind != Standing::File && kind != Standing::Executable && kind != Standing::Link) {
      return std::nullopt;
    }
    if (kind == Standing::Nothing && !file.bytes.empty()) return std::nullopt;
    out.push_back({file.line.substr(1), kind, std::move(file.bytes)});
  }
  return out;
}

namespace {

// The whole content of an open file; none on a read error.
std::optional<std::string> read_all(int fd, std::size_t expected) {
  std::string out;
  out.reserve(expected);
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) return out;
    out.append(buffer, static_cast<std::size_t>(n));
  }
}

}  // namespace

std::optional<std::vector<Stood>> read_stood(const std::filesystem::path& top, const std::vector<std::string>& paths) {
  std::vector<Stood> out;
  std::size_t total = 0;
  for (const std::string& path : paths) {
    if (path.empty() || path.front() == '/' || path.find('\0') != std::string::npos) return std::nullopt;
    Stood stood{path, Standing::Nothing, {}};
    // Each folder on the way is looked at without following it: a link in
    // place of a folder would have this read, and a later write, land
    // outside the tree.
    bool missing = false;
    for (std::size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
      struct stat st {};
      if (::lstat((top / path.substr(0, slash)).c_str(), &st) != 0) {
        if (errno != ENOENT) return std::nullopt;
        missing = true;
        break;
      }
      if (!S_ISDIR(st.st_mode)) return std::nullopt;
    }
    const std::filesystem::path full = top / path;
    struct stat st {};
    if (!missing && ::lstat(full.c_str(), &st) != 0) {
      if (errno != ENOENT) return std::nullopt;
      missing = true;
    }
    if (!missing) {
      if (S_ISLNK(st.st_mode)) {
        std::string target(static_cast<std::size_t>(st.st_size) + 1, '\0');
        const ssize_t n = ::readlink(full.c_str(), target.data(), target.size());
        if (n < 0 || static_cast<std::size_t>(n) >= target.size()) return std::nullopt;
        target.resize(static_cast<std::size_t>(n));
        stood.kind = Standing::Link;
        stood.bytes = std::move(target);
      } else if (S_ISREG(st.st_mode)) {
        const int fd = ::open(full.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) return std::nullopt;
        struct stat opened {};
        std::optional<std::string> bytes;
        if (::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode)) {
          bytes = read_all(fd, static_cast<std::size_t>(opened.st_size));
        }
        ::close(fd);
        if (!bytes) return std::nullopt;
        stood.kind = (opened.st_mode & S_IXUSR) != 0 ? Standing::Executable : Standing::File;
        stood.bytes = std::move(*bytes);
      } else {
        return std::nullopt;
      }
    }
    total += stood.bytes.size();
    if (total > kKeptLimit) return std::nullopt;
    out.push_back(std::move(stood));
  }
  return out;
}

}  // namespace checkpoint_store::working_files
