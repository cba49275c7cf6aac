#pragma once
// How the lost-work scans read git's formatted output.

namespace lost_work::detail {

// Separates the fields of one line of `--format` output (%x1f): no commit
// subject, name or date contains it.
inline constexpr char kUnitSeparator = '\x1f';

}  // namespace lost_work::detail
