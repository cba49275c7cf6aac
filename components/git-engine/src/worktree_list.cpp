/*
 * Turns NUL-separated text about worktrees into WorktreeInfo values. Each piece is fed into one
 * reused Block, which gathers views until an empty piece closes it and copies them out as an
 * entry. The views point into the decoded text, so that text must outlive the last close. The
 * first entry kept is marked as the main one.
 */
#include "git_engine/worktree_list.hpp"

#include <optional>
#include <string>

#include "scan.hpp"

namespace parsers {
namespace {

// The lines of one worktree, read in order; a later line of a kind replaces
// an earlier one.
struct Block {
  std::string_view path;
  std::string_view head;
  std::optional<std::string_view> branch;
  bool locked = false;
  std::optional<git_domain::PrunableReason> prunable;
  bool any = false;

  void add(std::string_view line) {
    any = true;
    if (line.starts_with("worktree ")) {
      path = line.substr(9);
    } else if (line.starts_with("HEAD ")) {
      head = line.substr(5);
    } else if (line.starts_with("branch ")) {
      branch = line.substr(7);
    } else if (line == "detached") {
      branch.reset();
    } else if (line.starts_with("locked")) {
      locked = true;
    } else if (line.starts_with("prunable")) {
      // A bare "prunable" has no reason text and ends up as Missing. "stale" is looked for before
      // "mov", so a reason holding both counts as Stale.
      const std::string_view reason = line.size() > 8 && line[8] == ' ' ? line.substr(9) : std::string_view{};
      if (reason.find("stale") != std::string_view::npos) {
        prunable = git_domain::PrunableReason::Stale;
      } else if (reason.find("mov") != std::string_view::npos) {
        prunable = git_domain::PrunableReason::Moved;
      } else {
        prunable = git_domain::PrunableReason::Missing;
      }
    }
  }

  // A block without a path yields no entry, yet it is still reset, so its branch or locked flag
  // cannot leak into the next worktree.
  void close(std::vector<git_domain::WorktreeInfo>& out) {
    if (any && !path.empty()) {
      git_domain::WorktreeInfo info;
      info.id = std::string(path);
      info.path = std::string(path);
      if (branch) info.branch_ref = std::string(*branch);
      info.head_oid = std::string(head);
      info.locked = locked;
      info.prunable_reason = prunable;
      out.push_back(std::move(info));
    }
    *this = Block{};
  }
};

}  // namespace

std::vector<git_domain::WorktreeInfo> worktree_list(std::string_view bytes) {
  const detail::Utf8Text text(bytes);
  std::vector<git_domain::WorktreeInfo> out;
  detail::Splitter pieces(text.view(), '\0');
  Block block;
  while (auto piece = pieces.next()) {
    if (piece->empty()) {
      block.close(out);
    } else {
      block.add(*piece);
    }
  }
  // Catches a last block with no empty piece after it; if one did follow, the block is already
  // blank and nothing is added twice.
  block.close(out);
  if (!out.empty()) out.front().is_main = true;
  return out;
}

}  // namespace parsers
