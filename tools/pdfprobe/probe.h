// pdfprobe's command registry: each area of the engine keeps its commands in a file of its own
// (`*_cmds.cpp` in this folder) and registers them here at start-up, so adding a command
// touches no other area's file.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "doriziveze/common/result.h"
#include "doriziveze/core/parser.h"
#include "doriziveze/core/pdf_object.h"
#include "doriziveze/model/reader.h"

namespace pdfprobe {

// Arguments after the command word; `password` is set when --password was given.
struct Args {
  std::vector<std::string> words;
  const std::string* password = nullptr;
};

using CommandFn = int (*)(const Args&);

struct Command {
  const char* name;
  const char* usage;  // one line: "NAME ARGS  what it prints"
  CommandFn run;
};

// Adds a command; used through a namespace-scope `Registration` object.
struct Registration {
  explicit Registration(Command c);
};

// Prints "pdfprobe: WHAT" on standard error and returns exit status 1.
int Fail(const std::string& what);

// Opens FILE with the object layer; an encrypted file is authenticated with `password`, or the
// empty password when none was given. An encrypted file no password opens fails, unless
// `allowLocked` (for commands that only report the encryption). A FILE that is no regular file
// (a FIFO, a device, a folder) fails before anything opens it.
doriziveze::common::Result<std::unique_ptr<doriziveze::core::PdfParser>> OpenParser(
    const std::string& path, const std::string* password, bool allowLocked = false);

// Opens FILE as a document model reader; an encrypted file is decrypted with `password` only
// when one is given (pass a pointer to "" to always try the empty password). An encrypted file
// that stays locked fails: nothing of it could be read. A FILE that is no regular file fails
// before anything opens it.
doriziveze::common::Result<std::unique_ptr<doriziveze::model::PdfReader>> OpenReader(
    const std::string& path, const std::string* password);

// A stream dictionary with /Filter NAME and, unless PARMS is empty, /DecodeParms PARMS (a PDF
// dictionary in its text form), for running one filter over bytes from the shell. The parser
// that read it stays with it: the dictionary is only usable while its parser lives.
struct FilterDict {
  std::unique_ptr<doriziveze::core::PdfParser> parser;
  std::shared_ptr<doriziveze::core::PdfObjectDictionary> dict;
};
doriziveze::common::Result<FilterDict> ParseFilterDict(const std::string& name, const std::string& parms);

// One column of tab-separated output: backslash, tab, line feed and carriage return as \\, \t,
// \n and \r, every other control byte as \xHH; other bytes as they are.
std::string Column(std::string_view text);

// Writes raw bytes to standard output.
void WriteBytes(const doriziveze::common::Bytes& b);

}  // namespace pdfprobe
