#include "cmd/tui_terminal.h"

#ifndef NCURSES_WIDECHAR
#define NCURSES_WIDECHAR 1
#endif
#include <curses.h>

#include <unistd.h>

#include <clocale>
#include <csignal>
#include <cwchar>

#include <fmt/format.h>

#include "strutil/log.h"
#include "strutil/quote.h"

namespace cmd {

namespace common = doriziveze::common;

namespace {

std::string functionKeyName(unsigned code) {
  switch (code) {
    case KEY_UP: return "up";
    case KEY_DOWN: return "down";
    case KEY_LEFT: return "left";
    case KEY_RIGHT: return "right";
    case KEY_ENTER: return "enter";
    case KEY_BACKSPACE: return "backspace";
    case KEY_HOME: return "home";
    case KEY_END: return "end";
    case KEY_PPAGE: return "pgup";
    case KEY_NPAGE: return "pgdown";
    case KEY_DC: return "delete";
    case KEY_IC: return "insert";
    case KEY_BTAB: return "shift+tab";
    default: break;
  }
  if (code >= static_cast<unsigned>(KEY_F(1)) && code <= static_cast<unsigned>(KEY_F(63))) {
    return fmt::format("f{}", code - KEY_F0);
  }
  return "unknown";
}

std::string characterName(unsigned c) {
  switch (c) {
    case '\r':
    case '\n': return "enter";
    case '\t': return "tab";
    case 27: return "esc";
    case 127:
    case 8: return "backspace";
    case 0: return "ctrl+@";
    case 28: return "ctrl+\\";
    case 29: return "ctrl+]";
    case 30: return "ctrl+^";
    case 31: return "ctrl+_";
    default: break;
  }
  if (c >= 1 && c <= 26) return std::string("ctrl+") + static_cast<char>('a' + c - 1);
  std::string out;
  strutil::AppendUtf8(out, c);
  return out;
}

volatile std::sig_atomic_t gSignal = 0;

void onSignal(int sig) { gSignal = sig; }

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// A fatal error ends the process without unwinding, so the terminal is given back here (before
// the fatal line is logged, which then shows on the ordinary screen).
void restoreOnFatal() { endwin(); }

// The screen and the signal handlers for the life of one run.
class Terminal {
 public:
  Terminal() = default;
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;
  ~Terminal() { close(); }

  common::Status open() {
    // Without a terminal to read keys from, nothing could ever end the loop.
    if (!::isatty(STDIN_FILENO)) return common::Error("standard input is not a terminal");
    // Installed first: ncurses leaves handlers that are already set alone.
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    for (size_t i = 0; i < std::size(kSignals); ++i) sigaction(kSignals[i], &sa, &saved_[i]);
    handlersSet_ = true;
    gSignal = 0;

    std::setlocale(LC_CTYPE, "");
    screen_ = newterm(nullptr, stdout, stdin);
    if (screen_ == nullptr) {
      close();
      return common::Error("cannot open the terminal (is TERM set and is this a terminal?)");
    }
    raw();
    noecho();
    nonl();
    keypad(stdscr, TRUE);
    set_escdelay(25);
    curs_set(0);
    // Wakes up regularly so a caught signal is acted on promptly.
    wtimeout(stdscr, 100);
    strutil::SetFatalCleanup(restoreOnFatal);
    // Log lines of the detail view's rescans (and of the readers it starts) would land under
    // the screen: they wait until the viewer ends. Without a file to hold them they show as
    // before, escaped, until the next draw.
    stderrHeld_ = strutil::HoldStderr();
    return {};
  }

  void close() {
    if (screen_ != nullptr) {
      strutil::SetFatalCleanup(nullptr);
      endwin();
      delscreen(screen_);
      screen_ = nullptr;
    }
    if (stderrHeld_) {
      strutil::ReleaseStderr();
      stderrHeld_ = false;
    }
    if (handlersSet_) {
      for (size_t i = 0; i < std::size(kSignals); ++i) sigaction(kSignals[i], &saved_[i], nullptr);
      handlersSet_ = false;
    }
  }

  std::optional<InputEvent> read(int timeoutMs) {
    wtimeout(stdscr, timeoutMs);
    wint_t ch = 0;
    int rc = wget_wch(stdscr, &ch);
    wtimeout(stdscr, 100);
    if (rc == ERR) return std::nullopt;
    return InputEvent{rc == KEY_CODE_YES, static_cast<unsigned>(ch)};
  }

  // Draws the text from the top-left corner, clipped to the screen; control characters and
  // undecodable bytes show as "?" so file names cannot drive the terminal.
  void draw(const std::string& text) {
    werase(stdscr);
    int rows = getmaxy(stdscr);
    int cols = getmaxx(stdscr);
    size_t start = 0;
    for (int row = 0; row < rows && start <= text.size(); ++row) {
      size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      std::wstring line = fitLine(text.substr(start, end - start), cols);
      mvwaddnwstr(stdscr, row, 0, line.c_str(), static_cast<int>(line.size()));
      start = end + 1;
    }
    wrefresh(stdscr);
  }

 private:
  static std::wstring fitLine(const std::string& s, int cols) {
    std::wstring out;
    int width = 0;
    size_t i = 0;
    while (i < s.size()) {
      size_t n = 1;
      char32_t r = strutil::DecodeRune(s, i, n);
      wchar_t wc = r == 0xFFFD ? L'?' : static_cast<wchar_t>(r);
      int w = ::wcwidth(wc);
      if (w < 0) {
        wc = L'?';
        w = 1;
      }
      if (width + w > cols) break;
      out += wc;
      width += w;
      i += n;
    }
    return out;
  }

  SCREEN* screen_ = nullptr;
  bool handlersSet_ = false;
  bool stderrHeld_ = false;
  struct sigaction saved_[std::size(kSignals)] {};
};

}  // namespace

std::string keyName(const InputEvent& ev, const std::function<std::optional<InputEvent>()>& pending) {
  if (ev.functionKey) return functionKeyName(ev.code);
  if (ev.code == 27) {
    if (auto next = pending()) return "alt+" + keyName(*next, [] { return std::optional<InputEvent>(); });
  }
  return characterName(ev.code);
}

common::Status runProgram(model m, const Rescan& rescan) {
  Terminal term;
  if (auto st = term.open(); !st) return st;
  if (m.Init() == Cmd::Quit) return {};
  term.draw(m.View(rescan));
  for (;;) {
    if (gSignal != 0) {
      int sig = gSignal;
      term.close();
      std::raise(sig);
      return common::Error(fmt::format("stopped by signal {}", sig));
    }
    auto ev = term.read(100);
    if (!ev) continue;
    Msg msg;
    if (ev->functionKey && ev->code == KEY_RESIZE) {
      msg = ResizeMsg{};
    } else {
      msg = KeyMsg{keyName(*ev, [&] { return term.read(0); })};
    }
    auto [next, cmd] = m.Update(msg);
    m = std::move(next);
    if (cmd == Cmd::Quit) return {};
    term.draw(m.View(rescan));
  }
}

}  // namespace cmd
