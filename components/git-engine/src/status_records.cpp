#include "git_engine/status_records.hpp"

namespace parsers::status_records {

std::optional<std::vector<Record>> split(std::string_view output) {
  std::vector<Record> out;
  std::size_t at = 0;
  while (at < output.size()) {
    const std::size_t end = output.find('\0', at);
    if (end == std::string_view::npos || end == at) return std::nullopt;
    Record record;
    record.kind = output[at];
    // Space-separated fields before the path: "1 XY sub mH mI mW hH hI",
    // "2 XY sub mH mI mW hH hI Xscore", "u XY sub m1 m2 m3 mW h1 h2 h3",
    // "? " and "! ".
    int fields = 0;
    switch (record.kind) {
      case '#': fields = -1; break;
      case '1': fields = 8; break;
      case '2': fields = 9; break;
      case 'u': fields = 10; break;
      case '?':
      case '!': fields = 1; break;
      default: return std::nullopt;
    }
    std::size_t next = end + 1;
    if (fields > 0) {
      std::size_t path_at = at;
      for (int k = 0; k < fields; ++k) {
        path_at = output.find(' ', path_at);
        if (path_at == std::string_view::npos || path_at >= end) return std::nullopt;
        ++path_at;
      }
      record.path = output.substr(path_at, end - path_at);
      if (record.path.empty()) return std::nullopt;
      if (tracked(record)) {
        if (end - at < 4) return std::nullopt;
        record.staged = output[at + 2];
        record.unstaged = output[at + 3];
      }
      if (record.kind == '2') {
        const std::size_t source_end = output.find('\0', next);
        if (source_end == std::string_view::npos || source_end == next) return std::nullopt;
        record.source = output.substr(next, source_end - next);
        next = source_end + 1;
      }
    }
    record.text = output.substr(at, next - 1 - at);
    out.push_back(record);
    at = next;
  }
  return out;
}

std::string_view field(const Record& record, std::size_t k) {
  // The path may hold blanks: only the fields before it count.
  const std::size_t path_at = record.path.empty() ? record.text.size()
                                                  : static_cast<std::size_t>(record.path.data() - record.text.data());
  std::string_view before = record.text.substr(0, path_at);
  for (std::size_t n = 0; n < k; ++n) {
    const std::size_t blank = before.find(' ');
    if (blank == std::string_view::npos) return {};
    before.remove_prefix(blank + 1);
  }
  return before.substr(0, before.find(' '));
}

}  // namespace parsers::status_records
