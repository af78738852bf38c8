/*
 * Decompresses gzip input from a file, a descriptor or memory up to an output limit, and tells a
 * tar archive inside from other content. source hands out compressed bytes, gzipReader buffers and
 * inflates them member after member, and tellKind and decompressRest pull the output from it. Both
 * work on one reader, so ReadGzipDescriptor can look at the first bytes and carry on from there
 * without reading anything twice. Failures come back as Result values.
 */
#include "compressutil/gzip.h"

#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace compressutil {

using doriziveze::common::Error;
using doriziveze::common::Result;

namespace {

// An open file, a byte view, or a byte view followed by a descriptor read up to a bound;
// reads whatever is there, 0 at the end.
class source {
 public:
  explicit source(FILE* f) : f_(f) {}
  explicit source(std::string_view mem) : mem_(mem) {}
  // The head counts towards maxInput from the start. It is handed out whole even when longer than
  // that; the bound only stops reads from the descriptor.
  source(std::string_view head, int fd, size_t maxInput)
      : mem_(head), fd_(fd), taken_(head.size()), maxInput_(maxInput) {}
  Result<size_t> read(unsigned char* dst, size_t n) {
    if (off_ < mem_.size()) {
      size_t k = std::min(n, mem_.size() - off_);
      std::memcpy(dst, mem_.data() + off_, k);
      off_ += k;
      return k;
    }
    if (f_ != nullptr) {
      size_t k = std::fread(dst, 1, n, f_);
      // fread gives 0 both at the end and on failure; only ferror tells them apart.
      if (k == 0 && std::ferror(f_)) return Error(std::string("read: ") + std::strerror(errno));
      return k;
    }
    if (fd_ < 0) return size_t{0};
    // cut_ is settled only when a read is asked for at the bound. With maxInput 100, a 100-byte
    // file leaves it false and a 101-byte file sets it.
    if (taken_ >= maxInput_) {
      struct stat st {};
      cut_ = ::fstat(fd_, &st) == 0 && static_cast<uint64_t>(st.st_size) > taken_;
      return size_t{0};
    }
    n = std::min(n, maxInput_ - taken_);
    ssize_t k;
    do {
      k = ::read(fd_, dst, n);
    } while (k < 0 && errno == EINTR);
    if (k < 0) return Error(std::string("read: ") + std::strerror(errno));
    taken_ += static_cast<size_t>(k);
    return static_cast<size_t>(k);
  }
  // Whether the input stopped at its bound with more of the file behind it.
  bool cut() const { return cut_; }

 private:
  FILE* f_ = nullptr;
  std::string_view mem_;
  size_t off_ = 0;
  int fd_ = -1;
  size_t taken_ = 0;
  size_t maxInput_ = 0;
  bool cut_ = false;
};

// A multi-member gzip decoder pulling from a source through a fixed input buffer.
class gzipReader {
 public:
  // The zeroed stream makes zlib use its default allocators, and its avail_in of 0 makes
  // startMember fill the buffer first.
  explicit gzipReader(source& src) : src_(src) { std::memset(&zs_, 0, sizeof zs_); }
  ~gzipReader() {
    if (inited_) inflateEnd(&zs_);
  }
  gzipReader(const gzipReader&) = delete;
  gzipReader& operator=(const gzipReader&) = delete;

  // Checks the first member's header without consuming it.
  Result<void> readHeader() { return startMember(); }

  // Up to `n` decompressed bytes; 0 only at the end of the last member.
  Result<size_t> read(unsigned char* out, size_t n) {
    // Without this, inflate would have no room for output and the loop below would spin on
    // Z_BUF_ERROR while input remains.
    if (n == 0) return size_t{0};
    while (true) {
      if (done_) return size_t{0};
      if (!inMember_) {
        auto st = startMember();
        if (!st) return st.error();
        if (done_) return size_t{0};
      }
      if (zs_.avail_in == 0) {
        auto got = fill();
        if (!got) return got.error();
      }
      // Still empty after fill means the source has ended. inflate is called all the same, as it
      // may hold output not yet delivered.
      bool eof = zs_.avail_in == 0;
      zs_.next_out = out;
      // avail_out is narrower than size_t, so a huge n is capped rather than wrapped; the caller
      // just gets a shorter read.
      zs_.avail_out = static_cast<uInt>(std::min<size_t>(n, 1u << 30));
      int rc = inflate(&zs_, Z_NO_FLUSH);
      size_t produced = static_cast<size_t>(zs_.next_out - out);
      if (rc == Z_STREAM_END) {
        inMember_ = false;
        ++members_;
        // A member that ends without output must not return 0, which callers take for the end of
        // all members.
        if (produced > 0) return produced;
        continue;
      }
      if (rc == Z_OK || (rc == Z_BUF_ERROR && !eof)) {
        if (produced > 0) return produced;
        continue;
      }
      if (rc == Z_BUF_ERROR) return Error(kErrUnexpectedEOF);
      return Error(std::string("corrupt data: ") + (zs_.msg != nullptr ? zs_.msg : "inflate failed"));
    }
  }

 private:
  // Called only with fewer than 10 bytes unread, so there is always room and a result of 0 means
  // the source has ended.
  Result<size_t> fill() {
    // Keep unread input at the front, then top the buffer up.
    size_t keep = zs_.avail_in;
    if (keep > 0 && zs_.next_in != buf_) std::memmove(buf_, zs_.next_in, keep);
    auto got = src_.read(buf_ + keep, sizeof buf_ - keep);
    if (!got) return got.error();
    zs_.next_in = buf_;
    zs_.avail_in = static_cast<uInt>(keep + *got);
    return *got;
  }

  Result<void> startMember() {
    if (inMember_) return {};
    // A gzip header has at least 10 bytes, and one read may bring fewer, say 4 and then 6.
    while (zs_.avail_in < 10) {
      auto got = fill();
      if (!got) return got.error();
      if (*got == 0) break;
    }
    if (zs_.avail_in == 0) {
      // No input at all is an error, but running out after a finished member is the normal end.
      if (members_ == 0) return Error(kErrEmpty);
      done_ = true;
      return {};
    }
    if (zs_.avail_in < 10) return Error(kErrUnexpectedEOF);
    if (zs_.next_in[0] != 0x1f || zs_.next_in[1] != 0x8b || zs_.next_in[2] != 8) {
      return Error(kErrInvalidHeader);
    }
    // Adding 16 makes zlib accept only the gzip format and check each member's trailer.
    // inflateReset leaves next_in and avail_in alone, so bytes of the next member already buffered
    // are kept.
    int rc = inited_ ? inflateReset(&zs_) : inflateInit2(&zs_, 16 + MAX_WBITS);
    if (rc != Z_OK) return Error("cannot start the decoder");
    inited_ = true;
    inMember_ = true;
    return {};
  }

  source& src_;
  z_stream zs_;
  // At this size the reader is better kept off the stack, so the functions below allocate it with
  // make_unique.
  unsigned char buf_[64 * 1024];
  bool inited_ = false;
  bool inMember_ = false;
  bool done_ = false;
  size_t members_ = 0;
};

// The first decompressed bytes, up to the 262 that tell a tar archive, are left in `head`; the
// error that stopped them early lands in `late` when some came before it.
Result<std::string> tellKind(gzipReader& rd, std::string& head, Result<void>& late) {
  auto hdr = rd.readHeader();
  if (!hdr) {
    if (doriziveze::common::Is(hdr.error(), kErrInvalidHeader)) return std::string(kKindNotGzipped);
    return hdr.error();
  }
  // The tar magic "ustar" starts at offset 257 of the first header, and 257 + 5 = 262.
  constexpr size_t kTarProbe = 262;
  head.resize(kTarProbe);
  size_t have = 0;
  while (have < kTarProbe) {
    auto got = rd.read(reinterpret_cast<unsigned char*>(head.data() + have), kTarProbe - have);
    if (!got) {
      // With some bytes in hand the kind can still be told, so the error goes to `late` instead of
      // replacing the answer.
      if (have == 0) return got.error();
      late = got.error();
      break;
    }
    if (*got == 0) break;
    have += *got;
  }
  head.resize(have);
  if (have == 0) return Error(kErrEmpty);
  return std::string(head.find("ustar") != std::string::npos ? kKindTarGz : kKindGz);
}

// Decompresses on after the `out.data` already given, until the end or `limit` bytes.
Result<void> decompressRest(gzipReader& rd, Decompressed& out, size_t limit) {
  size_t chunk = 64 * 1024;
  while (out.data.size() < limit) {
    size_t want = std::min(chunk, limit - out.data.size());
    size_t at = out.data.size();
    out.data.resize(at + want);
    auto got = rd.read(reinterpret_cast<unsigned char*>(out.data.data() + at), want);
    if (!got) {
      // Drops the unfilled space, so `out` still holds exactly what was decoded before the
      // failure.
      out.data.resize(at);
      return got.error();
    }
    out.data.resize(at + *got);
    if (*got == 0) return {};
  }
  // The limit is reached; one more byte tells an exact fit from a longer stream. An error here
  // also counts as truncated, since the content within the limit is complete.
  unsigned char probe;
  auto more = rd.read(&probe, 1);
  out.truncated = !more || *more > 0;
  return {};
}

Result<Decompressed> decompress(source& src, size_t limit) {
  auto rd = std::make_unique<gzipReader>(src);
  auto hdr = rd->readHeader();
  // Checked up front so that input that is not gzip fails even with a limit of 0, where the probe
  // in decompressRest would turn the error into a truncation.
  if (!hdr) return hdr.error();
  Decompressed out;
  if (auto st = decompressRest(*rd, out, limit); !st) return st.error();
  return out;
}

struct fileCloser {
  void operator()(FILE* f) const { std::fclose(f); }
};
using filePtr = std::unique_ptr<FILE, fileCloser>;

Result<filePtr> openFile(const std::string& filename) {
  FILE* f = std::fopen(filename.c_str(), "rbe");  // e: close-on-exec
  if (f == nullptr) return Error("open " + filename + ": " + std::strerror(errno));
  return filePtr(f);
}

}  // namespace

Result<std::string> GzipOrGzipTar(const std::string& filename) {
  auto f = openFile(filename);
  if (!f) return f.error();
  source src(f->get());
  auto rd = std::make_unique<gzipReader>(src);
  std::string head;
  Result<void> late;
  // `late` is dropped: damage after the first decompressed bytes does not change the kind.
  return tellKind(*rd, head, late);
}

Result<GzipContent> ReadGzipDescriptor(int fd, std::string_view head, size_t maxInput, size_t limit) {
  source src(head, fd, maxInput);
  auto rd = std::make_unique<gzipReader>(src);
  GzipContent out;
  auto kind = tellKind(*rd, out.content.data, out.status);
  if (!kind) return kind.error();
  out.kind = std::move(*kind);
  // Clears the probed bytes and any late error, which have meaning only for a plain gzip file.
  if (out.kind != kKindGz) {
    out.content = {};
    out.status = {};
    return out;
  }
  if (out.status) {
    // The probe may already hold more than a small limit: with 262 bytes and a limit of 100, the
    // content is cut to 100.
    if (out.content.data.size() > limit) {
      out.content.data.resize(limit);
      out.content.truncated = true;
    } else {
      out.status = decompressRest(*rd, out.content, limit);
    }
  }
  // The stream cut short by the input bound is the first part of a longer file, not damage.
  if (src.cut()) {
    // Only the unexpected end is forgiven; corrupt data found before the bound stays in the
    // status.
    if (!out.status && doriziveze::common::Is(out.status.error(), kErrUnexpectedEOF)) out.status = {};
    out.content.truncated = true;
  }
  return out;
}

Result<Decompressed> DecompressGzipFileCapped(const std::string& filename, size_t limit) {
  auto f = openFile(filename);
  if (!f) return f.error();
  source src(f->get());
  return decompress(src, limit);
}

Result<std::string> DecompressGzipWithLimit(const std::string& filename, size_t limit) {
  // The truncated flag is lost here; callers that need it use DecompressGzipFileCapped.
  auto r = DecompressGzipFileCapped(filename, limit);
  if (!r) return r.error();
  return std::move(r->data);
}

Result<Decompressed> DecompressGzipBytes(std::string_view in, size_t limit) {
  source src(in);
  return decompress(src, limit);
}

}  // namespace compressutil
