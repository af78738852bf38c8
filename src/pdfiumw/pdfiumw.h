// PDF page texts and page images for OCR, through MuPDF. A process-wide pool of independent
// MuPDF contexts (at most 5, one started ahead) serves every caller; a context is held only
// while MuPDF works and is given back before page images go to OCR.
// The text of a page is the whole page as displayed: contents, annotations and form widgets.
// Thread safety: every function may be called from any number of threads at once.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "doriziveze/common/result.h"

namespace pdfiumw {

inline constexpr int kMaxContexts = 5;
inline constexpr int kMaxIdleContexts = 4;
// Store size of each MuPDF context.
inline constexpr size_t kContextStore = 64u << 20;
// A waiter gives up when, for this long, no holder returned a context or finished a page.
inline constexpr std::chrono::milliseconds kPoolWait{30000};
// Images larger than this are refused before they are decoded.
inline constexpr uint64_t kMaxImagePixels = 100'000'000;
// A document's pages past this many are not read: what one page's entry costs (its text's
// string, outside MuPDF's account) stays bounded however many pages a page tree claims.
inline constexpr int kMaxPages = 1 << 16;
// Page images are handed over in batches of about this many pixel bytes.
inline constexpr size_t kImageBatchBytes = 64u << 20;
// What one context may hold at once (its store included): a hostile stream (a JBIG2 page of
// gigabytes) fails instead of exhausting memory, while a page image of kMaxImagePixels in
// colour with its gray copy still fits.
inline constexpr size_t kContextMemory = 640u << 20;
// How long MuPDF may work on one document (or image), in the CPU time of the thread doing the
// work, summed over its stretches of work and not counting the OCR of its images; then the
// document fails and the scan goes on. A loaded or stopped machine does not use it up.
inline constexpr std::chrono::milliseconds kDocumentTime{40000};
// What the documents at work may hold together, each within kContextMemory: the contexts of
// this process, and of every process that shares its account (ShareMemoryAccount), never hold
// more than this between them. Below 1 GiB: what the heap keeps beside each block, and each
// reader's own tables, come on top of it.
inline constexpr size_t kMemoryCeiling = 896u << 20;

inline constexpr doriziveze::common::ErrorId kErrPoolStuck{"no PDF engine context became free"};
inline constexpr doriziveze::common::ErrorId kErrImageTooLarge{"image too large"};
inline constexpr doriziveze::common::ErrorId kErrDocumentTooLarge{
    "PDF engine: the document needs more memory than a context may hold"};
inline constexpr doriziveze::common::ErrorId kErrDocumentTooSlow{
    "PDF engine: the document took longer than one document may"};
inline constexpr doriziveze::common::ErrorId kErrDocumentCrowded{
    "PDF engine: other documents held the memory this one needed"};

// One image of a page as 8-bit gray pixels, rows of `width` bytes, or the reason it is absent.
struct PageImage {
  int page = 0;  // from 0
  int width = 0;
  int height = 0;
  int dpi = 0;  // estimated from where the page places it; 0 when unknown
  std::vector<unsigned char> gray;
  std::optional<doriziveze::common::Error> error;
  // The pixels' share of the memory the documents share, given back when the image goes.
  std::shared_ptr<void> held;
};

// Receives a batch of images with no MuPDF context held; may take as long as it needs.
using ImageSink = std::function<void(std::vector<PageImage>&&)>;

struct PdfText {
  std::vector<std::string> pages;  // one text per page, in page order; "" for a failed page
  int pageCount = 0;  // the document's pages, of which the first kMaxPages at most are read
  bool encrypted = false;          // needs a password other than the empty one
  // The first failure, if any; kErrDocumentCrowded when it was refused memory that other
  // documents held (alone it may fit).
  std::optional<doriziveze::common::Error> error;
};

// Page texts of the PDF held in `pdf`, and, when `images` is given, every drawn image of
// every page (inline images and images inside forms included), in page order; an image whose
// pixels the document drew before, on this page or an earlier one, is handed out once. MuPDF may work
// on it for `timeLimit` (the document bound when zero), not counting the image sink's time.
PdfText Extract(std::string_view pdf, const ImageSink* images = nullptr,
                std::chrono::milliseconds timeLimit = std::chrono::milliseconds(0));

// Every page's text followed by "\n", in page order. A failure is logged as one line; the
// text gathered before it is kept.
std::string ExtractText(std::string_view pdf);

// Each page's text as its own element, in page order. A failure is logged as one line and
// the pages gathered are returned (possibly none).
std::vector<std::string> ExtractTextPages(std::string_view pdf);

// Decodes one image file held in memory (PNG, JPEG, TIFF, BMP, GIF and the other formats
// MuPDF reads) into gray pixels; images over kMaxImagePixels are refused before decoding.
// MuPDF may work on it for `timeLimit` (the document bound when zero).
doriziveze::common::Result<PageImage> DecodeImage(std::string_view encoded,
                                                  std::chrono::milliseconds timeLimit = std::chrono::milliseconds(0));

// Starts the pool with its first context; false when MuPDF cannot start.
bool InitPool();

// Starts the thread that holds documents to their CPU time, otherwise started by the first
// document; false when no thread can be made now.
bool StartWatchdog();
// The same for a process that forks from here on: returns once the thread waits for work, so
// that no fork finds it starting.
bool StartWatchdogBeforeForks();
// In a child forked from a process whose watchdog ran: the child gets a watchdog of its own,
// which StartWatchdog then starts. Called first thing after the fork, by its one thread.
void ForgetWatchdogAfterFork();

// Counts `n` bytes that work beside the engine holds (OCR's) in the shared memory account until
// the returned token goes; null, counted as a crowded refusal, when the ceiling would pass.
std::shared_ptr<void> HoldMemory(size_t n);

// What work beside the engine (OCR) may reserve for this process's document: what one document
// may hold (kContextMemory, or what SetDocumentMemory set), within what the shared
// ceiling leaves beside what this process holds already.
size_t MemoryRoom();

// One process's part of a memory account that several processes share: what its documents
// hold, and, while non-zero, that the document at work stops as at the end of its time. Each
// process writes its own slot only, on a page of its own: one process's counting does not
// slow another's, and a process can be given write access to its own slot alone.
inline constexpr size_t kAccountSlotBytes = 4096;
struct alignas(kAccountSlotBytes) AccountSlot {
  std::atomic<uint64_t> held{0};
  std::atomic<uint32_t> stop{0};
  // The most the other slots count for this process's documents. The scanner lowers it while
  // a document is read alone: the other processes are idle then and hold what they held when
  // they came back, whatever their slots say meanwhile.
  std::atomic<uint64_t> othersAtMost{UINT64_MAX};
};

// The most a shared account's slots may hold together. Lock-free, so that it may live in
// memory that several processes map.
struct SharedMemoryAccount {
  std::atomic<uint64_t> ceiling{kMemoryCeiling};
};
static_assert(std::atomic<uint64_t>::is_always_lock_free && std::atomic<uint32_t>::is_always_lock_free);

// What the slots hold together as slot `mine` counts them: its own, and the others' at most its
// `othersAtMost`, each slot counted at most the ceiling (a slot that a process garbled cannot
// wrap the sum round to room that is not there). REQUIRES: 0 <= mine < count.
uint64_t HeldAsSeenBy(const SharedMemoryAccount& account, const AccountSlot* slots, int count, int mine);

// Makes this process's documents count into slot `mine` of the `count` slots that share
// `account`: a block is taken only while the slots together stay within its ceiling, and the
// other users of the account take the slot back should the process end mid-document. Called
// before any context is made (InitPool included); until then a process has an account of its
// own. REQUIRES: 0 <= mine < count.
void ShareMemoryAccount(const SharedMemoryAccount* account, AccountSlot* slots, int count, int mine);

// Whether another user of the account asked this process's work to stop (its container's time
// is spent): the engine stops as at the end of its time, OCR before its next image or word.
bool StopAsked();

// How many allocations this process's documents were refused because other documents held
// the shared memory; a caller compares it before and after a document.
uint64_t CrowdedRefusals();

// The memory one document may hold, as a reader is told it for each request; zero restores
// kContextMemory. The time bound stays as it is.
void SetDocumentMemory(size_t memory);

// Only for tests: contexts in use and in total.
struct PoolStats {
  int busy = 0;
  int total = 0;
};
PoolStats GetPoolStats();

}  // namespace pdfiumw
