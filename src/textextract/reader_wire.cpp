/*
 * Turns the messages between a scanner and its reader into bytes and back, and moves them, and
 * single file descriptors, over sockets. A message is a header, a 4-byte kind and an 8-byte
 * payload length, then bare little-endian fields. Encoders append fields through writer and
 * decoders take them off through byteReader in the same order; no names or tags travel, so a
 * changed field must change in encoder, decoder and size sums together. readMessage blocks for one
 * whole message, while assembler cuts messages out of chunks as they come; both yield a kind and a
 * payload for the matching decoder.
 */
#include "textextract/reader_wire.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <utility>

namespace textextract::wire {

using doriziveze::common::Error;
using doriziveze::common::Result;

namespace {

const Error kErrMalformed("reader: malformed message");

// Fields appended after a header whose length is filled in last.
class writer {
 public:
  // The zero holds the place of the length, which done() writes over once the fields are in.
  explicit writer(kind k) {
    u32(static_cast<uint32_t>(k));
    u64(0);
  }
  writer& u8(uint8_t v) {
    out_.push_back(static_cast<char>(v));
    return *this;
  }
  // Least significant byte first whatever the host's order: 0x01020304 goes out as 04 03 02 01.
  writer& u32(uint32_t v) {
    for (int i = 0; i < 4; ++i) out_.push_back(static_cast<char>(v >> (8 * i)));
    return *this;
  }
  writer& u64(uint64_t v) {
    for (int i = 0; i < 8; ++i) out_.push_back(static_cast<char>(v >> (8 * i)));
    return *this;
  }
  // The length goes first as 8 bytes, so "abc" takes 11 bytes and the text may hold zero bytes.
  writer& str(std::string_view s) {
    u64(s.size());
    out_.append(s);
    return *this;
  }
  writer& problems(const std::vector<Problem>& v) {
    u32(static_cast<uint32_t>(v.size()));
    for (const auto& p : v) u8(static_cast<uint8_t>(p.kind)).str(p.detail);
    return *this;
  }
  writer& strs(const std::vector<std::string>& v) {
    u32(static_cast<uint32_t>(v.size()));
    for (const auto& s : v) str(s);
    return *this;
  }
  // Ends the message: the length counts what follows the header, and it lands at offset 4, just
  // past the kind. The buffer is moved out, so the writer must not be used afterwards.
  std::string done() {
    const uint64_t n = out_.size() - kHeaderSize;
    for (int i = 0; i < 8; ++i) out_[4 + i] = static_cast<char>(n >> (8 * i));
    return std::move(out_);
  }

 private:
  std::string out_;
};

// Fields read from a payload; every read is checked against what is left.
class byteReader {
 public:
  explicit byteReader(std::string_view in) : in_(in) {}
  bool u8(uint8_t& v) {
    if (in_.empty()) return false;
    v = static_cast<uint8_t>(in_[0]);
    in_.remove_prefix(1);
    return true;
  }
  bool u32(uint32_t& v) { return little(v); }
  bool u64(uint64_t& v) { return little(v); }
  // Gives a view into the input rather than a copy, so it holds only as long as the memory under
  // the reader does. The length is compared while still 64 bits wide, before it is narrowed to
  // size_t.
  bool view(std::string_view& s) {
    uint64_t n = 0;
    if (!u64(n) || n > in_.size()) return false;
    s = in_.substr(0, static_cast<size_t>(n));
    in_.remove_prefix(static_cast<size_t>(n));
    return true;
  }
  bool str(std::string& s) {
    std::string_view v;
    if (!view(v)) return false;
    s.assign(v);
    return true;
  }
  // At most `most` strings of at most `bytes` bytes together.
  bool strs(std::vector<std::string>& v, uint32_t most, uint64_t bytes) {
    uint32_t n = 0;
    // Each string takes at least its 8-byte length: a count past that is damage.
    if (!u32(n) || n > most || n > in_.size() / 8) return false;
    // The count has been checked against the bytes left, so this allocation stays in proportion to
    // the input: with 20 bytes left, at most 2 strings are accepted.
    v.resize(n);
    for (auto& s : v) {
      if (!str(s) || s.size() > bytes) return false;
      // What remains of the shared allowance; the check above keeps this from wrapping below zero.
      bytes -= s.size();
    }
    return true;
  }
  bool problems(std::vector<Problem>& v) {
    uint32_t n = 0;
    // Each problem takes at least its kind and its detail's 8-byte length.
    if (!u32(n) || n > kMaxReplyProblems || n > in_.size() / 9) return false;
    v.resize(n);
    for (auto& p : v) {
      uint8_t k = 0;
      // Kind 0 is refused along with those past the last one, so the cast below yields a value
      // within the known range.
      if (!u8(k) || k == 0 || k > kLastProblemKind || !str(p.detail) || p.detail.size() > kMaxProblemDetail) return false;
      p.kind = static_cast<ProblemKind>(k);
    }
    return true;
  }
  size_t at(std::string_view whole) const { return static_cast<size_t>(in_.data() - whole.data()); }
  bool end() const { return in_.empty(); }

 private:
  template <class T>
  bool little(T& v) {
    if (in_.size() < sizeof(T)) return false;
    v = 0;
    // The byte goes through uint8_t first, since a negative char would smear its sign over the
    // higher bits; it is then widened to T so that shifts up to 56 stay defined.
    for (size_t i = 0; i < sizeof(T); ++i) v |= static_cast<T>(static_cast<uint8_t>(in_[i])) << (8 * i);
    in_.remove_prefix(sizeof(T));
    return true;
  }

  std::string_view in_;
};

// Reads a header and refuses a kind outside ready..confined or a length over `most`. Callers run
// it before making room for a payload, so a damaged length costs no memory. On false, `k` and `n`
// may already be written and mean nothing.
bool parseHeader(std::string_view h, uint64_t most, kind& k, uint64_t& n) {
  byteReader r(h);
  uint32_t raw = 0;
  if (!r.u32(raw) || !r.u64(n)) return false;
  if (raw < static_cast<uint32_t>(kind::ready) || raw > static_cast<uint32_t>(kind::confined)) return false;
  k = static_cast<kind>(raw);
  return n <= most;
}

}  // namespace

// Head and document in one string; the head's length field already counts the document's bytes.
std::string encodeRequest(const request& r) {
  std::string out = encodeRequestHead(r);
  out.append(r.bytes);
  return out;
}

namespace {

// The bounds' fields: sixteen of 8 bytes, the container's flag and the wall's factor.
constexpr uint64_t kBoundsSize = 16 * 8 + 1 + 4;

}  // namespace

// The terms follow encodeRequestHead's fields: id, bounds, time spent, first image, engine flag,
// then two length-prefixed strings. The fixed part is 170 bytes, so a 10-byte mimetype and a
// 100-byte document give 280.
uint64_t requestPayloadSize(const request& r) {
  return 8 + kBoundsSize + 8 + 4 + 1 + 8 + r.mimetype.size() + 8 + r.bytes.size();
}

// The largest payload accepted for a kind, which assembler can apply on top of its general limit.
// The sums repeat the encoders' fields: a lost image is 8+4+4+1+8+8 = 33 bytes. A request gets 0,
// as it is not a message that comes from a reader.
uint64_t mostFromReader(kind k) {
  switch (k) {
    case kind::ready:
      return 0;
    case kind::phase:
      return 8 + 1;
    case kind::confined:
      return 8;
    case kind::result:
      return kMaxReply;
    case kind::image:
      return 8 + 4 + 8 + 8 + uint64_t{kMaxReplyText};
    case kind::lost:
      return 8 + 4 + 4 + 1 + 8 + 8;
    case kind::child:
    case kind::ended:
      return 8 + 4;
    case kind::request:
      break;
  }
  return 0;
}

namespace {

// A duration as an unsigned count in its own unit. A negative one becomes 0, where a plain cast
// would make it a huge figure. No unit is sent, so both ends must use the same duration type.
template <class D>
uint64_t counted(D t) {
  return static_cast<uint64_t>(std::max<typename D::rep>(0, t.count()));
}

template <class D>
bool duration(byteReader& r, D& t) {
  uint64_t v = 0;
  // A count above the type's maximum would turn negative or be cut in the cast, so it is refused.
  if (!r.u64(v) || v > static_cast<uint64_t>(D::max().count())) return false;
  t = D(static_cast<typename D::rep>(v));
  return true;
}

// The order here is the wire order: takeBounds reads the same fields one for one, and kBoundsSize
// sums them.
void putBounds(writer& w, const readers::readingBounds& b) {
  w.u64(counted(b.document)).u64(counted(b.engine)).u8(b.containerBinds ? 1 : 0).u64(b.memory);
  w.u64(counted(b.ocrImage)).u64(counted(b.ocrDocument)).u64(counted(b.imageGrace));
  w.u64(counted(b.fileCpu)).u64(counted(b.fileCpuHard));
  const readers::watchBounds& v = b.watch;
  w.u64(counted(v.engine)).u64(counted(v.grace)).u64(counted(v.ocr)).u64(counted(v.afterStop)).u64(counted(v.ocrImage));
  w.u64(counted(v.idle)).u32(v.wallFactor).u64(counted(v.wallSlack)).u64(counted(v.wallCeiling));
}

bool takeBounds(byteReader& r, readers::readingBounds& b) {
  uint8_t binds = 0;
  readers::watchBounds& v = b.watch;
  // The chain stops at the first field that fails, leaving `b` partly filled; the caller must then
  // discard it. A flag byte other than 0 or 1 counts as damage.
  if (!duration(r, b.document) || !duration(r, b.engine) || !r.u8(binds) || binds > 1 || !r.u64(b.memory) ||
      !duration(r, b.ocrImage) || !duration(r, b.ocrDocument) || !duration(r, b.imageGrace) ||
      !duration(r, b.fileCpu) || !duration(r, b.fileCpuHard) || !duration(r, v.engine) || !duration(r, v.grace) ||
      !duration(r, v.ocr) || !duration(r, v.afterStop) || !duration(r, v.ocrImage) || !duration(r, v.idle) ||
      !r.u32(v.wallFactor) || !duration(r, v.wallSlack) || !duration(r, v.wallCeiling)) {
    return false;
  }
  b.containerBinds = binds != 0;
  return true;
}

// The first figure that the reader works under left zero in `b`, by its name; null when every
// one is set. A grace may be zero (a bound so short has none), and the watch's figures are the
// scanner's own.
const char* missingBound(const readers::readingBounds& b) {
  // The order decides which name is reported when several are missing. Since counted() sends a
  // negative duration as 0, an engine time of -5 also ends up here as "engine time".
  const std::pair<bool, const char*> figures[] = {
      {b.engine.count() > 0, "engine time"},
      {b.memory > 0, "document memory"},
      {b.ocrImage.count() > 0, "image OCR time"},
      {b.ocrDocument.count() > 0, "document OCR time"},
      {b.fileCpu.count() > 0, "kernel CPU bound"},
      {b.fileCpuHard.count() > 0, "kernel CPU hard bound"},
  };
  for (const auto& [set, name] : figures) {
    if (!set) return name;
  }
  return nullptr;
}

}  // namespace

// A request up to where the document's bytes begin, so that they can be sent separately without
// being copied. The last field is the document's length, which makes the bytes that follow an
// ordinary length-prefixed string to decodeRequest.
std::string encodeRequestHead(const request& r) {
  writer w(kind::request);
  w.u64(r.id);
  putBounds(w, r.bounds);
  w.u64(counted(r.ocrSpent)).u32(r.firstImage).u8(r.withEngine ? 1 : 0);
  w.str(r.mimetype).u64(r.bytes.size());
  std::string out = w.done();
  // done() counted just the head, so the length is written again with the document included.
  // Exactly r.bytes.size() bytes must follow, or the receiver loses its place in the stream.
  const uint64_t n = requestPayloadSize(r);  // the bytes follow
  for (int i = 0; i < 8; ++i) out[4 + i] = static_cast<char>(n >> (8 * i));
  return out;
}

// Nothing is held to a limit here: a text, page list or problem list over the bounds in
// replyFields is encoded all the same and then refused by decodeReply.
std::string encodeReply(const reply& r) {
  writer w(kind::result);
  w.u64(r.request).u8(static_cast<uint8_t>(r.x.state)).u8(r.crowded ? 1 : 0).str(r.x.text).str(r.x.error).strs(r.x.pages).problems(r.x.problems);
  return w.done();
}

std::string encodePhase(bool ocr, uint64_t request) { return writer(kind::phase).u64(request).u8(ocr ? 1 : 0).done(); }

// One layout serves both the child and ended kinds; `k` alone tells them apart.
std::string encodeChild(kind k, const childNews& n) { return writer(k).u64(n.request).u32(n.value).done(); }

std::string encodeReady() { return writer(kind::ready).done(); }

std::string encodeConfined(uint64_t request) { return writer(kind::confined).u64(request).done(); }

std::string encodeImageDone(const imageDone& d) {
  return writer(kind::image).u64(d.request).u32(d.index).u64(counted(d.spent)).str(d.text).done();
}

std::string encodeImageLost(const imageLost& l) {
  return writer(kind::lost)
      .u64(l.request)
      .u32(l.index)
      .u32(static_cast<uint32_t>(l.page))
      .u8(static_cast<uint8_t>(l.why))
      .u64(counted(l.spent))
      .u64(l.memory)
      .done();
}

// The document must fill the payload to its last byte, as bytes left over count as damage. A
// well-formed request that lacks a bound gets its own error, naming the figure.
Result<request> decodeRequest(std::string_view payload) {
  byteReader r(payload);
  request out;
  std::string_view bytes;
  uint8_t withEngine = 0;
  if (!r.u64(out.id) || !takeBounds(r, out.bounds) || !duration(r, out.ocrSpent) || !r.u32(out.firstImage) ||
      !r.u8(withEngine) || withEngine > 1 || !r.str(out.mimetype) || !r.view(bytes) || !r.end()) {
    return kErrMalformed;
  }
  // No bound is left to a default of the reader's: one missing is a malformed request.
  if (const char* missing = missingBound(out.bounds)) {
    return Error(kErrUnboundedRequest, std::string("reader: malformed request: no ") + missing);
  }
  out.withEngine = withEngine != 0;
  out.bytes = bytes;
  return out;
}

namespace {

// The reply's fields; its text as where it lies in `payload`. Every count and length is held
// to its bound: the text and the page texts to kMaxReplyText each, the error to a problem's.
bool replyFields(std::string_view payload, reply& out, size_t& textAt, size_t& textSize) {
  byteReader r(payload);
  uint8_t state = 0, crowded = 0;
  std::string_view text;
  // That its reader stopped is the scanner's finding, never a reader's word.
  if (!r.u64(out.request) || !r.u8(state) || state > kLastExtractionState ||
      state == static_cast<uint8_t>(ExtractionState::readerStopped) || !r.u8(crowded) || crowded > 1 ||
      !r.view(text) || text.size() > kMaxReplyText || !r.str(out.x.error) || out.x.error.size() > kMaxProblemDetail ||
      !r.strs(out.x.pages, kMaxReplyPages, kMaxReplyText) || !r.problems(out.x.problems) || !r.end()) {
    return false;
  }
  // An offset outlives changes to the payload that would leave a view dangling, and the moving
  // decodeReply relies on that. The text follows 8+1+1+8 bytes of fields, so it starts at 18.
  textAt = static_cast<size_t>(text.data() - payload.data());
  textSize = text.size();
  out.x.state = static_cast<ExtractionState>(state);
  out.crowded = crowded != 0;
  return true;
}

}  // namespace

Result<reply> decodeReply(std::string_view payload) {
  reply out;
  size_t at = 0, n = 0;
  if (!replyFields(payload, out, at, n)) return kErrMalformed;
  out.x.text.assign(payload.substr(at, n));
  return out;
}

// For a caller that gives the payload up: the text is cut out in place instead of being copied, so
// a large reply is not held twice.
Result<reply> decodeReply(std::string&& payload) {
  reply out;
  size_t at = 0, n = 0;
  if (!replyFields(payload, out, at, n)) return kErrMalformed;
  // The text is most of a large reply: it keeps the payload's memory.
  payload.resize(at + n);
  payload.erase(0, at);
  out.x.text = std::move(payload);
  return out;
}

Result<phase> decodePhase(std::string_view payload) {
  byteReader r(payload);
  phase out;
  uint8_t ocr = 0;
  if (!r.u64(out.request) || !r.u8(ocr) || ocr > 1 || !r.end()) return kErrMalformed;
  out.ocr = ocr != 0;
  return out;
}

Result<uint64_t> decodeConfined(std::string_view payload) {
  byteReader r(payload);
  uint64_t request = 0;
  if (!r.u64(request) || !r.end()) return kErrMalformed;
  return request;
}

Result<childNews> decodeChild(std::string_view payload) {
  byteReader r(payload);
  childNews out;
  if (!r.u64(out.request) || !r.u32(out.value) || !r.end()) return kErrMalformed;
  return out;
}

Result<imageDone> decodeImageDone(std::string_view payload) {
  byteReader r(payload);
  imageDone out;
  if (!r.u64(out.request) || !r.u32(out.index) || !duration(r, out.spent) || !r.str(out.text) ||
      out.text.size() > kMaxReplyText || !r.end()) {
    return kErrMalformed;
  }
  return out;
}

Result<imageLost> decodeImageLost(std::string_view payload) {
  byteReader r(payload);
  imageLost out;
  uint32_t page = 0;
  uint8_t why = 0;
  // The page went out as an int cast to unsigned: a page of -1 arrives as 4294967295 and is
  // refused here, so the decoded page is zero or more.
  if (!r.u64(out.request) || !r.u32(out.index) || !r.u32(page) || page > static_cast<uint32_t>(INT32_MAX) || !r.u8(why) ||
      why > static_cast<uint8_t>(lostFor::noEngine) || !duration(r, out.spent) || !r.u64(out.memory) || !r.end()) {
    return kErrMalformed;
  }
  out.page = static_cast<int>(page);
  out.why = static_cast<lostFor>(why);
  return out;
}

// Sends the whole of `data`, going on after partial sends and interrupts. `fd` must be a socket,
// since send() fails on anything else. On false, part of a message may already be out, so the
// stream can't be used for another.
bool writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    // MSG_NOSIGNAL makes a closed peer an error return instead of a SIGPIPE, which by default ends
    // the process.
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

namespace {

// One byte and room for one descriptor beside it.
struct descriptorMessage {
  // A stream socket needs at least one byte of real data to carry a descriptor; its value is not
  // looked at on receipt.
  char byte = 1;
  iovec io{&byte, 1};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msghdr m{};
  descriptorMessage() {
    m.msg_iov = &io;
    m.msg_iovlen = 1;
    m.msg_control = control;
    m.msg_controllen = sizeof control;
  }
  // `m` and `io` point into the object itself, so a copy would still refer to the first one's
  // buffers.
  descriptorMessage(const descriptorMessage&) = delete;
  descriptorMessage& operator=(const descriptorMessage&) = delete;
};

}  // namespace

// The kernel gives the receiver its own duplicate; `fd` stays open here and remains the caller's
// to close.
bool sendDescriptor(int socket, int fd) {
  descriptorMessage d;
  cmsghdr* c = CMSG_FIRSTHDR(&d.m);
  c->cmsg_level = SOL_SOCKET;
  c->cmsg_type = SCM_RIGHTS;
  c->cmsg_len = CMSG_LEN(sizeof(int));
  std::memcpy(CMSG_DATA(c), &fd, sizeof(int));
  for (;;) {
    // MSG_DONTWAIT turns a full socket buffer into a false return rather than a wait.
    const ssize_t n = ::sendmsg(socket, &d.m, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    return n == 1;
  }
}

// Waits for one byte and the descriptor beside it, and returns a new descriptor that the caller
// must close. It gives -1 on a failure, at the end of the stream, or when the byte came without a
// descriptor.
int receiveDescriptor(int socket) {
  descriptorMessage d;
  ssize_t n = -1;
  // The close-on-exec flag is set as the descriptor is made, leaving no moment in which another
  // thread's fork and exec could pass it on.
  while ((n = ::recvmsg(socket, &d.m, MSG_CMSG_CLOEXEC)) < 0 && errno == EINTR) {
  }
  if (n != 1) return -1;
  cmsghdr* c = CMSG_FIRSTHDR(&d.m);
  if (c == nullptr || c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS || c->cmsg_len != CMSG_LEN(sizeof(int))) {
    return -1;
  }
  int fd = -1;
  std::memcpy(&fd, CMSG_DATA(c), sizeof(int));
  return fd;
}

namespace {

// Fills `out` from the stream: 1 when whole, 0 at its end before any byte, -1 on a failure
// or an end in the middle.
int readExact(int fd, char* out, size_t n) {
  size_t got = 0;
  while (got < n) {
    ssize_t r = ::read(fd, out + got, n - got);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return -1;
    // An end after 5 bytes of a 12-byte header is a failure; an end before the first byte is where
    // a stream may properly stop.
    if (r == 0) return got == 0 ? 0 : -1;
    got += static_cast<size_t>(r);
  }
  return 1;
}

}  // namespace

// An empty optional means that the stream ended between messages. It reads no further than the
// message's last byte, so the next call starts on a header.
Result<std::optional<message>> readMessage(int fd, uint64_t most) {
  char h[kHeaderSize];
  int st = readExact(fd, h, sizeof h);
  if (st == 0) return std::optional<message>();
  if (st < 0) return Error(std::string("reader: read: ") + std::strerror(errno));
  message m;
  uint64_t n = 0;
  if (!parseHeader(std::string_view(h, sizeof h), most, m.k, n)) return kErrMalformed;
  // The length has passed the check against `most`, which is what bounds this allocation.
  m.payload.resize(static_cast<size_t>(n));
  if (n > 0 && readExact(fd, m.payload.data(), m.payload.size()) != 1) {
    return Error("reader: the stream ended inside a message");
  }
  return std::optional<message>(std::move(m));
}

// Adds a chunk, which may hold part of a message or several. It reports no errors: a bad header
// merely gets no room reserved, and next() refuses it. Callers should take messages with next()
// until it comes back empty before feeding more, or the buffer keeps growing.
void assembler::feed(std::string_view bytes) {
  // What was handed out is dropped before more is taken: the buffer holds the message in the
  // making and what came after it.
  if (at_ > 0) {
    buf_.erase(0, at_);
    at_ = 0;
  }
  // A message whose header is in is given room for all of it at once, so that the buffer
  // never grows to twice what it holds.
  std::string head = buf_.substr(0, kHeaderSize);
  // A header may be split between chunks: with 5 of its 12 bytes buffered, the other 7 are looked
  // at in the new chunk.
  head.append(bytes.substr(0, kHeaderSize - head.size()));
  kind k{};
  uint64_t n = 0;
  if (head.size() == kHeaderSize && parseHeader(head, most_, k, n) && (mostOf_ == nullptr || n <= mostOf_(k))) {
    const size_t want = kHeaderSize + static_cast<size_t>(n);
    // Room is set aside just when the buffer would hold at most 64 KiB beyond the first message;
    // the max covers those extra bytes too.
    if (buf_.size() + bytes.size() <= want + (1u << 16)) buf_.reserve(std::max(want, buf_.size() + bytes.size()));
  }
  buf_.append(bytes);
}

// Hands out the next whole message, or an empty optional when more bytes are needed. A malformed
// header is not skipped, so later calls fail on it again: nothing in the stream marks where the
// next message would start.
Result<std::optional<message>> assembler::next() {
  if (buf_.size() - at_ < kHeaderSize) return std::optional<message>();
  message m;
  uint64_t n = 0;
  if (!parseHeader(std::string_view(buf_).substr(at_, kHeaderSize), most_, m.k, n)) return kErrMalformed;
  if (mostOf_ != nullptr && n > mostOf_(m.k)) return kErrMalformed;
  // Subtracting from what is buffered, instead of adding to `n`, keeps a huge length from
  // overflowing; the first check ensures that a header's worth is there.
  if (buf_.size() - at_ - kHeaderSize < n) return std::optional<message>();
  const size_t end = at_ + kHeaderSize + static_cast<size_t>(n);
  // Handing over the memory works only with the message at the front of the buffer. One behind
  // others already taken is copied below.
  if (at_ == 0 && n > (1u << 16)) {
    // A large message takes the buffer's memory rather than a copy; what came after it
    // starts the next one.
    std::string rest = buf_.substr(end);
    m.payload = std::move(buf_);
    // The bytes after the message are cut off before the header is erased, so they aren't shifted
    // for nothing. at_ stays 0, as the new buffer begins with the next header.
    m.payload.resize(end);
    m.payload.erase(0, kHeaderSize);
    buf_ = std::move(rest);
    return std::optional<message>(std::move(m));
  }
  m.payload = buf_.substr(at_ + kHeaderSize, static_cast<size_t>(n));
  // Small messages just move the mark forward, so that many in one chunk don't each shift the
  // rest; feed() drops them together.
  at_ = end;
  if (at_ == buf_.size()) {
    buf_.clear();
    at_ = 0;
  }
  return std::optional<message>(std::move(m));
}

}  // namespace textextract::wire
