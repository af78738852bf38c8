#include "ziputil/zip_directory.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <string>

namespace ziputil {

using doriziveze::common::Error;
using doriziveze::common::Result;

Result<void> MemoryArchiveBytes::ReadAt(uint64_t offset, size_t n, char* out) {
  if (offset > bytes_.size() || n > bytes_.size() - offset) return Error("read past the end");
  std::memcpy(out, bytes_.data() + offset, n);
  return {};
}

Result<void> FileArchiveBytes::ReadAt(uint64_t offset, size_t n, char* out) {
  while (n > 0) {
    const ssize_t got = ::pread(fd_, out, n, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return Error(std::string("read: ") + std::strerror(errno));
    if (got == 0) return Error("read: the file is shorter than it was");
    const auto g = static_cast<size_t>(got);
    out += g;
    n -= g;
    offset += g;
  }
  return {};
}

namespace {

constexpr uint32_t kEndSignature = 0x06054b50;
constexpr uint32_t kZip64EndSignature = 0x06064b50;
constexpr uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr uint32_t kCentralSignature = 0x02014b50;
constexpr uint32_t kLocalSignature = 0x04034b50;
constexpr size_t kEndSize = 22;
constexpr size_t kZip64LocatorSize = 20;
constexpr size_t kZip64EndSize = 56;
constexpr size_t kCentralSize = 46;
constexpr size_t kLocalSize = 30;
constexpr size_t kMaxComment = 0xffff;
constexpr uint16_t kZip64ExtraId = 0x0001;
// How much is read at once around a position asked for: a directory's entries, and most
// members' local headers, lie close together.
constexpr size_t kWindow = 256 * 1024;

uint16_t le16(const char* p) {
  const auto* u = reinterpret_cast<const unsigned char*>(p);
  return static_cast<uint16_t>(u[0] | (u[1] << 8));
}
uint32_t le32(const char* p) {
  const auto* u = reinterpret_cast<const unsigned char*>(p);
  return static_cast<uint32_t>(u[0]) | (static_cast<uint32_t>(u[1]) << 8) |
         (static_cast<uint32_t>(u[2]) << 16) | (static_cast<uint32_t>(u[3]) << 24);
}
uint64_t le64(const char* p) { return le32(p) | (static_cast<uint64_t>(le32(p + 4)) << 32); }

// Bytes of the source near the last position asked for, so that reading entries one after
// another costs one read per window, not one per entry.
class window {
 public:
  explicit window(ArchiveBytes& in) : in_(in) {}

  // The n bytes at `offset`, valid until the next call. When they are not held, reads
  // max(n, ahead) bytes from `offset` (fewer at the end of the file).
  Result<std::string_view> get(uint64_t offset, size_t n, size_t ahead = kWindow) {
    const uint64_t size = in_.size();
    if (offset > size || n > size - offset) return Error("past the end of the file");
    if (offset < start_ || offset - start_ > buf_.size() || n > buf_.size() - (offset - start_)) {
      const size_t len = std::max(n, static_cast<size_t>(std::min<uint64_t>(ahead, size - offset)));
      buf_.resize(len);
      start_ = offset;
      if (auto r = in_.ReadAt(offset, len, buf_.data()); !r) {
        buf_.clear();
        return r.error();
      }
    }
    return std::string_view(buf_).substr(static_cast<size_t>(offset - start_), n);
  }

 private:
  ArchiveBytes& in_;
  std::string buf_;
  uint64_t start_ = 0;
};

struct directoryPlace {
  uint64_t entries = 0;
  uint64_t offset = 0;
  uint64_t size = 0;
  uint64_t end = 0;  // where the records after the directory begin: it must end before
};

// The zip64 end record the locator just before the end record at `endAt` points to.
Result<directoryPlace> readZip64End(window& w, uint64_t endAt) {
  auto loc = w.get(endAt - kZip64LocatorSize, kZip64LocatorSize);
  if (!loc) return Error("zip64 end of central directory locator: " + loc.error().message());
  const uint64_t at = le64(loc->data() + 8);
  if (le32(loc->data() + 4) != 0 || le32(loc->data() + 16) > 1) {
    return Error("the archive spans more than one disk");
  }
  if (at > endAt - kZip64LocatorSize || endAt - kZip64LocatorSize - at < kZip64EndSize) {
    return Error("the zip64 end of central directory record is not before its locator");
  }
  auto rec = w.get(at, kZip64EndSize);
  if (!rec) return Error("zip64 end of central directory record: " + rec.error().message());
  const char* p = rec->data();
  if (le32(p) != kZip64EndSignature) {
    return Error("no zip64 end of central directory record where its locator points");
  }
  if (le32(p + 16) != 0 || le32(p + 20) != 0 || le64(p + 24) != le64(p + 32)) {
    return Error("the archive spans more than one disk");
  }
  return directoryPlace{le64(p + 32), le64(p + 48), le64(p + 40), at};
}

// The end record closest to the end of the file whose comment fits in the file, and the
// directory's place as it (or the zip64 end record it leads to) gives it.
Result<directoryPlace> findDirectory(window& w, uint64_t size) {
  if (size < kEndSize) return Error("no end of central directory record: the file is too short");
  const uint64_t tailLen = std::min<uint64_t>(size, kEndSize + kMaxComment);
  const uint64_t tailStart = size - tailLen;
  auto tail = w.get(tailStart, static_cast<size_t>(tailLen));
  if (!tail) return Error("end of central directory record: " + tail.error().message());
  const std::string tailCopy(*tail);  // the window moves on below
  for (size_t i = tailCopy.size() - kEndSize + 1; i-- > 0;) {
    const char* p = tailCopy.data() + i;
    if (le32(p) != kEndSignature) continue;
    if (i + kEndSize + le16(p + 20) > tailCopy.size()) continue;  // a comment past the end
    const uint64_t endAt = tailStart + i;
    // A locator just before the end record means the zip64 record holds the true values.
    if (endAt >= kZip64LocatorSize) {
      auto sig = w.get(endAt - kZip64LocatorSize, 4);
      if (!sig) return Error("zip64 end of central directory locator: " + sig.error().message());
      if (le32(sig->data()) == kZip64LocatorSignature) return readZip64End(w, endAt);
    }
    if (le16(p + 4) != 0 || le16(p + 6) != 0 || le16(p + 8) != le16(p + 10)) {
      return Error("the archive spans more than one disk");
    }
    return directoryPlace{le16(p + 10), le32(p + 16), le32(p + 12), endAt};
  }
  return Error("no end of central directory record");
}

// The zip64 extra field's values replace the entry's fields that hold their all-ones mark,
// in the order the format gives them.
Result<void> applyZip64Extra(std::string_view extra, DirectoryEntry& e, bool wantSize,
                             bool wantCompressed, bool wantOffset) {
  while (extra.size() >= 4) {
    const uint16_t id = le16(extra.data());
    const uint16_t len = le16(extra.data() + 2);
    if (len > extra.size() - 4) break;
    if (id != kZip64ExtraId) {
      extra.remove_prefix(4 + size_t{len});
      continue;
    }
    std::string_view v = extra.substr(4, len);
    for (auto [want, field] : {std::pair{wantSize, &e.uncompressedSize},
                               std::pair{wantCompressed, &e.compressedSize},
                               std::pair{wantOffset, &e.localHeaderOffset}}) {
      if (!want) continue;
      if (v.size() < 8) return Error("its zip64 extra field is too short");
      *field = le64(v.data());
      v.remove_prefix(8);
    }
    return {};
  }
  return Error("it lacks the zip64 extra field its sizes call for");
}

Result<std::vector<DirectoryEntry>> readEntries(window& w, const directoryPlace& d) {
  if (d.offset > d.end || d.size > d.end - d.offset) {
    return Error("the central directory does not end before its end record");
  }
  if (d.entries > d.size / kCentralSize) {
    return Error("the end record counts " + std::to_string(d.entries) +
                 " entries, more than the central directory can hold");
  }
  std::vector<DirectoryEntry> entries;
  // The count is only known to fit the directory's claimed size, which may be most of a large
  // (or sparse) file: memory grows with the entries actually read, not with the claim.
  entries.reserve(static_cast<size_t>(std::min<uint64_t>(d.entries, kWindow / kCentralSize)));
  uint64_t at = d.offset;
  const uint64_t end = d.offset + d.size;
  for (uint64_t i = 0; i < d.entries; ++i) {
    auto fail = [i](std::string_view what) {
      return Error("central directory entry " + std::to_string(i) + std::string(what));
    };
    if (end - at < kCentralSize) return fail(" runs past the directory's end");
    auto fixed = w.get(at, kCentralSize);
    if (!fixed) return fail(": " + fixed.error().message());
    const char* p = fixed->data();
    if (le32(p) != kCentralSignature) return fail(" has no entry signature");
    DirectoryEntry e;
    e.crc = le32(p + 16);
    e.compressedSize = le32(p + 20);
    e.uncompressedSize = le32(p + 24);
    e.localHeaderOffset = le32(p + 42);
    const size_t nameLen = le16(p + 28);
    const size_t extraLen = le16(p + 30);
    const size_t commentLen = le16(p + 32);
    const uint64_t total = kCentralSize + nameLen + extraLen + commentLen;
    if (total > end - at) return fail(" runs past the directory's end");
    auto name = w.get(at + kCentralSize, nameLen);
    if (!name) return fail(": " + name.error().message());
    e.name = std::string(*name);
    const bool wantSize = e.uncompressedSize == 0xffffffff;
    const bool wantCompressed = e.compressedSize == 0xffffffff;
    const bool wantOffset = e.localHeaderOffset == 0xffffffff;
    if (wantSize || wantCompressed || wantOffset) {
      auto extra = w.get(at + kCentralSize + nameLen, extraLen);
      if (!extra) return fail(": " + extra.error().message());
      if (auto r = applyZip64Extra(*extra, e, wantSize, wantCompressed, wantOffset); !r) {
        return fail(": " + r.error().message());
      }
    }
    entries.push_back(std::move(e));
    at += total;
  }
  return entries;
}

// Reads each entry's local header for the length of its name and extra field, which may
// differ from the central entry's, and so the end of its data range. The headers are visited
// in file order and each read reaches only as far as the headers after it that fit in one
// window: the directory's order is the file's to choose, and entries pointing back and forth
// would otherwise cost a window each; a header far from the next costs its own bytes only.
void findDataRanges(window& w, uint64_t size, std::vector<DirectoryEntry>& entries) {
  std::vector<DirectoryEntry*> byOffset;
  byOffset.reserve(entries.size());
  for (DirectoryEntry& e : entries) byOffset.push_back(&e);
  std::sort(byOffset.begin(), byOffset.end(), [](const DirectoryEntry* a, const DirectoryEntry* b) {
    return a->localHeaderOffset < b->localHeaderOffset;
  });
  size_t last = 0;  // the furthest header the read at the current one takes in
  for (size_t k = 0; k < byOffset.size(); ++k) {
    DirectoryEntry& e = *byOffset[k];
    last = std::max(last, k);
    while (last + 1 < byOffset.size() &&
           byOffset[last + 1]->localHeaderOffset - e.localHeaderOffset <= kWindow - kLocalSize) {
      ++last;
    }
    const auto ahead = static_cast<size_t>(byOffset[last]->localHeaderOffset - e.localHeaderOffset) + kLocalSize;
    e.state = EntryState::damaged;
    auto h = w.get(e.localHeaderOffset, kLocalSize, ahead);
    if (!h || le32(h->data()) != kLocalSignature) continue;
    const uint64_t headerEnd =
        e.localHeaderOffset + kLocalSize + le16(h->data() + 26) + le16(h->data() + 28);
    if (headerEnd > size || e.compressedSize > size - headerEnd) continue;
    e.dataEnd = headerEnd + e.compressedSize;
    e.state = EntryState::kept;
  }
}

// Keeps an entry only when its range overlaps none kept before it: the kept ranges stay
// disjoint, so what they give out is bounded by the file's own bytes.
void markSharedData(std::vector<DirectoryEntry>& entries) {
  std::map<uint64_t, uint64_t> kept;  // start -> end, disjoint
  for (DirectoryEntry& e : entries) {
    if (e.state != EntryState::kept) continue;
    auto next = kept.lower_bound(e.localHeaderOffset);
    bool overlaps = next != kept.end() && next->first < e.dataEnd;
    if (!overlaps && next != kept.begin()) overlaps = std::prev(next)->second > e.localHeaderOffset;
    if (overlaps) {
      e.state = EntryState::sharesData;
    } else {
      kept.emplace_hint(next, e.localHeaderOffset, e.dataEnd);
    }
  }
}

}  // namespace

Result<std::vector<DirectoryEntry>> ReadDirectory(ArchiveBytes& in) {
  window w(in);
  auto place = findDirectory(w, in.size());
  if (!place) return place.error();
  auto entries = readEntries(w, *place);
  if (!entries) return entries.error();
  findDataRanges(w, in.size(), *entries);
  markSharedData(*entries);
  return entries;
}

}  // namespace ziputil
