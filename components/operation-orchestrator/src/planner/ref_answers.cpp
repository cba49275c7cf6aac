#include "operation_orchestrator/ref_answers.hpp"

#include <array>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "git_domain/git_layout.hpp"
#include "git_domain/sha256.hpp"
#include "git_native_adapter/whole_file.hpp"

namespace operation_orchestrator::plan {

namespace {

// The refs git keeps as files of the Git folder, outside the ref listing.
namespace git_markers = git_domain::git_markers;
constexpr std::array<const git_markers::Marker*, 8> kPseudoRefs = {
    &git_markers::kOrigHead,   &git_markers::kFetchHead,  &git_markers::kMergeHead,  &git_markers::kCherryPickHead,
    &git_markers::kRevertHead, &git_markers::kRebaseHead, &git_markers::kBisectHead, &git_markers::kAutoMerge};

}  // namespace

bool answer_kept_for(std::string_view revision) {
  return !revision.empty() && revision.find(':') == std::string_view::npos &&
         revision.find("@{") == std::string_view::npos;
}

std::string ref_answers_identity(const RepoSnapshot& reading) {
  if (reading.refs_unread || reading.git_dir.empty()) return {};
  std::string text = "head=" + reading.head.value_or("none") + "\nref=" + reading.head_ref.value_or("detached") + "\n";
  for (const auto& [name, oid] : reading.refs) text += name + "=" + oid + "\n";
  for (const auto& [name, target] : reading.symrefs) text += name + "->" + target + "\n";
  for (const git_markers::Marker* marker : kPseudoRefs) {
    // Without waiting, from a regular file only: a pipe in a marker's place
    // counts as a marker that cannot be read, not as a read for good.
    const auto read = git_native_adapter::whole_file::read_small(
        git_domain::git_layout::marker(reading.git_dir, *marker), std::size_t{1} << 20);
    if (!read && read.error() == ENOENT) continue;
    text += std::string(marker->name) + (read ? ":" + *read : std::string("?")) + "\n";
  }
  return git_domain::sha256::sha256_hex(text);
}

}  // namespace operation_orchestrator::plan
