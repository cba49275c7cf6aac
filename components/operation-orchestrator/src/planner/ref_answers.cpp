#include "operation_orchestrator/ref_answers.hpp"

#include <array>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "git_domain/sha256.hpp"

namespace operation_orchestrator::plan {

namespace {

// The refs git keeps as files of the Git folder, outside the ref listing.
constexpr std::array<const char*, 8> kPseudoRefs = {"ORIG_HEAD",       "FETCH_HEAD",  "MERGE_HEAD",
                                                    "CHERRY_PICK_HEAD", "REVERT_HEAD", "REBASE_HEAD",
                                                    "BISECT_HEAD",     "AUTO_MERGE"};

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
  for (const char* name : kPseudoRefs) {
    std::ifstream in(reading.git_dir / name, std::ios::binary);
    if (!in) continue;
    text += std::string(name) + ":" + std::string(std::istreambuf_iterator<char>(in), {}) + "\n";
  }
  return git_domain::sha256::sha256_hex(text);
}

}  // namespace operation_orchestrator::plan
