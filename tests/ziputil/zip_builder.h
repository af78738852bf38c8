// Builds ZIP archives byte by byte for tests, among them ones no ZIP writer makes: central
// entries that share a local header or point into another member's data, zip64 records, and
// the classic bomb (one deflated member whose central entry is repeated under many names), and
// archives with two directories.
// Thread safety: values and pure functions.
#pragma once

#include <zip.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ziputil::testzip {

inline uint32_t Crc32(std::string_view data) {
  uint32_t crc = 0xffffffffu;
  for (unsigned char ch : data) {
    crc ^= ch;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

inline void Put16(std::string& out, uint64_t v) {
  for (int i = 0; i < 2; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
}
inline void Put32(std::string& out, uint64_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
}
inline void Put64(std::string& out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
}

// A local header and the member's data, stored (method 0).
inline std::string LocalRecord(const std::string& name, const std::string& data) {
  std::string out;
  Put32(out, 0x04034b50);
  Put16(out, 20);  // version needed
  Put16(out, 0);   // flags
  Put16(out, 0);   // stored
  Put32(out, 0);   // time and date
  Put32(out, Crc32(data));
  Put32(out, data.size());
  Put32(out, data.size());
  Put16(out, name.size());
  Put16(out, 0);
  return out + name + data;
}

struct CentralEntry {
  std::string name;
  uint64_t offset = 0;  // of the local header
  uint64_t compressed = 0;
  uint64_t size = 0;
  uint32_t crc = 0;
  bool zip64 = false;  // sizes and offset in a zip64 extra field, 0xffffffff in the entry
};

// The bytes before the directory, the directory's entries, and Build to close the archive.
struct Archive {
  std::string bytes;
  std::vector<CentralEntry> central;

  // A stored member with its own local header; returns its entry's index.
  size_t AddMember(const std::string& name, const std::string& data, bool zip64 = false) {
    central.push_back({name, bytes.size(), data.size(), data.size(), Crc32(data), zip64});
    bytes += LocalRecord(name, data);
    return central.size() - 1;
  }
  // Another central entry for the data of entry i, under its own name.
  void AddAlias(size_t i, const std::string& name) {
    CentralEntry e = central.at(i);
    e.name = name;
    central.push_back(e);
  }

  // The directory, then the end record; zip64 writes the zip64 end record and its locator
  // first and puts 0xffff and 0xffffffff in the end record.
  std::string Build(bool zip64 = false) const {
    std::string out = bytes;
    const uint64_t cdOffset = out.size();
    for (const CentralEntry& e : central) {
      std::string extra;
      if (e.zip64) {
        Put16(extra, 0x0001);
        Put16(extra, 24);
        Put64(extra, e.size);
        Put64(extra, e.compressed);
        Put64(extra, e.offset);
      }
      Put32(out, 0x02014b50);
      Put16(out, 45);  // made by
      Put16(out, 20);  // needed
      Put16(out, 0);
      Put16(out, 0);
      Put32(out, 0);
      Put32(out, e.crc);
      Put32(out, e.zip64 ? 0xffffffff : e.compressed);
      Put32(out, e.zip64 ? 0xffffffff : e.size);
      Put16(out, e.name.size());
      Put16(out, extra.size());
      Put16(out, 0);  // comment
      Put16(out, 0);  // disk
      Put16(out, 0);  // internal attributes
      Put32(out, 0);  // external attributes
      Put32(out, e.zip64 ? 0xffffffff : e.offset);
      out += e.name + extra;
    }
    const uint64_t cdSize = out.size() - cdOffset;
    if (zip64) {
      const uint64_t at = out.size();
      Put32(out, 0x06064b50);
      Put64(out, 44);
      Put16(out, 45);
      Put16(out, 45);
      Put32(out, 0);
      Put32(out, 0);
      Put64(out, central.size());
      Put64(out, central.size());
      Put64(out, cdSize);
      Put64(out, cdOffset);
      Put32(out, 0x07064b50);
      Put32(out, 0);
      Put64(out, at);
      Put32(out, 1);
    }
    Put32(out, 0x06054b50);
    Put16(out, 0);
    Put16(out, 0);
    Put16(out, zip64 ? 0xffff : central.size());
    Put16(out, zip64 ? 0xffff : central.size());
    Put32(out, zip64 ? 0xffffffff : cdSize);
    Put32(out, zip64 ? 0xffffffff : cdOffset);
    Put16(out, 0);
    return out;
  }
};

// The archive `first` builds, then a second directory of `second`'s entries over the same
// bytes and its own end record: the end record nearest the file's end names the second.
inline std::string WithSecondDirectory(const Archive& first, std::vector<CentralEntry> second) {
  Archive both{first.Build(), std::move(second)};
  return both.Build();
}

// An archive of one member deflated by libzip, as bytes; empty on failure.
inline std::string DeflatedArchive(const std::string& name, const std::string& data) {
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* src = zip_source_buffer_create(nullptr, 0, 0, &err);
  if (src == nullptr) return "";
  zip_source_keep(src);
  std::string out;
  zip_t* za = zip_open_from_source(src, ZIP_TRUNCATE, &err);
  if (za != nullptr) {
    zip_source_t* member = zip_source_buffer(za, data.data(), data.size(), 0);
    if (member == nullptr || zip_file_add(za, name.c_str(), member, 0) < 0 || zip_close(za) != 0) {
      zip_discard(za);
    } else if (zip_source_open(src) == 0) {
      char buf[1 << 16];
      zip_int64_t got;
      while ((got = zip_source_read(src, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(got));
      zip_source_close(src);
    }
  }
  zip_source_free(src);
  zip_error_fini(&err);
  return out;
}

// The classic bomb: the one-member archive `one` (as DeflatedArchive writes it: no comment,
// one central entry) with its central entry repeated `entries` times, the copies named by
// `nameOf(i)` (i from 1). Empty when `one` is not such an archive. REQUIRES: entries <= 65535.
template <class NameFn>
std::string RepeatCentralEntry(const std::string& one, size_t entries, NameFn nameOf) {
  auto le = [&](size_t at, int n) {
    uint64_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(one[at + i]);
    return v;
  };
  if (one.size() < 22 || le(one.size() - 22, 4) != 0x06054b50) return "";
  const size_t eocd = one.size() - 22;
  const size_t cdOffset = le(eocd + 16, 4);
  if (cdOffset + 46 > eocd || le(cdOffset, 4) != 0x02014b50) return "";
  const size_t nameLen = le(cdOffset + 28, 2);
  const size_t extraLen = le(cdOffset + 30, 2);
  const size_t commentLen = le(cdOffset + 32, 2);
  if (cdOffset + 46 + nameLen + extraLen + commentLen != eocd) return "";
  std::string head = one.substr(cdOffset, 28);
  std::string tail = one.substr(cdOffset + 30, 16);  // extra length onwards, before the name
  std::string extra = one.substr(cdOffset + 46 + nameLen, extraLen + commentLen);
  std::string out = one.substr(0, cdOffset);
  for (size_t i = 1; i <= entries; ++i) {
    const std::string name = nameOf(i);
    out += head;
    Put16(out, name.size());
    out += tail + name + extra;
  }
  const uint64_t cdSize = out.size() - cdOffset;
  Put32(out, 0x06054b50);
  Put32(out, 0);
  Put16(out, entries);
  Put16(out, entries);
  Put32(out, cdSize);
  Put32(out, cdOffset);
  Put16(out, 0);
  return out;
}

}  // namespace ziputil::testzip
