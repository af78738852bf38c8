// The web viewer's page handlers and its route table. Every handler reads the database and
// renders a view; none writes to the database.
// Thread safety: handlers run concurrently; they share the connection pool and the frozen
// template set only.
#pragma once

#include <httplib.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/db.h"
#include "cmd/file.h"
#include "cmd/web_router.h"
#include "templates/template.h"

namespace cmd {

// The process's page set, parsed on first use (serve makes it before it listens).
const templates::Template& t();

// Rows per list page.
inline constexpr int64_t kPageSize = 500;
// Texts per match type on the file page and the rescan page.
inline constexpr size_t kMaxMatchesShown = 1000;
// Rescans asked for at once, the one running and those waiting their turn (they run one at a
// time); one more is answered 503.
inline constexpr size_t kMaxRescansAtOnce = 8;

void IndexHandler(const httplib::Request& req, httplib::Response& res);
void FilesListHandler(const httplib::Request& req, httplib::Response& res);
void FilesListUnscannedHandler(const httplib::Request& req, httplib::Response& res);
void FilesCSVDownloadHandler(const httplib::Request& req, httplib::Response& res);
void FileInfoHandler(const httplib::Request& req, httplib::Response& res);
// Rescans the file with `rescans` and shows what it found; nothing is stored.
void ScanFileHandler(const httplib::Request& req, httplib::Response& res, const scanOptions& rescans);
void OpenFileHandler(const httplib::Request& req, httplib::Response& res);

// The viewer's routes, open to requests that carry `secret` (see WebRouter); its rescans
// scan with `rescans`.
WebRouter router(const scanOptions& rescans, std::string secret, std::function<void()> onEntry = {});

// The Back link for a Referer value: the value when it is a path on this server (relative, or
// an absolute URL naming one of kWebHosts), else "/".
std::string backURL(std::string_view referer);

// The list offset of parameter `offset`: a decimal number; anything else, or a negative
// number, is 0.
int64_t parseOffset(std::string_view text);

// The matches of one file of one type: how many there are and the first of their texts.
struct TypeMatches {
  std::string Type;
  int64_t Count = 0;
  std::vector<std::string> Texts;
};

// The file's matches by type in ascending order of type, each with its count and its first
// `maxTexts` texts in the order they were stored; no more texts are held, however many the
// file has.
Result<std::vector<TypeMatches>> fileMatchesByType(Conn& c, const std::string& path, size_t maxTexts);

// One CSV field as the download writes it: a leading "'" before a text that a spreadsheet
// would evaluate, quoted when it holds a comma, a quote, CR or LF, or begins with white space.
void appendCSVField(std::string& out, std::string_view field);

}  // namespace cmd
