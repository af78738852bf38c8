#include "ziputil/zip_members.h"

#include <zip.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <list>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "ziputil/zip_enumerate.h"

namespace ziputil {

using doriziveze::common::Error;
using doriziveze::common::Result;

namespace {

struct memberCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};
using archivePtr = ArchiveHandle;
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

// Bytes given out per archive, for the whole process: the workers of a scan read one
// archive's members on many threads, each through its own held archive. Known by path and
// identity, so a changed file starts afresh; the least recently used are forgotten past
// kAccounts, which a scan meets only among that many other archives. The path counts by its
// hash, so the book's size does not grow with the lengths of the tree's paths.
using account = std::atomic<uint64_t>;
constexpr size_t kAccounts = 65536;
std::atomic<uint64_t> openings{0};

struct accountKey {
  FileIdentity identity;
  size_t pathHash = 0;
  bool operator==(const accountKey&) const = default;
};

struct accountKeyHash {
  size_t operator()(const accountKey& k) const {
    uint64_t h = k.pathHash;
    for (uint64_t v : {k.identity.device, k.identity.inode, k.identity.size,
                       static_cast<uint64_t>(k.identity.mtimeSec), static_cast<uint64_t>(k.identity.mtimeNsec)}) {
      h = (h ^ v) * 0x100000001b3u;
    }
    return static_cast<size_t>(h ^ (h >> 29));
  }
};

class accountBook {
 public:
  std::shared_ptr<account> get(const std::string& path, const FileIdentity& id) {
    const accountKey key{id, std::hash<std::string>{}(path)};
    std::lock_guard<std::mutex> lk(mu_);
    auto it = index_.find(key);
    if (it != index_.end()) {
      lru_.splice(lru_.begin(), lru_, it->second);
      return it->second->second;
    }
    lru_.emplace_front(key, std::make_shared<account>(0));
    index_.emplace(key, lru_.begin());
    if (lru_.size() > kAccounts) {
      index_.erase(lru_.back().first);
      lru_.pop_back();
    }
    return lru_.front().second;
  }

 private:
  using entry = std::pair<accountKey, std::shared_ptr<account>>;
  std::mutex mu_;
  std::list<entry> lru_;  // the most recently used first
  std::unordered_map<accountKey, std::list<entry>::iterator, accountKeyHash> index_;
};

accountBook& accounts() {
  static accountBook* book = new accountBook;  // never destroyed: worker threads may outlive exit
  return *book;
}

// Up to n of the bytes left to give out (0 when none are left).
size_t take(account& a, uint64_t bound, size_t n) {
  uint64_t used = a.load();
  size_t granted;
  do {
    if (used >= bound) return 0;
    granted = static_cast<size_t>(std::min<uint64_t>(n, bound - used));
  } while (!a.compare_exchange_weak(used, used + granted));
  return granted;
}

// An archive held open with its listing, so the members of one archive read one after
// another cost one opening and one listing, not one each (which made large archives
// quadratic). Known by its path and the file's identity, so a changed file is opened again.
struct heldArchiveEntry {
  std::string path;
  FileIdentity identity;
  ArchiveHandle z;
  MemberMap members;
  std::vector<DataRange> ranges;
  std::shared_ptr<ReadFence> fence;
  std::shared_ptr<account> given;
};

// Holds libzip's reads to one member's data range while that member is read.
class fenced {
 public:
  fenced(ReadFence& f, const DataRange& r) : f_(f) { f_.Limit(r.begin, r.end); }
  ~fenced() { f_.Lift(); }
  fenced(const fenced&) = delete;
  fenced& operator=(const fenced&) = delete;

 private:
  ReadFence& f_;
};

Error outsideItsData(const std::string& name) {
  return Error("zip: read " + name + ": libzip reads it outside the data its directory entry gives");
}

// Per thread (a libzip archive is not shared between threads): the last few archives read.
// A scan meets an archive's members in random order among other files, so more than one
// stays open; the member count bounds what the listings hold.
constexpr size_t kHeldArchives = 4;
constexpr size_t kHeldMembers = 200000;

Result<heldArchiveEntry*> heldArchive(const std::string& path) {
  thread_local std::list<heldArchiveEntry> held;  // the most recently used first
  // Only a held archive needs the file's identity looked up: opening one reads it anyway.
  auto it = std::find_if(held.begin(), held.end(), [&](const heldArchiveEntry& h) { return h.path == path; });
  if (it != held.end()) {
    auto id = IdentityOf(path);
    if (!id) return Error("zip: open " + path + ": " + id.error().message());
    if (it->identity == *id) {
      held.splice(held.begin(), held, it);
      return &held.front();
    }
    held.erase(it);
  }
  openings.fetch_add(1, std::memory_order_relaxed);
  auto opened = OpenArchive(path);
  if (!opened) return Error("zip: open " + path + ": " + opened.error().message());
  auto given = accounts().get(path, opened->identity);
  held.push_front(heldArchiveEntry{path, opened->identity, std::move(opened->archive),
                                   std::move(opened->listing.members), std::move(opened->ranges),
                                   std::move(opened->fence), std::move(given)});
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

uint64_t InflateBound(uint64_t archiveSize) {
  if (archiveSize > UINT64_MAX / kInflateBoundPerArchiveByte) return UINT64_MAX;
  return std::max(kMinInflateBound, archiveSize * kInflateBoundPerArchiveByte);
}

uint64_t ArchiveOpeningsForTesting() { return openings.load(); }

Result<MemberContent> ReadMember(const std::string& archivePath, const std::string& name,
                                 size_t limit, uint64_t inflateBound) {
  auto held = heldArchive(archivePath);
  if (!held) return held.error();
  const MemberMap& members = (*held)->members;
  auto it = members.find(name);
  if (it == members.end()) return Error("zip: no member named " + name);
  const uint64_t index = it->second.index;
  if (index >= (*held)->ranges.size()) return Error("zip: no member named " + name);
  ReadFence& fence = *(*held)->fence;
  fenced only(fence, (*held)->ranges[index]);
  auto f = openMember((*held)->z.get(), index);
  if (!f) return fence.Breached() ? outsideItsData(name) : f.error();
  account& given = *(*held)->given;
  const uint64_t bound = inflateBound != 0 ? inflateBound : InflateBound((*held)->identity.size);
  MemberContent out;
  const size_t chunk = 256 * 1024;
  while (out.data.size() < limit) {
    size_t at = out.data.size();
    const size_t granted = take(given, bound, std::min(chunk, limit - at));
    // With nothing left to give, one byte more tells whether the member has ended.
    const size_t want = granted > 0 ? granted : 1;
    out.data.resize(at + want);
    zip_int64_t got = zip_fread(f->get(), out.data.data() + at, want);
    if (got < 0) {
      given.fetch_sub(granted);
      if (fence.Breached()) return outsideItsData(name);
      return Error("zip: read " + name + ": " + zip_file_strerror(f->get()));
    }
    out.data.resize(at + static_cast<size_t>(got));
    if (granted == 0) {
      if (got == 0) return out;
      given.fetch_add(static_cast<uint64_t>(got));
      return Error("zip: read " + name + ": the archive's members have given out the " +
                   std::to_string(bound) + " bytes allowed for it");
    }
    given.fetch_sub(granted - static_cast<size_t>(got));
    if (got == 0) return out;
  }
  char probe;
  const zip_int64_t more = zip_fread(f->get(), &probe, 1);
  if (more > 0) given.fetch_add(static_cast<uint64_t>(more));
  out.truncated = more != 0;
  return out;
}

}  // namespace ziputil
