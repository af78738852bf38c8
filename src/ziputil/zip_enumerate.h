// Listing of a ZIP archive's members for enumeration and the single-file scan.
// Member names are given as libzip decodes them: names stored as UTF-8 (flagged or not) stay
// as they are, other names (older Windows tools) are read as CP437 and given in UTF-8. Each
// member carries the index it has in the archive's directory, which is how readers find it:
// a name look-up by the raw stored bytes does not find what the decoded listing gave out.
// Thread safety: pure functions.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "doriziveze/common/result.h"

typedef struct zip zip_t;

namespace ziputil {

struct Member {
  uint64_t size = 0;   // uncompressed
  uint64_t index = 0;  // in the archive's directory
  bool operator==(const Member&) const = default;
};

using MemberMap = std::map<std::string, Member>;

// Name -> member for every member whose size is not 0 (folders and empty members are left
// out); of two members listed under one name the later is kept. Fails when the archive cannot
// be opened or its directory read.
doriziveze::common::Result<MemberMap> FileEnumerate(const std::string& pathToZipFile);

// The same listing of an archive already open.
doriziveze::common::Result<MemberMap> ListMembers(zip_t* za);

}  // namespace ziputil
