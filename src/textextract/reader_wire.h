// The messages between the scanner and its reader processes over a stream socket: a header
// of kind and length, then the fields, little-endian, strings with their length in front.
// Every length is checked against what is left of the message. Internal to the package.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "doriziveze/common/result.h"
#include "textextract/reader_bounds.h"
#include "textextract/reading.h"

namespace textextract::wire {

enum class kind : uint32_t {
  ready = 1,    // reader -> scanner: started
  request = 2,  // scanner -> reader: one file to read
  phase = 3,    // reader -> scanner: the engine or OCR is at work now
  result = 4,   // reader -> scanner: what the request gave
  image = 5,    // reader -> scanner: one image's OCR is done
  lost = 6,     // reader -> scanner: an image's OCR passed its bound; the reader ends now
  // On the control socket, which only the prepared reader holds (the child that reads the
  // file never does), so that a child taken over by its file cannot forge them:
  child = 7,    // reader -> scanner: the child that reads the request has started
  ended = 8,    // reader -> scanner: that child has ended, and how (it is reaped at the next request)
  // reader -> scanner: the child that has the request is confined now. What it says of a lack
  // of its own (a thread, a process) is believed only before this.
  confined = 9,
};

// The largest request a reader accepts: a file's bytes.
inline constexpr uint64_t kMaxMessage = 1ull << 30;
// What a reply may carry: its page texts and problems, each problem's detail; the text and the
// page texts together are bounded by kMaxReplyText each.
inline constexpr uint32_t kMaxReplyPages = 1u << 16;
inline constexpr uint32_t kMaxReplyProblems = 64;
inline constexpr uint64_t kMaxProblemDetail = 4096;
// The largest message the scanner accepts from a reader: a reply's text and page texts, each
// cut to kMaxReplyText, and room for its problems and fields; a reader cannot make the
// scanner hold more.
inline constexpr uint64_t kMaxReply = 2 * uint64_t{kMaxReplyText} + (1u << 20);
static_assert(kMaxReply >= 2 + 8 + 8 + kMaxProblemDetail + 4 + 8 * uint64_t{kMaxReplyPages} + 4 +
                               kMaxReplyProblems * (1 + 8 + kMaxProblemDetail) + 2 * uint64_t{kMaxReplyText},
              "a reply at every bound fits");
inline constexpr size_t kHeaderSize = 12;

// The largest payload of each kind the scanner takes from a reader; zero for a kind a reader
// never sends there.
uint64_t mostFromReader(kind k);

struct request {
  std::string mimetype;
  // Every bound of the reading, whole, as boundsFor decided them: a request that leaves one the
  // reader works under zero is refused (kErrUnboundedRequest).
  readers::readingBounds bounds;
  // The document's OCR: what earlier readings of it spent, and the first image this reading
  // reads (readers::kNoImages for none).
  std::chrono::nanoseconds ocrSpent{0};
  uint32_t firstImage = 0;
  // The child is forked with the OCR library loaded: an earlier reading found it wanting.
  bool withEngine = false;
  std::string_view bytes;
  // Named again by every message the reader sends about it, so that nothing meant for another
  // request is taken for this one's.
  uint64_t id = 0;
};

// One image's OCR, done: sent as each image is read, so that a reader ended in the middle of a
// later image leaves the text of the earlier ones.
struct imageDone {
  uint32_t index = 0;
  std::chrono::nanoseconds spent{0};
  std::string text;
  uint64_t request = 0;
};

// Why a reader gave up an image in the middle of its OCR, where the engine's own hooks do not
// reach: its time passed, or its memory grew past what the document may hold, or past what
// the other readers left free; or, before its OCR started, the child had no OCR library.
enum class lostFor : uint8_t { time = 0, memory = 1, crowded = 2, noEngine = 3 };
struct imageLost {
  uint32_t index = 0;
  int page = 0;
  lostFor why = lostFor::time;
  std::chrono::nanoseconds spent{0};
  uint64_t memory = 0;  // what it had reserved when it passed
  uint64_t request = 0;
};

// The reply to a request: the extraction (read, failed, or unread for want of a resource)
// and whether the engine was refused memory that other documents held.
struct reply {
  Extraction x;
  bool crowded = false;
  uint64_t request = 0;
};

struct phase {
  bool ocr = false;
  uint64_t request = 0;
};

// What the prepared reader says of the child that reads a request: its process, then its end
// (a wait status).
struct childNews {
  uint64_t request = 0;
  uint32_t value = 0;  // the child's pid, or its wait status
};

std::string encodeRequest(const request& r);
// The request's header and fields up to its bytes, which are sent after it as they are.
std::string encodeRequestHead(const request& r);
// The length of the request's payload: over kMaxMessage, it cannot be handed over.
uint64_t requestPayloadSize(const request& r);
std::string encodeReply(const reply& r);
std::string encodePhase(bool ocr, uint64_t request = 0);
std::string encodeChild(kind k, const childNews& n);
std::string encodeReady();
std::string encodeConfined(uint64_t request);
std::string encodeImageDone(const imageDone& d);
std::string encodeImageLost(const imageLost& l);

// A request that lacks one of the bounds the reader works under (a figure of zero), named in
// the message: "reader: malformed request: no engine time". A reader has no default to put in
// its place.
inline constexpr doriziveze::common::ErrorId kErrUnboundedRequest{"reader: malformed request: a bound is missing"};

// `payload` must outlive the request, whose bytes point into it. Fails on a malformed request,
// and on one without every bound.
doriziveze::common::Result<request> decodeRequest(std::string_view payload);
doriziveze::common::Result<reply> decodeReply(std::string_view payload);
// Takes the payload: a reply's text is moved out of it rather than copied.
doriziveze::common::Result<reply> decodeReply(std::string&& payload);
doriziveze::common::Result<phase> decodePhase(std::string_view payload);
doriziveze::common::Result<childNews> decodeChild(std::string_view payload);
// The request a confined message names.
doriziveze::common::Result<uint64_t> decodeConfined(std::string_view payload);
doriziveze::common::Result<imageDone> decodeImageDone(std::string_view payload);
doriziveze::common::Result<imageLost> decodeImageLost(std::string_view payload);

// Writes all of `data` to a blocking socket, riding out interruptions; false on any failure
// (the peer is gone). A peer that went away raises no SIGPIPE.
bool writeAll(int fd, std::string_view data);

// Hands a descriptor over a socket with one byte; false when it cannot be sent now.
bool sendDescriptor(int socket, int fd);
// Takes a descriptor so handed over, blocking: -1 at the stream's end or on any failure.
int receiveDescriptor(int socket);

// Reads one whole message of at most `most` bytes, blocking. No value at a clean end of the
// stream before a header.
struct message {
  kind k;
  std::string payload;
};
doriziveze::common::Result<std::optional<message>> readMessage(int fd, uint64_t most);

// Gathers messages of at most `most` bytes (and, when given, at most `mostOf` bytes of each
// kind, zero refusing a kind) from bytes read as they come, for a reader that polls. What it
// has handed out it drops: it holds one message in the making and what came after it.
class assembler {
 public:
  explicit assembler(uint64_t most, uint64_t (*mostOf)(kind) = nullptr) : most_(most), mostOf_(mostOf) {}
  void feed(std::string_view bytes);
  // The next whole message, if one has arrived; fails on a malformed or too large header.
  doriziveze::common::Result<std::optional<message>> next();
  // The bytes held now.
  size_t held() const { return buf_.capacity(); }

 private:
  uint64_t most_;
  uint64_t (*mostOf_)(kind);
  std::string buf_;
  size_t at_ = 0;  // where the next message starts
};

}  // namespace textextract::wire
