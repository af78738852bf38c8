/*
 * Summarizes the scan database and prints it as text. buildReport gathers the totals and the
 * counts per type with one query each, topFilesPerPIIType makes a separate pass over the match
 * rows, and textReport joins the two before FormatTextReport lays them out without touching the
 * database. Query errors travel up as results and end the process only in textReport. The database
 * has to be opened first, which runReport does.
 */
#include "cmd/report.h"

#include <algorithm>
#include <cstdio>

#include "cmd/commands.h"
#include "strutil/log.h"
#include "strutil/quote.h"
#include "tmplfuncs/humanize.h"

namespace cmd {

namespace {

// An answer without a value becomes 0. The SQL text is added to an error, so the message tells
// which of the queries failed.
Result<int64_t> Count(Conn& c, const char* sql) {
  auto v = c.QueryInt(sql);
  if (!v) return Error::Wrap(v.error(), sql);
  return v->value_or(0);
}

// Row must be an aggregate of a text and an integer in that order, and the query must select its
// columns the same way. A failure midway drops the rows already read.
template <class Row>
Result<std::vector<Row>> Counts(Conn& c, const char* sql) {
  auto st = c.Prepare(sql);
  if (!st) return Error::Wrap(st.error(), sql);
  std::vector<Row> rows;
  for (;;) {
    auto more = st->Step();
    if (!more) return Error::Wrap(more.error(), sql);
    if (!*more) break;
    rows.push_back({st->Text(0), st->Int64(1)});
  }
  return rows;
}

// Lines of "cell\tvalue": the cells right-aligned to the widest cell plus one space, then the
// separator (if any) and the value.
std::string AlignedBlock(const std::vector<std::pair<std::string, std::string>>& lines, const char* sep) {
  // Measured in runes, not bytes, so a cell with letters of several bytes still lines up.
  size_t width = 0;
  for (const auto& l : lines) width = std::max(width, strutil::ToRunes(l.first).size());
  std::string out;
  for (const auto& [cell, value] : lines) {
    // Never below one space, as no cell is wider than `width`. In the report's first block the
    // widest cell, "Total Files Unscanned:", has 22 runes and gets 1 space, while "Total Files
    // Size:" has 17 and gets 6.
    out.append(width + 1 - strutil::ToRunes(cell).size(), ' ');
    out += cell;
    out += sep;
    out += value;
    out += '\n';
  }
  return out;
}

}  // namespace

Result<Report> buildReport(DB& d) {
  Report r;
  // Both times are fetched before the lease below, so this function holds no connection during
  // those calls.
  auto earliest = earliestScanTime(d);
  if (!earliest) return earliest.error();
  r.EarliestScanTime = *earliest;
  auto latest = latestScanTime(d);
  if (!latest) return latest.error();
  r.LatestScanTime = *latest;

  auto lease = d.Acquire();
  if (!lease) return lease.error();
  Conn& c = **lease;
  auto scanned = Count(c, "select count(*) from files where skip = 0 and scan_finished_at is not null;");
  if (!scanned) return scanned.error();
  r.TotalFilesScanned = *scanned;
  auto total = Count(c, "select count(*) from files;");
  if (!total) return total.error();
  r.TotalFiles = *total;
  // The sum over no rows is NULL, which is a size of 0.
  auto size = Count(c, "select sum(size) from files");
  if (!size) return size.error();
  // A negative sum is shown as 0, since the cast to unsigned would turn -1 into
  // 18446744073709551615.
  r.TotalFileSize = *size < 0 ? 0 : static_cast<uint64_t>(*size);
  // This is not the total minus the scanned files: a row with skip 0 whose scan started but did
  // not finish is in neither count.
  auto unscanned = Count(c, "select count(*) from files where scan_started_at is null or skip = 1;");
  if (!unscanned) return unscanned.error();
  r.TotalFilesUnscanned = *unscanned;

  // Only the count is ordered, so types with equal counts have no fixed order between them.
  auto mimes = Counts<MimeTypeCount>(c,
                                     "select mime_type, count(*) as count\n"
                                     "from files\n"
                                     "where mime_type is not null\n"
                                     "group by mime_type\n"
                                     "order by count desc");
  if (!mimes) return mimes.error();
  r.MimeTypeCounts = std::move(*mimes);
  auto types = Counts<PIITypeCount>(c,
                                    "select type, count(*) as count\n"
                                    "from matches m\n"
                                    "group by type\n"
                                    "order by count desc");
  if (!types) return types.error();
  r.PIITypeCounts = std::move(*types);
  return r;
}

Result<std::map<std::string, std::vector<TopFilePerPIIType>>> topFilesPerPIIType(DB& d) {
  // One pass over the rows in path order (the file_path index gives it without a sort): each
  // file's counts per type are offered to that type's list when the file's rows end, so memory
  // stays at kTopFilesPerType entries per type however many files there are. Paths arrive in
  // ascending order, so a later file with an equal count never displaces an earlier one.
  constexpr const char* kSql = "select file_path, type from matches order by file_path";
  std::map<std::string, std::vector<TopFilePerPIIType>> top;
  // Searched from the front for each row, which is cheap as long as one file has few distinct
  // types.
  std::vector<std::pair<std::string, int64_t>> counts;  // of the current file, few types
  std::string path;
  auto flush = [&] {
    for (const auto& [type, n] : counts) {
      std::vector<TopFilePerPIIType>& list = top[type];
      // A full list whose smallest total is at least `n` cannot change, and on a tie the earlier
      // path stays.
      if (list.size() == kTopFilesPerType && list.back().PIITotal >= n) continue;
      // The list runs from most to least, and this finds the first entry with a smaller total. For
      // totals 9, 5, 5, 2 and n = 5 that is the 2, so the new file goes in behind both equal ones.
      auto at = std::upper_bound(list.begin(), list.end(), n,
                                 [](int64_t v, const TopFilePerPIIType& e) { return v > e.PIITotal; });
      list.insert(at, {path, n});
      // The list holds one entry too many for a moment; the one dropped is the smallest.
      if (list.size() > kTopFilesPerType) list.pop_back();
    }
    counts.clear();
  };

  auto lease = d.Acquire();
  if (!lease) return lease.error();
  auto st = (*lease)->Prepare(kSql);
  if (!st) return Error::Wrap(st.error(), kSql);
  for (;;) {
    auto more = st->Step();
    if (!more) return Error::Wrap(more.error(), kSql);
    if (!*more) break;
    // A view into the current row, so the path and the type are copied before the next Step.
    const std::string_view p = st->TextView(0);
    if (p != path) {
      // Must run before `path` changes, because flush stores the counts under the old path. On the
      // first row there are no counts yet and it does nothing.
      flush();
      path.assign(p);
    }
    const std::string_view type = st->TextView(1);
    auto it = std::find_if(counts.begin(), counts.end(), [&](const auto& e) { return e.first == type; });
    if (it == counts.end()) {
      counts.emplace_back(std::string(type), 1);
    } else {
      ++it->second;
    }
  }
  // The last file has no following row to end it, so its counts are offered here. With no rows at
  // all the map stays empty.
  flush();
  return top;
}

std::string FormatTextReport(const Report& r) {
  std::string out = "Velmorandi Report\n\n";
  out += AlignedBlock({{"Total Files Size:", tmplfuncs::Bytes(r.TotalFileSize)},
                       {"Total Files Scanned:", tmplfuncs::Comma(r.TotalFilesScanned)},
                       {"Total Files Unscanned:", tmplfuncs::Comma(r.TotalFilesUnscanned)}},
                      "");
  out += "\nMime Type Counts\n";
  std::vector<std::pair<std::string, std::string>> mimes;
  // Paths and types come from the files scanned: each is escaped, so it stays one line of text.
  for (const MimeTypeCount& m : r.MimeTypeCounts) {
    mimes.emplace_back(strutil::Escape(m.MimeType), std::to_string(m.Count));
  }
  out += AlignedBlock(mimes, "|");
  // The 25 is plain text and has to be changed together with kTopFilesPerType.
  out += "\nTop 25 Files Per PII Type\n";
  auto section = [&](const std::string& type, const std::vector<TopFilePerPIIType>& files) {
    out += "\nPII Type: " + strutil::Escape(type) + "\n";
    std::vector<std::pair<std::string, std::string>> lines;
    for (const TopFilePerPIIType& f : files) {
      lines.emplace_back(std::to_string(f.PIITotal), strutil::Escape(f.Path));
    }
    out += AlignedBlock(lines, "|");
  };
  // The lists follow the frequency order of the counts; a type without a list gets no section.
  for (const PIITypeCount& t : r.PIITypeCounts) {
    auto it = r.TopFilesPerPIIType.find(t.Type);
    if (it != r.TopFilesPerPIIType.end()) section(it->first, it->second);
  }
  // The counts and the lists come from separate queries, so a type may appear only in the lists.
  // Such types are added at the end in the map's order, so none is lost.
  for (const auto& entry : r.TopFilesPerPIIType) {
    const bool listed = std::any_of(r.PIITypeCounts.begin(), r.PIITypeCounts.end(),
                                    [&](const PIITypeCount& t) { return t.Type == entry.first; });
    if (!listed) section(entry.first, entry.second);
  }
  return out;
}

void textReport() {
  auto r = buildReport(db());
  // Fatalf does not return, so the report is only used below when it was built.
  if (!r) strutil::Fatalf("{}", r.error().message());
  auto top = topFilesPerPIIType(db());
  if (!top) strutil::Fatalf("{}", top.error().message());
  r->TopFilesPerPIIType = std::move(*top);
  const std::string text = FormatTextReport(*r);
  // Written by length, so a percent sign in a path is not taken for a format.
  std::fwrite(text.data(), 1, text.size(), stdout);
}

int runReport(const Args&) {
  // textReport reads through db(), so the database has to be set up before it.
  ensureDB(dbName);
  textReport();
  return 0;
}

}  // namespace cmd
