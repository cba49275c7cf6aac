#pragma once
// One commit the composer proposes. The interface sends the proposals it was
// shown back when the user accepts them, so this record also has a strict
// reader (unknown keys are dropped; a missing key other than the note is
// refused).

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "git_domain/enum_table.hpp"
#include "git_domain/record.hpp"

namespace git_domain::intelligence {

enum class GroupRisk : std::uint8_t { Low, Medium, High };

inline constexpr std::array<EnumEntry<GroupRisk>, 3> group_risk_table{{
    {GroupRisk::Low, "low"},
    {GroupRisk::Medium, "medium"},
    {GroupRisk::High, "high"},
}};
static_assert(positions_match(group_risk_table));

struct CommitGroupProposal {
  std::string id;  // "grp-" and the group's position from 1
  std::string purpose;
  std::string suggested_message;
  std::vector<std::string> file_paths;
  std::vector<std::string> hunk_ids;
  std::vector<std::string> depends_on_group_ids;
  std::vector<std::string> validation_commands;
  GroupRisk risk = GroupRisk::Low;
  std::optional<std::string> uncertainty_note;  // left out when absent
  std::vector<std::string> warnings;

  friend bool operator==(const CommitGroupProposal&, const CommitGroupProposal&) = default;
};

}  // namespace git_domain::intelligence

template <>
struct git_domain::json::EnumTraits<git_domain::intelligence::GroupRisk> {
  static constexpr std::string_view name = "GroupRisk";
  static constexpr auto values = enum_text_pairs(git_domain::intelligence::group_risk_table);
};

template <>
struct git_domain::json::RecordTraits<git_domain::intelligence::CommitGroupProposal> {
  using R = git_domain::intelligence::CommitGroupProposal;
  static constexpr std::string_view name = "CommitGroupProposal";
  static constexpr auto fields = std::make_tuple(
      field("id", &R::id), field("purpose", &R::purpose), field("suggestedMessage", &R::suggested_message),
      field("filePaths", &R::file_paths), field("hunkIds", &R::hunk_ids),
      field("dependsOnGroupIds", &R::depends_on_group_ids), field("validationCommands", &R::validation_commands),
      field("risk", &R::risk), field("uncertaintyNote", &R::uncertainty_note), field("warnings", &R::warnings));
};
