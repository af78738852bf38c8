#include "cmd/web_handlers.h"

#include <fmt/format.h>
#include <utf8proc.h>

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

#include "cmd/commands.h"
#include "cmd/db.h"
#include "cmd/report.h"
#include "cmd/scan_file.h"
#include "cmd/web_access.h"
#include "strutil/log.h"
#include "strutil/quote.h"
#include "strutil/runes.h"
#include "tmplfuncs/humanize.h"
#include "tmplfuncs/page_date.h"
#include "tmplfuncs/query_params.h"

namespace cmd {
namespace {

using ctemplate::TemplateDictionary;

constexpr std::string_view kHTML = "text/html; charset=utf-8";
constexpr const char* kNoLongerAccessible = "File is no longer accessible";
constexpr const char* kNotInDatabase = "No such file in the database";
// The longest query a link of a page may carry, well within what the listener takes.
constexpr size_t kMaxLinkQuery = 4096;

// A name or a text from a file as a page shows it: escaped as the report escapes it (strutil's
// Escape), so bytes that are not UTF-8 and characters that hide what a name holds are seen as
// what they are. The page's own HTML escaping comes on top.
std::string shown(std::string_view s) { return strutil::Escape(s); }

// The link to a file's details: by its row, so that the link stays short however long the
// file's name is; by its path only for a match whose file has no row.
std::string fileInfoURL(int64_t id, std::string_view path) {
  if (id > 0) return "/file_info?id=" + std::to_string(id);
  return "/file_info?path=" + tmplfuncs::QueryEscape(path);
}

// The start page's icon before a match type's name; "" for a type without one.
std::string_view typeIcon(std::string_view type) {
  struct Icon {
    std::string_view type, icon;
  };
  static constexpr Icon kIcons[] = {
      {"csz", "\U0001F3E0"},           {"address", "\U0001F3E0"},
      {"first_name", "\U0001F464"},    {"last_name", "\U0001F464"},
      {"email", "\U0001F4E7"},         {"drivers_license", "\U0001FAAA"},
      {"passport", "\U0001FAAA"},      {"ssn", "\U0001F512"},
      {"credit_card", "\U0001F4B3"},   {"aws_credential", "\U0001F511"},
      {"documents", "\U0001F4C4"},
  };
  for (const Icon& i : kIcons) {
    if (i.type == type) return i.icon;
  }
  if (type.starts_with("regex_")) return "\U0001F50D";
  return "";
}

constexpr const char* kRankOrder =
    "potential_tax_ids_or_ssns DESC, unique_addresses DESC, unique_emails DESC, exact_matches DESC";

// Parameter `name` of the query: its first value, or "" when absent.
std::string param(const httplib::Request& req, const char* name) {
  return req.has_param(name) ? req.get_param_value(name) : std::string();
}

void fail(httplib::Response& res, const Error& err) {
  strutil::Logf("{}", err.message());
  plainError(res, 500, err.message());
}

void render(httplib::Response& res, const char* view, const TemplateDictionary& data) {
  std::string out;
  auto st = t().Render(out, view, data);
  if (!st) {
    fail(res, st.error());
    return;
  }
  res.status = 200;
  res.set_content(out, std::string(kHTML));
}

void setBaseParams(TemplateDictionary& d, const httplib::Request& req) {
  d.SetValue("REQUEST_URI", req.target);
  d.SetValue("PAGE_KEY", WebPageKey());
  d.SetValue("BACK_URL", backURL(req.get_header_value("Referer")));
}

// Escapes the LIKE wildcards so the text matches only itself (escape character "\").
std::string likeLiteral(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c == '%' || c == '_' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

// The per-file match summary: each match type of the file with its count, as in "email (3)",
// and the type's first three texts in text order, both joined by ",".
struct Summary {
  std::string TypesWithCounts, TextsPerType;
};
using Summaries = std::unordered_map<std::string, Summary>;

// Folds the rows of `st` (file_path, type, text, sorted by these three) into one summary per
// file. Done here rather than with window functions in SQL, which take seconds over a
// million rows.
Result<Summaries> summarize(Statement& st) {
  Summaries out;
  std::string path, type, texts;
  int64_t count = 0;
  Summary cur;
  bool have = false;
  auto flushType = [&] {
    if (count == 0) return;
    if (!cur.TypesWithCounts.empty()) cur.TypesWithCounts += ',';
    cur.TypesWithCounts += fmt::format("{} ({})", type, count);
    if (!cur.TextsPerType.empty()) cur.TextsPerType += ',';
    cur.TextsPerType += texts;
    count = 0;
    texts.clear();
  };
  auto flushFile = [&] {
    flushType();
    if (have) out[path] = std::move(cur);
    cur = {};
  };
  while (true) {
    auto more = st.Step();
    if (!more) return more.error();
    if (!*more) break;
    std::string p = st.Text(0), ty = st.Text(1);
    if (!have || p != path) {
      flushFile();
      path = std::move(p);
      type = std::move(ty);
      have = true;
    } else if (ty != type) {
      flushType();
      type = std::move(ty);
    }
    if (count < 3) {
      if (count > 0) texts += ',';
      texts += st.Text(2);
    }
    ++count;
  }
  flushFile();
  return out;
}

struct FileRow {
  std::string Path, TypesWithCounts, TextsPerType;
  int64_t Id = 0;  // the row of table files; 0 for none
};

// The rows of a query of the three texts of a FileRow and its row of table files.
Result<std::vector<FileRow>> queryFileRows(Conn& c, const std::string& sql, const std::vector<SqlValue>& args) {
  auto st = c.Prepare(sql);
  if (!st) return st.error();
  if (auto b = st->Bind(args); !b) return b.error();
  std::vector<FileRow> rows;
  while (true) {
    auto more = st->Step();
    if (!more) return more.error();
    if (!*more) break;
    rows.push_back({st->Text(0), st->Text(1), st->Text(2), st->Int64(3)});
  }
  return rows;
}

// One page of files in rank order (`filter` is empty or a WHERE clause over `args`), each with
// the summary of its matches; only the page's own matches are read.
Result<std::vector<FileRow>> rankedPage(Conn& c, const std::string& filter, const std::vector<SqlValue>& args,
                                        int64_t offset) {
  auto st = c.Prepare(fmt::format("SELECT path, rowid FROM files {} ORDER BY {} LIMIT {} OFFSET {}", filter,
                                  kRankOrder, kPageSize, offset));
  if (!st) return st.error();
  if (auto b = st->Bind(args); !b) return b.error();
  std::vector<FileRow> rows;
  std::vector<SqlValue> paths;
  while (true) {
    auto more = st->Step();
    if (!more) return more.error();
    if (!*more) break;
    rows.push_back({st->Text(0), "", "", st->Int64(1)});
    paths.emplace_back(rows.back().Path);
  }
  if (rows.empty()) return rows;
  std::string marks = "?";
  for (size_t i = 1; i < paths.size(); ++i) marks += ",?";
  auto m = c.Prepare("SELECT file_path, type, text FROM matches WHERE file_path IN (" + marks +
                     ") ORDER BY file_path, type, text");
  if (!m) return m.error();
  if (auto b = m->Bind(paths); !b) return b.error();
  auto summaries = summarize(*m);
  if (!summaries) return summaries.error();
  for (FileRow& r : rows) {
    auto it = summaries->find(r.Path);
    if (it == summaries->end()) continue;
    r.TypesWithCounts = it->second.TypesWithCounts;
    r.TextsPerType = it->second.TextsPerType;
  }
  return rows;
}

// Split of the scan-problem text into its non-empty lines, one warning each.
void addResultLines(TemplateDictionary& d, std::string_view results) {
  while (!results.empty()) {
    size_t nl = results.find('\n');
    std::string_view line = results.substr(0, nl);
    if (!line.empty()) d.AddSectionDictionary("RESULT")->SetValue("LINE", shown(line));
    if (nl == std::string_view::npos) break;
    results.remove_prefix(nl + 1);
  }
}

// The file a request names: by parameter `id`, its row, when given (the viewer's own links),
// else by parameter `path`. Empty when the database holds no such file.
Result<std::optional<File>> lookupFile(const httplib::Request& req) {
  auto lease = db().Acquire();
  if (!lease) return lease.error();
  Result<std::vector<File>> files = std::vector<File>();
  if (req.has_param("id")) {
    const std::string id = param(req, "id");
    int64_t row = 0;
    auto [end, ec] = std::from_chars(id.data(), id.data() + id.size(), row);
    if (ec != std::errc() || end != id.data() + id.size() || row <= 0) return std::optional<File>();
    files = QueryFiles(**lease, "SELECT * FROM files WHERE rowid = ? limit 1", {row});
  } else {
    files = QueryFiles(**lease, "SELECT * FROM files WHERE path = ? limit 1", {param(req, "path")});
  }
  if (!files) return files.error();
  if (files->empty()) return std::optional<File>();
  return std::optional<File>(std::move(files->front()));
}

}  // namespace

const templates::Template& t() {
  static const templates::Template set = templates::Template::New();
  return set;
}

std::string backURL(std::string_view referer) {
  auto local = [](std::string_view p) {
    return p.size() >= 1 && p[0] == '/' && (p.size() == 1 || (p[1] != '/' && p[1] != '\\'));
  };
  if (local(referer)) return std::string(referer);
  for (std::string_view host : kWebHosts) {
    std::string origin = "http://" + std::string(host);
    if (!referer.starts_with(origin)) continue;
    std::string_view rest = referer.substr(origin.size());
    if (rest.empty()) return "/";
    if (local(rest)) return std::string(referer);
  }
  return "/";
}

int64_t parseOffset(std::string_view text) {
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  int64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size() || v < 0) return 0;
  // Keeps offset + page size far from overflow.
  return std::min<int64_t>(v, std::numeric_limits<int64_t>::max() / 4);
}

namespace {

// What a spreadsheet may pass over before it reads a formula, unseen or seen as blank:
// format characters (byte-order marks, zero-width and direction marks, soft hyphens, tag
// characters), controls and every space or separator.
bool invisibleLead(char32_t r) {
  if (r > 0x10FFFF) return false;
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(r))) {
    case UTF8PROC_CATEGORY_CF:
    case UTF8PROC_CATEGORY_CC:
    case UTF8PROC_CATEGORY_ZS:
    case UTF8PROC_CATEGORY_ZL:
    case UTF8PROC_CATEGORY_ZP:
      return true;
    default:
      return false;
  }
}

// = + - @, | (which some spreadsheets read as the start of a link to another program) and %
// (a macro or a format in others), their full-width forms, and the minus sign (where the
// compatibility forms of a minus, such as the superscript one, fold to).
bool formulaStart(char32_t r) {
  return r == '=' || r == '+' || r == '-' || r == '@' || r == '|' || r == '%' || r == 0xFF1D || r == 0xFF0B ||
         r == 0xFF0D || r == 0xFF20 || r == 0xFF5C || r == 0xFF05 || r == 0x2212;
}

// Whether a spreadsheet could read the field as a formula: it starts with tab or CR, or its
// first rune after any invisible ones begins a formula as it is or folded to its compatibility
// form (as spreadsheets fold, NFKC: small and full-width forms, for one). Only the first rune
// that counts is folded, so the decomposition suffices: composing never yields a formula start.
bool formulaLike(std::string_view field) {
  if (!field.empty() && (field[0] == '\t' || field[0] == '\r')) return true;
  constexpr auto kFold = static_cast<utf8proc_option_t>(UTF8PROC_DECOMPOSE | UTF8PROC_COMPAT);
  for (size_t at = 0, len = 0; at < field.size(); at += len) {
    const char32_t r = strutil::DecodeRune(field, at, len);
    if (invisibleLead(r)) continue;
    if (formulaStart(r)) return true;
    // The folded form may itself begin with runes passed over (U+00A8 folds to a space and a
    // combining mark); when it is all such runes, the next rune decides.
    utf8proc_int32_t folded[18];  // the longest decomposition there is
    int boundary = 0;
    const utf8proc_ssize_t n =
        utf8proc_decompose_char(static_cast<utf8proc_int32_t>(r), folded, 18, kFold, &boundary);
    if (n <= 0 || n > 18) return false;
    for (utf8proc_ssize_t i = 0; i < n; ++i) {
      const auto f = static_cast<char32_t>(folded[i]);
      if (!invisibleLead(f)) return formulaStart(f);
    }
  }
  return false;
}

}  // namespace

void appendCSVField(std::string& out, std::string_view field) {
  std::string guarded;
  if (formulaLike(field)) {
    guarded = "'";
    guarded += field;
    field = guarded;
  }
  bool quote = field.find_first_of(",\"\r\n") != std::string_view::npos || field == "\\.";
  if (!quote && !field.empty()) {
    size_t len = 0;
    quote = strutil::IsSpace(strutil::DecodeRune(field, 0, len));
  }
  if (!quote) {
    out += field;
    return;
  }
  out += '"';
  for (char c : field) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

Result<std::vector<TypeMatches>> fileMatchesByType(Conn& c, const std::string& path, size_t maxTexts) {
  // The file_path index yields the file's rows in the order they were stored.
  auto st = c.Prepare("SELECT type, text FROM matches WHERE file_path = ? ORDER BY rowid");
  if (!st) return st.error();
  if (auto b = st->Bind({path}); !b) return b.error();
  std::map<std::string, TypeMatches, std::less<>> byType;
  while (true) {
    auto more = st->Step();
    if (!more) return more.error();
    if (!*more) break;
    std::string_view type = st->TextView(0);
    auto it = byType.find(type);
    if (it == byType.end()) it = byType.emplace(std::string(type), TypeMatches{std::string(type), 0, {}}).first;
    TypeMatches& m = it->second;
    ++m.Count;
    if (m.Texts.size() < maxTexts) m.Texts.emplace_back(st->TextView(1));
  }
  std::vector<TypeMatches> out;
  out.reserve(byType.size());
  for (auto& [type, m] : byType) out.push_back(std::move(m));
  return out;
}

void IndexHandler(const httplib::Request& req, httplib::Response& res) {
  auto report = buildReport(db());
  if (!report) {
    fail(res, report.error());
    return;
  }
  const Report& r = *report;
  TemplateDictionary d("index");
  setBaseParams(d, req);
  d.SetValue("DOCS_URL", kDocsURL);
  d.SetValue("TOTAL_FILE_SIZE", tmplfuncs::Bytes(r.TotalFileSize));
  d.SetValue("TOTAL_FILES_SCANNED", tmplfuncs::Comma(r.TotalFilesScanned));
  d.SetValue("TOTAL_FILES_UNSCANNED", tmplfuncs::Comma(r.TotalFilesUnscanned));
  d.SetValue("TOTAL_FILES", tmplfuncs::Comma(r.TotalFiles));
  d.SetValue("EARLIEST_SCAN_TIME", tmplfuncs::PageDate(r.EarliestScanTime.unixMillis));
  d.SetValue("LATEST_SCAN_TIME", tmplfuncs::PageDate(r.LatestScanTime.unixMillis));
  if (r.TotalFilesScanned == 0) {
    d.ShowSection("NOT_SCANNED");
  } else {
    d.ShowSection("SCANNED");
    for (const PIITypeCount& c : r.PIITypeCounts) {
      TemplateDictionary* row = d.AddSectionDictionary("PII_TYPE");
      row->SetValue("ICON", std::string(typeIcon(c.Type)));
      row->SetValue("TYPE", shown(c.Type));
      row->SetValue("TYPE_Q", c.Type);
      row->SetValue("COUNT", tmplfuncs::Comma(c.Count));
    }
    for (const MimeTypeCount& c : r.MimeTypeCounts) {
      TemplateDictionary* row = d.AddSectionDictionary("MIME_TYPE");
      row->SetValue("TYPE", shown(c.MimeType));
      row->SetValue("TYPE_Q", c.MimeType);
      row->SetValue("COUNT", tmplfuncs::Comma(c.Count));
    }
  }
  render(res, "index.html", d);
}

void FilesListHandler(const httplib::Request& req, httplib::Response& res) {
  const int64_t offset = parseOffset(param(req, "offset"));
  const std::string type = param(req, "type");
  auto lease = db().Acquire();
  if (!lease) {
    fail(res, lease.error());
    return;
  }
  std::vector<SqlValue> args;
  Result<std::vector<FileRow>> rows = std::vector<FileRow>();
  if (type.empty()) {
    std::vector<std::string> where;
    for (const char* column : {"mime_type", "sha256"}) {
      std::string v = param(req, column);
      if (v.empty()) continue;
      where.push_back(fmt::format("{} = ?", column));
      args.emplace_back(v);
    }
    if (std::string prefix = param(req, "path"); !prefix.empty()) {
      // A literal, case-sensitive prefix: instr finds the first occurrence.
      where.push_back("instr(path, ?) = 1");
      args.emplace_back(prefix);
    }
    std::string filter;
    for (size_t i = 0; i < where.size(); ++i) filter += (i == 0 ? "WHERE " : " AND ") + where[i];
    rows = rankedPage(**lease, filter, args, offset);
  } else {
    std::string sql =
        "SELECT file_path AS path, type || ' (' || COUNT(*) || ')' AS types_with_counts, "
        "text AS texts_per_type, (SELECT rowid FROM files WHERE files.path = matches.file_path) AS id "
        "FROM matches WHERE type = ?";
    args.emplace_back(type);
    if (std::string text = param(req, "text"); !text.empty()) {
      sql += " AND text LIKE ? ESCAPE '\\'";
      args.emplace_back("%" + likeLiteral(text) + "%");
    }
    sql += fmt::format(" GROUP BY file_path ORDER BY count(*) desc LIMIT {} OFFSET {}", kPageSize, offset);
    rows = queryFileRows(**lease, sql, args);
  }
  if (!rows) {
    fail(res, rows.error());
    return;
  }

  TemplateDictionary d("files_list");
  setBaseParams(d, req);
  for (const FileRow& r : *rows) {
    TemplateDictionary* row = d.AddSectionDictionary("FILE");
    row->SetValue("FILE_INFO_URL", fileInfoURL(r.Id, r.Path));
    // The shown path may end a line after each "/", so long paths wrap between folder names.
    const std::string path = shown(r.Path);
    for (size_t at = 0; at < path.size();) {
      size_t end = path.find('/', at);
      end = end == std::string::npos ? path.size() : end + 1;
      row->AddSectionDictionary("PATH_PART")->SetValue("PART", path.substr(at, end - at));
      at = end;
    }
    row->SetValue("TYPES_WITH_COUNTS", shown(r.TypesWithCounts));
    row->SetValue("TEXTS_PER_TYPE", shown(r.TextsPerType));
    if (!type.empty()) {
      row->ShowSection("SAMPLE_LINK");
      row->SetValue("SAMPLE_URL", tmplfuncs::SetQueryParam(req.target, "text", r.TextsPerType));
    } else {
      row->ShowSection("SAMPLE_TEXT");
    }
  }
  if (offset > 0) {
    d.ShowSection("PREVIOUS");
    d.SetValue("PREVIOUS_URL",
               tmplfuncs::AddQueryParamsToPath(req.target, fmt::format("offset={}", offset - kPageSize)));
  }
  if (static_cast<int64_t>(rows->size()) == kPageSize) {
    d.ShowSection("NEXT");
    d.SetValue("NEXT_URL",
               tmplfuncs::AddQueryParamsToPath(req.target, fmt::format("offset={}", offset + kPageSize)));
  }
  render(res, "files_list.html", d);
}

void FilesListUnscannedHandler(const httplib::Request& req, httplib::Response& res) {
  const int64_t offset = parseOffset(param(req, "offset"));
  auto lease = db().Acquire();
  if (!lease) {
    fail(res, lease.error());
    return;
  }
  auto st = (*lease)->Prepare(
      "select path, size, mime_type, rowid from files where scan_finished_at is null or skip = 1 "
      "limit ? offset ?");
  if (!st) {
    fail(res, st.error());
    return;
  }
  if (auto b = st->Bind({kPageSize, offset}); !b) {
    fail(res, b.error());
    return;
  }
  TemplateDictionary d("files_unscanned_list");
  setBaseParams(d, req);
  while (true) {
    auto more = st->Step();
    if (!more) {
      fail(res, more.error());
      return;
    }
    if (!*more) break;
    TemplateDictionary* row = d.AddSectionDictionary("FILE");
    row->SetValue("FILE_INFO_URL", fileInfoURL(st->Int64(3), st->Text(0)));
    row->SetValue("PATH", shown(st->Text(0)));
    row->SetValue("SIZE", tmplfuncs::Bytes(static_cast<uint64_t>(st->Int64(1))));
    row->SetValue("MIME_TYPE", shown(st->Text(2)));
  }
  d.SetValue("NEXT_URL",
             tmplfuncs::AddQueryParamsToPath(req.target, fmt::format("offset={}", offset + kPageSize)));
  render(res, "files_unscanned_list.html", d);
}

void FilesCSVDownloadHandler(const httplib::Request&, httplib::Response& res) {
  // Declared in this order so the statement is finalised before its connection goes back.
  struct Stream {
    DB::Lease lease;
    Statement st;
    Summaries summaries;
    bool more = false;
    std::string buf;
  };
  auto lease = db().Acquire();
  if (!lease) {
    fail(res, lease.error());
    return;
  }
  // A table scan and one sort beat a million index look-ups.
  auto matches = (*lease)->Prepare(
      "SELECT file_path, type, text FROM matches NOT INDEXED ORDER BY file_path, type, text");
  if (!matches) {
    fail(res, matches.error());
    return;
  }
  auto summaries = summarize(*matches);
  if (!summaries) {
    fail(res, summaries.error());
    return;
  }
  *matches = Statement();
  auto st = (*lease)->Prepare(fmt::format("SELECT path FROM files ORDER BY {}", kRankOrder));
  if (!st) {
    fail(res, st.error());
    return;
  }
  auto first = st->Step();
  if (!first) {
    fail(res, first.error());
    return;
  }
  auto stream = std::make_shared<Stream>(
      Stream{std::move(lease).value(), std::move(st).value(), std::move(summaries).value(), *first, {}});
  res.set_header("Content-Disposition", "attachment; filename=files.csv");
  res.set_chunked_content_provider("text/csv; charset=utf-8", [stream](size_t, httplib::DataSink& sink) {
    std::string& buf = stream->buf;
    buf.clear();
    while (stream->more && buf.size() < 4096) {
      std::string path = stream->st.Text(0);
      auto it = stream->summaries.find(path);
      // Escaped as the report writes them, so the file is UTF-8 whatever bytes a name holds.
      appendCSVField(buf, strutil::Escape(path));
      buf += ',';
      if (it != stream->summaries.end()) appendCSVField(buf, strutil::Escape(it->second.TypesWithCounts));
      buf += ',';
      if (it != stream->summaries.end()) appendCSVField(buf, strutil::Escape(it->second.TextsPerType));
      buf += '\n';
      auto next = stream->st.Step();
      if (!next) {
        // The status line is already sent; ending the stream early is all that is left.
        strutil::Logf("{}", next.error().message());
        return false;
      }
      stream->more = *next;
    }
    if (!buf.empty() && !sink.write(buf.data(), buf.size())) return false;
    if (!stream->more) sink.done();
    return true;
  });
}

void FileInfoHandler(const httplib::Request& req, httplib::Response& res) {
  auto file = lookupFile(req);
  if (!file) {
    fail(res, file.error());
    return;
  }
  if (!*file) {
    plainError(res, 404, kNotInDatabase);
    return;
  }
  const File& f = **file;
  int64_t id = 0;
  auto matches = [&]() -> Result<std::vector<TypeMatches>> {
    auto lease = db().Acquire();
    if (!lease) return lease.error();
    auto row = (*lease)->QueryInt("SELECT rowid FROM files WHERE path = ?", {f.Path});
    if (!row) return row.error();
    id = row->value_or(0);
    return fileMatchesByType(**lease, f.Path, kMaxMatchesShown);
  }();
  if (!matches) {
    fail(res, matches.error());
    return;
  }
  TemplateDictionary d("file_info");
  setBaseParams(d, req);
  d.SetValue("BASE_FILE_NAME", shown(f.BaseFileName()));
  addResultLines(d, f.Results);
  d.SetValue("PATH", shown(f.Path));
  d.SetValue("OPEN_URL", "/open_file?id=" + std::to_string(id));
  d.SetValue("MIME_TYPE", shown(f.MimeType));
  d.SetValue("MIME_TYPE_Q", f.MimeType);
  d.SetValue("SIZE", tmplfuncs::Bytes(f.Size));
  d.SetValue("SCANNED_AT", tmplfuncs::PageDate(f.ScanStartedAt));
  d.SetValue("SCAN_DURATION", tmplfuncs::DurationText(f.ScanDuration()));
  d.SetValue("EXTENSION", f.Extension.empty() ? "\u2014" : shown(f.Extension));
  d.SetValue("SHA256", f.SHA256);
  d.SetValue("SHORT_SHA256", f.ShortSHA256());
  d.SetValue("TEXT_EXTRACTED", f.TextExtracted ? "true" : "false");
  d.SetValue("EXACT_MATCHES", std::to_string(f.ExactMatches));
  for (const fileutil::PathPart& part : f.PathParts()) {
    if (part.Path == "/") continue;
    TemplateDictionary* p = d.AddSectionDictionary("PATH_PART");
    p->SetValue("PART_NAME", shown(part.Name));
    p->SetValue("PART_PATH", part.Path);
    // A folder link longer than a request may be would only be refused: the part is shown as
    // text instead (a ZIP member's name may be tens of kilobytes long).
    p->ShowSection(tmplfuncs::QueryEscape(part.Path).size() <= kMaxLinkQuery ? "PART_LINK" : "PART_TEXT");
  }
  for (size_t i = 0; i < matches->size(); ++i) {
    const TypeMatches& m = (*matches)[i];
    TemplateDictionary* tab = d.AddSectionDictionary("TAB");
    tab->SetValue("TYPE", shown(m.Type));
    tab->SetValue("TYPE_Q", m.Type);
    tab->SetValue("COUNT", std::to_string(m.Count));
    if (i + 1 == matches->size()) tab->ShowSection("OPEN");
    for (const std::string& text : m.Texts) {
      TemplateDictionary* item = tab->AddSectionDictionary("TEXT");
      item->SetValue("TEXT", shown(text));
      item->SetValue("TEXT_Q", text);
    }
    if (m.Count > static_cast<int64_t>(kMaxMatchesShown)) tab->ShowSection("MORE");
  }
  render(res, "file_info.html", d);
}

namespace {

// Rescans run one at a time: a rescan holds every distinct text it finds (counting them needs
// them all), so a handful at once of a large file would multiply the viewer's memory.
std::mutex rescanMu;
std::atomic<size_t> rescansAsked{0};

// Scans the record on a thread of its own, so the buffers the scan steps keep per thread (sized
// by the largest text they saw) go with it instead of staying with every worker that ever
// rescanned. Where no thread can be made, on this one.
File rescan(File file, const scanOptions& options, doriziveze::common::Status& status) {
  File scanned;
  try {
    std::thread([&] { scanned = scanFile(std::move(file), options, &status); }).join();
    return scanned;
  } catch (const std::system_error&) {
    return scanFile(std::move(file), options, &status);
  }
}

// The rescan's page data: per type, its first kMaxMatchesShown texts and a line for the rest.
// Each type's list is let go as soon as it is on the page, so the texts are never held twice.
void addRescanMatches(TemplateDictionary& d, MatchMap& matches) {
  for (auto& [type, texts] : matches) {
    if (texts.empty()) continue;
    TemplateDictionary* section = d.AddSectionDictionary("TYPE");
    section->SetValue("TYPE", shown(type));
    const size_t listed = std::min(texts.size(), kMaxMatchesShown);
    for (size_t i = 0; i < listed; ++i) section->AddSectionDictionary("TEXT")->SetValue("TEXT", shown(texts[i]));
    if (texts.size() > listed) {
      TemplateDictionary* more = section->AddSectionDictionary("MORE");
      more->SetValue("MORE_COUNT", tmplfuncs::Comma(static_cast<int64_t>(texts.size() - listed)));
      more->SetValue("ALL_COUNT", tmplfuncs::Comma(static_cast<int64_t>(texts.size())));
    }
    std::vector<std::string>().swap(texts);
  }
}

}  // namespace

void ScanFileHandler(const httplib::Request& req, httplib::Response& res, const scanOptions& rescans) {
  struct Asked {
    Asked() { ++rescansAsked; }
    ~Asked() { --rescansAsked; }
  } asked;
  if (rescansAsked > kMaxRescansAtOnce) {
    res.set_header("Retry-After", "5");
    plainError(res, 503, "Too many rescans at once; try again shortly");
    return;
  }
  std::string out;
  doriziveze::common::Status rendered;
  {
    TemplateDictionary d("scan_file");
    auto file = lookupFile(req);
    const bool found = file && *file;
    {
      std::lock_guard<std::mutex> lock(rescanMu);
      doriziveze::common::Status status;
      File scanned;
      if (found) scanned = rescan(std::move(**file), rescans, status);
      if (!found || !status) {
        d.AddSectionDictionary("ERROR")->SetValue("TEXT", kNoLongerAccessible);
      } else {
        addResultLines(d, scanned.Results);
        if (scanned.Matches) addRescanMatches(d, *scanned.Matches);
      }
    }
    rendered = t().Render(out, "scan_file.html", d);
  }
  // The scan's texts were many small blocks, which the allocator would otherwise keep.
  malloc_trim(0);
  if (!rendered) {
    plainError(res, 500, rendered.error().message());
    return;
  }
  res.set_content(std::move(out), std::string(kHTML));
}

void OpenFileHandler(const httplib::Request&, httplib::Response& res) { res.status = 200; }

WebRouter router(const scanOptions& rescans, std::string secret, std::function<void()> onEntry) {
  return WebRouter(
      {
      {"/", false, IndexHandler},
      {"/files", false, FilesListHandler},
      {"/files/unscanned", false, FilesListUnscannedHandler},
      {"/files/csv", false, FilesCSVDownloadHandler},
      {"/file_info", false, FileInfoHandler},
      {"/scan_file", false,
       [rescans](const httplib::Request& req, httplib::Response& res) { ScanFileHandler(req, res, rescans); }},
      {"/open_file", false, OpenFileHandler},
      {"/static/", true, StaticHandler, false},
      },
      std::move(secret), std::move(onEntry));
}

}  // namespace cmd
