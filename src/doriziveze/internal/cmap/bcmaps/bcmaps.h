// The store of the 184 predefined CMap programs (Adobe's published CMap resources, comment
// lines dropped), linked into the executable gzip-compressed and looked up by exact name.
// It only hands out program text; the CMap package parses it.
// Thread safety: the table is read-only; every function may be called from any thread.
#pragma once

#include <string_view>
#include <vector>

#include "doriziveze/common/byte_view.h"
#include "doriziveze/common/result.h"

namespace doriziveze::internal::cmap::bcmaps {

// The decompressed program of a stored name, a new buffer on every call. Names are matched
// exactly and case-sensitively after every backslash is read as a slash: "Asset %s not
// found", or "Asset %s can't read by error: %v" when the stored bytes do not decompress.
[[nodiscard]] common::Result<common::Bytes> Asset(std::string_view name);
// Whether the name is stored (same matching as Asset).
bool AssetExists(std::string_view name);
// Every stored name, in byte order.
std::vector<std::string_view> AssetNames();

// The gzip member `data` decompressed; at most `maxSize` bytes are accepted. Errors are
// "read %q: %v" with the name.
[[nodiscard]] common::Result<common::Bytes> bindataRead(common::ByteView data, std::string_view name,
                                                        std::size_t maxSize);

}  // namespace doriziveze::internal::cmap::bcmaps
