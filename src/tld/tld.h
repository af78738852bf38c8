// The top-level-domain set: "." followed by each ASCII IANA top-level domain in upper case
// (".COM", ".DE"), built from the embedded list on first use.
// Thread safety: read-only after the first call, which is itself thread-safe.
#pragma once

#include "strutil/set.h"

namespace tld {

const strutil::Set& TLDs();

}  // namespace tld
