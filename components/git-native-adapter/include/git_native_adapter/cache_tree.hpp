#pragma once
// The index's record of the trees of its folders (the "TREE" extension), as
// far as a reader of the index needs it: the root tree, when the record
// gives it and git would take it from there.
//
// git reads the record whole or not at all: a node without its counts, a
// count without digits, fewer subtree nodes than counted, a negative count
// of subtrees or two subtrees of one name make it drop the record (or stop
// reading the index), and write-tree then works the trees out from the
// entries. A root taken from such a record would name another tree than
// git's.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace git_native_adapter::cache_tree {

// The root tree id (hexadecimal) of the record `body` of an index whose
// object ids are `hash_bytes` long (20 or 32); none when the record is not
// one git uses whole or the root is marked invalid.
[[nodiscard]] std::optional<std::string> root(std::string_view body, std::size_t hash_bytes);

}  // namespace git_native_adapter::cache_tree
