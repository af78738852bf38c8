#include "cmd/db_schema_check.h"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <string>
#include <vector>

#include "strutil/log.h"
#include "strutil/quote.h"

namespace cmd {

using doriziveze::common::Error;
using doriziveze::common::Result;

const char* const kSchema = R"sql(CREATE TABLE IF NOT EXISTS "files" (
  path TEXT PRIMARY KEY,
  scan_started_at INTEGER,
  scan_finished_at INTEGER,
  size INTEGER,
  extension TEXT,
  mime_type TEXT,
  sha256 TEXT,
  csz_clusters INTEGER,
  unique_csz_clusters INTEGER,
  unique_common_first_names INTEGER,
  unique_common_last_names INTEGER,
  potential_tax_ids_or_ssns INTEGER,
  text_extracted BOOLEAN DEFAULT 0 NOT NULL,
  unique_common_email_domain_suffixes INTEGER,
  unique_emails INTEGER,
  unique_addresses INTEGER,
  results TEXT,
  skip BOOLEAN DEFAULT 0 NOT NULL,
  parent_path TEXT DEFAULT '' NOT NULL,
  exact_matches INTEGER DEFAULT 0 NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_mime_type ON files (mime_type);
CREATE INDEX IF NOT EXISTS idx_files_sha256 ON files (sha256);
CREATE TABLE IF NOT EXISTS "matches" (
  file_path TEXT,
  type TEXT,
  text TEXT,
  FOREIGN KEY (file_path) REFERENCES files (path)
);
CREATE INDEX IF NOT EXISTS idx_matches_file_path ON matches (file_path);
CREATE INDEX IF NOT EXISTS idx_matches_type ON matches (type);
)sql";

namespace {

struct Column {
  std::string name, type;
  bool notNull = false;
  std::optional<std::string> defaultValue;
  int64_t primaryKey = 0, hidden = 0;
  bool operator==(const Column&) const = default;
};

struct Object {
  std::string type, name, table, sql;
  std::vector<Column> columns;  // tables only
};

// SQLite keeps a definition as it was written, apart from the words it drops ("IF NOT EXISTS"),
// so runs of white space are the one difference worth forgiving.
std::string Squeezed(std::string_view sql) {
  std::string out;
  bool space = false;
  for (char ch : sql) {
    if (std::isspace(static_cast<unsigned char>(ch))) {
      space = true;
      continue;
    }
    if (space && !out.empty()) out += ' ';
    space = false;
    out += ch;
  }
  return out;
}

bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(s[i])) != prefix[i]) return false;
  }
  return true;
}

// A name from the file, quoted and cut short: it is shown to the user, who did not choose it.
std::string Shown(std::string_view name) {
  constexpr size_t kLongest = 80;
  if (name.size() <= kLongest) return strutil::Quote(name);
  return strutil::Quote(name.substr(0, kLongest)) + "...";
}

Error Refused(const std::string& what) {
  return Error(kErrNotOurDatabase, std::string(kErrNotOurDatabase.text) + ": " + what);
}

// A failure of SQLite on a file: one it cannot read as a database is not ours; busy or I/O
// failures say nothing about the file.
Error Failed(sqlite3* h, std::string_view what) {
  // A rollback journal left by a write cut short: SQLite plays it back into the database when
  // it next writes, which the check, reading only, does not.
  if (sqlite3_extended_errcode(h) == SQLITE_READONLY_ROLLBACK) {
    const char* name = sqlite3_db_filename(h, "main");
    const std::string db = name != nullptr ? name : "the database";
    return Error(db + " has a hot journal, " + db + "-journal: a write to it was cut short, and velmorandi " +
                 "neither plays it back into a database it has not checked nor reads the database without it; " +
                 "open it once with sqlite3 to play it back, or move both files away");
  }
  const int code = sqlite3_errcode(h) & 0xff;
  std::string msg = sqlite3_errmsg(h);
  if (code == SQLITE_NOTADB || code == SQLITE_CORRUPT || code == SQLITE_ERROR) return Refused(msg);
  return Error(std::string(what) + ": " + msg);
}

std::string ColumnText(sqlite3_stmt* st, int col) {
  const unsigned char* p = sqlite3_column_text(st, col);
  if (!p) return {};
  return std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(sqlite3_column_bytes(st, col)));
}

Result<std::vector<Column>> Columns(sqlite3* h, const std::string& table) {
  sqlite3_stmt* st = nullptr;
  const char* sql = "select name, type, \"notnull\", dflt_value, pk, hidden from pragma_table_xinfo(?)";
  if (sqlite3_prepare_v2(h, sql, -1, &st, nullptr) != SQLITE_OK) return Failed(h, "read the columns of " + table);
  sqlite3_bind_text(st, 1, table.c_str(), -1, SQLITE_TRANSIENT);
  std::vector<Column> out;
  int rc;
  while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
    Column c;
    c.name = ColumnText(st, 0);
    c.type = ColumnText(st, 1);
    c.notNull = sqlite3_column_int64(st, 2) != 0;
    if (sqlite3_column_type(st, 3) != SQLITE_NULL) c.defaultValue = ColumnText(st, 3);
    c.primaryKey = sqlite3_column_int64(st, 4);
    c.hidden = sqlite3_column_int64(st, 5);
    out.push_back(std::move(c));
  }
  sqlite3_finalize(st);
  if (rc != SQLITE_DONE) return Failed(h, "read the columns of " + table);
  return out;
}

// Every object of the schema in the order SQLite lists them, with each table's columns.
Result<std::vector<Object>> ReadSchema(sqlite3* h) {
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(h, "select type, name, tbl_name, sql from sqlite_schema order by rowid", -1, &st,
                         nullptr) != SQLITE_OK) {
    return Failed(h, "read the schema");
  }
  std::vector<Object> out;
  int rc;
  while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
    out.push_back({ColumnText(st, 0), ColumnText(st, 1), ColumnText(st, 2),
                   sqlite3_column_type(st, 3) == SQLITE_NULL ? std::string() : ColumnText(st, 3), {}});
  }
  sqlite3_finalize(st);
  if (rc != SQLITE_DONE) return Failed(h, "read the schema");
  return out;
}

// kSchema as SQLite keeps it, read back from a database in memory made by it: the stored
// definitions and column lists come out exactly as they do from a file made by this system.
const std::vector<Object>& Expected() {
  static const std::vector<Object> objects = [] {
    std::vector<Object> out;
    sqlite3* h = nullptr;
    if (sqlite3_open_v2(":memory:", &h, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK &&
        sqlite3_exec(h, kSchema, nullptr, nullptr, nullptr) == SQLITE_OK) {
      if (auto schema = ReadSchema(h); schema) out = std::move(*schema);
      std::erase_if(out, [](const Object& o) { return StartsWithNoCase(o.name, "sqlite_"); });
      for (Object& o : out) {
        if (o.type != "table") continue;
        if (auto cols = Columns(h, o.name); cols) o.columns = std::move(*cols);
      }
    }
    sqlite3_close(h);
    // Without it every file would pass as ours; a broken build must not run like that.
    if (out.empty()) strutil::Fatalf("the schema could not be made in memory");
    return out;
  }();
  return objects;
}

const Object* Find(const std::vector<Object>& objects, const std::string& name) {
  for (const Object& o : objects) {
    if (o.name == name) return &o;
  }
  return nullptr;
}

// SQLite's own objects: the indexes it makes for UNIQUE and PRIMARY KEY constraints (no
// definition of their own) and the tables ANALYZE and AUTOINCREMENT keep.
bool IsSqlitesOwn(const Object& o, const std::vector<Object>& expected) {
  if (o.type == "index") {
    const Object* table = Find(expected, o.table);
    return o.sql.empty() && StartsWithNoCase(o.name, "sqlite_autoindex_") && table && table->type == "table";
  }
  if (o.type == "table") {
    return o.name == "sqlite_stat1" || o.name == "sqlite_stat4" || o.name == "sqlite_sequence";
  }
  return false;
}

std::string Foreign(const Object& o) {
  if (o.type == "trigger") return "it has a trigger " + Shown(o.name);
  if (o.type == "view") return "it has a view " + Shown(o.name);
  if (o.type == "table") return "it has an extra table " + Shown(o.name);
  if (o.type == "index") return "it has an extra index " + Shown(o.name);
  return "it has an object " + Shown(o.name) + " of type " + Shown(o.type);
}

std::optional<std::string> ColumnsDiffer(const Object& want, const std::vector<Column>& got) {
  const std::string table = Shown(want.name);
  auto findIn = [](const std::vector<Column>& cols, const std::string& name) -> const Column* {
    for (const Column& c : cols) {
      if (c.name == name) return &c;
    }
    return nullptr;
  };
  for (const Column& w : want.columns) {
    const Column* g = findIn(got, w.name);
    if (!g) return "table " + table + " has no column " + Shown(w.name);
    if (g->type != w.type) {
      return "column " + Shown(w.name) + " of table " + table + " has type " + Shown(g->type) + ", not " + w.type;
    }
  }
  for (const Column& g : got) {
    if (!findIn(want.columns, g.name)) return "table " + table + " has an extra column " + Shown(g.name);
  }
  for (size_t i = 0; i < got.size() && i < want.columns.size(); ++i) {
    if (got[i].name != want.columns[i].name) {
      return "column " + Shown(got[i].name) + " of table " + table + " is out of its place";
    }
  }
  if (got != want.columns) return "the columns of table " + table + " are not defined as velmorandi defines them";
  return std::nullopt;
}

// The scanner binds every path as text, so it can never finish a row whose path is not text
// (NULL, which the primary key allows, a BLOB, or a number stored under another declaration):
// its update matches nothing and the row stays unscanned. The path index orders NULLs and
// numbers before every text and BLOBs after, so three ranges of the index find such a row
// without reading the table.
Result<void> RefuseRowsNotOurs(sqlite3* h) {
  sqlite3_stmt* st = nullptr;
  const char* sql = "select 1 from files where path is null or path < '' or path >= x'' limit 1";
  if (sqlite3_prepare_v2(h, sql, -1, &st, nullptr) != SQLITE_OK) return Failed(h, "read the rows of files");
  const int rc = sqlite3_step(st);
  sqlite3_finalize(st);
  if (rc == SQLITE_ROW) return Refused("a row of files has a path that is not text");
  if (rc != SQLITE_DONE) return Failed(h, "read the rows of files");
  return {};
}

// This system's databases keep their text in UTF-8, SQLite's default, which it never changes.
// In a UTF-16 file a path need not survive the trip to UTF-8 and back (a lone surrogate comes
// back as U+FFFD), so the scanner's update by path could miss its row just the same.
Result<void> RefuseTextNotUtf8(sqlite3* h) {
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(h, "PRAGMA encoding", -1, &st, nullptr) != SQLITE_OK) {
    return Failed(h, "read the text encoding");
  }
  const int rc = sqlite3_step(st);
  const std::string encoding = rc == SQLITE_ROW ? ColumnText(st, 0) : std::string();
  sqlite3_finalize(st);
  if (rc != SQLITE_ROW) return Failed(h, "read the text encoding");
  if (encoding != "UTF-8") return Refused("its text is in " + Shown(encoding) + ", not UTF-8");
  return {};
}

}  // namespace

Result<void> checkSchema(sqlite3* h, bool complete) {
  const std::vector<Object>& expected = Expected();
  auto found = ReadSchema(h);
  if (!found) return found.error();
  if (auto r = RefuseTextNotUtf8(h); !r) return r;
  for (const Object& o : *found) {
    if (StartsWithNoCase(o.name, "sqlite_")) {
      if (IsSqlitesOwn(o, expected)) continue;
      return Refused(Foreign(o));
    }
    const Object* want = Find(expected, o.name);
    if (!want || want->type != o.type) return Refused(Foreign(o));
    if (o.type == "table") {
      auto cols = Columns(h, o.name);
      if (!cols) return cols.error();
      if (auto why = ColumnsDiffer(*want, *cols)) return Refused(*why);
    }
    // The whole definition: constraints, defaults, the indexed table and columns, collations.
    if (o.table != want->table || Squeezed(o.sql) != Squeezed(want->sql)) {
      return Refused(o.type + " " + Shown(o.name) + " is not defined as velmorandi defines it");
    }
  }
  if (Find(*found, "files") != nullptr) {
    if (auto r = RefuseRowsNotOurs(h); !r) return r;
  }
  if (complete) {
    for (const Object& want : expected) {
      if (!Find(*found, want.name)) return Refused("it has no " + want.type + " " + Shown(want.name));
    }
  }
  return {};
}

}  // namespace cmd
