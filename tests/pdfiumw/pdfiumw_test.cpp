#include "pdfiumw/pdfiumw.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "../e2e/hostile_fixtures.h"
#include "pdf_builder.h"
#include "pdfiumw/context_pool.h"
#include "../read_file.h"

namespace {

using testpdf::PageSpec;

bool has(const std::string& hay, const std::string& needle) {
  return hay.find(needle) != std::string::npos;
}

TEST(Extract, PageTextsInOrderWithFormFieldsAndImages) {
  std::string pdf = testpdf::Build({
      PageSpec{"first page text", false, ""},
      PageSpec{"second page", true, ""},
      PageSpec{"third page", false, "Jane Roe 078-05-1120"},
  });
  std::vector<pdfiumw::PageImage> got;
  pdfiumw::ImageSink sink = [&](std::vector<pdfiumw::PageImage>&& batch) {
    for (auto& i : batch) got.push_back(std::move(i));
  };
  auto t = pdfiumw::Extract(pdf, &sink);
  ASSERT_FALSE(t.error) << t.error->message();
  ASSERT_EQ(t.pages.size(), 3u);
  EXPECT_TRUE(has(t.pages[0], "first page text"));
  EXPECT_TRUE(has(t.pages[1], "second page"));
  EXPECT_TRUE(has(t.pages[2], "Jane Roe 078-05-1120")) << "widget appearance text is missing";
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].page, 1);
  EXPECT_EQ(got[0].width, 8);
  EXPECT_EQ(got[0].height, 8);
  ASSERT_EQ(got[0].gray.size(), 64u);
  EXPECT_EQ(got[0].gray[1], 32);

  EXPECT_EQ(pdfiumw::ExtractText(testpdf::Build({{"a"}, {"b"}})).back(), '\n');
  auto pages = pdfiumw::ExtractTextPages(testpdf::Build({{"one"}, {"two"}}));
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_TRUE(has(pages[1], "two"));
}

TEST(Extract, BadInputGivesAnErrorAndNoPages) {
  struct Case {
    const char* name;
    std::string in;
  };
  std::string good = testpdf::Build({{"page"}});
  const Case kCases[] = {
      {"not a pdf", "hello, this is not a PDF at all"},
      {"empty", ""},
      {"header only", "%PDF-1.7\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto t = pdfiumw::Extract(c.in);
    EXPECT_TRUE(t.error);
    EXPECT_TRUE(t.pages.empty());
    EXPECT_TRUE(pdfiumw::ExtractTextPages(c.in).empty());
  }
  // Truncated anywhere: never a crash; a prefix long enough still yields its page.
  for (size_t cut = 0; cut < good.size(); cut += 37) {
    (void)pdfiumw::Extract(std::string_view(good).substr(0, cut));
  }
  auto repaired = pdfiumw::Extract(std::string_view(good).substr(0, good.size() - 60));
  ASSERT_FALSE(repaired.pages.empty());
  EXPECT_TRUE(has(repaired.pages[0], "page"));
}

TEST(Extract, EncryptedWithUserPassword) {
  std::string dir = ::testing::TempDir() + "pdfiumw_enc_" + std::to_string(::getpid());
  std::string plain = dir + "_in.pdf", locked = dir + "_user.pdf", owner = dir + "_owner.pdf";
  std::ofstream(plain, std::ios::binary) << testpdf::Build({{"secret text"}});
  ASSERT_EQ(std::system(("/usr/bin/qpdf --encrypt user owner 256 -- " + plain + " " + locked).c_str()), 0);
  ASSERT_EQ(std::system(("/usr/bin/qpdf --encrypt '' owner 256 -- " + plain + " " + owner).c_str()), 0);
  auto t = pdfiumw::Extract(ReadWholeFile(locked));
  EXPECT_TRUE(t.encrypted);
  for (const auto& p : t.pages) EXPECT_FALSE(has(p, "secret"));
  auto o = pdfiumw::Extract(ReadWholeFile(owner));  // only an owner password: the empty one opens it
  EXPECT_FALSE(o.encrypted);
  ASSERT_EQ(o.pages.size(), 1u);
  EXPECT_TRUE(has(o.pages[0], "secret text"));
  for (const auto& p : {plain, locked, owner}) std::remove(p.c_str());
}

TEST(ContextPool, WaitsWhileHoldersProgressAndFailsWhenStuck) {
  pdfiumw::contextPool pool(std::chrono::milliseconds(400));
  std::vector<fz_context*> held;
  for (int i = 0; i < pdfiumw::kMaxContexts; ++i) {
    auto c = pool.acquire();
    ASSERT_TRUE(c);
    held.push_back(*c);
  }
  auto stuck = pool.acquire();
  ASSERT_FALSE(stuck);
  EXPECT_TRUE(doriziveze::common::Is(stuck.error(), pdfiumw::kErrPoolStuck));

  // A holder that keeps finishing pages for longer than the wait, then returns its context.
  std::thread holder([&] {
    for (int i = 0; i < 12; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      pool.noteProgress();
    }
    pool.release(held.back());
  });
  auto waited = pool.acquire();
  holder.join();
  ASSERT_TRUE(waited);
  held.back() = *waited;
  for (auto* c : held) pool.release(c);
  EXPECT_LE(pool.total(), pdfiumw::kMaxContexts);
  EXPECT_EQ(pool.busy(), 0);
}

TEST(ContextPool, SixthPdfIsExtractedBehindFiveSlowImageConsumers) {
  pdfiumw::contextPool pool(std::chrono::milliseconds(300));
  std::string pdf = testpdf::Build({{"page with image", true, ""}});
  std::atomic<int> ok{0};
  std::vector<std::thread> ts;
  for (int i = 0; i < 6; ++i) {
    ts.emplace_back([&] {
      pdfiumw::ImageSink slow = [](std::vector<pdfiumw::PageImage>&&) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1200));  // OCR stands in here
      };
      auto t = pdfiumw::ExtractWith(pool, pdf, &slow, std::chrono::milliseconds(0));
      if (!t.error && t.pages.size() == 1) ++ok;
    });
  }
  for (auto& t : ts) t.join();
  EXPECT_EQ(ok.load(), 6);
}

// One page of distinct blank 1-bit images of `side` x `side` pixels (a gray copy of side^2
// bytes each), drawn side by side.
std::string pageOfImages(int count, int side) {
  hostile::detail::PdfObjects o;
  const int catalog = o.Reserve();
  const int pages = o.Reserve();
  std::string names, draws;
  for (int i = 0; i < count; ++i) {
    // Distinct streams, so that each is its own image: a different row at the top.
    std::string bits(static_cast<size_t>(side / 8) * static_cast<size_t>(side), '\xFF');
    bits[static_cast<size_t>(i)] = '\0';
    const int img = o.Add(hostile::detail::Stream(
        "/Type /XObject /Subtype /Image /Width " + std::to_string(side) + " /Height " + std::to_string(side) +
            " /ColorSpace /DeviceGray /BitsPerComponent 1 /Filter /LZWDecode",
        hostile::detail::LzwEncode(bits)));
    names += " /I" + std::to_string(i) + " " + hostile::detail::Ref(img);
    draws += "q 100 0 0 100 " + std::to_string(10 + 110 * i) + " 300 cm /I" + std::to_string(i) + " Do Q\n";
  }
  const int contents = o.Add(hostile::detail::Stream("", draws));
  const int page = o.Add("<< /Type /Page /Parent " + hostile::detail::Ref(pages) +
                         " /MediaBox [0 0 612 792] /Resources << /XObject <<" + names + " >> >> /Contents " +
                         hostile::detail::Ref(contents) + " >>");
  o.Set(catalog, "<< /Type /Catalog /Pages " + hostile::detail::Ref(pages) + " >>");
  o.Set(pages, "<< /Type /Pages /Kids [" + hostile::detail::Ref(page) + "] /Count 1 >>");
  return o.Pdf();
}

// The gray copies of a page's images, which live outside MuPDF's account until OCR is done:
// an image drawn a thousand times is copied once, an image drawn on every page is handed over
// once for the document (also when its pages go in batches of their own), and a page hands
// over what one batch holds.
TEST(Extract, PageImagesForOcrAreBounded) {
  struct Case {
    const char* name;
    std::string pdf;
    size_t images, failed;
  };
  const Case kCases[] = {
      {"one image drawn 1024 times", hostile::RepeatedImagePdf(5, 2000), 1, 0},
      {"two 36 MB copies on one page", pageOfImages(2, 6000), 1, 1},
      {"three 4 MB copies", pageOfImages(3, 2000), 3, 0},
      {"one image on each of 12 pages", hostile::NoiseImagePagesPdf(12, 400), 1, 0},
      {"one 67 MB image on each of 3 pages", hostile::NoiseImagePagesPdf(3, 8200), 1, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    size_t images = 0, failed = 0;
    pdfiumw::ImageSink sink = [&](std::vector<pdfiumw::PageImage>&& batch) {
      for (const auto& img : batch) ++(img.error ? failed : images);
    };
    auto t = pdfiumw::Extract(c.pdf, &sink);
    EXPECT_FALSE(t.error) << t.error->message();
    EXPECT_EQ(images, c.images);
    EXPECT_EQ(failed, c.failed);
  }
}

// A document over the memory or the time one document may take fails with that reason (the
// bounds are shrunk for an ordinary document here, as a reader is told them for a request),
// and the next document reads whole.
TEST(DocumentBounds, OverMemoryOrTimeFailsAndTheNextDocumentReadsWhole) {
  const std::vector<PageSpec> pages(400, PageSpec{"a line of page text"});
  const std::string pdf = testpdf::Build(pages);
  struct Case {
    const char* name;
    size_t memory;
    std::chrono::milliseconds time;
    const doriziveze::common::ErrorId* want;
  };
  const Case kCases[] = {
      {"memory", 64u << 10, std::chrono::milliseconds(0), &pdfiumw::kErrDocumentTooLarge},
      {"time", 0, std::chrono::milliseconds(1), &pdfiumw::kErrDocumentTooSlow},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    pdfiumw::SetDocumentMemory(c.memory);
    auto cut = pdfiumw::Extract(pdf, nullptr, c.time);
    pdfiumw::SetDocumentMemory(0);
    ASSERT_TRUE(cut.error);
    EXPECT_TRUE(doriziveze::common::Is(*cut.error, *c.want)) << cut.error->message();
    auto whole = pdfiumw::Extract(pdf);
    EXPECT_FALSE(whole.error) << whole.error->message();
    ASSERT_EQ(whole.pages.size(), pages.size());
    EXPECT_TRUE(has(whole.pages.back(), "a line of page text"));
    EXPECT_EQ(pdfiumw::GetPoolStats().busy, 0);
  }
}

// Slots of a shared account holding `held`, one each.
std::vector<pdfiumw::AccountSlot> slotsHolding(const std::vector<uint64_t>& held) {
  std::vector<pdfiumw::AccountSlot> slots(held.size());
  for (size_t i = 0; i < held.size(); ++i) slots[i].held = held[i];
  return slots;
}

// The slots of a shared account count together, each at most the ceiling: a slot that a
// process garbled (a huge count, or one wrapped below zero) cannot wrap the sum round to room.
// A slot that reads alone counts the others at most at what the scanner set: whatever another
// process writes into its own slot meanwhile (the ceiling, a garbled count), no room it
// really has is taken from the document read alone.
TEST(SharedAccount, SlotsCountTogetherEachAtMostTheCeilingAndTheOthersAtMostAsTold) {
  struct Case {
    const char* name;
    std::vector<uint64_t> held;  // slot 0 is the one that counts
    uint64_t othersAtMost;
    uint64_t want;
  };
  const Case kCases[] = {
      {"empty", {0, 0, 0}, UINT64_MAX, 0},
      {"unbounded: every slot", {10, 20, 30}, UINT64_MAX, 60},
      {"a garbled slot counts as the ceiling", {10, ~uint64_t{0}, 30}, UINT64_MAX, 140},
      {"two garbled slots do not wrap", {~uint64_t{0}, ~uint64_t{0} - 5, 1}, UINT64_MAX, 201},
      {"the others below their bound", {10, 20, 30}, 80, 60},
      {"another slot set to the ceiling", {10, 100, 0}, 5, 15},
      {"a garbled other slot", {10, ~uint64_t{0}, ~uint64_t{0}}, 0, 10},
      {"its own count is its own", {~uint64_t{0}, 0, 0}, 0, 100},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    pdfiumw::SharedMemoryAccount account;
    account.ceiling = 100;
    auto slots = slotsHolding(c.held);
    slots[0].othersAtMost = c.othersAtMost;
    EXPECT_EQ(pdfiumw::HeldAsSeenBy(account, slots.data(), static_cast<int>(slots.size()), 0), c.want);
  }
}

// A process that forks from its start on (a prepared reader, whose first request may come at
// once) starts its watchdog and is back only once the thread has run its start: a thread that
// starts allocates, and an allocator lock it held at a fork would be held for good in the
// child. Each round is a fresh process, whose watchdog starts then; the thread's own CPU clock
// tells that it ran.
TEST(Watchdog, StartedBeforeForksIsBackOnlyOnceItsThreadHasRun) {
  const int kRounds = 20;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      pdfiumw::ForgetWatchdogAfterFork();
      if (!pdfiumw::StartWatchdogBeforeForks()) ::_exit(3);
      std::vector<pid_t> others;
      for (const auto& e : std::filesystem::directory_iterator("/proc/self/task")) {
        const pid_t tid = std::stoi(e.path().filename().string());
        if (tid != ::getpid()) others.push_back(tid);
      }
      if (others.size() != 1) ::_exit(4);
      // The kernel's clock of one thread: ~tid << 3, its scheduler's time (2), a thread's (4).
      const clockid_t clock = static_cast<clockid_t>((~static_cast<unsigned>(others[0]) << 3) | 6);
      timespec ts{};
      if (::clock_gettime(clock, &ts) != 0) ::_exit(5);
      ::_exit(ts.tv_sec == 0 && ts.tv_nsec == 0 ? 6 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0) << "3: no thread, 4: not one other thread, 5: no clock, 6: it never ran";
  }
}

}  // namespace
