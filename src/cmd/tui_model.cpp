/*
 * Reads the rows from the database once, then answers each key with a changed copy of the state,
 * which the caller must keep and pass to the next draw.
 */
#include "cmd/tui_model.h"

#include <string>

#include "cmd/file_json.h"
#include "strutil/log.h"
#include "strutil/quote.h"

namespace cmd {

std::pair<model, Cmd> model::Update(const Msg& msg) const {
  model next = *this;
  const auto* key = std::get_if<KeyMsg>(&msg);
  // A resize changes nothing here, but the redraw that follows scans the file again in the detail
  // view.
  if (key == nullptr) return {next, Cmd::None};
  const std::string& k = key->key;
  if (k == "q" || k == "ctrl+c") return {next, Cmd::Quit};
  if (k == "up" || k == "k") {
    if (next.cursor > 0) --next.cursor;
  } else if (k == "down" || k == "j") {
    // Adding to the cursor avoids files.size() - 1, which would wrap on an empty list; with 35
    // rows the cursor stops at 34.
    if (next.cursor + 1 < next.files.size()) ++next.cursor;
  } else if (k == "h" || k == "left") {
    next.scanSelected = false;
  } else if (k == "l" || k == "right") {
    next.scanSelected = true;
  }
  return {next, Cmd::None};
}

std::string model::View(const Rescan& rescan) const {
  if (scanSelected) {
    // With no rows the cursor stays 0, and 0 >= 0 returns before files is indexed.
    if (cursor >= files.size()) return kNoFilesLine;
    return FilesToJSON({rescan(files[cursor])});
  }
  std::string out = "\n\n";
  for (size_t i = 0; i < files.size(); ++i) {
    out += i == cursor ? '>' : ' ';
    out += ' ';
    out += strutil::Escape(files[i].Path);  // one row per name, whatever it holds
    out += '\n';
  }
  out += "\nPress q to quit.\n";
  return out;
}

// The patterns match anywhere in the path, so a file named x.cached.txt is left out too.
Result<std::vector<File>> tuiFiles(Conn& conn) {
  // In SQLite NULL sorts below every number, so unscanned rows come last in descending order.
  std::string sql = std::string("select ") + kFileColumns +
                    " from files where path not like '%.cache%' and path not like '%.config%'"
                    " order by potential_tax_ids_or_ssns desc, unique_addresses desc,"
                    " unique_emails desc, exact_matches desc limit 35";
  return QueryFiles(conn, sql);
}

model initialModel() {
  auto lease = db().Acquire();
  if (!lease) strutil::Fatalf("{}", lease.error().message());
  auto files = tuiFiles(**lease);
  if (!files) strutil::Fatalf("{}", files.error().message());
  model m;
  m.files = std::move(*files);
  return m;
}

}  // namespace cmd
