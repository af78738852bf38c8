/*
 * Hands out named CMap programs from one embedded block of gzip data. A name is found by binary
 * search in a constant table, whose entry gives the slice of the block and its unpacked size; the
 * slice is checked against the block and inflated into a new buffer of that size. Nothing is
 * cached, so each read inflates again.
 */
#include "doriziveze/internal/cmap/bcmaps/bcmaps.h"

#include <fmt/format.h>
#include <zlib.h>

#include <algorithm>
#include <string>

#include "doriziveze/common/embed.h"
#include "doriziveze/internal/strutils/strutils.h"

DZ_EMBEDDED(dz_cmap_store)

namespace doriziveze::internal::cmap::bcmaps {

using common::Bytes;
using common::ByteView;
using common::Error;
using common::Result;

namespace {

struct Entry {
  const char* name;
  std::size_t offset;
  std::size_t length;
  std::size_t size;  // decompressed
};

constexpr Entry kEntries[] = {
#include "cmap_index.inc"
};

const Entry* find(std::string_view name) {
  std::string key(name);
  std::replace(key.begin(), key.end(), '\\', '/');
  // The binary search needs kEntries in ascending byte order of name; an entry out of place can be
  // missed.
  auto it = std::lower_bound(std::begin(kEntries), std::end(kEntries), key,
                             [](const Entry& e, const std::string& k) { return std::string_view(e.name) < k; });
  if (it == std::end(kEntries) || std::string_view(it->name) != key) return nullptr;
  return it;
}

}  // namespace

Result<Bytes> bindataRead(ByteView data, std::string_view name, std::size_t maxSize) {
  auto fail = [&](std::string_view why) { return Error(fmt::format("read {}: {}", strutils::Quote(name), why)); };
  z_stream zs{};
  // Adding 16 makes zlib expect a gzip header and trailer instead of its own.
  if (inflateInit2(&zs, 16 + MAX_WBITS) != Z_OK) return fail("gzip: cannot start inflate");
  Bytes out(maxSize);
  zs.next_in = const_cast<Bytef*>(data.data());
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = out.data();
  zs.avail_out = static_cast<uInt>(out.size());
  // The whole input and all the output room are given at once, so a complete member that fits ends
  // in this one call with Z_STREAM_END.
  int rc = inflate(&zs, Z_FINISH);
  std::size_t got = zs.total_out;
  inflateEnd(&zs);
  if (rc == Z_DATA_ERROR) return fail("gzip: invalid header or data");
  if (rc != Z_STREAM_END) return fail(zs.avail_out == 0 ? "gzip: more data than expected" : "unexpected EOF");
  out.resize(got);
  return out;
}

Result<Bytes> Asset(std::string_view name) {
  const Entry* e = find(name);
  if (e == nullptr) return Error(fmt::format("Asset {} not found", name));
  auto whole = dz_cmap_store_view();
  // The first test keeps the subtraction from wrapping, and subtracting avoids an offset + length
  // sum that could overflow.
  if (e->offset > whole.size() || e->length > whole.size() - e->offset) {
    return Error(fmt::format("Asset {} can't read by error: {}", name, "stored bytes out of range"));
  }
  auto r = bindataRead(ByteView(std::string_view(whole.data() + e->offset, e->length)), e->name, e->size);
  if (!r) return Error::WrapText(r.error(), fmt::format("Asset {} can't read by error: {}", name, r.error().message()));
  return r;
}

bool AssetExists(std::string_view name) { return find(name) != nullptr; }

std::vector<std::string_view> AssetNames() {
  std::vector<std::string_view> names;
  for (const auto& e : kEntries) names.emplace_back(e.name);
  return names;
}

}  // namespace doriziveze::internal::cmap::bcmaps
