// The terminal front of the viewer (ncurses): reads keys in raw mode, hands each to the model's
// Update and draws what View returns. The terminal is restored on every way out: quit, error,
// the termination signals (which are then re-raised) and a fatal error (strutil::Fatalf).
// What is written to standard error while it runs is held and written when it ends.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "cmd/tui_model.h"
#include "doriziveze/common/result.h"

namespace cmd {

// One unit of terminal input as ncurses delivers it: a function key code (KEY_UP and the like)
// or a character.
struct InputEvent {
  bool functionKey = false;
  unsigned code = 0;
};

// The name of a key (see KeyMsg). An escape followed at once by more input is that input
// with Alt; `pending` returns the input already waiting, if any.
std::string keyName(const InputEvent& ev, const std::function<std::optional<InputEvent>()>& pending);

// Runs the viewer on the controlling terminal until the user quits.
[[nodiscard]] doriziveze::common::Status runProgram(model m, const Rescan& rescan);

}  // namespace cmd
