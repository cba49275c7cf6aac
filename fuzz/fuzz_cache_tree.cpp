// The cache-tree record reader on any bytes: no fault, and a root only as
// a full hexadecimal object id. An input that is an index file gives the
// reader its "TREE" extension, so whole index files of a real repository
// serve as seeds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "git_native_adapter/cache_tree.hpp"
#include "git_native_adapter/index_walk.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace index_walk = git_native_adapter::index_walk;
  std::string bytes(reinterpret_cast<const char*>(data), size);
  if (const auto header = index_walk::header(bytes, 20)) {
    if (const auto walked = index_walk::walk_entries<index_walk::Mode::tolerant>(bytes, *header, 20, [](auto&&...) {})) {
      std::string tree;
      (void)index_walk::walk_extensions(bytes, walked->end, 20, [&tree](std::string_view signature, std::string_view body) {
        if (signature == "TREE") tree = body;
        return true;
      });
      bytes = tree;
    }
  }
  for (const std::size_t hash_bytes : {std::size_t{20}, std::size_t{32}}) {
    const auto root = git_native_adapter::cache_tree::root(bytes, hash_bytes);
    if (!root) continue;
    if (root->size() != 2 * hash_bytes) std::abort();
    for (const char c : *root) {
      if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) std::abort();
    }
  }
  return 0;
}
