#include "textextract/reader_wire.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>

namespace textextract::wire {

using doriziveze::common::Error;
using doriziveze::common::Result;

namespace {

const Error kErrMalformed("reader: malformed message");

// Fields appended after a header whose length is filled in last.
class writer {
 public:
  explicit writer(kind k) {
    u32(static_cast<uint32_t>(k));
    u64(0);
  }
  writer& u8(uint8_t v) {
    out_.push_back(static_cast<char>(v));
    return *this;
  }
  writer& u32(uint32_t v) {
    for (int i = 0; i < 4; ++i) out_.push_back(static_cast<char>(v >> (8 * i)));
    return *this;
  }
  writer& u64(uint64_t v) {
    for (int i = 0; i < 8; ++i) out_.push_back(static_cast<char>(v >> (8 * i)));
    return *this;
  }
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
  std::string done() {
    const uint64_t n = out_.size() - kHeaderSize;
    for (int i = 0; i < 8; ++i) out_[4 + i] = static_cast<char>(n >> (8 * i));
    return std::move(out_);
  }

 private:
  std::string out_;
};

// Fields read from a payload; every read is checked against what is left.
class reader {
 public:
  explicit reader(std::string_view in) : in_(in) {}
  bool u8(uint8_t& v) {
    if (in_.empty()) return false;
    v = static_cast<uint8_t>(in_[0]);
    in_.remove_prefix(1);
    return true;
  }
  bool u32(uint32_t& v) { return little(v); }
  bool u64(uint64_t& v) { return little(v); }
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
  bool strs(std::vector<std::string>& v) {
    uint32_t n = 0;
    // Each string takes at least its 8-byte length: a count past that is damage.
    if (!u32(n) || n > in_.size() / 8) return false;
    v.resize(n);
    for (auto& s : v) {
      if (!str(s)) return false;
    }
    return true;
  }
  bool problems(std::vector<Problem>& v) {
    uint32_t n = 0;
    // Each problem takes at least its kind and its detail's 8-byte length.
    if (!u32(n) || n > in_.size() / 9) return false;
    v.resize(n);
    for (auto& p : v) {
      uint8_t k = 0;
      if (!u8(k) || k == 0 || k > kLastProblemKind || !str(p.detail)) return false;
      p.kind = static_cast<ProblemKind>(k);
    }
    return true;
  }
  bool end() const { return in_.empty(); }

 private:
  template <class T>
  bool little(T& v) {
    if (in_.size() < sizeof(T)) return false;
    v = 0;
    for (size_t i = 0; i < sizeof(T); ++i) v |= static_cast<T>(static_cast<uint8_t>(in_[i])) << (8 * i);
    in_.remove_prefix(sizeof(T));
    return true;
  }

  std::string_view in_;
};

bool parseHeader(std::string_view h, uint64_t most, kind& k, uint64_t& n) {
  reader r(h);
  uint32_t raw = 0;
  if (!r.u32(raw) || !r.u64(n)) return false;
  if (raw < static_cast<uint32_t>(kind::ready) || raw > static_cast<uint32_t>(kind::lost)) return false;
  k = static_cast<kind>(raw);
  return n <= most;
}

}  // namespace

std::string encodeRequest(const request& r) {
  std::string out = encodeRequestHead(r);
  out.append(r.bytes);
  return out;
}

uint64_t requestPayloadSize(const request& r) {
  return 8 + 8 + 3 * 8 + 4 + 8 + r.mimetype.size() + 8 + r.bytes.size();
}

namespace {

uint64_t nanos(std::chrono::nanoseconds t) { return static_cast<uint64_t>(std::max<int64_t>(0, t.count())); }

bool nanos(reader& r, std::chrono::nanoseconds& t) {
  uint64_t v = 0;
  if (!r.u64(v) || v > static_cast<uint64_t>(std::chrono::nanoseconds::max().count())) return false;
  t = std::chrono::nanoseconds(static_cast<int64_t>(v));
  return true;
}

}  // namespace

std::string encodeRequestHead(const request& r) {
  writer w(kind::request);
  w.u64(static_cast<uint64_t>(r.timeLimit.count())).u64(r.memoryLimit);
  w.u64(nanos(r.ocrImage)).u64(nanos(r.ocrDocument)).u64(nanos(r.ocrSpent)).u32(r.firstImage);
  w.str(r.mimetype).u64(r.bytes.size());
  std::string out = w.done();
  const uint64_t n = requestPayloadSize(r);  // the bytes follow
  for (int i = 0; i < 8; ++i) out[4 + i] = static_cast<char>(n >> (8 * i));
  return out;
}

std::string encodeReply(const reply& r) {
  writer w(kind::result);
  w.u8(r.x.ok ? 1 : 0).u8(r.crowded ? 1 : 0).u8(r.x.unread ? 1 : 0).str(r.x.text).str(r.x.error).strs(r.x.pages).problems(r.x.problems);
  return w.done();
}

std::string encodePhase(bool ocr) { return writer(kind::phase).u8(ocr ? 1 : 0).done(); }

std::string encodeReady() { return writer(kind::ready).done(); }

std::string encodeImageDone(const imageDone& d) {
  return writer(kind::image).u32(d.index).u64(nanos(d.spent)).str(d.text).done();
}

std::string encodeImageLost(const imageLost& l) {
  return writer(kind::lost)
      .u32(l.index)
      .u32(static_cast<uint32_t>(l.page))
      .u8(static_cast<uint8_t>(l.why))
      .u64(nanos(l.spent))
      .u64(l.memory)
      .done();
}

Result<request> decodeRequest(std::string_view payload) {
  reader r(payload);
  request out;
  uint64_t ms = 0;
  std::string_view bytes;
  if (!r.u64(ms) || !r.u64(out.memoryLimit) || !nanos(r, out.ocrImage) || !nanos(r, out.ocrDocument) ||
      !nanos(r, out.ocrSpent) || !r.u32(out.firstImage) || !r.str(out.mimetype) || !r.view(bytes) || !r.end()) {
    return kErrMalformed;
  }
  if (ms > static_cast<uint64_t>(std::chrono::milliseconds::max().count())) return kErrMalformed;
  out.timeLimit = std::chrono::milliseconds(static_cast<int64_t>(ms));
  out.bytes = bytes;
  return out;
}

Result<reply> decodeReply(std::string_view payload) {
  reader r(payload);
  reply out;
  uint8_t ok = 0, crowded = 0, unread = 0;
  if (!r.u8(ok) || ok > 1 || !r.u8(crowded) || crowded > 1 || !r.u8(unread) || unread > 1 || !r.str(out.x.text) || !r.str(out.x.error) ||
      !r.strs(out.x.pages) || !r.problems(out.x.problems) || !r.end()) {
    return kErrMalformed;
  }
  out.x.ok = ok != 0;
  out.crowded = crowded != 0;
  out.x.unread = unread != 0;
  return out;
}

Result<bool> decodePhase(std::string_view payload) {
  reader r(payload);
  uint8_t ocr = 0;
  if (!r.u8(ocr) || ocr > 1 || !r.end()) return kErrMalformed;
  return ocr != 0;
}

Result<imageDone> decodeImageDone(std::string_view payload) {
  reader r(payload);
  imageDone out;
  if (!r.u32(out.index) || !nanos(r, out.spent) || !r.str(out.text) || !r.end()) return kErrMalformed;
  return out;
}

Result<imageLost> decodeImageLost(std::string_view payload) {
  reader r(payload);
  imageLost out;
  uint32_t page = 0;
  uint8_t why = 0;
  if (!r.u32(out.index) || !r.u32(page) || page > static_cast<uint32_t>(INT32_MAX) || !r.u8(why) ||
      why > static_cast<uint8_t>(lostFor::crowded) || !nanos(r, out.spent) || !r.u64(out.memory) || !r.end()) {
    return kErrMalformed;
  }
  out.page = static_cast<int>(page);
  out.why = static_cast<lostFor>(why);
  return out;
}

bool writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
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
    if (r == 0) return got == 0 ? 0 : -1;
    got += static_cast<size_t>(r);
  }
  return 1;
}

}  // namespace

Result<std::optional<message>> readMessage(int fd, uint64_t most) {
  char h[kHeaderSize];
  int st = readExact(fd, h, sizeof h);
  if (st == 0) return std::optional<message>();
  if (st < 0) return Error(std::string("reader: read: ") + std::strerror(errno));
  message m;
  uint64_t n = 0;
  if (!parseHeader(std::string_view(h, sizeof h), most, m.k, n)) return kErrMalformed;
  m.payload.resize(static_cast<size_t>(n));
  if (n > 0 && readExact(fd, m.payload.data(), m.payload.size()) != 1) {
    return Error("reader: the stream ended inside a message");
  }
  return std::optional<message>(std::move(m));
}

void assembler::feed(std::string_view bytes) {
  if (at_ > 0 && at_ == buf_.size()) {
    buf_.clear();
    at_ = 0;
  }
  buf_.append(bytes);
}

Result<std::optional<message>> assembler::next() {
  if (buf_.size() - at_ < kHeaderSize) return std::optional<message>();
  message m;
  uint64_t n = 0;
  if (!parseHeader(std::string_view(buf_).substr(at_, kHeaderSize), most_, m.k, n)) return kErrMalformed;
  if (buf_.size() - at_ - kHeaderSize < n) return std::optional<message>();
  m.payload = buf_.substr(at_ + kHeaderSize, static_cast<size_t>(n));
  at_ += kHeaderSize + static_cast<size_t>(n);
  if (at_ == buf_.size()) {
    buf_.clear();
    at_ = 0;
  }
  return std::optional<message>(std::move(m));
}

}  // namespace textextract::wire
