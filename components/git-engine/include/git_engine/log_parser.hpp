#pragma once
// Formatted log records into history rows, and the graph lanes that connect
// each row to its parents.
//
// The record format is "%x1e%H%x1f%h%x1f%s%x1f%b%x1f%an%x1f%ae%x1f%cn%x1f%ce
// %x1f%aI%x1f%cI%x1f%P%x1f%D%x1f%G?" with "--decorate=short".

#include <string>
#include <string_view>
#include <vector>

#include "git_domain/history.hpp"
#include "git_domain/refs.hpp"

namespace parsers {

// Rows in record order with lanes assigned; records with fewer than 13
// fields are skipped.
std::vector<git_domain::CommitSummary> log_records(std::string_view text);

// A decoration of `oid` as a ref: "refs/heads/", "refs/remotes/" or
// "refs/tags/" before `name` for the three branch and tag types.
git_domain::GitRef decoration_ref(std::string_view name, git_domain::RefType type, std::string_view oid);

// Places every row in a graph lane and gives it one edge per parent. Uses a
// hashed table of the ids each lane waits for, so it stays linear in the
// number of rows and parents however many lanes are open.
void assign_lanes(std::vector<git_domain::CommitSummary>& commits);

// Removes the control characters below U+0020 except TAB.
std::string sanitize_render(std::string_view text);
// The same, keeping LF as well.
std::string sanitize_render_block(std::string_view text);

}  // namespace parsers
