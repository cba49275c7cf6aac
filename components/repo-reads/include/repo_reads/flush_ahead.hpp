#pragma once
// The index git replaced last, written to disk while a plan runs.
//
// A run flushes its "executing" row (and a checkpoint its files) before git
// starts. On a journaling file system the first flush after git replaced
// the index by rename also waits for the index's own bytes to be written (a
// file replaced so is written before the rename is committed, so that a
// power cut never leaves an empty index), megabytes in a large tree. The
// plan's own reads take about as long: that wait is started beside them.

#include <filesystem>

namespace repo_reads {

// Asks the kernel, from a thread of its own, to write `<git_dir>/index` to
// disk; returns at once. Nothing is changed: the file is opened for reading
// only, and anything but a regular file is left alone.
void flush_index_ahead(const std::filesystem::path& git_dir);

}  // namespace repo_reads
