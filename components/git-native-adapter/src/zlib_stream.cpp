#include "git_native_adapter/zlib_stream.hpp"

#include <algorithm>
#include <cstdint>

#include "git_domain/adler32.hpp"

namespace git_domain {

std::string zlib_stored(std::string_view bytes) {
  // No preset dictionary, the fastest level: a header any inflater takes.
  std::string out = {'\x78', '\x01'};
  std::size_t at = 0;
  do {
    const std::size_t length = std::min<std::size_t>(bytes.size() - at, 65535);
    const bool last = at + length == bytes.size();
    out.push_back(last ? '\x01' : '\x00');
    out.push_back(static_cast<char>(length & 0xff));
    out.push_back(static_cast<char>(length >> 8));
    out.push_back(static_cast<char>(~length & 0xff));
    out.push_back(static_cast<char>((~length >> 8) & 0xff));
    out.append(bytes.substr(at, length));
    at += length;
  } while (at < bytes.size());
  const std::uint32_t adler = adler32(bytes);
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((adler >> shift) & 0xff));
  return out;
}

}  // namespace git_domain
