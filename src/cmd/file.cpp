/*
 * Derives values from a scan record and filters or tallies match rows, computing each result
 * afresh and leaving the stored fields unchanged.
 */
#include "cmd/file.h"

namespace cmd {

std::string File::BaseFileName() const {
  if (Path.empty()) return "";
  return fileutil::Base(Path);
}

std::vector<fileutil::PathPart> File::PathParts() const { return fileutil::SplitPath(Path); }

std::string File::ShortSHA256() const { return SHA256.substr(0, 8); }

std::chrono::milliseconds File::ScanDuration() const {
  // A scan started but not finished has finish 0, which would otherwise give a huge negative span.
  if (ScanStartedAt == 0 || ScanFinishedAt == 0) return std::chrono::milliseconds(0);
  int64_t d = 0;
  // Times come from the database, which a user may edit: an overflowing span counts as none.
  if (__builtin_sub_overflow(ScanFinishedAt, ScanStartedAt, &d)) return std::chrono::milliseconds(0);
  return std::chrono::milliseconds(d);
}

Matches Matches::ByType(const std::string& piiType) const {
  Matches out;
  for (const Match& m : *this) {
    if (m.Type == piiType) out.push_back(m);
  }
  return out;
}

std::map<std::string, int64_t> Matches::TypesWithCounts() const {
  std::map<std::string, int64_t> counts;
  // A type's count starts at zero on first sight, so types a, b, a give a=2, b=1.
  for (const Match& m : *this) ++counts[m.Type];
  return counts;
}

}  // namespace cmd
