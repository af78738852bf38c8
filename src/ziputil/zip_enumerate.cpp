#include "ziputil/zip_enumerate.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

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

}  // namespace

void ArchiveDiscard::operator()(zip_t* z) const { zip_discard(z); }

std::string Listing::Problems() const {
  std::string out;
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
  return out;
}

Result<Listing> ListMembers(zip_t* za, const std::vector<DirectoryEntry>& directory) {
  Listing out;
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
    out.members[st.name] = Member{st.size, static_cast<uint64_t>(i)};
  }
  return out;
}

Result<FileIdentity> IdentityOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return Error(std::strerror(errno));
  return identityOf(st);
}

Result<OpenedArchive> OpenArchive(const std::string& pathToZipFile) {
  // Without blocking: a FIFO put in the archive's place answers the open at once and is refused.
  fdCloser file{::open(pathToZipFile.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY)};
  if (file.fd < 0) return Error(std::strerror(errno));
  struct stat st {};
  if (::fstat(file.fd, &st) != 0) return Error(std::strerror(errno));
  if (!S_ISREG(st.st_mode)) return Error("not a regular file");
  if (::fcntl(file.fd, F_SETFL, ::fcntl(file.fd, F_GETFL) & ~O_NONBLOCK) != 0) return Error(std::strerror(errno));
  // libzip reads through a descriptor of its own onto the same open file, so both readings
  // of the directory see one file even if the path is replaced meanwhile. It is close-on-exec,
  // as every descriptor of the scanner: zip_fdopen would read through a plain dup of it.
  fdCloser forZip{::fcntl(file.fd, F_DUPFD_CLOEXEC, 0)};
  if (forZip.fd < 0) return Error(std::strerror(errno));
  FILE* fp = ::fdopen(forZip.fd, "rb");
  if (fp == nullptr) return Error(std::strerror(errno));
  forZip.fd = -1;  // the stream's now
  zip_error_t err;
  zip_error_init(&err);
  zip_t* z = nullptr;
  if (zip_source_t* src = zip_source_filep_create(fp, 0, -1, &err); src == nullptr) {
    std::fclose(fp);
  } else if (z = zip_open_from_source(src, ZIP_RDONLY, &err); z == nullptr) {
    zip_source_free(src);  // closes the stream
  }
  if (z == nullptr) {
    std::string msg = zip_error_strerror(&err);
    zip_error_fini(&err);
    return Error(msg);
  }
  zip_error_fini(&err);
  OpenedArchive out{ArchiveHandle(z), identityOf(st), {}};
  FileArchiveBytes bytes(file.fd, static_cast<uint64_t>(st.st_size));
  auto directory = ReadDirectory(bytes);
  if (!directory) return directory.error();
  auto listing = ListMembers(z, *directory);
  if (!listing) return listing.error();
  out.listing = std::move(*listing);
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
