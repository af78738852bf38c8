// The terminal viewer's model, key names and row query, without a terminal.
#include "cmd/tui_model.h"
#include "cmd/tui_terminal.h"

#include <curses.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <deque>
#include <filesystem>

#include "cmd/db.h"
#include "cmd/file_json.h"
#include "../strutil/escape_cases.h"

namespace fs = std::filesystem;

namespace {

// Only the path is set; all other fields keep the values of a default cmd::File, which the detail
// view test relies on when it builds its expected JSON.
cmd::File named(const std::string& path) {
  cmd::File f;
  f.Path = path;
  return f;
}

cmd::model threeFiles() {
  cmd::model m;
  m.files = {named("/a"), named("/b"), named("/c")};
  return m;
}

// Feeds the keys through Update one at a time, each on the model the previous one returned. The
// model is taken by value, so the caller's copy stays as it was. With no keys, the model comes
// back as given and last isn't written.
cmd::model apply(cmd::model m, const std::vector<std::string>& keys, cmd::Cmd* last = nullptr) {
  for (const auto& k : keys) {
    auto [next, c] = m.Update(cmd::KeyMsg{k});
    m = std::move(next);
    // Overwritten on every key, so only the final key's command is reported: {"j", "q"} gives
    // Quit, but a quit key followed by another would be hidden.
    if (last) *last = c;
  }
  return m;
}

TEST(TuiModel, KeysMoveTheCursorAndSwitchViews) {
  struct Case {
    const char* name;
    std::vector<std::string> keys;
    size_t cursor;
    bool detail;
    cmd::Cmd cmd;
  };
  const Case kCases[] = {
      {"down", {"down"}, 1, false, cmd::Cmd::None},
      {"j twice", {"j", "j"}, 2, false, cmd::Cmd::None},
      {"down stops at the last file", {"down", "down", "down", "j"}, 2, false, cmd::Cmd::None},
      {"up stops at 0", {"up", "k"}, 0, false, cmd::Cmd::None},
      {"down then up", {"j", "j", "k"}, 1, false, cmd::Cmd::None},
      {"l opens the detail view", {"l"}, 0, true, cmd::Cmd::None},
      {"right opens it too", {"right"}, 0, true, cmd::Cmd::None},
      {"h and left go back", {"l", "h", "right", "left"}, 0, false, cmd::Cmd::None},
      {"the cursor moves in the detail view", {"l", "down"}, 1, true, cmd::Cmd::None},
      {"q quits", {"j", "q"}, 1, false, cmd::Cmd::Quit},
      {"ctrl+c quits", {"l", "ctrl+c"}, 0, true, cmd::Cmd::Quit},
      {"alt keys do nothing", {"alt+q", "alt+j", "alt+l"}, 0, false, cmd::Cmd::None},
      {"other keys do nothing", {"enter", " ", "x", "esc", "Q", "J"}, 0, false, cmd::Cmd::None},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    cmd::Cmd last = cmd::Cmd::None;
    // Each case starts afresh from three files with the cursor at 0, so 2 is the highest cursor.
    // The case with four downward keys asks for row 4 and has to end on 2.
    cmd::model m = apply(threeFiles(), c.keys, &last);
    EXPECT_EQ(m.cursor, c.cursor);
    EXPECT_EQ(m.scanSelected, c.detail);
    EXPECT_EQ(last, c.cmd);
    EXPECT_EQ(m.files.size(), 3u);
  }
}

TEST(TuiModel, OtherMessagesChangeNothing) {
  cmd::model m = apply(threeFiles(), {"j", "l"});
  auto [next, c] = m.Update(cmd::ResizeMsg{});
  EXPECT_EQ(next.cursor, 1u);
  EXPECT_TRUE(next.scanSelected);
  EXPECT_EQ(c, cmd::Cmd::None);
}

TEST(TuiModel, ListViewMarksTheCursor) {
  cmd::model m = apply(threeFiles(), {"j"});
  // Stands in for the rescan callback and fails the test if the list view calls it; the empty file
  // it returns only satisfies the return type.
  auto never = [](const cmd::File&) -> cmd::File {
    ADD_FAILURE() << "the list view scans nothing";
    return {};
  };
  EXPECT_EQ(m.View(never), "\n\n  /a\n> /b\n  /c\n\nPress q to quit.\n");
  // Without files the frame stays the same: two newlines on top, no rows, then the newline that
  // precedes the prompt, three in a row.
  EXPECT_EQ(cmd::model{}.View(never), "\n\n\nPress q to quit.\n");
}

// Every name is one row of the list, escaped; an ordinary one as it is.
TEST(TuiModel, ListViewShowsEachNameOnOneRow) {
  struct Case {
    const char* name;
    std::string path;
    std::string row;
  };
  const Case kCases[] = {
      {"ordinary", "/d/caf\xc3\xa9 \"x\".txt", "/d/caf\xc3\xa9 \"x\".txt"},
      {"newline", "/d/a\n/d/b", "/d/a\\n/d/b"},
      {"title", "/d/\x1b]0;owned\x07", "/d/\\x1b]0;owned\\a"},
      {"carriage return", "/d/x\rover", "/d/x\\rover"},
      {"C1 and bidi", "/d/\xc2\x85\xe2\x80\xae" "fdp.exe", "/d/\\u0085\\u202e" "fdp.exe"},
      {"line separator", "/d/a\xe2\x80\xa8" "b", "/d/a\\u2028" "b"},
      {"invalid bytes", "/d/bad\xff\xfe", "/d/bad\\xff\\xfe"},
  };
  std::vector<Case> cases(std::begin(kCases), std::end(kCases));
  // The shared tables extend the local cases: hidden runes have to appear in their escaped form,
  // while ordinary texts must come through unchanged.
  for (const auto& h : escapecases::HiddenRunes()) cases.push_back({h.name, "/d/" + h.text, "/d/" + h.escaped});
  for (const auto& k : escapecases::OrdinaryTexts()) cases.push_back({k.name, "/d/" + k.text, "/d/" + k.text});
  cmd::model m;
  std::string want = "\n\n";
  for (const Case& c : cases) {
    m.files.push_back(named(c.path));
    // The file is pushed before the marker is chosen, so a size of 1 means the first row, where an
    // untouched cursor stands.
    want += (m.files.size() == 1 ? "> " : "  ") + c.row + "\n";
  }
  want += "\nPress q to quit.\n";
  EXPECT_EQ(m.View([](const cmd::File& f) { return f; }), want);
}

TEST(TuiModel, DetailViewShowsAFreshScanAtEveryRender) {
  std::vector<std::string> scanned;
  // Records each path it is asked for and returns a result that differs from the stored file, so
  // the view can match the expected JSON only by showing what the scan returned.
  auto rescan = [&](const cmd::File& f) {
    scanned.push_back(f.Path);
    cmd::File r = f;
    r.UniqueEmails = 7;
    r.MatchesMap()["email"] = {"x@y.example"};
    return r;
  };
  // Opens the detail view on /a and then moves to /b. Nothing is rendered on the way, so /a must
  // not appear among the scanned paths.
  cmd::model m = apply(threeFiles(), {"l", "down"});
  std::string view = m.View(rescan);
  cmd::File want = named("/b");
  want.UniqueEmails = 7;
  want.MatchesMap()["email"] = {"x@y.example"};
  EXPECT_EQ(view, cmd::FilesToJSON({want}));
  EXPECT_EQ(m.View(rescan), view);
  // Two renders, two scans of the same file: the result of the first must not be kept for the
  // second.
  EXPECT_EQ(scanned, (std::vector<std::string>{"/b", "/b"}));

  m = apply(m, {"left"});
  EXPECT_EQ(m.View(rescan), "\n\n  /a\n> /b\n  /c\n\nPress q to quit.\n");
  EXPECT_EQ(scanned.size(), 2u);
}

TEST(TuiModel, DetailViewWithoutFilesShowsALine) {
  // The cursor is unsigned, so a limit computed as size minus one would wrap around on an empty
  // list. It has to stay at 0, and the view mustn't read a file there.
  cmd::model m = apply(cmd::model{}, {"down", "l", "j"});
  EXPECT_EQ(m.cursor, 0u);
  EXPECT_EQ(m.View([](const cmd::File& f) { return f; }), cmd::kNoFilesLine);
}

TEST(TuiKeys, NamesKeysAsTheModelExpects) {
  using E = cmd::InputEvent;
  struct Case {
    // The flag tells curses key codes (true) from characters (false). A character is a code point:
    // 0xE9 has to come back as its two UTF-8 bytes, C3 A9.
    std::vector<E> input;  // the first event, then what is already waiting
    const char* name;
  };
  const Case kCases[] = {
      {{{true, KEY_UP}}, "up"},
      {{{true, KEY_DOWN}}, "down"},
      {{{true, KEY_LEFT}}, "left"},
      {{{true, KEY_RIGHT}}, "right"},
      {{{false, 'k'}}, "k"},
      {{{false, 'q'}}, "q"},
      {{{false, 3}}, "ctrl+c"},
      {{{false, '\r'}}, "enter"},
      {{{false, 27}}, "esc"},
      {{{false, 27}, {false, 'q'}}, "alt+q"},
      {{{false, 27}, {false, 'j'}}, "alt+j"},
      {{{false, 27}, {true, KEY_UP}}, "alt+up"},
      {{{false, 0xE9}}, "\xC3\xA9"},
      {{{true, KEY_F(5)}}, "f5"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::deque<E> waiting(c.input.begin() + 1, c.input.end());
    // Hands out the queued events one by one and nullopt once they run out. That is what separates
    // a lone escape, 27 with nothing waiting, from 27 followed by 'q', which is alt+q.
    auto pending = [&]() -> std::optional<E> {
      if (waiting.empty()) return std::nullopt;
      E e = waiting.front();
      waiting.pop_front();
      return e;
    };
    EXPECT_EQ(cmd::keyName(c.input[0], pending), c.name);
    // The second event of an alt pair must be consumed; left in the queue, it would be read again
    // as a key of its own.
    EXPECT_TRUE(waiting.empty());
  }
}

class TuiFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running side by side out of each other's database.
    dir_ = fs::temp_directory_path() / ("velmorandi-tui-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    auto c = cmd::Conn::Open((dir_ / "velmorandi.db").string());
    ASSERT_TRUE(c.ok()) << c.error().message();
    conn_ = std::move(*c);
    ASSERT_TRUE(conn_->Exec(cmd::kSchema).ok());
  }
  void TearDown() override {
    // The connection goes before the folder, so the database isn't in use when its file is
    // removed.
    conn_.reset();
    fs::remove_all(dir_);
  }
  // Without a count the row stands for an unscanned file: both columns become NULL and the
  // addresses argument is ignored.
  void insert(const std::string& path, std::optional<int64_t> ssns, int64_t addresses = 0) {
    std::vector<cmd::SqlValue> v{path, ssns ? cmd::SqlValue(*ssns) : cmd::SqlValue(nullptr),
                                 ssns ? cmd::SqlValue(addresses) : cmd::SqlValue(nullptr)};
    auto r = conn_->Run(
        "insert into files (path, potential_tax_ids_or_ssns, unique_addresses) values (?, ?, ?)", v);
    ASSERT_TRUE(r.ok()) << r.error().message();
  }
  fs::path dir_;
  std::unique_ptr<cmd::Conn> conn_;
};

TEST_F(TuiFilesTest, ListsAtMost35StrongestOutsideCacheAndConfig) {
  // Each count from 0 to 4 is shared by eight rows, so the order within a count depends on the
  // addresses. f39 has count 4 and 39 addresses, which puts it first; the limit of 35 cuts off
  // five rows with count 0.
  for (int i = 0; i < 40; ++i) insert("/data/f" + std::to_string(i), i % 5, i);
  insert("/data/unscanned", std::nullopt);
  // With a count of 1000, these three would lead the list if they weren't left out. They vary the
  // letter case and put ".Config" in the middle of a file name, so neither exact case nor a whole
  // folder name may be required.
  insert("/home/u/.config/secrets", 1000);
  insert("/home/u/.CACHE/blob", 1000);
  insert("/home/u/x.Config.bak", 1000);

  auto files = cmd::tuiFiles(*conn_);
  ASSERT_TRUE(files.ok()) << files.error().message();
  ASSERT_EQ(files->size(), 35u);
  for (size_t i = 1; i < files->size(); ++i) {
    const cmd::File& a = (*files)[i - 1];
    const cmd::File& b = (*files)[i];
    EXPECT_TRUE(a.PotentialTaxIDsOrSSNs > b.PotentialTaxIDsOrSSNs ||
                (a.PotentialTaxIDsOrSSNs == b.PotentialTaxIDsOrSSNs && a.UniqueAddresses >= b.UniqueAddresses))
        << a.Path << " before " << b.Path;
  }
  EXPECT_EQ(files->front().Path, "/data/f39");
  for (const auto& f : *files) EXPECT_EQ(f.Path.rfind("/data/f", 0), 0u) << f.Path;
}

TEST_F(TuiFilesTest, UnscannedRowsComeLastAndAnEmptyTableGivesNoRows) {
  auto none = cmd::tuiFiles(*conn_);
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());

  // Inserted in the reverse of the expected order, so returning rows as they were stored would
  // fail. NULL has to sort after 0, not equal to it.
  insert("/data/unscanned", std::nullopt);
  insert("/data/zero", 0);
  insert("/data/one", 1);
  auto files = cmd::tuiFiles(*conn_);
  ASSERT_TRUE(files.ok());
  ASSERT_EQ(files->size(), 3u);
  EXPECT_EQ((*files)[0].Path, "/data/one");
  EXPECT_EQ((*files)[1].Path, "/data/zero");
  EXPECT_EQ((*files)[2].Path, "/data/unscanned");
}

}  // namespace
