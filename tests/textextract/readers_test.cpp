// The reader processes behind Extract(): a reader that dies costs its file only, the documents
// of all readers stay under one memory ceiling without losing text, and the members of one
// container share its engine time.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "../e2e/hostile_fixtures.h"
#include "../pdfiumw/pdf_builder.h"
#include "doriziveze/common/result.h"
#include "textextract/reader_wire.h"
#include "textextract/textextract.h"

namespace {

using std::chrono::milliseconds;
using testpdf::PageSpec;

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

bool alive(int pid) { return ::kill(pid, 0) == 0; }

const std::string& smallPdf() {
  static const std::string pdf = testpdf::Build({{"Employee SSN 078-05-1120"}});
  return pdf;
}

// Kills every reader and waits until the pool has reaped them all, so that the next file
// starts the one reader a test then follows.
void noReaders() {
  for (int pid : textextract::ReaderPidsForTesting()) ::kill(pid, SIGKILL);
  for (int i = 0; i < 1000 && !textextract::ReaderPidsForTesting().empty(); ++i) {
    std::this_thread::sleep_for(milliseconds(10));
  }
  ASSERT_TRUE(textextract::ReaderPidsForTesting().empty());
}

// The one reader running, or -1.
int onlyReader() {
  auto pids = textextract::ReaderPidsForTesting();
  return pids.size() == 1 ? pids[0] : -1;
}

// Starts one reader of its own for a test, by reading a small PDF: its process id, or -1.
int freshReader() {
  noReaders();
  if (!textextract::Extract(textextract::kMimePDF, smallPdf()).ok) return -1;
  return onlyReader();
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

class Readers : public ::testing::Test {
 protected:
  void TearDown() override {
    textextract::SetReaderBoundsForTesting(milliseconds(0), 0, 0);
    textextract::SetReaderFilesForTesting(0);
    textextract::FailReaderStartsForTesting(0);
  }
};

TEST_F(Readers, ReaderKilledMidFileCostsThatFileAndIsReplaced) {
  const std::string ok = testpdf::Build({{"Employee SSN 078-05-1120"}});
  ASSERT_TRUE(textextract::Extract(textextract::kMimePDF, ok).ok);  // a reader is running now
  // An engine that works until its reader is killed, long before its time is up.
  const std::string stall = hostile::SampledFunctionStallPdf(32);
  textextract::Extraction cut;
  std::atomic<int> tid{0};
  std::thread reading([&] {
    tid = static_cast<int>(::syscall(SYS_gettid));
    cut = textextract::Extract(textextract::kMimePDF, stall);
  });
  // Killed once its reader is at work on the file, however long the way there took.
  while (tid == 0 || !inPoll(tid)) std::this_thread::sleep_for(milliseconds(10));
  for (int pid : textextract::ReaderPidsForTesting()) ::kill(pid, SIGKILL);
  reading.join();
  EXPECT_FALSE(cut.ok);
  EXPECT_TRUE(cut.readerStopped);
  ASSERT_EQ(cut.problems.size(), 1u);
  EXPECT_EQ(cut.problems[0], "extract: PDF engine: the reader stopped (signal 9)");

  textextract::Extraction again = textextract::Extract(textextract::kMimePDF, ok);
  EXPECT_TRUE(again.ok) << again.error;
  EXPECT_TRUE(has(again.text, "078-05-1120"));
}

// A PDF that makes the engine read past its samples kills its reader; the file gets the
// problem, the next file a fresh reader.
TEST_F(Readers, CrashInTheEngineCostsThatFileOnly) {
  textextract::Extraction x = textextract::Extract(textextract::kMimePDF, hostile::ShadingCrashPdf());
  EXPECT_FALSE(x.ok);
  EXPECT_TRUE(x.readerStopped);
  ASSERT_EQ(x.problems.size(), 1u);
  // SIGSEGV; a sanitized build's reader reports the fault and exits instead.
  EXPECT_EQ(x.problems[0].rfind("extract: PDF engine: the reader stopped (", 0), 0u) << x.problems[0];

  textextract::Extraction next =
      textextract::Extract(textextract::kMimePDF, testpdf::Build({{"Employee SSN 078-05-1120"}}));
  EXPECT_TRUE(next.ok) << next.error;
  EXPECT_TRUE(has(next.text, "078-05-1120"));
}

// An engine stuck in a loop that looks at neither its time nor its memory is ended soon
// after its time is up.
TEST_F(Readers, StalledEngineIsEndedAfterItsTime) {
  textextract::SetReaderBoundsForTesting(milliseconds(500), 0, 0);
  const auto started = std::chrono::steady_clock::now();
  textextract::Extraction x =
      textextract::Extract(textextract::kMimePDF, hostile::SampledFunctionStallPdf(32));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60));
  EXPECT_TRUE(x.readerStopped);
  ASSERT_EQ(x.problems.size(), 1u);
  EXPECT_EQ(x.problems[0], "extract: PDF engine: the reader stopped (no answer 2 s after its time)");
}

// An idle reader that died (the OOM killer, say) is noticed before a file is handed to it.
TEST_F(Readers, IdleReaderThatDiedIsNotGivenAFile) {
  const std::string pdf = testpdf::Build({{"Employee SSN 078-05-1120"}});
  ASSERT_TRUE(textextract::Extract(textextract::kMimePDF, pdf).ok);
  auto pids = textextract::ReaderPidsForTesting();
  ASSERT_FALSE(pids.empty());
  for (int pid : pids) ::kill(pid, SIGKILL);
  for (int i = 0; i < 100 && std::any_of(pids.begin(), pids.end(), [](int p) {
                    int st;
                    return ::waitpid(p, &st, WNOHANG) == 0;
                  });
       ++i) {
    std::this_thread::sleep_for(milliseconds(20));
  }
  textextract::Extraction x = textextract::Extract(textextract::kMimePDF, pdf);
  EXPECT_TRUE(x.ok) << x.error;
  EXPECT_TRUE(x.problems.empty()) << x.problems[0];
  EXPECT_TRUE(has(x.text, "078-05-1120"));
}

// An idle reader that died is reaped by the pool without waiting for a file: it leaves the
// readers' list and no zombie stays behind it.
TEST_F(Readers, IdleReaderThatDiedIsReapedWithoutAFile) {
  const int pid = freshReader();
  ASSERT_GT(pid, 0);
  ::kill(pid, SIGKILL);
  for (int i = 0; i < 1000 && onlyReader() == pid; ++i) std::this_thread::sleep_for(milliseconds(10));
  EXPECT_TRUE(textextract::ReaderPidsForTesting().empty());
  EXPECT_FALSE(alive(pid));  // a zombie would still take the signal
}

// Documents that together pass the shared ceiling are read again one at a time: every text
// comes back whole, with no problem. Alone, one fits: its image's OCR (the most memory it
// takes, about 140 MB) within the ceiling; two do not.
TEST_F(Readers, DocumentsOverTheSharedCeilingAreReadAgainAlone) {
  textextract::SetReaderBoundsForTesting(milliseconds(0), 0, 200u << 20);
  std::vector<std::string> pdfs;
  for (int i = 0; i < 6; ++i) pdfs.push_back(pdfWithImage(2600, "Document " + std::to_string(i)));
  std::vector<textextract::Extraction> got(pdfs.size());
  std::vector<std::thread> ts;
  for (size_t i = 0; i < pdfs.size(); ++i) {
    ts.emplace_back([&, i] { got[i] = textextract::Extract(textextract::kMimePDF, pdfs[i]); });
  }
  for (auto& t : ts) t.join();
  for (size_t i = 0; i < pdfs.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(got[i].ok) << got[i].error;
    EXPECT_TRUE(got[i].problems.empty()) << got[i].problems[0];
    EXPECT_TRUE(has(got[i].text, "Document " + std::to_string(i)));
  }
}

TEST_F(Readers, DocumentOverItsTimeKeepsItsProblem) {
  textextract::SetReaderBoundsForTesting(milliseconds(1), 0, 0);
  textextract::Extraction x = textextract::Extract(textextract::kMimePDF, slowPdf());
  ASSERT_EQ(x.problems.size(), 1u);
  EXPECT_EQ(x.problems[0], "extract: PDF engine: the document took longer than one document may (0 s)");
  EXPECT_FALSE(x.readerStopped);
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
    cut = textextract::Extract(textextract::kMimePDF, big);
  });
  while (tid == 0 || !inPoll(tid)) std::this_thread::sleep_for(milliseconds(10));
  ::kill(pid, SIGKILL);
  reading.join();
  EXPECT_TRUE(cut.readerStopped);
  ASSERT_EQ(cut.problems.size(), 1u);
  EXPECT_EQ(cut.problems[0], "extract: PDF engine: the reader stopped (signal 9)");

  textextract::Extraction next = textextract::Extract(textextract::kMimePDF, smallPdf());
  EXPECT_TRUE(next.ok) << next.error;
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
    textextract::Extraction x = textextract::Extract(mime, huge);
    EXPECT_FALSE(x.ok);
    EXPECT_FALSE(x.readerStopped);
    ASSERT_EQ(x.problems.size(), 1u);
    const std::string want =
        "extract: PDF engine: the file is larger than a reader accepts (1073741825 bytes, at most ";
    EXPECT_EQ(x.problems[0].rfind(want, 0), 0u) << x.problems[0];
    EXPECT_TRUE(textextract::ReaderPidsForTesting().empty());  // no reader was asked
  }
  ::munmap(m, size);
}

// Readers that cannot be started are tried again after a back-off, and the file is read.
TEST_F(Readers, FailedStartsAreTriedAgain) {
  noReaders();
  textextract::FailReaderStartsForTesting(3);
  textextract::Extraction x = textextract::Extract(textextract::kMimePDF, smallPdf());
  EXPECT_TRUE(x.ok) << x.error;
  EXPECT_TRUE(x.problems.empty());
  EXPECT_TRUE(has(x.text, "078-05-1120"));
}

// While no reader can be started the file is not read, and says so (not as its result): the
// first one after every attempt, the next at once. Once starts succeed again, so do files.
TEST_F(Readers, NoReaderThatCanStartLeavesTheFileUnread) {
  noReaders();
  textextract::FailReaderStartsForTesting(1000);
  for (const char* step : {"after every attempt", "at once while none can start"}) {
    SCOPED_TRACE(step);
    textextract::Extraction x = textextract::Extract(textextract::kMimePDF, smallPdf());
    EXPECT_TRUE(x.unread);
    EXPECT_FALSE(x.ok);
    EXPECT_FALSE(x.readerStopped);
    EXPECT_EQ(x.error.rfind("cannot start the PDF engine: cannot start a reader: ", 0), 0u) << x.error;
    EXPECT_TRUE(x.text.empty());
    auto text = textextract::FromBytes(textextract::kMimePDF, smallPdf());
    ASSERT_FALSE(text);
    EXPECT_TRUE(doriziveze::common::Is(text.error(), textextract::kErrNoReader));
  }
  textextract::FailReaderStartsForTesting(0);
  textextract::Extraction x;
  // A start is tried again after a pause of a few seconds.
  for (int i = 0; i < 200 && (x = textextract::Extract(textextract::kMimePDF, smallPdf())).unread; ++i) {
    std::this_thread::sleep_for(milliseconds(50));
  }
  EXPECT_TRUE(x.ok) << x.error;
  EXPECT_TRUE(has(x.text, "078-05-1120"));
}

// A reader serves a bounded number of files, and none after an engine error or after the
// watch killed it: each step says whether the reader that read the last file is still the
// one running, or none is.
TEST_F(Readers, ReplacedAfterItsShareOfFilesAnErrorOrAKill) {
  textextract::SetReaderFilesForTesting(3);
  noReaders();
  struct Step {
    const char* name;
    const std::string* pdf;
    milliseconds time;  // of the engine; zero for the default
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
    textextract::SetReaderBoundsForTesting(st.time, 0, 0);
    const int before = onlyReader();
    textextract::Extraction x = textextract::Extract(textextract::kMimePDF, *st.pdf);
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
      EXPECT_TRUE(textextract::ReaderPidsForTesting().empty());
      if (before > 0) EXPECT_FALSE(alive(before) && ::waitpid(before, nullptr, WNOHANG) == 0);
    }
  }
}

// The bounds count the reader's CPU time: a reader stopped for longer than its engine's time
// and grace on the wall clock, then resumed, still gives the whole text.
TEST_F(Readers, StoppedAndResumedReaderGivesTheWholeText) {
  textextract::SetReaderBoundsForTesting(milliseconds(500), 0, 0);
  const int pid = freshReader();
  ASSERT_GT(pid, 0);
  ::kill(pid, SIGSTOP);
  std::atomic<int> tid{0};
  textextract::Extraction x;
  std::thread reading([&] {
    tid = static_cast<int>(::syscall(SYS_gettid));
    x = textextract::Extract(textextract::kMimePDF, smallPdf());
  });
  while (tid == 0 || !inPoll(tid)) std::this_thread::sleep_for(milliseconds(10));
  std::this_thread::sleep_for(milliseconds(3000));  // past 500 ms and 2 s of grace
  ::kill(pid, SIGCONT);
  reading.join();
  EXPECT_TRUE(x.ok) << x.error;
  EXPECT_TRUE(x.problems.empty()) << x.problems[0];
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
    r.timeLimit = milliseconds(1234);
    r.memoryLimit = 99;
    r.bytes = bytes;
    const std::string whole = textextract::wire::encodeRequestHead(r) + std::string(bytes);
    EXPECT_EQ(whole, textextract::wire::encodeRequest(r));
    textextract::wire::assembler a;
    a.feed(whole);
    auto m = a.next();
    ASSERT_TRUE(m);
    ASSERT_TRUE(*m);
    EXPECT_EQ((*m)->payload.size(), textextract::wire::requestPayloadSize(r));
    auto back = textextract::wire::decodeRequest((*m)->payload);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->mimetype, r.mimetype);
    EXPECT_EQ(back->timeLimit, r.timeLimit);
    EXPECT_EQ(back->memoryLimit, 99u);
    EXPECT_EQ(back->bytes, bytes);
  }
}

// The first members use up the container's time, the engine stopped when it runs out; the
// members after them are not read at all.
TEST(ContainerBudget, MembersShareTheContainersTime) {
  textextract::WorkBudget budget(milliseconds(400));
  const std::string spent =
      "extract: PDF engine: the container's members used up the time they may take together (0 s)";
  const auto started = std::chrono::steady_clock::now();
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    textextract::Extraction x = textextract::Extract(textextract::kMimePDF, slowPdf(), &budget);
    ASSERT_EQ(x.problems.size(), 1u);
    EXPECT_EQ(x.problems[0], spent);
  }
  EXPECT_LE(budget.Left().count(), 0);
  // Work stopped with the budget: far less than three whole documents' time.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));

  // An ordinary member of a container with time left reads whole.
  textextract::WorkBudget roomy(milliseconds(30000));
  textextract::Extraction x =
      textextract::Extract(textextract::kMimePDF, testpdf::Build({{"Employee SSN 078-05-1120"}}), &roomy);
  EXPECT_TRUE(x.ok);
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
  EXPECT_FALSE(x.readerStopped) << x.error;
  EXPECT_LE(budget.Left().count(), 0);
  const bool said = std::any_of(x.problems.begin(), x.problems.end(), [](const std::string& p) {
    return has(p, textextract::kErrOcrContainerStop.text) || has(p, textextract::kErrContainerTimeSpent.text);
  });
  EXPECT_TRUE(said) << ::testing::PrintToString(x.problems);
}

TEST(ContainerBudget, OnePerContainerInProportionToItsSize) {
  auto a = textextract::ContainerBudget("/tmp/a.zip", 3u << 20);
  EXPECT_EQ(a.get(), textextract::ContainerBudget("/tmp/a.zip", 3u << 20).get());
  EXPECT_NE(a.get(), textextract::ContainerBudget("/tmp/b.zip", 3u << 20).get());
  EXPECT_EQ(a->Total(), milliseconds(40000 + 3 * 5000));
  EXPECT_EQ(textextract::ContainerBudget("/tmp/c.mbox", 512u << 10)->Total(), milliseconds(42500));
}

}  // namespace
