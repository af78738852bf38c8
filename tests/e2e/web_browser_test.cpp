// The viewer in a real browser: starts `velmorandi serve` on a fixture database and lets
// web_browser.py drive headless Chromium against it, from the page the viewer opened.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "../read_file.h"
#include "cmd/db.h"
#include "program.h"
#include "web_serve_util.h"

namespace {

namespace fs = std::filesystem;

// `ownPath` names a row only this run's database holds, so the test can tell its own viewer
// from another program answering on the port. Its one sample is 2,000 characters long.
void fillFixture(const fs::path& dbPath, const std::string& ownPath) {
  auto d = cmd::DB::Open(dbPath.string());
  ASSERT_TRUE(d) << d.error().message();
  auto c = (*d)->Acquire();
  ASSERT_TRUE(c);
  ASSERT_TRUE((*c)->Exec(cmd::kSchema));
  auto r = (*c)->Exec(R"sql(
    INSERT INTO files (path, size, extension, mime_type, sha256, potential_tax_ids_or_ssns,
                       unique_emails, unique_addresses, exact_matches, scan_started_at,
                       scan_finished_at)
    VALUES ('/fixture/docs/report.txt', 2048, '.txt', 'text/plain', 'ab12cd34ef56', 1, 2, 0, 0,
            1726844640000, 1726844641250),
           ('/fixture/b.pdf', 4096, '.pdf', 'application/pdf', '99aa', 0, 1, 0, 0,
            1726844650000, 1726844650400);
    INSERT INTO files (path, size, extension) VALUES ('/fixture/c.txt', 10, '.txt');
    INSERT INTO matches (file_path, type, text)
    VALUES ('/fixture/docs/report.txt', 'email', 'jane@example.com'),
           ('/fixture/docs/report.txt', 'email', 'joe@example.com'),
           ('/fixture/docs/report.txt', 'ssn', '123-45-6789'),
           ('/fixture/b.pdf', 'email', 'ann@example.com');)sql");
  ASSERT_TRUE(r) << r.error().message();
  // A 300-character match without a space, for the side panel's layout.
  auto longMatch = (*c)->Prepare("INSERT INTO matches (file_path, type, text) VALUES ('/fixture/docs/report.txt', 'email', ?)");
  ASSERT_TRUE(longMatch);
  ASSERT_TRUE(longMatch->Run({"jane." + std::string(200, 'x') + "@" + std::string(83, 'e') + ".example.com"}));
  auto st = (*c)->Prepare("INSERT INTO files (path, size, extension, mime_type, sha256, scan_started_at, "
                          "scan_finished_at) VALUES (?, 9000, '.txt', 'text/plain', 'ee', 1726844660000, "
                          "1726844660100)");
  ASSERT_TRUE(st);
  ASSERT_TRUE(st->Run({ownPath}));
  auto m = (*c)->Prepare("INSERT INTO matches (file_path, type, text) VALUES (?, 'aws_credential', ?)");
  ASSERT_TRUE(m);
  ASSERT_TRUE(m->Run({ownPath, std::string(2000, 'K')}));
}

// Starts a child in `dir` with the environment minus any display, so no browser is opened.
pid_t spawn(const fs::path& dir, const std::vector<std::string>& argv, const fs::path& output) {
  e2e::Launch how;
  how.unset = {"DISPLAY", "WAYLAND_DISPLAY"};
  how.out = how.err = output;
  return e2e::Start(dir, argv, how);
}

TEST(WebBrowserTest, PagesRenderAndTheSidePanelLoadsInChromium) {
  if (!fs::exists("/usr/bin/chromium")) GTEST_SKIP() << "/usr/bin/chromium is not installed";
  fs::path dir = fs::path(::testing::TempDir()) / ("webbrowser_" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "profile");
  const std::string run = "run" + std::to_string(getpid()) + "x" +
                          std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
  const std::string ownPath = "/fixture/long/" + run + "/samples.txt";
  fillFixture(dir / "velmorandi.db", ownPath);

  // The viewer opens the browser through the recording opener; Chromium is given what it got.
  e2e::Launch how = e2e::WithRecordingOpener(dir);
  how.out = how.err = "serve.log";
  pid_t server = e2e::Start(dir, {VELMORANDI_EXE, "serve"}, how);
  ASSERT_GT(server, 0);
  httplib::Client client("127.0.0.1", 8080);
  client.set_connection_timeout(1);
  client.set_read_timeout(5);
  bool up = false, exited = false;
  httplib::Headers cookie;
  for (int i = 0; i < 150 && !up && !exited; ++i) {
    exited = waitpid(server, nullptr, WNOHANG) == server;
    const std::string secret = e2e::PrintedSecret(dir / "serve.log");
    cookie = {{"Cookie", "velmorandi_token=" + secret}};
    if (!secret.empty()) {
      auto res = client.Get("/static/style.css", cookie);
      up = !exited && res && res->status == 200;
    }
    if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // Whatever answers must be this test's viewer: another server on the port would make every
  // later check fail with confusing rows.
  bool own = false;
  if (up) {
    auto res = client.Get("/files", cookie);
    own = res && res->status == 200 && res->body.find(run) != std::string::npos;
  }
  std::string opened;
  for (int i = 0; i < 100 && up && opened.empty(); ++i) {
    opened = ReadWholeFile(dir / "opened.txt");
    if (opened.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // The browser was opened once the viewer listened, so the page loads the viewer's own.
  const bool listening = opened.substr(opened.find('\n') + 1) == "listening\n";
  opened = opened.substr(0, opened.find('\n'));
  if (exited || (up && !own)) {
    // Give a viewer that lost the port the moment to log why before it is stopped.
    for (int i = 0; i < 30 && !exited; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      exited = waitpid(server, nullptr, WNOHANG) == server;
    }
    if (!exited) {
      kill(server, SIGTERM);
      waitpid(server, nullptr, 0);
    }
    FAIL() << (up ? "another program answers on 127.0.0.1:8080, not this test's viewer"
                  : "this test's viewer exited before answering on 127.0.0.1:8080 (is the port taken?)")
           << "; the viewer's output:\n"
           << ReadWholeFile(dir / "serve.log");
  }

  // A second viewer cannot listen on the same port: it logs and exits with status 1, and opens
  // no browser.
  int secondStatus = -1;
  if (up) {
    e2e::Launch secondHow = e2e::WithRecordingOpener(dir / "second");
    secondHow.out = secondHow.err = "second.log";
    pid_t second = e2e::Start(dir, {VELMORANDI_EXE, "serve"}, secondHow);
    for (int i = 0; i < 100; ++i) {
      if (waitpid(second, &secondStatus, WNOHANG) == second) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (!WIFEXITED(secondStatus) && !WIFSIGNALED(secondStatus)) {
      kill(second, SIGTERM);
      waitpid(second, &secondStatus, 0);
      secondStatus = -1;
    }
  }

  int status = -1;
  if (up) {
    pid_t driver = spawn(dir,
                         {"/usr/bin/python3", VELMORANDI_SOURCE_DIR "/tests/e2e/web_browser.py",
                          "/usr/bin/chromium", "http://127.0.0.1:8080", (dir / "profile").string(), ownPath,
                          opened},
                         dir / "browser.log");
    waitpid(driver, &status, 0);
  }
  kill(server, SIGTERM);
  waitpid(server, nullptr, 0);

  ASSERT_TRUE(up) << "the viewer did not answer; its output:\n" << ReadWholeFile(dir / "serve.log");
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << ReadWholeFile(dir / "browser.log");
  EXPECT_TRUE(listening) << "the browser was opened before the viewer listened";
  EXPECT_FALSE(fs::exists(dir / "second" / "opened.txt")) << "the viewer that could not listen opened a browser";
  EXPECT_TRUE(secondStatus != -1 && WIFEXITED(secondStatus) && WEXITSTATUS(secondStatus) == 1)
      << ReadWholeFile(dir / "second.log");
  EXPECT_NE(ReadWholeFile(dir / "second.log").find("listen tcp 127.0.0.1:8080: address already in use by another program"),
            std::string::npos)
      << ReadWholeFile(dir / "second.log");
  std::error_code ec;
  fs::remove_all(dir, ec);
}

}  // namespace
