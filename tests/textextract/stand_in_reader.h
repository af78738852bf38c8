// The tests' stand-in for a reader taken over by its file: the hook its readers are served with
// (ServeIfReader) in a test program, or in the tests' own build of the scanner, it makes the
// child that reads a file holding "STANDIN:" and a word misbehave so, after its confinement;
// any other file is read as usual.
#pragma once

#include <malloc.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>

#include "ocr/ocr.h"
#include "pdfiumw/pdfiumw.h"
#include "textextract/reader_side/extractors.h"
#include "textextract/scanner_side/reader_memory.h"
#include "textextract/reader_wire.h"
#include "textextract/readers.h"
#include "textextract/sanitizers.h"
#include "textextract/textextract.h"

namespace standin {

inline void StandIn(int fd, const textextract::wire::request& req) {
  namespace wire = textextract::wire;
  const size_t at = req.bytes.find("STANDIN:");
  if (at == std::string_view::npos) return;
  const std::string_view what = req.bytes.substr(at + 8, 5);
  auto forever = [] {
    for (;;) ::pause();
  };
  if (what == "sleep" || what == "hold ") forever();
  if (what == "ceil ") {
    // Counts half the ceiling that it never takes, and sleeps.
    [[maybe_unused]] auto counted = ::pdfiumw::HoldMemory(pdfiumw::kMemoryCeiling / 2);
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));  // pause is not a call it may make
  }
  if (what == "touch") {
    // Takes memory that its slot never counts.
    const size_t n = textextract::readers::kUncountedRoom + (256u << 20);
    void* m = ::mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m != MAP_FAILED) std::memset(m, 1, n);
    forever();
  }
  if (what == "close") {
    ::close(fd);
    forever();
  }
  if (what == "forge") {
    wire::reply r;
    r.request = req.id + 1;
    r.x.text = "SSN 219-09-9999";
    (void)wire::writeAll(fd, wire::encodeReply(r));
    forever();
  }
  if (what == "flood") {
    // Endless 1 MiB image messages, no write ending on a message's boundary, with OCR at work.
    if (!wire::writeAll(fd, wire::encodePhase(true, req.id))) forever();
    wire::imageDone d{0, {}, std::string(1u << 20, 'x'), req.id};
    for (uint32_t i = 0;; ++i) {
      d.index = i;
      const std::string m = wire::encodeImageDone(d);
      if (!wire::writeAll(fd, std::string_view(m).substr(0, 1000)) || !wire::writeAll(fd, std::string_view(m).substr(1000))) {
        forever();
      }
    }
  }
  if (what == "ocr? ") {
    // Says whether it was forked with the OCR engine started, starting none itself.
    wire::reply r;
    r.request = req.id;
    r.x.text = textextract::readers::OcrStarted() ? "ocr: started" : "ocr: none";
    (void)wire::writeAll(fd, wire::encodeReply(r));
    ::_exit(0);
  }
  if (what == "lib? ") {
    // Says whether it was forked with the OCR library loaded (or its load tried).
    wire::reply r;
    r.request = req.id;
    r.x.text = ocr::LoadTried() ? "library: loaded" : "library: none";
    (void)wire::writeAll(fd, wire::encodeReply(r));
    ::_exit(0);
  }
  if (what == "nolib") {
    // Says at its first image, each time it is asked for one, that it has no OCR library.
    wire::imageLost l{req.firstImage, 0, wire::lostFor::noEngine, {}, 0, req.id};
    (void)wire::writeAll(fd, wire::encodePhase(true, req.id) + wire::encodeImageLost(l));
    ::_exit(0);
  }
  if (what == "heap ") {
    // Looks through the heap it was forked with for what an earlier file held, and answers
    // with what it found there.
    wire::reply r;
    r.request = req.id;
    r.x.text = "heap: none";
#ifndef VELMORANDI_ADDRESS_SANITIZER  // its allocator keeps no heap of the C library's
    const size_t arena = ::mallinfo2().arena;
    const char* top = static_cast<const char*>(::sbrk(0));
    if (arena > 0 && top != reinterpret_cast<const char*>(-1)) {
      const std::string_view heap(top - arena, arena);
      const size_t found = heap.find("EARLIER FILE ");
      r.x.text = found == std::string_view::npos ? "heap: clean" : "heap: " + std::string(heap.substr(found, 30));
    }
#endif
    (void)wire::writeAll(fd, wire::encodeReply(r));
    ::_exit(0);
  }
  if (what == "stop ") {
    ::raise(SIGSTOP);  // every thread stopped
    forever();
  }
  // A lack claimed once confined with its file: the exit statuses of a child that could not
  // make a thread, be confined or read its statistics, an answer that it was not read for want
  // of a resource, and a kill of its own.
  if (what == "nothr") ::_exit(textextract::readers::kNoThreadStatus);
  if (what == "nocnf") ::_exit(textextract::readers::kNotConfined);
  if (what == "nostt") ::_exit(textextract::readers::kNoStatisticsStatus);
  if (what == "unred") {
    wire::reply r;
    r.request = req.id;
    r.x = textextract::Failed("stand-in: no thread could be made", textextract::ExtractionState::unread);
    (void)wire::writeAll(fd, wire::encodeReply(r));
    ::_exit(0);
  }
  if (what == "kill9") ::raise(SIGKILL);
  if (what == "drip ") {
    // Never answers, and says every 90 ms that its engine is at work.
    for (;;) {
      if (!wire::writeAll(fd, wire::encodePhase(false, req.id))) forever();
      std::this_thread::sleep_for(std::chrono::milliseconds(90));
    }
  }
  if (what == "crowd") {
    // Says it gave up an image for want of the memory others held, with no image at work.
    wire::imageLost l{0, 0, wire::lostFor::crowded, {}, 0, req.id};
    (void)wire::writeAll(fd, wire::encodeImageLost(l));
    forever();
  }
  if (what == "crwdp") {
    // Says so of the image its request starts from, with OCR at work, each time it is asked
    // for images; answers with the page texts once it is not.
    if (req.firstImage == textextract::readers::kNoImages) {
      wire::reply r;
      r.request = req.id;
      r.x.text = "pages only";
      (void)wire::writeAll(fd, wire::encodeReply(r));
      ::_exit(0);
    }
    wire::imageLost l{req.firstImage, 0, wire::lostFor::crowded, {}, 0, req.id};
    (void)wire::writeAll(fd, wire::encodePhase(true, req.id) + wire::encodeImageLost(l));
    ::_exit(0);
  }
  if (what == "garbl") {
    (void)wire::writeAll(fd, std::string(64, '\xff'));
    forever();
  }
  if (what == "page ") {
    wire::imageLost l{0, 2147483647, wire::lostFor::time, {}, 0, req.id};
    (void)wire::writeAll(fd, wire::encodeImageLost(l));
    forever();
  }
  if (what == "lost ") {
    wire::imageLost l{textextract::readers::kNoImages, 2147483647, wire::lostFor::time, {}, 0, req.id};
    (void)wire::writeAll(fd, wire::encodeImageLost(l));
    forever();
  }
}

}  // namespace standin
