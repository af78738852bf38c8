#include "ziputil/zip_members.h"

#include <sys/stat.h>
#include <zip.h>

#include <cerrno>
#include <cstring>
#include <list>
#include <memory>
#include <vector>

#include "ziputil/zip_enumerate.h"

namespace ziputil {

using doriziveze::common::Error;
using doriziveze::common::Result;

namespace {

struct archiveCloser {
  void operator()(zip_t* z) const { zip_discard(z); }  // read only: never rewrite the file
};
struct memberCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};
using archivePtr = std::unique_ptr<zip_t, archiveCloser>;
using memberPtr = std::unique_ptr<zip_file_t, memberCloser>;

std::string openError(int code) {
  zip_error_t err;
  zip_error_init_with_code(&err, code);
  std::string text = zip_error_strerror(&err);
  zip_error_fini(&err);
  return text;
}

Result<archivePtr> openPath(const std::string& path) {
  int code = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_RDONLY, &code);
  if (z == nullptr) return Error("zip: open " + path + ": " + openError(code));
  return archivePtr(z);
}

Result<archivePtr> openBytes(std::string_view in) {
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* src = zip_source_buffer_create(in.data(), in.size(), 0, &err);
  if (src == nullptr) {
    std::string text = zip_error_strerror(&err);
    zip_error_fini(&err);
    return Error("zip: " + text);
  }
  zip_t* z = zip_open_from_source(src, ZIP_RDONLY, &err);
  if (z == nullptr) {
    std::string text = zip_error_strerror(&err);
    zip_error_fini(&err);
    zip_source_free(src);
    return Error("zip: " + text);
  }
  zip_error_fini(&err);
  return archivePtr(z);
}

Result<memberPtr> openMember(zip_t* z, zip_uint64_t index) {
  zip_file_t* f = zip_fopen_index(z, index, 0);
  if (f == nullptr) {
    const char* name = zip_get_name(z, index, ZIP_FL_ENC_RAW);
    return Error(std::string("zip: open member ") + (name ? name : "?") + ": " +
                 zip_strerror(z));
  }
  return memberPtr(f);
}

Result<void> processArchive(zip_t* z, size_t chunkSize, const ChunkFn& procFn) {
  if (chunkSize == 0) chunkSize = 5000;
  zip_int64_t n = zip_get_num_entries(z, 0);
  std::vector<char> buf(chunkSize);
  for (zip_int64_t i = 0; i < n; ++i) {
    auto f = openMember(z, static_cast<zip_uint64_t>(i));
    if (!f) return f.error();
    const char* raw = zip_get_name(z, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
    std::string name = raw != nullptr ? raw : "";
    while (true) {
      zip_int64_t got = zip_fread(f->get(), buf.data(), buf.size());
      if (got < 0) return Error("zip: read " + name + ": " + zip_file_strerror(f->get()));
      if (!procFn(name, std::string_view(buf.data(), static_cast<size_t>(got)))) return {};
      if (got == 0) break;
    }
  }
  return {};
}

// An archive held open with its listing, so the members of one archive read one after
// another cost one opening and one listing, not one each (which made large archives
// quadratic). Known by its path and the file's identity, so a changed file is opened again.
struct heldArchiveEntry {
  std::string path;
  struct stat st {};
  archivePtr z;
  MemberMap members;
};

// Per thread (a libzip archive is not shared between threads): the last few archives read.
// A scan meets an archive's members in random order among other files, so more than one
// stays open; the member count bounds what the listings hold.
constexpr size_t kHeldArchives = 4;
constexpr size_t kHeldMembers = 200000;

bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

Result<heldArchiveEntry*> heldArchive(const std::string& path) {
  thread_local std::list<heldArchiveEntry> held;  // the most recently used first
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    return Error("zip: open " + path + ": " + std::strerror(errno));
  }
  for (auto it = held.begin(); it != held.end(); ++it) {
    if (it->path != path) continue;
    if (sameFile(it->st, st)) {
      held.splice(held.begin(), held, it);
      return &held.front();
    }
    held.erase(it);
    break;
  }
  auto z = openPath(path);
  if (!z) return z.error();
  auto members = ListMembers(z->get());
  if (!members) return Error("zip: list " + path + ": " + members.error().message());
  held.push_front(heldArchiveEntry{path, st, std::move(*z), std::move(*members)});
  size_t total = 0;
  for (const auto& h : held) total += h.members.size();
  while (held.size() > 1 && (held.size() > kHeldArchives || total > kHeldMembers)) {
    total -= held.back().members.size();
    held.pop_back();
  }
  return &held.front();
}

}  // namespace

Result<void> ProcessZipBytes(std::string_view in, size_t chunkSize, const ChunkFn& procFn) {
  auto z = openBytes(in);
  if (!z) return z.error();
  return processArchive(z->get(), chunkSize, procFn);
}

Result<void> ProcessZipBytesFromPath(const std::string& pathToZipFile, size_t chunkSize,
                                     const ChunkFn& procFn) {
  auto z = openPath(pathToZipFile);
  if (!z) return z.error();
  return processArchive(z->get(), chunkSize, procFn);
}

Result<MemberContent> ReadMember(const std::string& archivePath, const std::string& name,
                                 size_t limit) {
  auto held = heldArchive(archivePath);
  if (!held) return held.error();
  const MemberMap& members = (*held)->members;
  auto it = members.find(name);
  if (it == members.end()) return Error("zip: no member named " + name);
  auto f = openMember((*held)->z.get(), it->second.index);
  if (!f) return f.error();
  MemberContent out;
  const size_t chunk = 256 * 1024;
  while (out.data.size() < limit) {
    size_t at = out.data.size();
    size_t want = std::min(chunk, limit - at);
    out.data.resize(at + want);
    zip_int64_t got = zip_fread(f->get(), out.data.data() + at, want);
    if (got < 0) return Error("zip: read " + name + ": " + zip_file_strerror(f->get()));
    out.data.resize(at + static_cast<size_t>(got));
    if (got == 0) return out;
  }
  char probe;
  out.truncated = zip_fread(f->get(), &probe, 1) != 0;
  return out;
}

}  // namespace ziputil
