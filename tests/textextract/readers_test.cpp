// The reader processes behind Extract(): a reader that dies costs its file only, the documents
// of all readers stay under one memory ceiling without losing text, and the members of one
// container share its engine time.
#include <fcntl.h>
#include <malloc.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <functional>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "../e2e/hostile_fixtures.h"
#include "../pdfiumw/pdf_builder.h"
#include "stand_in_reader.h"
#include "doriziveze/common/result.h"
#include "textextract/scanner_side/reader_pool.h"
#include "textextract/reader_side/reader_sandbox.h"
#include "textextract/reader_wire.h"
#include "textextract/readers.h"
#include "textextract/sanitizers.h"
#include "../proc_stat.h"
#include "textextract/textextract.h"

// This program's readers' children run the stand-in (test_main.cpp passes it to the readers).
extern "C" void velmorandi_test_reader_hook(int socket, const textextract::wire::request& req) {
  standin::StandIn(socket, req);
}

namespace {

using std::chrono::milliseconds;
using testpdf::PageSpec;

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

bool alive(int pid) { return ::kill(pid, 0) == 0; }

// Looks at `done` every 10 ms until it holds, a bounded number of times: whether it held.
template <class Done>
bool eventually(Done done, int looks = 6000) {
  for (int i = 0; i < looks; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(milliseconds(10));
  }
  return done();
}

const std::string& smallPdf() {
  static const std::string pdf = testpdf::Build({{"Employee SSN 078-05-1120"}});
  return pdf;
}

// Whether the thread `tid` of this process is blocked in poll: a caller in the watch of its
// reader (rather than waiting for a reader or for the gate, which are futex waits).
bool inPoll(int tid) {
  std::ifstream f("/proc/self/task/" + std::to_string(tid) + "/syscall");
  long nr = -1;
  f >> nr;
#ifdef SYS_poll
  if (nr == SYS_poll) return true;
#endif
  return nr == SYS_ppoll;
}

// How many times the thread `tid` of this process has given up the CPU of its own accord: in
// the watch of a reader, once for each look it takes at the reader.
long waits(int tid) {
  std::ifstream f("/proc/self/task/" + std::to_string(tid) + "/status");
  std::string line;
  const std::string key = "voluntary_ctxt_switches:";
  while (std::getline(f, line)) {
    if (line.rfind(key, 0) == 0) return std::stol(line.substr(key.size()));
  }
  return -1;
}

// A PDF of one page drawing an uncompressed gray image of `side` x `side` pixels, so that
// reading it (the image decoded for OCR) takes a few megabytes of the engine's memory.
std::string pdfWithImage(int side, const std::string& text) {
  hostile::detail::PdfObjects o;
  const int catalog = o.Reserve();
  const int pages = o.Reserve();
  const int font = o.Add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  const int image = o.Add(testpdf::streamObj("/Type /XObject /Subtype /Image /Width " + std::to_string(side) +
                                                 " /Height " + std::to_string(side) +
                                                 " /ColorSpace /DeviceGray /BitsPerComponent 8",
                                             std::string(static_cast<size_t>(side) * side, '\xff')));
  const int contents = o.Add(testpdf::streamObj(
      "", "BT /F1 12 Tf 72 720 Td (" + text + ") Tj ET\nq 400 0 0 400 72 200 cm /Im1 Do Q\n"));
  const int page = o.Add("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 " +
                         hostile::detail::Ref(font) + " >> /XObject << /Im1 " + hostile::detail::Ref(image) +
                         " >> >> /Contents " + hostile::detail::Ref(contents) + " >>");
  o.Set(catalog, "<< /Type /Catalog /Pages 2 0 R >>");
  o.Set(pages, "<< /Type /Pages /Kids [" + hostile::detail::Ref(page) + "] /Count 1 >>");
  return o.Pdf();
}

// Many pages of text: a second or so of the engine's work.
const std::string& slowPdf() {
  static const std::string pdf = [] {
    std::string lines;
    for (int l = 0; l < 40; ++l) lines += "Line " + std::to_string(l) + " of a long statement\n";
    return testpdf::Build(std::vector<PageSpec>(4000, PageSpec{lines}));
  }();
  return pdf;
}

textextract::ReaderOptions timed(milliseconds documentTime) {
  textextract::ReaderOptions o;
  o.documentTime = documentTime;
  return o;
}

// Each test has a pool of its own, made with the options it names.
class Readers : public ::testing::Test {
 protected:
  void usePool(const textextract::ReaderOptions& options) {
    pool_.reset();
    pool_ = std::make_unique<textextract::ReaderPool>(options);
  }

  textextract::Extraction extract(std::string_view pdf, textextract::WorkBudget* budget = nullptr) {
    return textextract::Extract(textextract::kMimePDF, pdf, budget, pool_.get());
  }
  std::vector<int> pids() const { return pool_->Pids(); }
  // Whether the reader `pid` is no longer among the pool's readers.
  bool retired(int pid) const {
    const auto p = pids();
    return std::find(p.begin(), p.end(), pid) == p.end();
  }

  // Kills every reader and waits until the pool has reaped them all, so that the next file
  // starts the one reader a test then follows.
  void noReaders() {
    for (int pid : pids()) ::kill(pid, SIGKILL);
    ASSERT_TRUE(eventually([&] { return pids().empty(); }));
  }

  // The one reader running, or -1.
  int onlyReader() const {
    auto p = pids();
    return p.size() == 1 ? p[0] : -1;
  }

  // Starts one reader of its own for a test, by reading a small PDF: its process id, or -1.
  int freshReader() {
    noReaders();
    if (!extract(smallPdf()).ok()) return -1;
    return onlyReader();
  }

  std::unique_ptr<textextract::ReaderPool> pool_ = std::make_unique<textextract::ReaderPool>();
};

// The kernel's count of the processes its OOM killer ended, as the readers' watch of a pool
// made with `options` reads it: a file of the test's own, in /proc/vmstat's form, for as long
// as it lives.
class FakeOomCount {
 public:
  FakeOomCount() {
    char name[] = "/tmp/velmorandi-oom-XXXXXX";
    const int fd = ::mkstemp(name);
    if (fd >= 0) ::close(fd);
    path_ = name;
    write();
  }
  ~FakeOomCount() { ::unlink(path_.c_str()); }
  textextract::ReaderOptions options(textextract::ReaderOptions o) const {
    o.oomCountFile = path_;
    return o;
  }
  // The OOM killer has ended one more process.
  void kill() {
    ++count_;
    write();
  }

 private:
  void write() { std::ofstream(path_) << "pgfault 12\noom_kill " << count_ << "\nunevictable 0\n"; }
  std::string path_;
  int count_ = 0;
};

// A reader killed in the middle of a file by the kernel's OOM killer is no fault of the file: a
// new reader reads it again, and after a second such kill the file is left unread for a later
// scan, never failed. A SIGKILL that the OOM killer did not send is the file's: it is settled
// with it. The next file is read by a fresh reader.
TEST_F(Readers, ReaderKilledFromOutsideIsReadAgainThenLeftUnread) {
  FakeOomCount oom;
  usePool(oom.options(timed(milliseconds(500))));
  const std::string ok = testpdf::Build({{"Employee SSN 078-05-1120"}});
  // An engine that works until its reader is killed or its time is up.
  const std::string stall = hostile::SampledFunctionStallPdf(32);
  using textextract::ExtractionState;
  struct Case {
    const char* name;
    int kills;
    bool byOom;  // the OOM killer's count moves with each kill
    textextract::ReadingEnd end;
    ExtractionState state;
    const char* problem;
  };
  const Case kCases[] = {
      {"killed once: read again, ended by its time", 1, true, textextract::ReadingEnd::engineTime,
       ExtractionState::readerStopped, "extract: PDF engine: the reader stopped (no answer 2 s after its time)"},
      {"killed twice: left unread", 2, true, textextract::ReadingEnd::killedFromOutside, ExtractionState::unread,
       "extract: PDF engine: the reader stopped (signal 9)"},
      {"killed by another: the file's", 1, false, textextract::ReadingEnd::crashed, ExtractionState::readerStopped,
       "extract: PDF engine: the reader stopped (signal 9)"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(extract(ok).ok());  // a reader is running now
    textextract::Extraction cut;
    std::atomic<int> tid{0};
    std::thread reading([&] {
      tid = static_cast<int>(::syscall(SYS_gettid));
      cut = extract(stall);
    });
    std::vector<int> killed;
    for (int k = 0; k < c.kills; ++k) {
      // Killed once a reader not killed before is at work on the file: its child, confined,
      // has spent CPU time on it (another reader's last child, left unreaped until its next
      // file, may have spent as much on the file before).
      int at = -1;
      EXPECT_TRUE(eventually([&] {
        if (tid == 0 || !inPoll(tid)) return false;
        for (int pid : pids()) {
          if (std::find(killed.begin(), killed.end(), pid) != killed.end()) continue;
          for (int child : ProcChildren(pid)) {
            if (!ProcAliveAndFiltered(child)) continue;
            const auto f = ProcStatFields(child);
            if (f.size() > 12 && std::stol(f[11]) + std::stol(f[12]) >= 5) at = pid;  // utime and stime
          }
        }
        return at > 0;
      }));
      if (c.byOom) oom.kill();
      ::kill(at, SIGKILL);
      killed.push_back(at);
    }
    reading.join();
    EXPECT_EQ(cut.end, c.end);
    EXPECT_EQ(cut.state, c.state);
    ASSERT_EQ(cut.problems.size(), 1u);
    EXPECT_EQ(textextract::ProblemLine(cut.problems[0]), c.problem);

    textextract::Extraction again = extract(ok);
    EXPECT_TRUE(again.ok()) << again.error;
    EXPECT_TRUE(has(again.text, "078-05-1120"));
  }
}

// A PDF that makes the engine read past its samples kills its reader; the file gets the
// problem, the next file a fresh reader.
TEST_F(Readers, CrashInTheEngineCostsThatFileOnly) {
  textextract::Extraction x = extract(hostile::ShadingCrashPdf());
  // SIGSEGV; a sanitized build's reader reports the fault and exits instead, its socket closed.
  EXPECT_TRUE(x.end == textextract::ReadingEnd::crashed || x.end == textextract::ReadingEnd::closed) << x.error;
  EXPECT_EQ(x.state, textextract::ExtractionState::readerStopped);
  ASSERT_EQ(x.problems.size(), 1u);
  EXPECT_EQ(textextract::ProblemLine(x.problems[0]).rfind("extract: PDF engine: the reader stopped (", 0), 0u) << textextract::ProblemLine(x.problems[0]);

  textextract::Extraction next =
      extract(testpdf::Build({{"Employee SSN 078-05-1120"}}));
  EXPECT_TRUE(next.ok()) << next.error;
  EXPECT_TRUE(has(next.text, "078-05-1120"));
}

// An engine stuck in a loop that looks at neither its time nor its memory is ended soon
// after its time is up.
TEST_F(Readers, StalledEngineIsEndedAfterItsTime) {
  usePool(timed(milliseconds(500)));
  const int pid = freshReader();
  ASSERT_GT(pid, 0);
  textextract::Extraction x = extract(hostile::SampledFunctionStallPdf(32));
  EXPECT_TRUE(retired(pid));
  EXPECT_EQ(x.end, textextract::ReadingEnd::engineTime);
  EXPECT_EQ(x.state, textextract::ExtractionState::readerStopped);
  ASSERT_EQ(x.problems.size(), 1u);
  EXPECT_EQ(textextract::ProblemLine(x.problems[0]), "extract: PDF engine: the reader stopped (no answer 2 s after its time)");
}

// An idle reader that died (the OOM killer, say) is noticed before a file is handed to it.
TEST_F(Readers, IdleReaderThatDiedIsNotGivenAFile) {
  const std::string pdf = testpdf::Build({{"Employee SSN 078-05-1120"}});
  ASSERT_TRUE(extract(pdf).ok());
  auto running = pids();
  ASSERT_FALSE(running.empty());
  for (int pid : running) ::kill(pid, SIGKILL);
  for (int i = 0; i < 100 && std::any_of(running.begin(), running.end(), [](int p) {
                    int st;
                    return ::waitpid(p, &st, WNOHANG) == 0;
                  });
       ++i) {
    std::this_thread::sleep_for(milliseconds(20));
  }
  textextract::Extraction x = extract(pdf);
  EXPECT_TRUE(x.ok()) << x.error;
  EXPECT_TRUE(x.problems.empty()) << textextract::ProblemLine(x.problems[0]);
  EXPECT_TRUE(has(x.text, "078-05-1120"));
}

// An idle reader that died is reaped by the pool without waiting for a file: it leaves the
// readers' list and no zombie stays behind it.
TEST_F(Readers, IdleReaderThatDiedIsReapedWithoutAFile) {
  const int pid = freshReader();
  ASSERT_GT(pid, 0);
  ::kill(pid, SIGKILL);
  EXPECT_TRUE(eventually([&] { return retired(pid); }));
  EXPECT_TRUE(pids().empty());
  EXPECT_FALSE(alive(pid));  // a zombie would still take the signal
}

// A document refused memory that others hold is read again alone once they are out, and its
// text comes back whole. The others here are the test: it holds the gate as a document being
// read would, and counts memory of its own in a slot no reader uses, until the document's
// first reading has been refused and has given its reader up.
TEST_F(Readers, DocumentsOverTheSharedCeilingAreReadAgainAlone) {
  textextract::ReaderOptions o;
  o.memoryCeiling = 200u << 20;
  usePool(o);
  const int pid = freshReader();
  ASSERT_GT(pid, 0);
  auto& pool = pool_->Processes();
  auto& others = pool.slot(textextract::readers::kMaxReaderSlots - 1);
  const std::string pdf = pdfWithImage(2600, "Document A");
  pool.enter(false);
  others.held = 196u << 20;
  textextract::Extraction x;
  std::thread reading([&] { x = extract(pdf); });
  // A reader refused memory is not used again: its end is the first reading's.
  const bool refused = eventually([&] { return retired(pid); });
  others.held = 0;
  pool.leave(false);
  reading.join();
  ASSERT_TRUE(refused);
  EXPECT_TRUE(x.readAlone);
  EXPECT_TRUE(x.ok()) << x.error;
  EXPECT_TRUE(x.problems.empty()) << textextract::ProblemLine(x.problems[0]);
  EXPECT_TRUE(has(x.text, "Document A"));

  // Read again, with room: once, not alone.
  textextract::Extraction y = extract(pdf);
  EXPECT_FALSE(y.readAlone);
  EXPECT_TRUE(has(y.text, "Document A"));
}

// Documents read at once, which may together pass the shared ceiling (however the readings
// happen to meet), all come back whole, with no problem: alone, one fits, its image's OCR (the
// most memory it takes, about 140 MB) within the ceiling; two do not.
TEST_F(Readers, ManyDocumentsOverTheSharedCeilingLoseNoText) {
  textextract::ReaderOptions o;
  o.memoryCeiling = 200u << 20;
  usePool(o);
  std::vector<std::string> pdfs;
  for (int i = 0; i < 6; ++i) pdfs.push_back(pdfWithImage(2600, "Document " + std::to_string(i)));
  std::vector<textextract::Extraction> got(pdfs.size());
  std::vector<std::thread> ts;
  for (size_t i = 0; i < pdfs.size(); ++i) {
    ts.emplace_back([&, i] { got[i] = extract(pdfs[i]); });
  }
  for (auto& t : ts) t.join();
  for (size_t i = 0; i < pdfs.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(got[i].ok()) << got[i].error;
    EXPECT_TRUE(got[i].problems.empty()) << textextract::ProblemLine(got[i].problems[0]);
    EXPECT_TRUE(has(got[i].text, "Document " + std::to_string(i)));
  }
}

// A reader taken over that says, for each image it is asked for, that others held the memory
// the image needed is read alone at most once, and only when the others hold enough to crowd a
// document out (a ceiling below what one document may take); with the others holding little,
// it is read again with them once, not alone. Either way each such image is then given up as one
// that needed more than it could have, and past four the document's page texts are read.
TEST_F(Readers, FileIsReadAloneAtMostOnce) {
  struct Case {
    const char* name;
    size_t ceiling;  // zero: the default
    int alone;       // readings alone
  };
  const Case kCases[] = {
      {"the others crowd any document", 200u << 20, 1},
      {"the others hold little", 0, 0},
  };
  const std::string line = "ocr: an image's OCR needed more memory than it could have (0 MB); the image on page 1 not read";
  const std::vector<std::string> want = {
      line, line, line, line, "ocr: 4 images gave up their readers; the document's later images not read"};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    textextract::ReaderOptions o;
    o.memoryCeiling = c.ceiling;
    usePool(o);
    const textextract::Extraction x = extract(testpdf::Build({{"STANDIN:crwdp"}}));
    EXPECT_EQ(pool_->Processes().readingsAlone(), c.alone);
    EXPECT_TRUE(x.ok()) << x.error;
    EXPECT_EQ(x.readAlone, c.alone > 0);
    EXPECT_EQ(x.text, "pages only");
    EXPECT_EQ(textextract::ProblemLines(x.problems), want);
  }
}

// A reader taken over writes its slot as it likes; the stand-in here is the test writing the
// slot. An idle reader whose slot moves is ended before it can crowd anyone, and the next file
// is read whole by a fresh reader.
TEST_F(Readers, IdleReaderWhoseSlotMovesIsEnded) {
  struct Case {
    const char* name;
    uint64_t (*moved)(uint64_t held);
  };
  const Case kCases[] = {
      {"to the ceiling", [](uint64_t) -> uint64_t { return pdfiumw::kMemoryCeiling; }},
      {"down by one byte", [](uint64_t held) { return held - 1; }},
      {"up by one byte", [](uint64_t held) { return held + 1; }},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const int pid = freshReader();
    ASSERT_GT(pid, 0);
    auto& slot = pool_->Processes().slot(0);  // the one reader's, the first slot free
    slot.held = c.moved(slot.held.load());
    EXPECT_TRUE(eventually([&] { return retired(pid); }));
    textextract::Extraction next = extract(smallPdf());
    EXPECT_TRUE(next.ok()) << next.error;
    EXPECT_TRUE(next.problems.empty()) << textextract::ProblemLine(next.problems[0]);
    EXPECT_TRUE(has(next.text, "078-05-1120"));
  }
}

// A reader taken over that counts memory it does not hold and sleeps, or holds memory its
// slot does not count, is ended for it: its own file gets the problem, and a document read
// meanwhile (crowded out, read again alone) comes back whole.
TEST_F(Readers, ReaderWhoseSlotAndMemoryPartCostsOnlyItsFile) {
  struct Case {
    const char* name;
    const char* standIn;
    const char* problem;
  };
  const Case kCases[] = {
      {"counts memory it does not hold, and sleeps", "STANDIN:ceil ", "of memory it did not hold"},
      {"holds memory its slot does not count", "STANDIN:touch", "MB of memory, its account showed"},
  };
  const std::string innocent = pdfWithImage(1200, "Employee SSN 078-05-1120");
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    textextract::Extraction hostile;
    std::thread reading([&] { hostile = extract(testpdf::Build({{std::string(c.standIn) + " 219-09-9999"}})); });
    textextract::Extraction other = extract(innocent);
    reading.join();
    EXPECT_FALSE(hostile.ok());
    ASSERT_EQ(hostile.problems.size(), 1u);
    EXPECT_TRUE(has(textextract::ProblemLine(hostile.problems[0]), c.problem))
        << textextract::ProblemLine(hostile.problems[0]);
    EXPECT_TRUE(other.ok()) << other.error;
    EXPECT_TRUE(other.problems.empty()) << textextract::ProblemLine(other.problems[0]);
    EXPECT_TRUE(has(other.text, "078-05-1120"));
  }
}

// A slot flipped between the ceiling and nothing, over and over (the stand-in: the test, in a
// slot no reader uses), may crowd documents out of a reading with the others, but never out of
// the reading alone that follows: every document comes back whole, with no problem.
TEST_F(Readers, FlippingSlotCrowdsNoDocumentOutOfItsReadingAlone) {
  textextract::ReaderOptions o;
  o.memoryCeiling = 200u << 20;
  usePool(o);
  ASSERT_GT(freshReader(), 0);  // the shared memory is made with the first reader
  auto& flipped = pool_->Processes().slot(textextract::readers::kMaxReaderSlots - 1);
  std::atomic<bool> done{false};
  std::thread flipper([&] {
    for (uint64_t i = 0; !done; ++i) {
      flipped.held = i % 2 == 0 ? o.memoryCeiling : 0;
      std::this_thread::yield();
    }
    flipped.held = 0;
  });
  std::vector<std::string> pdfs;
  for (int i = 0; i < 3; ++i) pdfs.push_back(pdfWithImage(1200, "Document " + std::to_string(i)));
  std::vector<textextract::Extraction> got(pdfs.size());
  std::vector<std::thread> ts;
  for (size_t i = 0; i < pdfs.size(); ++i) ts.emplace_back([&, i] { got[i] = extract(pdfs[i]); });
  for (auto& t : ts) t.join();
  done = true;
  flipper.join();
  for (size_t i = 0; i < pdfs.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(got[i].ok()) << got[i].error;
    EXPECT_TRUE(got[i].problems.empty()) << textextract::ProblemLine(got[i].problems[0]);
    EXPECT_TRUE(has(got[i].text, "Document " + std::to_string(i)));
  }
}

// A page tree that repeats one child claims more pages than a reply may hold: the reader reads
// the first of them and says so, its child's memory stays within what its account counts, and
// the text read is kept whatever the engine's time let it read.
TEST_F(Readers, DocumentOfMorePagesThanAReplyHoldsKeepsItsText) {
  usePool(timed(milliseconds(300)));
  struct Case {
    const char* name;
    std::vector<int> fans;
    int extra;
    const char* cut;
  };
  const Case kCases[] = {
      {"65,537 pages", {256, 256}, 1, "truncated: first 65536 of 65537 pages kept"},
      {"a 2 KB tree of 16,777,216 pages", {64, 64, 64, 64}, 0, "truncated: first 65536 of 16777216 pages kept"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const textextract::Extraction x = extract(hostile::RepeatedPageTreePdf(c.fans, c.extra));
    EXPECT_NE(x.state, textextract::ExtractionState::readerStopped) << x.error;
    EXPECT_TRUE(has(x.text, "078-05-1120"));
    const std::vector<std::string> lines = textextract::ProblemLines(x.problems);
    EXPECT_NE(std::find(lines.begin(), lines.end(), c.cut), lines.end()) << ::testing::PrintToString(lines);
    EXPECT_LE(x.pages.size(), textextract::wire::kMaxReplyPages);
  }
}

TEST_F(Readers, DocumentOverItsTimeKeepsItsProblem) {
  usePool(timed(milliseconds(1)));
  textextract::Extraction x = extract(slowPdf());
  ASSERT_EQ(x.problems.size(), 1u);
  EXPECT_EQ(textextract::ProblemLine(x.problems[0]), "extract: PDF engine: the document took longer than one document may (0 s)");
  EXPECT_NE(x.state, textextract::ExtractionState::readerStopped);
}

// A reader that dies while its file is handed over (stopped, so the file fills its socket,
// then killed) costs that file only: no SIGPIPE reaches this process, and the next file is
// read by a fresh reader.
TEST_F(Readers, ReaderDyingDuringTheHandOverCostsThatFileOnly) {
  const int pid = freshReader();
  ASSERT_GT(pid, 0);
  ::kill(pid, SIGSTOP);
  const std::string big(64u << 20, 'x');  // far more than a socket holds
  std::atomic<int> tid{0};
  textextract::Extraction cut;
  std::thread reading([&] {
    tid = static_cast<int>(::syscall(SYS_gettid));
    cut = extract(big);
  });
  EXPECT_TRUE(eventually([&] { return tid != 0 && inPoll(tid); }));
  ::kill(pid, SIGKILL);
  reading.join();
  // Killed from outside, the file was handed to a new reader, which read it through: these
  // bytes are no PDF, and say so.
  EXPECT_NE(cut.state, textextract::ExtractionState::readerStopped);
  EXPECT_NE(cut.state, textextract::ExtractionState::unread);
  for (const auto& p : cut.problems) EXPECT_NE(p.kind, textextract::ProblemKind::documentTime);
  EXPECT_FALSE(cut.problems.empty());

  textextract::Extraction next = extract(smallPdf());
  EXPECT_TRUE(next.ok()) << next.error;
  EXPECT_TRUE(has(next.text, "078-05-1120"));
}

// A file larger than a request may carry is refused with a problem before any reader sees
// it (the bytes are a mapping of /dev/zero that nobody touches).
TEST_F(Readers, FileOverTheWireMaximumIsRefusedWithoutAHandOver) {
  const size_t size = static_cast<size_t>(textextract::wire::kMaxMessage) + 1;
  void* m = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(m, MAP_FAILED);
  const std::string_view huge(static_cast<const char*>(m), size);
  noReaders();
  for (const char* mime : {textextract::kMimePNG, textextract::kMimePDF}) {
    SCOPED_TRACE(mime);
    textextract::Extraction x = textextract::Extract(mime, huge, nullptr, pool_.get());
    EXPECT_EQ(x.end, textextract::ReadingEnd::refused);
    EXPECT_EQ(x.state, textextract::ExtractionState::failed);
    ASSERT_EQ(x.problems.size(), 1u);
    const std::string want =
        "extract: PDF engine: the file is larger than a reader accepts (1073741825 bytes, at most ";
    EXPECT_EQ(textextract::ProblemLine(x.problems[0]).rfind(want, 0), 0u) << textextract::ProblemLine(x.problems[0]);
    EXPECT_TRUE(pids().empty());  // no reader was asked
  }
  ::munmap(m, size);
}

// Readers that cannot be started are tried again after a back-off, and the file is read.
TEST_F(Readers, FailedStartsAreTriedAgain) {
  std::atomic<int> fail{3};
  textextract::ReaderOptions o;
  o.startBackOff = milliseconds(1);
  o.beforeStart = [&]() -> doriziveze::common::Result<void> {
    if (fail-- > 0) return doriziveze::common::Error("no room");
    return {};
  };
  usePool(o);
  textextract::Extraction x = extract(smallPdf());
  EXPECT_TRUE(x.ok()) << x.error;
  EXPECT_TRUE(x.problems.empty());
  EXPECT_TRUE(has(x.text, "078-05-1120"));
}

// While no reader can be started the file is not read, and says so (not as its result): the
// first one after every attempt, the next at once. Once starts succeed again, so do files.
TEST_F(Readers, NoReaderThatCanStartLeavesTheFileUnread) {
  std::atomic<bool> fail{true};
  std::atomic<int> starts{0};
  textextract::ReaderOptions o;
  o.startAttempts = 3;
  o.startBackOff = milliseconds(1);
  o.beforeStart = [&]() -> doriziveze::common::Result<void> {
    ++starts;
    if (fail) return doriziveze::common::Error("Resource temporarily unavailable");
    return {};
  };
  usePool(o);
  struct Step {
    const char* name;
    int starts;  // tried by then
  };
  // The pause before the next try is far longer than the two calls take.
  const Step kSteps[] = {{"after every attempt", 3}, {"at once while none can start", 3}};
  for (const auto& st : kSteps) {
    SCOPED_TRACE(st.name);
    SCOPED_TRACE(st.name);
    textextract::Extraction x = extract(smallPdf());
    EXPECT_EQ(x.end, textextract::ReadingEnd::noReader);
    EXPECT_EQ(x.state, textextract::ExtractionState::unread);
    EXPECT_EQ(x.error.rfind("cannot start the PDF engine: cannot start a reader: ", 0), 0u) << x.error;
    EXPECT_TRUE(x.text.empty());
    EXPECT_EQ(starts, st.starts);
  }
  auto text = textextract::FromBytes(textextract::kMimePDF, smallPdf(), pool_.get());
  ASSERT_FALSE(text);
  EXPECT_TRUE(doriziveze::common::Is(text.error(), textextract::kErrNoReader));
  fail = false;
  textextract::Extraction x;
  // A start is tried again after a pause.
  for (int i = 0; i < 200 && (x = extract(smallPdf())).state == textextract::ExtractionState::unread; ++i) {
    std::this_thread::sleep_for(milliseconds(10));
  }
  EXPECT_TRUE(x.ok()) << x.error;
  EXPECT_TRUE(has(x.text, "078-05-1120"));
}

// A reader serves a bounded number of files, and none after an engine error or after the
// watch killed it: each step says whether the reader that read the last file is still the
// one running, or none is.
TEST_F(Readers, ReplacedAfterItsShareOfFilesAnErrorOrAKill) {
  textextract::ReaderOptions o;
  o.filesPerReader = 3;
  usePool(o);
  struct Step {
    const char* name;
    const std::string* pdf;
    milliseconds time;  // that the engine is given (as a container's time left); zero for the default
    bool clean;  // read with no problem
    bool kept;   // the reader is kept for the next file
  };
  const std::string stall = hostile::SampledFunctionStallPdf(32);
  const Step kSteps[] = {
      {"first file", &smallPdf(), milliseconds(0), true, true},
      {"second file", &smallPdf(), milliseconds(0), true, true},
      {"third file: its share", &smallPdf(), milliseconds(0), true, false},
      {"fresh reader", &smallPdf(), milliseconds(0), true, true},
      {"engine out of time", &slowPdf(), milliseconds(1), false, false},
      {"fresh reader again", &smallPdf(), milliseconds(0), true, true},
      {"killed by the watch", &stall, milliseconds(500), false, false},
      {"after the kill", &smallPdf(), milliseconds(0), true, true},
  };
  std::vector<int> seen;
  for (const auto& st : kSteps) {
    SCOPED_TRACE(st.name);
    std::optional<textextract::WorkBudget> budget;
    if (st.time.count() > 0) budget.emplace(st.time);
    const int before = onlyReader();
    textextract::Extraction x = extract(*st.pdf, budget ? &*budget : nullptr);
    EXPECT_EQ(x.problems.empty(), st.clean) << x.error;
    if (st.kept) {
      const int now = onlyReader();
      ASSERT_GT(now, 0);
      // A reader that was running goes on; a new one is new.
      if (before > 0) {
        EXPECT_EQ(now, before);
      } else {
        EXPECT_EQ(std::find(seen.begin(), seen.end(), now), seen.end());
      }
      seen.push_back(now);
    } else {
      EXPECT_TRUE(pids().empty());
      if (before > 0) {
        EXPECT_FALSE(alive(before) && ::waitpid(before, nullptr, WNOHANG) == 0);
      }
    }
  }
}

// The bounds count the reader's CPU time: a reader stopped for longer than its engine's time
// and grace on the wall clock, then resumed, still gives the whole text.
TEST_F(Readers, StoppedAndResumedReaderGivesTheWholeText) {
  usePool(timed(milliseconds(500)));
  const int pid = freshReader();
  ASSERT_GT(pid, 0);
  ::kill(pid, SIGSTOP);
  std::atomic<int> tid{0};
  textextract::Extraction x;
  std::thread reading([&] {
    tid = static_cast<int>(::syscall(SYS_gettid));
    x = extract(smallPdf());
  });
  EXPECT_TRUE(eventually([&] { return tid != 0 && inPoll(tid); }));
  // The watch looks every 100 ms: thirty looks at the stopped reader are past its 500 ms
  // and 2 s of grace on the wall clock.
  const long before = waits(tid);
  EXPECT_TRUE(eventually([&] { return waits(tid) >= before + 30; }));
  ::kill(pid, SIGCONT);
  reading.join();
  EXPECT_TRUE(x.ok()) << x.error;
  EXPECT_TRUE(x.problems.empty()) << textextract::ProblemLine(x.problems[0]);
  EXPECT_TRUE(has(x.text, "078-05-1120"));
  EXPECT_EQ(onlyReader(), pid);
}

// A request's head says the length of the bytes sent after it: head and bytes decode as one.
TEST(ReaderWire, RequestHeadAndBytesAreOneMessage) {
  const std::string_view kBytes[] = {"", "x", "%PDF-1.4 a few bytes of a file"};
  for (std::string_view bytes : kBytes) {
    SCOPED_TRACE(bytes);
    textextract::wire::request r;
    r.mimetype = textextract::kMimePDF;
    r.bounds = *textextract::readers::boundsFor(milliseconds(1234), 99, {}, {}, bytes.size(), nullptr, {});
    r.bytes = bytes;
    const std::string whole = textextract::wire::encodeRequestHead(r) + std::string(bytes);
    EXPECT_EQ(whole, textextract::wire::encodeRequest(r));
    textextract::wire::assembler a(textextract::wire::kMaxMessage);
    a.feed(whole);
    auto m = a.next();
    ASSERT_TRUE(m);
    ASSERT_TRUE(*m);
    EXPECT_EQ((*m)->payload.size(), textextract::wire::requestPayloadSize(r));
    auto back = textextract::wire::decodeRequest((*m)->payload);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->mimetype, r.mimetype);
    EXPECT_EQ(back->bounds, r.bounds);
    EXPECT_EQ(back->bounds.memory, 99u);
    EXPECT_EQ(back->bytes, bytes);
  }
}

// A reader has no default of its own for a bound: a request that lacks one it works under, any
// one, is a malformed request, refused with the bound it lacks; never read under another figure.
TEST(ReaderWire, ARequestWithoutABoundIsRefused) {
  namespace wire = textextract::wire;
  using Bounds = textextract::readers::readingBounds;
  wire::request whole;
  whole.mimetype = textextract::kMimePDF;
  whole.bounds = *textextract::readers::boundsFor({}, 0, {}, {}, 4, nullptr, {});
  whole.bytes = "%PDF";
  auto payload = [](const std::string& m) { return std::string_view(m).substr(wire::kHeaderSize); };
  const std::string sent = wire::encodeRequest(whole);
  ASSERT_TRUE(wire::decodeRequest(payload(sent)));
  struct Case {
    const char* missing;
    void (*clear)(Bounds&);
  };
  const Case kCases[] = {
      {"engine time", [](Bounds& b) { b.engine = {}; }},
      {"document memory", [](Bounds& b) { b.memory = 0; }},
      {"image OCR time", [](Bounds& b) { b.ocrImage = {}; }},
      {"document OCR time", [](Bounds& b) { b.ocrDocument = {}; }},
      {"kernel CPU bound", [](Bounds& b) { b.fileCpu = {}; }},
      {"kernel CPU hard bound", [](Bounds& b) { b.fileCpuHard = {}; }},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.missing);
    wire::request r = whole;
    c.clear(r.bounds);
    const std::string m = wire::encodeRequest(r);
    auto back = wire::decodeRequest(payload(m));
    ASSERT_FALSE(back);
    EXPECT_TRUE(doriziveze::common::Is(back.error(), wire::kErrUnboundedRequest));
    EXPECT_EQ(back.error().message(), std::string("reader: malformed request: no ") + c.missing);
  }
  // An image's grace of zero is a figure: a bound so short has none.
  wire::request graceless = whole;
  graceless.bounds.imageGrace = {};
  const std::string m = wire::encodeRequest(graceless);
  ASSERT_TRUE(wire::decodeRequest(payload(m)));
  // A request made with no bounds at all, as one was when a zero meant the default.
  wire::request none;
  none.mimetype = textextract::kMimePDF;
  auto back = wire::decodeRequest(payload(wire::encodeRequest(none)));
  ASSERT_FALSE(back);
  EXPECT_TRUE(doriziveze::common::Is(back.error(), wire::kErrUnboundedRequest));
}

// Problems cross as a kind and a detail, and are worded on this side: each kind comes back as
// it went, with its line; a kind this side does not know makes the reply malformed.
TEST(ReaderWire, ProblemsCrossAsKindAndDetail) {
  namespace wire = textextract::wire;
  using textextract::ProblemKind;
  struct Case {
    textextract::Problem p;
    const char* line;
  };
  const Case kCases[] = {
      {{ProblemKind::extract, "cannot open PDF"}, "extract: cannot open PDF"},
      {{ProblemKind::documentTime, "PDF engine: the document took longer than one document may (40 s)"},
       "extract: PDF engine: the document took longer than one document may (40 s)"},
      {{ProblemKind::encrypted, ""}, "pdf: encrypted"},
      {{ProblemKind::ocrCut, "an image's OCR used its time (30 s)"}, "ocr: an image's OCR used its time (30 s)"},
      {{ProblemKind::ocr, "1 of 2 images failed"}, "ocr: 1 of 2 images failed"},
      {{ProblemKind::truncated, "first 6 bytes of text kept"}, "truncated: first 6 bytes of text kept"},
  };
  wire::reply r;
  for (const auto& c : kCases) {
    EXPECT_EQ(textextract::ProblemLine(c.p), c.line);
    r.x.problems.push_back(c.p);
  }
  // A reader that could not make a thread for the file says so apart: the file is not failed.
  r.x.state = textextract::ExtractionState::unread;
  const std::string out = wire::encodeReply(r);
  auto back = wire::decodeReply(std::string_view(out).substr(wire::kHeaderSize));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->x.problems, r.x.problems);
  EXPECT_EQ(back->x.state, textextract::ExtractionState::unread);

  for (uint8_t unknown : {uint8_t{0}, uint8_t{textextract::kLastProblemKind + 1}}) {
    SCOPED_TRACE(unknown);
    wire::reply one;
    one.x.problems = {{ProblemKind::extract, "x"}};
    std::string bytes = wire::encodeReply(one).substr(wire::kHeaderSize);
    // The kind is the byte after the problems' count, which follows the pages' count.
    const size_t kindAt = bytes.size() - 8 - 1 - 1;
    ASSERT_EQ(static_cast<uint8_t>(bytes[kindAt]), static_cast<uint8_t>(ProblemKind::extract));
    bytes[kindAt] = static_cast<char>(unknown);
    EXPECT_FALSE(wire::decodeReply(bytes));
  }
}

// A reply's state is one byte, the one after its request's id: each state a reader may report
// comes back as it went; that its reader stopped is the scanner's finding, never a reader's
// word, and a value past the last state is no state at all.
TEST(ReaderWire, ReplyStateIsOneOfWhatAReaderMayReport) {
  namespace wire = textextract::wire;
  using textextract::ExtractionState;
  struct Case {
    uint8_t state;
    bool taken;
  };
  const Case kCases[] = {
      {static_cast<uint8_t>(ExtractionState::ok), true},
      {static_cast<uint8_t>(ExtractionState::failed), true},
      {static_cast<uint8_t>(ExtractionState::unread), true},
      {static_cast<uint8_t>(ExtractionState::readerStopped), false},
      {textextract::kLastExtractionState + 1, false},
      {255, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(int{c.state});
    wire::reply r;
    r.x.error = "cannot open PDF";
    std::string bytes = wire::encodeReply(r).substr(wire::kHeaderSize);
    ASSERT_EQ(bytes[8], static_cast<char>(ExtractionState::ok));
    bytes[8] = static_cast<char>(c.state);
    auto back = wire::decodeReply(bytes);
    ASSERT_EQ(static_cast<bool>(back), c.taken);
    if (!back) continue;
    EXPECT_EQ(static_cast<uint8_t>(back->x.state), c.state);
    EXPECT_EQ(back->x.error, r.x.error);
    EXPECT_EQ(wire::encodeReply(*back).substr(wire::kHeaderSize), bytes);
  }
}

// A reply's bound is its own, near the largest real reply: a header past it is refused before
// anything is held for it, while the largest reply a reader sends (text and page texts each at
// their bound) passes.
TEST(ReaderWire, RepliesHaveABoundOfTheirOwn) {
  namespace wire = textextract::wire;
  auto header = [](uint64_t n) {
    std::string h;
    for (int i = 0; i < 4; ++i) h.push_back(static_cast<char>(static_cast<uint32_t>(wire::kind::result) >> (8 * i)));
    for (int i = 0; i < 8; ++i) h.push_back(static_cast<char>(n >> (8 * i)));
    return h;
  };
  struct Case {
    const char* name;
    uint64_t length;
    bool accepted;  // the assembler waits for the payload rather than failing
  };
  const Case kCases[] = {
      {"a small reply", 100, true},
      {"at the bound", wire::kMaxReply, true},
      {"one byte past it", wire::kMaxReply + 1, false},
      {"as large as a request may be", wire::kMaxMessage, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    wire::assembler a(wire::kMaxReply);
    a.feed(header(c.length));
    auto m = a.next();
    EXPECT_EQ(static_cast<bool>(m), c.accepted);
    if (m) {
      EXPECT_FALSE(*m);  // the payload is still to come
    }
  }
  wire::reply largest;
  largest.x.text.assign(textextract::kMaxReplyText, 'a');
  largest.x.pages = {std::string(textextract::kMaxReplyText / 2, 'b'), std::string(textextract::kMaxReplyText / 2, 'c')};
  largest.x.problems = {{textextract::ProblemKind::truncated, "first 15562240 bytes of text kept"},
                        {textextract::ProblemKind::ocr, "3 of 9 images failed"}};
  const std::string out = wire::encodeReply(largest);
  EXPECT_LE(out.size() - wire::kHeaderSize, wire::kMaxReply);
  wire::assembler a(wire::kMaxReply);
  a.feed(out);
  auto m = a.next();
  ASSERT_TRUE(m && *m);
  auto back = wire::decodeReply((*m)->payload);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->x.text.size(), textextract::kMaxReplyText);
}

// The first members use up the container's time, the engine stopped when it runs out; the
// members after them are not read at all.
TEST(ContainerBudget, MembersShareTheContainersTime) {
  textextract::WorkBudget budget(milliseconds(400));
  // What a member's engine may still take once the time is spent, before it sees that.
  constexpr milliseconds kSpentPastTheBudget{1000};
  const std::string spent =
      "extract: PDF engine: the container's members used up the time they may take together (0 s)";
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    textextract::Extraction x = textextract::Extract(textextract::kMimePDF, slowPdf(), &budget);
    ASSERT_EQ(x.problems.size(), 1u);
    EXPECT_EQ(textextract::ProblemLine(x.problems[0]), spent);
  }
  EXPECT_LE(budget.Left().count(), 0);
  // Work stopped with the budget: its members took far less CPU time than one whole document
  // (some 5 s).
  EXPECT_GT(budget.Left().count(), -kSpentPastTheBudget.count()) << budget.Left().count();

  // An ordinary member of a container with time left reads whole.
  textextract::WorkBudget roomy(milliseconds(30000));
  textextract::Extraction x =
      textextract::Extract(textextract::kMimePDF, testpdf::Build({{"Employee SSN 078-05-1120"}}), &roomy);
  EXPECT_TRUE(x.ok());
  EXPECT_TRUE(x.problems.empty());
  EXPECT_GT(roomy.Left().count(), 0);
}

// A PDF of `pages` pages, each drawing its own 8-bit gray image of random pixels: little work
// for the engine, seconds of OCR in all.
std::string pdfOfNoisePages(int pages, int side) {
  hostile::detail::PdfObjects o;
  const int catalog = o.Reserve();
  const int tree = o.Reserve();
  std::string kids;
  uint32_t seed = 12345;
  for (int p = 0; p < pages; ++p) {
    std::string pixels(static_cast<size_t>(side) * side, '\0');
    for (auto& c : pixels) {
      seed = seed * 1103515245u + 12345u;
      c = static_cast<char>(seed >> 24);
    }
    const int image = o.Add(testpdf::streamObj("/Type /XObject /Subtype /Image /Width " + std::to_string(side) +
                                                   " /Height " + std::to_string(side) +
                                                   " /ColorSpace /DeviceGray /BitsPerComponent 8",
                                               pixels));
    const int contents = o.Add(testpdf::streamObj("", "q 400 0 0 400 72 200 cm /Im1 Do Q\n"));
    const int page = o.Add("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /XObject << /Im1 " +
                           hostile::detail::Ref(image) + " >> >> /Contents " + hostile::detail::Ref(contents) + " >>");
    kids += hostile::detail::Ref(page) + " ";
  }
  o.Set(catalog, "<< /Type /Catalog /Pages 2 0 R >>");
  o.Set(tree, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>");
  return o.Pdf();
}

// The container's time covers its members' OCR: once it is spent the reader's OCR stops before
// its next image, and the file says so; the reader is not ended for it.
TEST(ContainerBudget, SpentTimeStopsTheMembersOcr) {
  textextract::WorkBudget budget(milliseconds(1500));
  textextract::Extraction x = textextract::Extract(textextract::kMimePDF, pdfOfNoisePages(24, 320), &budget);
  EXPECT_NE(x.state, textextract::ExtractionState::readerStopped) << x.error;
  EXPECT_LE(budget.Left().count(), 0);
  const auto lines = textextract::ProblemLines(x.problems);
  const bool said = std::any_of(lines.begin(), lines.end(), [](const std::string& p) {
    return has(p, textextract::kErrOcrContainerStop.text) || has(p, textextract::kErrContainerTimeSpent.text);
  });
  EXPECT_TRUE(said) << ::testing::PrintToString(lines);
}

// One budget per container within one reading; another reading starts with budgets of its own.
TEST(ContainerBudget, OnePerContainerInProportionToItsSize) {
  textextract::ContainerBudgets reading;
  constexpr milliseconds kDocument{40000};
  auto a = reading.For("/tmp/a.zip", 3u << 20, kDocument);
  EXPECT_EQ(a.get(), reading.For("/tmp/a.zip", 3u << 20, kDocument).get());
  EXPECT_NE(a.get(), reading.For("/tmp/b.zip", 3u << 20, kDocument).get());
  EXPECT_EQ(a->Total(), milliseconds(40000 + 3 * 5000));
  EXPECT_EQ(reading.For("/tmp/c.mbox", 512u << 10, kDocument)->Total(), milliseconds(42500));
  EXPECT_EQ(reading.For("/tmp/d.zip", 1u << 20, milliseconds(300))->Total(), milliseconds(5300));

  a->Charge(std::chrono::seconds(60));
  EXPECT_LE(reading.For("/tmp/a.zip", 3u << 20, kDocument)->Left().count(), 0);
  textextract::ContainerBudgets later;
  EXPECT_EQ(later.For("/tmp/a.zip", 3u << 20, kDocument)->Left(), milliseconds(55000));
}

}  // namespace

namespace {

// Whatever a reader taken over by its file does, it costs that file alone: the file gets a
// problem of its own, the files read after it keep their findings, and the scanner's memory
// stays far from what a reader could make it hold.
TEST_F(Readers, TakenOverReaderCostsItsOwnFileOnly) {
  FakeOomCount oom;  // no kill here is the OOM killer's, whatever else the machine runs
  using textextract::ExtractionState;
  using textextract::ReadingEnd;
  struct Case {
    const char* what;
    const char* problem;  // the start of the file's problem
    ReadingEnd end;       // how its reading ended
    ExtractionState state = ExtractionState::readerStopped;  // never unread: settled, not left for later
    // The engine's time: short where the reader sleeps, so that it is ended soon; long
    // elsewhere, so that what the reader sends ends it before its time or its idleness can,
    // however slow the build or crowded the machine.
    milliseconds engine{120000};
  };
  const Case kCases[] = {
      {"sleep", "extract: PDF engine: the reader stopped (no answer ", ReadingEnd::idleTime, ExtractionState::readerStopped, milliseconds(500)},
      // Messages are no work: the dripping child is as idle as one that sleeps.
      {"drip ", "extract: PDF engine: the reader stopped (no answer and no work in 2 s)", ReadingEnd::idleTime, ExtractionState::readerStopped,
       milliseconds(500)},
      {"crowd", "extract: PDF engine: the reader stopped (the reader gave up an image it was not reading (image 0))", ReadingEnd::untrusted},
      {"close", "extract: PDF engine: the reader stopped (the reader closed without a reply", ReadingEnd::closed},
      {"forge", "extract: PDF engine: the reader stopped (the reader named another request)", ReadingEnd::untrusted},
      {"flood", "extract: PDF engine: the reader stopped (the reader sent more than a file may", ReadingEnd::untrusted},
      {"lost ", "extract: PDF engine: the reader stopped (the reader gave up an image the request did not ask for", ReadingEnd::untrusted},
      // Taken at its word once, the document read on by a child forked with the library.
      {"nolib", "extract: PDF engine: the reader stopped (the reader said it had no OCR library, which it had (image 0))", ReadingEnd::untrusted},
      {"page ", "extract: PDF engine: the reader stopped (the reader gave up an image past what a document may hold (page 2147483648", ReadingEnd::untrusted},
      {"garbl", "extract: PDF engine: the reader stopped (the reader sent a malformed message)", ReadingEnd::untrusted},
      {"nothr", "extract: PDF engine: the reader stopped (the reader closed without a reply (exit status 3))", ReadingEnd::closed},
      {"nocnf", "extract: PDF engine: the reader stopped (the reader closed without a reply (exit status 4))", ReadingEnd::closed},
      {"nostt", "extract: PDF engine: the reader stopped (the reader closed without a reply (exit status 5))", ReadingEnd::closed},
      {"kill9", "extract: PDF engine: the reader stopped (signal 9)", ReadingEnd::crashed},
      {"unred", "extract: stand-in: no thread could be made", ReadingEnd::read, ExtractionState::failed},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    usePool(oom.options(timed(c.engine)));
    textextract::Extraction bad = extract(testpdf::Build({{std::string("STANDIN:") + c.what}}));
    EXPECT_EQ(bad.end, c.end) << bad.error;
    EXPECT_EQ(bad.state, c.state);
    ASSERT_EQ(bad.problems.size(), 1u);
    EXPECT_EQ(textextract::ProblemLine(bad.problems[0]).rfind(c.problem, 0), 0u) << textextract::ProblemLine(bad.problems[0]);
    for (int i = 0; i < 3; ++i) {
      textextract::Extraction good = extract(smallPdf());
      EXPECT_TRUE(good.ok()) << good.error;
      EXPECT_TRUE(has(good.text, "078-05-1120"));
      EXPECT_FALSE(has(good.text, "219-09-9999"));
    }
    // A bound far above a scanner's some hundred MB, far below what the flood sends.
    EXPECT_LT(ProcStatusNumber(::getpid(), "VmHWM:"), 1500L * 1024);
  }
}

}  // namespace

namespace {

// A file's bytes go with the child that read it: the prepared reader keeps nothing of them
// for the children it forks after, so a reader taken over by a later file finds no trace of
// an earlier one in the memory it starts with.
TEST(ReaderProcess, ChildFindsNothingOfAnEarlierFile) {
  textextract::ReaderOptions one;
  one.readers = 1;
  textextract::ReaderPool pool(one);
  // Below the allocator's threshold for a mapping of its own, so that the bytes are in the
  // heap that later children are forked with; the marker at the end, past what a smaller
  // message that reuses the space writes over.
  std::string earlier = testpdf::Build({{"Employee SSN 078-05-1120"}});
  earlier += "\n%" + std::string(60000, 'x') + "\n% EARLIER FILE 219-09-9999\n";
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    textextract::Extraction first = textextract::Extract(textextract::kMimePDF, earlier, nullptr, &pool);
    EXPECT_TRUE(first.ok()) << first.error;
    textextract::Extraction later =
        textextract::Extract(textextract::kMimePDF, testpdf::Build({{"STANDIN:heap "}}), nullptr, &pool);
    ASSERT_TRUE(later.ok()) << later.error;
    if (later.text == "heap: none") GTEST_SKIP() << "this build's allocator keeps no heap to look through";
    EXPECT_EQ(later.text, "heap: clean");
  }
}

// A reader's OCR library and engine are loaded and started by the prepared reader, which reads
// no file, once its files need them: a reader of PDFs without images has neither, a document
// whose child met an image without them is read on by a child forked with them, and the
// children after it start with the engine rather than each starting its own.
TEST(ReaderProcess, ChildrenStartWithTheEngineOnceAFileNeedsIt) {
  textextract::ReaderOptions one;
  one.readers = 1;
  textextract::ReaderPool pool(one);
  const auto ask = [&](const char* what) {
    const textextract::Extraction x =
        textextract::Extract(textextract::kMimePDF, testpdf::Build({{std::string("STANDIN:") + what}}), nullptr, &pool);
    EXPECT_TRUE(x.ok()) << x.error;
    return x.text;
  };
  EXPECT_EQ(ask("ocr? "), "ocr: none");
  for (int i = 0; i < 2; ++i) EXPECT_TRUE(textextract::Extract(textextract::kMimePDF, smallPdf(), nullptr, &pool).ok());
  EXPECT_EQ(ask("ocr? "), "ocr: none");
  EXPECT_EQ(ask("lib? "), "library: none");
  const textextract::Extraction scanned =
      textextract::Extract(textextract::kMimePDF, pdfWithImage(300, "Scanned page"), nullptr, &pool);
  EXPECT_TRUE(scanned.ok()) << scanned.error;
  EXPECT_TRUE(scanned.problems.empty()) << textextract::ProblemLine(scanned.problems.front());
  EXPECT_EQ(scanned.text.find("Scanned page"), scanned.text.rfind("Scanned page"));  // its page text once
  EXPECT_TRUE(has(scanned.text, "Scanned page"));
  // The spare child forked while the document was read, before the engine, is not the one.
  EXPECT_EQ(ask("ocr? "), "ocr: started");
  EXPECT_EQ(ask("ocr? "), "ocr: started");
  EXPECT_EQ(ask("lib? "), "library: loaded");
}

// Whether process `pid` has ended (reaped, or a zombie).
bool ended(int pid) {
  const std::vector<std::string> stat = ProcStatFields(pid);
  return stat.empty() || stat[0] == "Z";
}

// The readers go with the scanner whatever the child at work does: one stopped in the middle of
// its file (by itself here; a watch of its own that is stuck would do the same) is ended with
// its prepared reader, which sees the scanner go.
TEST(ReaderProcess, ReadersGoWithTheScannerWhateverTheirChildDoes) {
  if (ProcStatusNumber(::getpid(), "Threads:") != 1) GTEST_SKIP() << "a scanner is forked from a process of one thread only";
  int said[2];
  ASSERT_EQ(::pipe2(said, O_CLOEXEC), 0);
  const pid_t scanner = ::fork();
  ASSERT_GE(scanner, 0);
  if (scanner == 0) {
    ::close(said[0]);
    textextract::ReaderOptions one;
    one.readers = 1;
    auto* pool = new textextract::ReaderPool(one);  // never ended: the scanner is killed
    std::thread([pool] {
      (void)textextract::Extract(textextract::kMimePDF, testpdf::Build({{"STANDIN:stop "}}), nullptr, pool);
    }).detach();
    for (int i = 0; i < 6000 && pool->Pids().empty(); ++i) std::this_thread::sleep_for(milliseconds(10));
    const auto pids = pool->Pids();
    const int prepared = pids.empty() ? -1 : pids[0];
    (void)!::write(said[1], &prepared, sizeof prepared);
    for (;;) ::pause();
  }
  ::close(said[1]);
  int prepared = -1;
  const bool told = ::read(said[0], &prepared, sizeof prepared) == static_cast<ssize_t>(sizeof prepared);
  ::close(said[0]);
  int child = -1;
  if (told && prepared > 0) {
    eventually([&] {
      for (int pid : ProcChildren(prepared)) {
        const std::vector<std::string> stat = ProcStatFields(pid);
        if (!stat.empty() && stat[0] == "T") child = pid;
      }
      return child > 0;
    });
  }
  ::kill(scanner, SIGKILL);
  ::waitpid(scanner, nullptr, 0);
  ASSERT_TRUE(told && prepared > 0) << "no reader started";
  ASSERT_GT(child, 0) << "the child never stopped";
  EXPECT_TRUE(eventually([&] { return ended(prepared) && ended(child); })) << "a reader outlived the scanner";
  for (int pid : {child, prepared}) {
    if (!ended(pid)) ::kill(pid, SIGKILL);
  }
}

// A pool that ends leaves nothing of its readers' sessions behind: the child forked ahead of
// the next file, and whatever a child started, are ended and waited for before it is gone.
TEST(ReaderProcess, NothingOfAReaderOutlivesItsPool) {
  std::vector<int> sessions;
  {
    textextract::ReaderOptions one;
    one.readers = 1;
    textextract::ReaderPool pool(one);
    for (int i = 0; i < 3; ++i) {
      const auto x = textextract::Extract(textextract::kMimePDF, testpdf::Build({{"Employee SSN 078-05-1120"}}), nullptr, &pool);
      ASSERT_TRUE(x.ok()) << x.error;
    }
    sessions = pool.Pids();
    ASSERT_EQ(sessions.size(), 1u);
    ASSERT_TRUE(eventually([&] {
      for (int c : ProcChildren(sessions[0])) {
        if (!ended(c)) return true;  // the child that waits for the next file
      }
      return false;
    }));
  }
  for (int s : sessions) {
    errno = 0;
    EXPECT_NE(::kill(-s, 0), 0) << "a process of reader " << s << "'s session is left";
    EXPECT_EQ(errno, ESRCH);
  }
}

// A process is a reader by what the scanner hands it, its arguments, never by what its
// environment holds: a command run with the old variable set reads its files as ever.
TEST(ReaderProcess, IsAReaderByItsArgumentsAlone) {
  ::setenv("VELMORANDI_READER", "0", 1);
  char arg0[] = "velmorandi", arg1[] = "scanfile";
  char* argv[] = {arg0, arg1, nullptr};
  textextract::ServeIfReader(2, argv);  // returns: not a reader
  textextract::ReaderPool pool;
  textextract::Extraction x = textextract::Extract(textextract::kMimePDF, smallPdf(), nullptr, &pool);
  ::unsetenv("VELMORANDI_READER");
  EXPECT_TRUE(x.ok()) << x.error;
  EXPECT_TRUE(has(x.text, "078-05-1120"));
}

}  // namespace

namespace {

// Every length a reply carries is held to its own bound, not only the message's: a text or
// page texts one byte over the text bound are refused, at it taken; so are too many pages or
// problems, and a problem's detail past its bound.
TEST(ReaderWire, EachFieldOfAReplyHasItsBound) {
  namespace wire = textextract::wire;
  const size_t most = textextract::kMaxReplyText;
  struct Case {
    const char* name;
    std::function<void(wire::reply&)> fill;
    bool taken;
  };
  const Case kCases[] = {
      {"text at the bound", [&](wire::reply& r) { r.x.text.assign(most, 'a'); }, true},
      {"text one byte over", [&](wire::reply& r) { r.x.text.assign(most + 1, 'a'); }, false},
      {"page texts at the bound", [&](wire::reply& r) { r.x.pages = {std::string(most - 1, 'a'), "b"}; }, true},
      {"page texts one byte over", [&](wire::reply& r) { r.x.pages = {std::string(most, 'a'), "b"}; }, false},
      {"pages at their count", [&](wire::reply& r) { r.x.pages.resize(wire::kMaxReplyPages); }, true},
      {"one page too many", [&](wire::reply& r) { r.x.pages.resize(wire::kMaxReplyPages + 1); }, false},
      {"problems at their count",
       [&](wire::reply& r) { r.x.problems.resize(wire::kMaxReplyProblems, {textextract::ProblemKind::ocr, "x"}); }, true},
      {"one problem too many",
       [&](wire::reply& r) { r.x.problems.resize(wire::kMaxReplyProblems + 1, {textextract::ProblemKind::ocr, "x"}); },
       false},
      {"a detail past its bound",
       [&](wire::reply& r) {
         r.x.problems = {{textextract::ProblemKind::ocr, std::string(wire::kMaxProblemDetail + 1, 'x')}};
       },
       false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    wire::reply r;
    c.fill(r);
    std::string out = wire::encodeReply(r).substr(wire::kHeaderSize);
    auto back = wire::decodeReply(std::move(out));
    EXPECT_EQ(static_cast<bool>(back), c.taken);
    if (back && c.taken) {
      EXPECT_EQ(back->x.text, r.x.text);
    }
  }
}

}  // namespace
