#pragma once
// Where a capsule's reflogs ended: the record a capsule keeps of a long
// reflog in place of a copy of it, and the check a restore makes before it
// cuts that reflog back.
//
// git writes a reflog by appending one line per update; only its own
// rewrites (expiry, "reflog delete", a ref's deletion or rename) change what
// is already there, and those go through a lock file and a rename, so the
// file's bytes up to a length a capsule saw stay exactly those bytes until
// such a rewrite. A capsule therefore keeps, for a reflog longer than
// `kWholeCopyBytes`, its length and the SHA-256 of the last
// `kWindowBytes` before that length (what any rewrite shifts or changes),
// whatever the reflog's length: the cost of a checkpoint does not grow with
// a busy clone's reflogs. Shorter reflogs, and the stash's (the stash list,
// which a drop rewrites and a restore writes back whole), are copied whole
// as before. A restore cuts a reflog back to the saved length only while
// its bytes still begin as they did; it never writes a reflog's bytes it
// does not hold.
//
// The entry "reflog-ends" is bytes: for each reflog one record
// "<length> <window> <sha256 hex> <name>" ended by a NUL, the name the
// reflog's path below git's "logs" ("HEAD", "refs/heads/main"), in git's
// bytes.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace checkpoint_store::reflog_ends {

// Reflogs up to this size are copied whole (a hundred entries or so): what
// a capsule keeps of them stays small, and a ref the restore brings back
// from nothing gets its reflog back with it.
inline constexpr std::uint64_t kWholeCopyBytes = 16 * 1024;
// The bytes before the saved length whose digest is kept.
inline constexpr std::uint64_t kWindowBytes = 4 * 1024;

struct End {
  std::string name;         // below git's "logs": "HEAD", "refs/heads/main"
  std::uint64_t length = 0;  // the reflog's bytes at capture
  std::uint64_t window = 0;  // how many bytes before `length` the digest covers
  std::string digest;        // SHA-256 (hex) of bytes [length - window, length)
};

// The entry's bytes for `ends`, and the records read back from them; none
// when a record is malformed (a capsule that says nothing sound about a
// reflog must not be cut back by).
std::string encode(const std::vector<End>& ends);
std::optional<std::vector<End>> decode(std::string_view bytes);

// The end of the reflog file `log` as it is now, named `name`: none when it
// cannot be read, is empty, or does not end with a whole line (the capsule
// then copies it).
std::optional<End> read_end(const std::filesystem::path& log, std::string_view name);

// What the reflog at `log` holds now against where it ended at capture.
enum class Prefix : std::uint8_t {
  Grown,      // it begins with the saved bytes and has more after them
  Same,       // it is exactly as long and ends with the saved bytes
  Rewritten,  // it is shorter, or the saved bytes are no longer where they were
  Missing,    // there is no reflog file (or it cannot be read)
};
Prefix check(const std::filesystem::path& log, const End& end);

// The same end for a capsule that kept the reflog's whole bytes: its length
// and the digest of its last window.
End end_of_copy(std::string_view name, std::string_view bytes);

}  // namespace checkpoint_store::reflog_ends
