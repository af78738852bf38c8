// The terminal viewer's state and its pure update and view steps: a list of the files with the
// strongest findings, and a detail view with a fresh scan of the file under the cursor.
// The terminal front (tui_terminal.h) feeds key messages in and draws what View returns.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "cmd/db.h"
#include "cmd/file.h"

namespace cmd {

// A key as the terminal front names it: a typed character is the character itself (UTF-8),
// special keys are "up", "down", "left", "right", "enter", "esc", "ctrl+c" and the like, and a
// key pressed with Alt carries the prefix "alt+".
struct KeyMsg {
  std::string key;
};
// The terminal changed size; only redraws.
struct ResizeMsg {};
using Msg = std::variant<KeyMsg, ResizeMsg>;

enum class Cmd { None, Quit };

// Scans one file again from disk (match lists requested) and returns the record to show.
using Rescan = std::function<File(const File&)>;

// The text the detail view shows when there is no file at all.
inline constexpr const char* kNoFilesLine = "No files to show.\n";

struct model {
  bool scanSelected = false;  // false: list view; true: detail view of the file under the cursor
  std::vector<File> files;    // read once at start, in query order
  size_t cursor = 0;          // index into files of the highlighted file

  Cmd Init() const { return Cmd::None; }
  std::pair<model, Cmd> Update(const Msg& msg) const;
  // The detail view runs `rescan` on the file under the cursor at every call.
  std::string View(const Rescan& rescan) const;
};

// The viewer's rows: at most 35 files outside .cache and .config folders, strongest first.
[[nodiscard]] Result<std::vector<File>> tuiFiles(Conn& conn);

// The model over the process database; a query failure is fatal.
model initialModel();

}  // namespace cmd
