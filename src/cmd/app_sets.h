// Fixed sets of the command package, built at start-up and read-only afterwards: the
// content-type deny list, the archive and mail-container extensions and the base-name
// prefixes that enumeration marks skipped.
#pragma once

#include <cstdint>

#include "strutil/set.h"

namespace cmd {

// Content types whose files are marked skipped and never read (25 entries, "video/mp4" twice).
extern const strutil::Set mimetypeBlackList;
// File extensions read as archives: {".zip"}.
extern const strutil::Set archiveExtensions;
// File extensions `scanfile` treats as mail containers: {".mbox"}.
extern const strutil::Set containerExtensions;
// Base-name prefixes of files that enumeration marks skipped: {"._"}.
extern const strutil::Set baseFilenamePrefixIgnore;

}  // namespace cmd
