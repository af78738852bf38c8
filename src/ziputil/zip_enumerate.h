// Listing of a ZIP archive's members for enumeration and the single-file scan.
// Member names are kept as the archive stores them (raw bytes, no code-page conversion), so
// readers open members by the same names.
// Thread safety: pure function over the file.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "doriziveze/common/result.h"

namespace ziputil {

// Member name -> uncompressed size for every member whose size is not 0 (folders and empty
// members are left out). Fails when the archive cannot be opened or its directory read.
doriziveze::common::Result<std::map<std::string, uint64_t>> FileEnumerate(const std::string& pathToZipFile);

}  // namespace ziputil
