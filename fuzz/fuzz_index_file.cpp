// The index reader on any bytes: no read outside them, and a strict walk
// that succeeds is one the tolerant walk makes whole with the same names.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "git_native_adapter/index_walk.hpp"

namespace {

template <git_native_adapter::index_walk::Mode mode>
std::optional<git_native_adapter::index_walk::Walked> walk(std::string_view index,
                                                           const git_native_adapter::index_walk::Header& header,
                                                           std::size_t hash_bytes, std::vector<std::string>& names) {
  return git_native_adapter::index_walk::walk_entries<mode>(
      index, header, hash_bytes, [&](std::string_view name, std::size_t at, std::uint16_t) {
        if (at >= index.size()) std::abort();
        names.emplace_back(name);
      });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace index_walk = git_native_adapter::index_walk;
  // Copied so that AddressSanitizer sees the exact end of the bytes.
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  for (const std::size_t hash_bytes : {std::size_t{20}, std::size_t{32}}) {
    const auto header = index_walk::header(bytes, hash_bytes);
    if (!header) continue;
    std::vector<std::string> strict_names;
    std::vector<std::string> tolerant_names;
    const auto strict = walk<index_walk::Mode::strict>(bytes, *header, hash_bytes, strict_names);
    const auto tolerant = walk<index_walk::Mode::tolerant>(bytes, *header, hash_bytes, tolerant_names);
    if (!tolerant) std::abort();  // a tolerant walk always says where it stopped
    if (strict) {
      if (!tolerant->whole || tolerant->end != strict->end || tolerant_names != strict_names) std::abort();
      (void)index_walk::walk_extensions(bytes, strict->end, hash_bytes,
                                        [](std::string_view signature, std::string_view) {
                                          if (signature.size() != 4) std::abort();
                                          return true;
                                        });
    }
  }
  return 0;
}
