// Whether a database file is this system's: it holds the tables and indexes kSchema makes, each
// exactly as kSchema makes it, and nothing else. A file found in the folder a command runs in
// may have been planted; its triggers, views and defaults must never run as the scanner's SQL.
// Thread safety: checkSchema only reads, on the caller's connection.
#pragma once

#include "doriziveze/common/result.h"

struct sqlite3;

namespace cmd {

// The schema batch: both tables and their four indexes, each only when missing.
extern const char* const kSchema;

// The refusal of a file that is not this system's database; its message goes on with what is
// wrong, e.g. "not a velmorandi database: it has a trigger \"t\"".
inline constexpr doriziveze::common::ErrorId kErrNotOurDatabase{"not a velmorandi database"};

// Reads the schema on the connection `c` and refuses (kErrNotOurDatabase) any object kSchema does not make,
// other than SQLite's own statistics tables and the indexes SQLite makes for constraints, and
// any table or index that differs from kSchema's: a column missing, added, of another type or
// out of order, or any other difference in its definition. Objects kSchema makes that the file
// lacks are allowed, since running kSchema adds them (an empty or new file, or one whose schema
// was cut short), unless `complete`. Rows the scanner cannot have written are refused too: a
// `files` row whose path is not text ("a row of files has a path that is not text"), and text
// kept in UTF-16 (this system's files are UTF-8). A file
// SQLite cannot read is refused with SQLite's reason; other failures (busy, I/O) are returned
// as plain errors.
[[nodiscard]] doriziveze::common::Result<void> checkSchema(sqlite3* c, bool complete = false);

}  // namespace cmd
