// Enumeration: records every regular file of a tree, and every non-empty member of each ZIP
// archive in it, as an unscanned row of `files`, all in one transaction. An archive that is
// not read whole (it cannot be opened, or members were refused) gets a row of its own, already
// scanned, with its problems.
// Thread safety: one enumeration at a time per database; readers may query meanwhile.
#pragma once

#include <cstdint>
#include <string>

#include "cmd/db.h"

namespace cmd {

// Walks `rootPath` ("" means the current directory) into `d` and returns the number of
// regular files visited. A root that is a symbolic link is followed, a link in the tree never.
// Begin and commit failures are fatal.
int64_t enumerateFiles(DB& d, const std::string& rootPath);

// Whether a root given on the command line exists, its information can be read and, when it
// is a folder, the folder can be opened; when not, prints one line naming it and the reason on
// standard error.
bool rootUsable(const std::string& rootPath);

// The walk into a given database; returns the count, or the failure of begin or commit.
[[nodiscard]] Result<int64_t> enumerateFilesInto(DB& d, const std::string& rootPath);

// The record of a ZIP archive itself, made only when it is not read whole: `problems` (one line
// each) in Results, the type its bytes show and both scan times now, so no scan picks it up.
File archiveProblemRecord(const std::string& absPath, uint64_t size, std::string problems);

// Logs each of the archive's problem lines.
void logArchiveProblems(const std::string& absPath, const std::string& problems);

}  // namespace cmd
