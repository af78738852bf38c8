// Encrypted documents end to end: files encrypted by qpdf at test time, and the encrypted files
// of the shared corpus, opened with their passwords; decrypted streams must equal qpdf's.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include "doriziveze/common/byte_source.h"
#include "doriziveze/core/parser.h"
#include "doriziveze/core/stream_encoder.h"
#include "../../tool_output.h"

namespace doriziveze::core {
namespace {

namespace fs = std::filesystem;

const char kQpdf[] = "/usr/bin/qpdf";

// Runs a command, returning its standard output and exit status.
std::pair<std::string, int> RunCommand(const std::string& cmd) {
  auto r = doriziveze::testing::RunTool(cmd);
  return {r.out, r.status != -1 && WIFEXITED(r.status) ? WEXITSTATUS(r.status) : -1};
}

std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

std::unique_ptr<PdfParser> Open(const std::string& path) {
  auto src = common::FileReadSeeker::Open(path);
  if (!src) {
    ADD_FAILURE() << src.error().message();
    return nullptr;
  }
  auto p = NewParser(std::move(src).value());
  if (!p) {
    ADD_FAILURE() << path << ": " << p.error().message();
    return nullptr;
  }
  return std::move(p).value();
}

bool isXRefOrObjStm(const PdfObjectStream& s);

// Compares up to `limit` decoded streams with qpdf's filtered stream data.
void ExpectStreamsMatchQpdf(PdfParser& p, const std::string& path, const std::string& password, int limit) {
  int compared = 0;
  for (auto n : p.GetObjectNums()) {
    if (compared >= limit) break;
    auto o = p.LookupByNumber(n);
    ASSERT_TRUE(o) << "object " << n << ": " << o.error().message();
    auto s = As<PdfObjectStream>(o.value());
    if (!s || isXRefOrObjStm(*s)) continue;
    auto [want, rc] = RunCommand(std::string(kQpdf) + " --password=" + Quote(password) + " --show-object=" +
                          std::to_string(n) + " --filtered-stream-data " + Quote(path) + " 2>/dev/null");
    if (rc != 0 && rc != 3) continue;  // qpdf cannot filter it either (an image filter, say)
    auto got = DecodeStream(*s);
    ASSERT_TRUE(got) << "stream " << n << ": " << got.error().message();
    EXPECT_EQ(std::string(got->begin(), got->end()), want) << "stream " << n;
    ++compared;
  }
  EXPECT_GT(compared, 0);
}

// Also streams that name the Crypt filter, which the filter selection does not decode.
bool isXRefOrObjStm(const PdfObjectStream& s) {
  auto t = As<PdfObjectName>(s.Get("Type"));
  if (t && (t->val == "XRef" || t->val == "ObjStm")) return true;
  if (GetNameVal(s.Get("Filter")).first == "Crypt") return true;
  auto f = As<PdfObjectArray>(s.Get("Filter"));
  return f && f->Len() > 0 && GetNameVal(f->Get(0)).first == "Crypt";
}

class QpdfEncrypted : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(kQpdf)) GTEST_SKIP() << "qpdf is missing";
    // One folder per process: ctest runs these cases as parallel processes sharing the build
    // folder, and a half-written fixture of another process must never be read.
    dir_ = fs::path(VELMORANDI_BINARY_DIR) / "fixtures" / ("encrypted-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    base_ = (dir_ / "base.pdf").string();
    if (!fs::exists(base_)) WriteBase();
  }

  // A page with a content stream and an /Info title; qpdf rebuilds its cross-reference table.
  void WriteBase() {
    const std::string content = "BT /F1 12 Tf 72 720 Td (Jane Roe 078-05-1120) Tj ET";
    std::ostringstream pdf;
    pdf << "%PDF-1.7\n"
        << "1 0 obj <</Type /Catalog /Pages 2 0 R>> endobj\n"
        << "2 0 obj <</Type /Pages /Kids [3 0 R] /Count 1>> endobj\n"
        << "3 0 obj <</Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R"
        << " /Resources <</Font <</F1 5 0 R>>>>>> endobj\n"
        << "4 0 obj <</Length " << content.size() << ">> stream\n" << content << "\nendstream endobj\n"
        << "5 0 obj <</Type /Font /Subtype /Type1 /BaseFont /Helvetica>> endobj\n"
        << "6 0 obj <</Title (Quarterly payroll) /Author <4a616e65>>> endobj\n"
        << "trailer <</Root 1 0 R /Info 6 0 R /Size 7>>\n%%EOF\n";
    const std::string raw = (dir_ / "raw.pdf").string();
    std::ofstream(raw, std::ios::binary) << pdf.str();
    auto [out, rc] = RunCommand(std::string(kQpdf) + " " + Quote(raw) + " " + Quote(base_) + " 2>/dev/null");
    ASSERT_TRUE(rc == 0 || rc == 3) << rc;
  }

  std::string Encrypt(const std::string& name, const std::string& args) {
    const std::string out = (dir_ / (name + ".pdf")).string();
    if (!fs::exists(out)) {
      auto [o, rc] = RunCommand(std::string(kQpdf) + " --allow-weak-crypto " + args + " -- " + Quote(base_) + " " +
                         Quote(out) + " 2>&1");
      EXPECT_TRUE(rc == 0 || rc == 3) << o;
    }
    return out;
  }

  fs::path dir_;
  std::string base_;
};

TEST_F(QpdfEncrypted, PasswordsAndStreamsOfEveryMethod) {
  struct Case {
    const char* name;
    const char* args;
    const char* user;
  };
  static const Case kCases[] = {
      {"rc4-40", "--encrypt U O 40", "U"},
      {"rc4-128", "--encrypt U O 128 --use-aes=n", "U"},
      {"aes-128", "--encrypt U O 128 --use-aes=y", "U"},
      {"aes-256", "--encrypt U O 256", "U"},
      {"aes-256-objstm", "--object-streams=generate --encrypt U O 256", "U"},
      {"aes-128-empty-user", "--encrypt '' O 128 --use-aes=y", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string path = Encrypt(c.name, c.args);
    for (const std::string& pw : {std::string(c.user), std::string("O"), std::string("wrong")}) {
      SCOPED_TRACE(pw);
      auto p = Open(path);
      ASSERT_TRUE(p);
      auto enc = p->IsEncrypted();
      ASSERT_TRUE(enc && *enc);
      auto ok = p->Decrypt(pw);
      ASSERT_TRUE(ok) << ok.error().message();
      // A wrong password still opens a file whose user password is empty.
      const bool want = pw != "wrong" || std::string(c.user).empty();
      ASSERT_EQ(*ok, want);
      if (!want) continue;
      // Decrypt fell back to the empty user password.
      const std::string used = pw == "wrong" ? "" : pw;
      ExpectStreamsMatchQpdf(*p, path, used, 10);

      // The /Info strings are decrypted like every other string.
      auto info = As<PdfObjectReference>(p->GetTrailer()->Get("Info"));
      ASSERT_TRUE(info);
      auto d = GetDict(p->LookupByReference(*info).value());
      ASSERT_TRUE(d.second);
      EXPECT_EQ(GetStringVal(d.first->Get("Title")).first, "Quarterly payroll");
      EXPECT_EQ(GetStringVal(d.first->Get("Author")).first, "Jane");

      auto rights = p->CheckAccessRights(used);
      ASSERT_TRUE(rights);
      EXPECT_TRUE(rights->allowed);
      EXPECT_EQ(rights->permissions == 0xFFFFFFFFu, used == "O");
    }
  }
}

TEST_F(QpdfEncrypted, FailedDecryptionStaysFailed) {
  const std::string path = Encrypt("aes-128", "--encrypt U O 128 --use-aes=y");
  // Cut one byte from the content stream's data so that AES sees a partial block.
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto p = Open(path);
  ASSERT_TRUE(p);
  ASSERT_TRUE(p->IsEncrypted().value());
  ASSERT_TRUE(p->Decrypt("U").value());
  std::int64_t streamNum = -1;
  for (auto n : p->GetObjectNums()) {
    auto o = p->LookupByNumber(n);
    if (o && As<PdfObjectStream>(o.value())) streamNum = n;
  }
  ASSERT_GE(streamNum, 0);

  auto p2 = Open(path);
  ASSERT_TRUE(p2->IsEncrypted().value());
  ASSERT_TRUE(p2->Decrypt("U").value());
  // Damage the data the parser holds before the lookup decrypts it: look it up raw first.
  auto raw = p2->lookupByNumber(streamNum, true);
  ASSERT_TRUE(raw);
  auto s = As<PdfObjectStream>(raw->obj);
  ASSERT_TRUE(s);
  s->Stream.pop_back();
  auto first = p2->LookupByNumber(streamNum);
  ASSERT_FALSE(first);
  EXPECT_NE(first.error().message().find("AES buf length not multiple of 16"), std::string::npos);
  auto again = p2->LookupByNumber(streamNum);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), first.error().message());
}

struct CorpusFile {
  std::string file, features, password, qpdfStatus;
};

std::vector<CorpusFile> EncryptedCorpus() {
  std::vector<CorpusFile> out;
  std::ifstream in(std::string(VELMORANDI_SHARED_DIR) + "/corpus/pdf/manifest.tsv");
  std::string line;
  std::getline(in, line);  // header
  while (std::getline(in, line)) {
    std::vector<std::string> cols;
    std::size_t start = 0;
    for (;;) {
      std::size_t tab = line.find('\t', start);
      cols.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
      if (tab == std::string::npos) break;
      start = tab + 1;
    }
    if (cols.size() < 13) continue;
    if (("," + cols[2] + ",").find(",encrypted,") == std::string::npos) continue;
    out.push_back({cols[0], cols[2], cols[3], cols[12]});
  }
  return out;
}

TEST(EncryptedCorpus, OpensWithManifestPasswords) {
  auto files = EncryptedCorpus();
  if (files.empty()) GTEST_SKIP() << "the shared corpus is absent";
  int opened = 0;
  for (const auto& f : files) {
    SCOPED_TRACE(f.file);
    // qpdf cannot open these (damaged beyond a header, or a user password the manifest lacks).
    if (f.qpdfStatus.rfind("fail", 0) == 0) continue;
    const std::string path = std::string(VELMORANDI_SHARED_DIR) + "/corpus/pdf/files/" + f.file;
    auto p = Open(path);
    if (!p) continue;
    auto enc = p->IsEncrypted();
    ASSERT_TRUE(enc) << enc.error().message();
    ASSERT_TRUE(*enc);
    auto ok = p->Decrypt(f.password);
    ASSERT_TRUE(ok) << ok.error().message();
    EXPECT_TRUE(*ok);
    if (!*ok) continue;
    ++opened;
    if (fs::exists(kQpdf)) ExpectStreamsMatchQpdf(*p, path, f.password, 2);
  }
  EXPECT_GT(opened, 20);
}

}  // namespace
}  // namespace doriziveze::core
