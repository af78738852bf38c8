// pdfprobe: a developer tool over the PDF engine (not a command of velmorandi).
//   pdfprobe [--password PW] COMMAND ARGS...
// Commands live in the *_cmds.cpp files of this folder; `pdfprobe` alone lists them.
// --password PW opens an encrypted FILE with that password; without it the empty password is
// tried. Output is plain and stable; errors go to standard error with exit status 1, also for a
// FILE that cannot be opened (an encrypted one included that no password opened) and for one
// that is no regular file.
#include <cstdio>
#include <map>
#include <string>

#include "doriziveze/common/byte_source.h"
#include "fileutil/regular_file.h"
#include "probe.h"

namespace pdfprobe {
namespace {

std::map<std::string, Command>& registry() {
  static std::map<std::string, Command> r;
  return r;
}

}  // namespace

Registration::Registration(Command c) { registry()[c.name] = c; }

int Fail(const std::string& what) {
  std::fprintf(stderr, "pdfprobe: %s\n", what.c_str());
  return 1;
}

namespace {

doriziveze::common::Error lockedError(const std::string* password) {
  return doriziveze::common::Error(password ? "password not accepted" : "encrypted: a password is needed (--password)");
}

}  // namespace

std::string Column(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          static constexpr char kHex[] = "0123456789abcdef";
          out += "\\x";
          out += kHex[c >> 4];
          out += kHex[c & 15];
        } else {
          out += ch;
        }
    }
  }
  return out;
}

doriziveze::common::Result<std::unique_ptr<doriziveze::model::PdfReader>> OpenReader(
    const std::string& path, const std::string* password) {
  using namespace doriziveze;
  if (auto size = fileutil::CheckRegularFile(path); !size) return size.error();
  auto src = common::FileReadSeeker::Open(path);
  if (!src) return src.error();
  auto r = model::NewPdfReader(std::move(src).value());
  if (!r) return r.error();
  if (password && (*r)->parser->GetCrypter() && !(*r)->parser->IsAuthenticated()) {
    auto ok = (*r)->Decrypt(*password);
    if (!ok) return ok.error();
  }
  if ((*r)->parser->GetCrypter() && !(*r)->parser->IsAuthenticated()) return lockedError(password);
  return r;
}

doriziveze::common::Result<FilterDict> ParseFilterDict(const std::string& name, const std::string& parms) {
  using namespace doriziveze;
  std::string text = "1 0 obj\n<</Filter /" + name + (parms.empty() ? "" : "/DecodeParms " + parms) + ">>\nendobj\n";
  auto lp = core::NewLexingParser(std::make_unique<common::MemoryReadSeeker>(common::ToBytes(text)));
  auto io = lp->ParseIndirectObject();
  if (!io) return common::Error("bad parameters: " + io.error().message());
  auto dict = core::As<core::PdfObjectDictionary>(core::As<core::PdfIndirectObject>(*io)->Inner);
  if (!dict) return common::Error("bad parameters");
  return FilterDict{std::move(lp), std::move(dict)};
}

void WriteBytes(const doriziveze::common::Bytes& b) { std::fwrite(b.data(), 1, b.size(), stdout); }

doriziveze::common::Result<std::unique_ptr<doriziveze::core::PdfParser>> OpenParser(
    const std::string& path, const std::string* password, bool allowLocked) {
  using namespace doriziveze;
  if (auto size = fileutil::CheckRegularFile(path); !size) return size.error();
  auto src = common::FileReadSeeker::Open(path);
  if (!src) return src.error();
  auto p = core::NewParser(std::move(src).value());
  if (!p) return p;
  auto enc = (*p)->IsEncrypted();
  if (!enc || !*enc) return p;
  auto ok = (*p)->Decrypt(password ? *password : "");
  if (!ok) return ok.error();
  if (!*ok && (password || !allowLocked)) return lockedError(password);
  return p;
}

}  // namespace pdfprobe

int main(int argc, char** argv) {
  using namespace pdfprobe;
  Args a;
  std::string password;
  int i = 1;
  if (argc > 2 && std::string(argv[1]) == "--password") {
    password = argv[2];
    a.password = &password;
    i = 3;
  }
  auto usage = [] {
    std::string u = "usage: pdfprobe [--password PW] COMMAND ARGS...";
    for (const auto& [name, c] : registry()) u += std::string("\n  ") + c.usage;
    return Fail(u);
  };
  if (i >= argc) return usage();
  auto it = registry().find(argv[i]);
  if (it == registry().end()) return usage();
  for (int k = i + 1; k < argc; ++k) a.words.emplace_back(argv[k]);
  return it->second.run(a);
}
