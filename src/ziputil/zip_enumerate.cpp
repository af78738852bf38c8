#include "ziputil/zip_enumerate.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "fileutil/regular_file.h"
#include "strutil/quote.h"

namespace ziputil {

using doriziveze::common::Error;
using doriziveze::common::Result;

namespace {

std::string count(uint64_t n, const char* one, const char* many) {
  return std::to_string(n) + (n == 1 ? one : many);
}

FileIdentity identityOf(const struct stat& st) {
  return FileIdentity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),
                      static_cast<uint64_t>(st.st_size), static_cast<int64_t>(st.st_mtim.tv_sec),
                      static_cast<int64_t>(st.st_mtim.tv_nsec)};
}

struct fdCloser {
  int fd;
  ~fdCloser() {
    if (fd >= 0) ::close(fd);
  }
};

// Lists each member under a name of its own, so that no member's row hides another's: a
// later holder of a taken name gets the first copy name free of every member's own name and
// of the copies given before it. Counters per name keep the search linear in the members.
void nameEveryMember(std::vector<std::pair<std::string, Member>>& listed, Listing& out) {
  std::unordered_set<std::string> own;
  own.reserve(listed.size());
  for (const auto& [name, m] : listed) own.insert(name);
  std::unordered_map<std::string, std::pair<uint64_t, size_t>> seen;  // next copy, shared-name slot
  for (auto& [name, m] : listed) {
    auto [it, first] = seen.try_emplace(name, uint64_t{2}, SIZE_MAX);
    if (first) {
      out.members.emplace(std::move(name), m);
      continue;
    }
    auto& [next, slot] = it->second;
    if (slot == SIZE_MAX) {
      slot = out.sharedNames.size();
      out.sharedNames.push_back({name, 1});
    }
    ++out.sharedNames[slot].members;
    std::string copy;
    do {
      copy = CopyName(name, next++);
    } while (own.count(copy) != 0 || out.members.count(copy) != 0);
    m.copy = next - 1;
    out.members.emplace(std::move(copy), m);
  }
}

}  // namespace

void ArchiveDiscard::operator()(zip_t* z) const { zip_discard(z); }

std::string CopyName(const std::string& name, uint64_t copy) {
  return name + " (copy " + std::to_string(copy) + ")";
}

std::string_view OwnName(std::string_view listed, const Member& m) {
  if (m.copy == 0) return listed;
  const size_t suffix = CopyName("", m.copy).size();
  return listed.substr(0, listed.size() >= suffix ? listed.size() - suffix : 0);
}

std::string Listing::Problems() const {
  std::string out;
  auto line = [&](const std::string& text) {
    if (!out.empty()) out += '\n';
    out += "zip: " + text;
  };
  if (sharedData > 0) {
    out += "zip: " + count(sharedData, " member shares data with another member and is not read",
                           " members share data with another member and are not read");
  }
  if (damaged > 0) {
    if (!out.empty()) out += '\n';
    out += "zip: " + count(damaged,
                           " member has a damaged local header or runs past the end of the file "
                           "and is not read",
                           " members have a damaged local header or run past the end of the file "
                           "and are not read");
  }
  for (size_t i = 0; i < sharedNames.size() && i < kNamesInProblems; ++i) {
    const SharedName& n = sharedNames[i];
    line(std::to_string(n.members) + " members are named " + strutil::Quote(n.name) +
         "; each after the first is read as " + strutil::Quote(CopyName(n.name, 2)) +
         " and so on");
  }
  if (sharedNames.size() > kNamesInProblems) {
    line(count(sharedNames.size() - kNamesInProblems, " more name is", " more names are") +
         " held by more than one member; each after the first is read as \"<name> (copy N)\"");
  }
  if (!unrecorded.empty()) {
    std::string names;
    for (size_t i = 0; i < unrecorded.size() && i < kNamesInProblems; ++i) {
      names += (i > 0 ? ", " : "") + strutil::Quote(unrecorded[i]);
    }
    if (unrecorded.size() > kNamesInProblems) {
      names += ", and " + std::to_string(unrecorded.size() - kNamesInProblems) + " more";
    }
    line(count(unrecorded.size(), " member is not recorded, as another file has its path: ",
               " members are not recorded, as other files have their paths: ") +
         names);
  }
  return out;
}

Result<Listing> ListMembers(zip_t* za, const std::vector<DirectoryEntry>& directory) {
  Listing out;
  std::vector<std::pair<std::string, Member>> listed;
  const zip_int64_t n = zip_get_num_entries(za, 0);
  if (n < 0) return Error(zip_strerror(za));
  if (static_cast<uint64_t>(n) != directory.size()) {
    return Error("the central directory holds " + std::to_string(directory.size()) +
                 " entries where libzip lists " + std::to_string(n));
  }
  for (zip_int64_t i = 0; i < n; ++i) {
    const DirectoryEntry& d = directory[static_cast<size_t>(i)];
    zip_stat_t st;
    zip_stat_init(&st);
    // Flags 0: the name decoded as the archive's encoding flag and its bytes suggest.
    if (zip_stat_index(za, static_cast<zip_uint64_t>(i), 0, &st) != 0) return Error(zip_strerror(za));
    // The indexes of the two readings must name the same entries, or the data ranges found
    // would be charged to the wrong members.
    if (((st.valid & ZIP_STAT_COMP_SIZE) && st.comp_size != d.compressedSize) ||
        ((st.valid & ZIP_STAT_SIZE) && st.size != d.uncompressedSize) ||
        ((st.valid & ZIP_STAT_CRC) && st.crc != d.crc)) {
      return Error("central directory entry " + std::to_string(i) + " reads otherwise through libzip");
    }
    // Two directories may hold the same sizes; the names tell them apart (and the offsets,
    // which libzip keeps to itself, are held to ours as each member is read: ReadFence).
    const char* raw = zip_get_name(za, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
    if (raw == nullptr || d.name != raw) {
      return Error("central directory entry " + std::to_string(i) + " is named otherwise through libzip");
    }
    if (!(st.valid & ZIP_STAT_NAME) || !(st.valid & ZIP_STAT_SIZE) || st.name == nullptr) continue;
    if (st.size == 0) continue;
    if (d.state == EntryState::sharesData) {
      ++out.sharedData;
      continue;
    }
    if (d.state == EntryState::damaged) {
      ++out.damaged;
      continue;
    }
    listed.push_back({st.name, Member{st.size, static_cast<uint64_t>(i)}});
  }
  nameEveryMember(listed, out);
  return out;
}

Result<FileIdentity> IdentityOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return Error(std::strerror(errno));
  return identityOf(st);
}

void ReadFence::Limit(uint64_t begin, uint64_t end) {
  begin_ = begin;
  end_ = end;
  breached_ = false;
}

void ReadFence::Lift() {
  begin_ = 0;
  end_ = UINT64_MAX;
}

bool ReadFence::Allows(uint64_t offset, uint64_t n) {
  const bool ok = offset >= begin_ && offset <= end_ && n <= end_ - offset;
  if (!ok) breached_ = true;
  return ok;
}

namespace {

// The archive's file as libzip reads it: one descriptor read with pread, every read held to
// the fence. libzip reads a member's local header and then its data in small reads, and
// neighbouring members lie close together: small reads are served from a window read ahead.
constexpr size_t kReadAhead = 16 * 1024;

struct fencedFile {
  fdCloser file;
  uint64_t size = 0;
  int64_t mtime = 0;
  uint64_t pos = 0;
  zip_error_t error;
  std::shared_ptr<ReadFence> fence;
  std::string ahead;
  uint64_t aheadAt = 0;

  bool read(uint64_t at, size_t n, char* out) {
    if (at >= aheadAt && at - aheadAt <= ahead.size() && n <= ahead.size() - (at - aheadAt)) {
      std::memcpy(out, ahead.data() + (at - aheadAt), n);
      return true;
    }
    FileArchiveBytes bytes(file.fd, size);
    if (n >= kReadAhead) return static_cast<bool>(bytes.ReadAt(at, n, out));
    ahead.resize(static_cast<size_t>(std::min<uint64_t>(kReadAhead, size - at)));
    aheadAt = at;
    if (!bytes.ReadAt(at, ahead.size(), ahead.data())) {
      ahead.clear();
      return false;
    }
    std::memcpy(out, ahead.data(), n);
    return true;
  }
};

zip_int64_t fencedRead(void* state, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
  auto* f = static_cast<fencedFile*>(state);
  switch (cmd) {
    case ZIP_SOURCE_OPEN:
      f->pos = 0;
      return 0;
    case ZIP_SOURCE_READ: {
      const uint64_t n = f->pos >= f->size ? 0 : std::min<uint64_t>(len, f->size - f->pos);
      if (n == 0) return 0;
      if (!f->fence->Allows(f->pos, n)) {
        zip_error_set(&f->error, ZIP_ER_READ, EPERM);
        return -1;
      }
      if (!f->read(f->pos, static_cast<size_t>(n), static_cast<char*>(data))) {
        zip_error_set(&f->error, ZIP_ER_READ, EIO);
        return -1;
      }
      f->pos += n;
      return static_cast<zip_int64_t>(n);
    }
    case ZIP_SOURCE_CLOSE:
      return 0;
    case ZIP_SOURCE_STAT: {
      auto* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, len, &f->error);
      if (st == nullptr) return -1;
      zip_stat_init(st);
      st->size = f->size;
      st->mtime = static_cast<time_t>(f->mtime);
      st->valid |= ZIP_STAT_SIZE | ZIP_STAT_MTIME;
      return sizeof(*st);
    }
    case ZIP_SOURCE_ERROR:
      return zip_error_to_data(&f->error, data, len);
    case ZIP_SOURCE_FREE:
      zip_error_fini(&f->error);
      delete f;
      return 0;
    case ZIP_SOURCE_SEEK: {
      const zip_int64_t at = zip_source_seek_compute_offset(f->pos, f->size, data, len, &f->error);
      if (at < 0) return -1;
      f->pos = static_cast<uint64_t>(at);
      return 0;
    }
    case ZIP_SOURCE_TELL:
      return static_cast<zip_int64_t>(f->pos);
    case ZIP_SOURCE_SUPPORTS:
      return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                            ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE,
                                            ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL, ZIP_SOURCE_SUPPORTS, -1);
    default:
      zip_error_set(&f->error, ZIP_ER_OPNOTSUPP, 0);
      return -1;
  }
}

std::string errorText(zip_error_t& err) {
  std::string msg = zip_error_strerror(&err);
  zip_error_fini(&err);
  return msg;
}

}  // namespace

Result<OpenedArchive> OpenArchive(const std::string& pathToZipFile) {
  // Without blocking: a FIFO put in the archive's place answers the open at once and is refused.
  // The path is one enumeration recorded, or one resolved from the user's: no link is followed
  // anywhere in it, so a folder swapped for a link to another's files is refused.
  fdCloser file{fileutil::OpenNoLinks(pathToZipFile, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY)};
  if (file.fd < 0) return Error(std::strerror(errno));
  struct stat st {};
  if (::fstat(file.fd, &st) != 0) return Error(std::strerror(errno));
  if (!S_ISREG(st.st_mode)) return Error("not a regular file");
  if (::fcntl(file.fd, F_SETFL, ::fcntl(file.fd, F_GETFL) & ~O_NONBLOCK) != 0) return Error(std::strerror(errno));
  // libzip reads through a descriptor of its own onto the same open file, so both readings
  // of the directory see one file even if the path is replaced meanwhile. It is close-on-exec,
  // as every descriptor of the scanner.
  auto* forZip = new fencedFile{fdCloser{::fcntl(file.fd, F_DUPFD_CLOEXEC, 0)}, static_cast<uint64_t>(st.st_size),
                                static_cast<int64_t>(st.st_mtim.tv_sec), 0, {},
                                std::make_shared<ReadFence>(), {}, 0};
  zip_error_init(&forZip->error);
  if (forZip->file.fd < 0) {
    const int e = errno;
    zip_error_fini(&forZip->error);
    delete forZip;
    return Error(std::strerror(e));
  }
  std::shared_ptr<ReadFence> fence = forZip->fence;
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* src = zip_source_function_create(fencedRead, forZip, &err);
  if (src == nullptr) {
    zip_error_fini(&forZip->error);
    delete forZip;
    return Error(errorText(err));
  }
  zip_t* z = zip_open_from_source(src, ZIP_RDONLY, &err);
  if (z == nullptr) {
    zip_source_free(src);  // frees forZip
    return Error(errorText(err));
  }
  zip_error_fini(&err);
  OpenedArchive out{ArchiveHandle(z), identityOf(st), {}, {}, std::move(fence)};
  FileArchiveBytes bytes(file.fd, static_cast<uint64_t>(st.st_size));
  auto directory = ReadDirectory(bytes);
  if (!directory) return directory.error();
  auto listing = ListMembers(z, *directory);
  if (!listing) return listing.error();
  out.listing = std::move(*listing);
  out.ranges.reserve(directory->size());
  for (const DirectoryEntry& d : *directory) out.ranges.push_back({d.localHeaderOffset, d.dataEnd});
  return out;
}

Result<Listing> ListArchive(const std::string& pathToZipFile) {
  auto opened = OpenArchive(pathToZipFile);
  if (!opened) return opened.error();
  return std::move(opened->listing);
}

Result<MemberMap> FileEnumerate(const std::string& pathToZipFile) {
  auto listing = ListArchive(pathToZipFile);
  if (!listing) return listing.error();
  return std::move(listing->members);
}

}  // namespace ziputil
