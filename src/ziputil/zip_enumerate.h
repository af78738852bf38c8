// Listing of a ZIP archive's members for enumeration and the single-file scan.
// Member names are given as libzip decodes them: names stored as UTF-8 (flagged or not) stay
// as they are, other names (older Windows tools) are read as CP437 and given in UTF-8. Each
// member carries the index it has in the archive's directory, which is how readers find it:
// a name look-up by the raw stored bytes does not find what the decoded listing gave out.
// Members that repeat an earlier member's name are listed too, each under a copy name of its
// own ("a.txt (copy 2)"), so no member's record hides another's.
// The listing leaves out, and counts, the members that share data with an earlier member (the
// ZIP bomb's trick) or whose data cannot be found (zip_directory.h), so every road that lists
// an archive reads it by one rule. Those verdicts come from our reading of the directory, so
// libzip's must agree with it entry by entry on name, sizes and checksum, or the archive is
// refused; and libzip reads a member only within the data range our reading gives it
// (ReadFence), or that member's read fails.
// Thread safety: pure functions; an OpenedArchive is used on one thread at a time.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "doriziveze/common/result.h"
#include "ziputil/zip_directory.h"

typedef struct zip zip_t;

namespace ziputil {

struct Member {
  uint64_t size = 0;   // uncompressed
  uint64_t index = 0;  // in the archive's directory
  uint64_t copy = 0;   // 0 when listed under its own name, else the copy number of CopyName
  bool operator==(const Member&) const = default;
};

using MemberMap = std::map<std::string, Member>;

// The name a member is listed under when an earlier member holds its name: "a.txt (copy 2)"
// for the second member named "a.txt". REQUIRES: copy >= 2.
std::string CopyName(const std::string& name, uint64_t copy);

// The member's own name, given the name it is listed under (which CopyName made for a copy).
std::string_view OwnName(std::string_view listed, const Member& m);

struct SharedName {
  std::string name;
  uint64_t members = 0;  // how many hold it, 2 or more
  bool operator==(const SharedName&) const = default;
};

struct Listing {
  MemberMap members;
  uint64_t sharedData = 0;  // members refused: their data overlaps an earlier member's
  uint64_t damaged = 0;     // members refused: no local header, or data past the file's end
  // Names held by more than one listed member, in directory order of their first holders.
  std::vector<SharedName> sharedNames;
  // Listed names the caller could not record: another row already has the member's path.
  // Filled in by the caller, counted in Problems.
  std::vector<std::string> unrecorded;

  // One line per kind of refusal, for the archive's own record ("zip: 14999 members share
  // data with another member and are not read"), then one per shared name and one for the
  // members not recorded (the first few names quoted); empty when there is nothing to say.
  std::string Problems() const;
};

// The names quoted in a listing's problems, per kind: the rest are counted.
inline constexpr size_t kNamesInProblems = 10;

// Name -> member for every member whose size is not 0 (folders and empty members are left
// out) and that is not refused. Every member is listed under a name of its own: the first
// holder of a name in directory order keeps it, each later one is listed under CopyName
// with the next copy number that no member's own name and no earlier copy has taken.
// Fails when the archive cannot be opened, or its directory read by libzip or by
// ReadDirectory, or the two readings disagree.
doriziveze::common::Result<Listing> ListArchive(const std::string& pathToZipFile);

// The members of ListArchive alone.
doriziveze::common::Result<MemberMap> FileEnumerate(const std::string& pathToZipFile);

// The same listing of an archive already open, given our reading of its directory; fails when
// the two readings of the directory disagree on the entries' count, names, sizes or checksums.
doriziveze::common::Result<Listing> ListMembers(zip_t* za, const std::vector<DirectoryEntry>& directory);

struct ArchiveDiscard {
  void operator()(zip_t* z) const;  // read only: never rewrites the file
};
using ArchiveHandle = std::unique_ptr<zip_t, ArchiveDiscard>;

// What tells one archive file from another, or from the same path after a change.
struct FileIdentity {
  uint64_t device = 0, inode = 0, size = 0;
  int64_t mtimeSec = 0, mtimeNsec = 0;
  bool operator==(const FileIdentity&) const = default;
};
doriziveze::common::Result<FileIdentity> IdentityOf(const std::string& path);

// Where libzip may read in an archive's file: anywhere while it lists the archive, then only
// in the data range our reading of the directory gives the member being read. libzip keeps
// the offsets it reads members from to itself; held to ours, a member is read from where our
// verdicts on it apply, or fails. One per open archive, used on that archive's thread only.
class ReadFence {
 public:
  // Allows reads within [begin, end) only, and forgets earlier refusals.
  void Limit(uint64_t begin, uint64_t end);
  void Lift();
  // Whether the n bytes at offset may be read; a refusal is remembered.
  bool Allows(uint64_t offset, uint64_t n);
  // Whether a read was refused since the last Limit.
  bool Breached() const { return breached_; }

 private:
  uint64_t begin_ = 0, end_ = UINT64_MAX;
  bool breached_ = false;
};

// [localHeaderOffset, dataEnd) of one directory entry: all a reader of it needs to read.
struct DataRange {
  uint64_t begin = 0, end = 0;
};

// An archive open through libzip with its listing and the identity of the file both were
// read from (one open file serves both readings), each entry's data range by index, and the
// fence libzip's reads pass.
struct OpenedArchive {
  ArchiveHandle archive;
  FileIdentity identity;
  Listing listing;
  std::vector<DataRange> ranges;
  std::shared_ptr<ReadFence> fence;
};
// Error messages give the reason only, without the path. No link is followed in the path.
doriziveze::common::Result<OpenedArchive> OpenArchive(const std::string& pathToZipFile);

}  // namespace ziputil
