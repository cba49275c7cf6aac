#include "checkpoint_store/tar.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <optional>

#include "git_domain/text.hpp"

namespace checkpoint_store::tar {

namespace {

using git_domain::KvrError;

constexpr std::size_t kBlock = 512;

constexpr std::size_t kName = 0, kNameLen = 100;
constexpr std::size_t kMode = 100;
constexpr std::size_t kUid = 108;
constexpr std::size_t kGid = 116;
constexpr std::size_t kSize = 124, kSizeLen = 12;
constexpr std::size_t kMtime = 136;
constexpr std::size_t kChksum = 148, kChksumLen = 8;
constexpr std::size_t kTypeflag = 156;
constexpr std::size_t kLinkname = 157, kLinknameLen = 100;
constexpr std::size_t kMagic = 257;
constexpr std::size_t kVersion = 263;
constexpr std::size_t kPrefix = 345, kPrefixLen = 155;

struct SplitPath {
  std::string_view prefix;
  std::string_view name;
};

git_domain::Result<SplitPath> split_path(std::string_view path) {
  const std::size_t length = path.size();
  if (length <= kNameLen) return SplitPath{{}, path};
  if (length > 255) {
    return git_domain::fail(KvrError::operation_failed("tar", "Path too long for a ustar archive."));
  }
  // The rightmost "/" that leaves a prefix of at most 155 bytes and a name of
  // at most 100 bytes; the "/" itself is not stored.
  for (std::size_t i = length; i-- > 0;) {
    if (path[i] != '/') continue;
    if (i <= kPrefixLen && length - i - 1 <= kNameLen) return SplitPath{path.substr(0, i), path.substr(i + 1)};
  }
  return git_domain::fail(KvrError::operation_failed("tar", "Path cannot be split for a ustar archive."));
}

// `value` in octal, `digits` wide with leading zeros, then a zero byte.
void put_octal(char* field, std::uint64_t value, int digits) {
  for (int i = digits - 1; i >= 0; --i) {
    field[i] = static_cast<char>('0' + (value & 7));
    value >>= 3;
  }
  field[digits] = '\0';
}

void put_bytes(char* field, std::string_view bytes) { std::copy(bytes.begin(), bytes.end(), field); }

std::string_view until_nul(std::string_view field) {
  auto end = field.find('\0');
  return end == std::string_view::npos ? field : field.substr(0, end);
}

bool is_white_space_latin1(unsigned char c) {
  // The White_Space characters of ISO 8859-1.
  return c == ' ' || (c >= 0x09 && c <= 0x0d) || c == 0x85 || c == 0xa0;
}

git_domain::Result<std::uint64_t> parse_size(std::string_view field) {
  std::size_t end = 0;
  while (end < field.size() && field[end] != '\0' && field[end] != ' ') ++end;
  std::string_view text = field.substr(0, end);
  while (!text.empty() && is_white_space_latin1(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && is_white_space_latin1(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);

  auto bad = [](std::string_view reason) {
    return git_domain::fail(KvrError::operation_failed("untar", "Bad octal field: " + std::string(reason)));
  };
  if (text.empty()) return bad("cannot parse integer from empty string");
  std::string_view digits = text;
  if (digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return bad("invalid digit found in string");
  std::uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '7') return bad("invalid digit found in string");
    if (value > (UINT64_MAX >> 3)) return bad("number too large to fit in target type");
    value = (value << 3) | static_cast<std::uint64_t>(c - '0');
  }
  return value;
}

std::size_t zero_fill(std::uint64_t size) { return static_cast<std::size_t>((kBlock - size % kBlock) % kBlock); }

}  // namespace

bool path_fits(std::string_view path) { return split_path(path).has_value(); }

bool link_target_fits(std::string_view target) { return target.size() <= kLinknameLen; }

git_domain::Result<std::string> write_tar(const std::vector<Member>& members) {
  std::size_t total = 2 * kBlock;
  std::vector<SplitPath> splits;
  splits.reserve(members.size());
  for (const auto& member : members) {
    KVR_TRY(SplitPath split, split_path(member.path));
    if (member.symlink && !link_target_fits(member.content)) {
      return git_domain::fail(KvrError::operation_failed("tar", "Link target too long for a ustar archive."));
    }
    splits.push_back(split);
    const std::size_t payload = member.symlink ? 0 : member.content.size();
    total += kBlock + payload + zero_fill(payload);
  }

  std::string out;
  out.reserve(total);
  for (std::size_t m = 0; m < members.size(); ++m) {
    const Member& member = members[m];
    const std::string_view payload = member.symlink ? std::string_view() : std::string_view(member.content);
    std::array<char, kBlock> header{};
    put_bytes(&header[kName], splits[m].name);
    put_octal(&header[kMode], member.symlink ? 0777 : member.executable ? 0755 : 0644, 7);
    put_octal(&header[kUid], 0, 7);
    put_octal(&header[kGid], 0, 7);
    put_octal(&header[kSize], payload.size(), 11);
    put_octal(&header[kMtime], 0, 11);
    std::fill_n(&header[kChksum], kChksumLen, ' ');
    header[kTypeflag] = member.symlink ? '2' : '0';
    if (member.symlink) put_bytes(&header[kLinkname], member.content);
    put_bytes(&header[kMagic], std::string_view("ustar\0", 6));
    put_bytes(&header[kVersion], "00");
    put_bytes(&header[kPrefix], splits[m].prefix);

    std::uint32_t sum = 0;
    for (char c : header) sum += static_cast<unsigned char>(c);
    put_octal(&header[kChksum], sum, 6);
    header[kChksum + 7] = ' ';

    out.append(header.data(), header.size());
    out.append(payload);
    out.append(zero_fill(payload.size()), '\0');
  }
  out.append(2 * kBlock, '\0');
  return out;
}

git_domain::Result<std::vector<Member>> read_tar(std::string_view archive) {
  std::vector<Member> members;
  std::size_t position = 0;
  while (archive.size() - position >= kBlock) {
    std::string_view header = archive.substr(position, kBlock);
    if (std::all_of(header.begin(), header.end(), [](char c) { return c == '\0'; })) break;

    KVR_TRY(std::uint64_t size, parse_size(header.substr(kSize, kSizeLen)));

    std::string_view name = until_nul(header.substr(kName, kNameLen));
    std::string_view prefix = until_nul(header.substr(kPrefix, kPrefixLen));
    std::string path = prefix.empty() ? std::string(name) : std::string(prefix) + "/" + std::string(name);

    const std::size_t content_start = position + kBlock;
    const std::size_t available = archive.size() - content_start;
    if (size > available) return git_domain::fail(KvrError::operation_failed("untar", "Archive is truncated."));
    const auto length = static_cast<std::size_t>(size);

    const char type = header[kTypeflag];
    if (type == '\0' || type == '0') {
      // Only the owner's executable bit is read back; a mode field that is
      // not octal reads as a plain file.
      auto mode = parse_size(header.substr(kMode, 8));
      const bool executable = mode && (*mode & 0100) != 0;
      members.push_back(Member{git_domain::text::utf8_lossy(path), std::string(archive.substr(content_start, length)),
                               executable, false});
    } else if (type == '2') {
      members.push_back(Member{git_domain::text::utf8_lossy(path),
                               std::string(until_nul(header.substr(kLinkname, kLinknameLen))), false, true});
    }
    // The zero fill may be missing at the very end of a damaged archive; the
    // loop condition then ends the reading.
    const std::size_t advance = length + zero_fill(size);
    position = advance > available ? archive.size() : content_start + advance;
  }
  return members;
}

}  // namespace checkpoint_store::tar
