// The watch of one request: the file handed to a reader, and its work watched in the reader's
// CPU time until the reply, charging a container's budget and ending a reader that runs past
// its bounds. Every wait here is bounded; no signal from a reader reaches the scanner.
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "strutil/log.h"
#include "textextract/reader_bounds.h"
#include "textextract/reader_pool.h"
#include "textextract/reader_watch.h"
#include "textextract/reader_wire.h"
#include "textextract/extractors.h"
#include "textextract/readers.h"

namespace textextract {

namespace {

using clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using readers::reader;
using readers::readerPool;

// How often a waiting caller charges its container and looks at its reader.
constexpr milliseconds kTick{100};
// Between two looks at a reader more than this passes only when the scanner itself was
// stopped (Ctrl-Z, SIGSTOP of its group): that stretch is not charged to the wall-clock bound.
constexpr milliseconds kStoppedGap{2000};

int64_t seconds(nanoseconds d) { return std::chrono::duration_cast<std::chrono::seconds>(d).count(); }

Extraction failed(const std::string& message, bool stopped) {
  Extraction x;
  x.ok = false;
  x.error = message;
  x.problems.push_back({ProblemKind::extract, message});
  x.readerStopped = stopped;
  return x;
}

std::string containerSpent(const WorkBudget& budget) {
  return fmt::format("{} ({} s)", kErrContainerTimeSpent.text, seconds(budget.Total()));
}

// What a reading that gave up an image in the middle leaves: the texts of the images it read
// before, and which image it gave up.
struct gaveUp {
  wire::imageLost lost;
  std::vector<std::string> texts;
  nanoseconds ocrSpent{0};
};

struct outcome {
  Extraction x;
  bool crowded = false;
  nanoseconds engineSpent{0};
  std::optional<gaveUp> gave{};
  // The reader was killed in the middle by a signal that the watch did not send (the kernel's
  // OOM killer, say): no fault of the file, which is read again.
  bool killedFromOutside = false;
};

// What watching a reader at work on one request gave: its reply, or none when the reader
// ended, garbled its messages or was killed (then `killedFor` says why), or gave up an image
// (`lost`) after the images in `texts`.
struct watch {
  std::optional<wire::reply> reply;
  bool ended = false;  // its end of the socket closed
  std::string killedFor;
  bool stoppedForContainer = false;
  nanoseconds engineSpent{0};
  std::vector<std::string> texts;
  size_t textBytes = 0;
  nanoseconds ocrSpent{0};
  std::optional<wire::imageLost> lost;
};

using bounds = readers::watchBounds;

// The file's bytes on their way to the reader: sent as the socket takes them, in the same
// loop that watches the reader, so a reader that stops reading holds nobody past the watch.
class handOver {
 public:
  handOver(std::string head, std::string_view bytes) : head_(std::move(head)), bytes_(bytes) {}
  bool pending() const { return at_ < head_.size() + bytes_.size(); }
  // False when the reader's end is gone.
  bool send(int fd) {
    while (pending()) {
      std::string_view chunk = at_ < head_.size() ? std::string_view(head_).substr(at_)
                                                 : bytes_.substr(at_ - head_.size());
      const ssize_t n = ::send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
      if (n <= 0) return false;
      at_ += static_cast<size_t>(n);
    }
    return true;
  }

 private:
  std::string head_;
  std::string_view bytes_;
  size_t at_ = 0;
};

// Takes one message of a reader at work: a phase says whether OCR or the engine works now, a
// result ends the watch. False for a message that has no place here.
bool take(const wire::message& m, bool& ocr, watch& w) {
  if (w.lost) return false;  // nothing comes after a reader gave up an image
  if (m.k == wire::kind::phase) {
    auto v = wire::decodePhase(m.payload);
    if (!v) return false;
    ocr = *v;
    return true;
  }
  if (m.k == wire::kind::image) {
    auto v = wire::decodeImageDone(m.payload);
    if (!v) return false;
    w.ocrSpent += v->spent;
    // What the images gave is bounded as a reply's text is; the reply itself repeats it.
    if (!v->text.empty() && w.textBytes + v->text.size() <= kMaxReplyText) {
      w.textBytes += v->text.size();
      w.texts.push_back(std::move(v->text));
    }
    return true;
  }
  if (m.k == wire::kind::lost) {
    auto v = wire::decodeImageLost(m.payload);
    if (!v) return false;
    w.lost = *v;
    return true;
  }
  if (m.k != wire::kind::result) return false;
  auto v = wire::decodeReply(m.payload);
  if (!v) return false;
  w.reply = std::move(*v);
  return true;
}

// Hands the file over and waits for the reply. The reader's CPU time is charged to the
// engine or to OCR as its phases say, and all of it to the container; the reader is killed
// when the engine passes its bound and grace, when the whole passes the OCR time too, when
// it ignores the container's stop, or when the wall clock (less the stretches the scanner
// was stopped) passes a generous multiple of all that.
watch watchReader(const reader& r, readers::share::slot& slot, handOver& out, const bounds& b,
                  WorkBudget* budget) {
  watch w;
  wire::assembler got(wire::kMaxReply);
  bool ocr = false;
  readers::watchReadings seen;
  auto cpuBefore = readers::cpuTime(r);
  readers::memoryCheck memory(*r.memory, r.own);
  auto last = clock::now();
  bool sendable = true;
  std::string buf(1 << 16, '\0');
  for (;;) {
    if (sendable && out.pending() && !out.send(r.fd)) sendable = false;  // the reader is gone
    pollfd polled[2] = {{r.fd, static_cast<short>(POLLIN | (sendable && out.pending() ? POLLOUT : 0)), 0},
                        {r.log ? r.log->fd() : -1, POLLIN, 0}};
    const pollfd& p = polled[0];
    const int ready = ::poll(polled, 2, static_cast<int>(kTick.count()));
    if (ready < 0 && errno != EINTR) return w;
    if (ready > 0 && polled[1].revents != 0) r.log->drain();
    const auto now = clock::now();
    const auto gap = now - last;
    last = now;
    if (gap < kStoppedGap) seen.wall += gap;
    bool spending = false;
    if (auto cpu = readers::cpuTime(r); cpu && cpuBefore) {
      const nanoseconds spent = std::max(nanoseconds(0), *cpu - *cpuBefore);
      cpuBefore = cpu;
      spending = spent.count() > 0;
      (ocr ? seen.ocr : seen.engine) += spent;
      if (budget != nullptr) budget->Charge(spent);
    }
    w.engineSpent = seen.engine;
    if (budget != nullptr && !seen.containerStopped && budget->Left().count() <= 0) {
      slot.stop = 1;  // the reader's engine and OCR stop as at the end of their time
      seen.containerStopped = w.stoppedForContainer = true;
      seen.atStop = seen.engine + seen.ocr;
    }
    if (w.killedFor.empty()) {
      const readers::watchDecision d = readers::decideWatch(b, seen);
      if (d.end != readers::watchEnd::none) w.killedFor = d.why;
      // The slot is only the reader's word: what it holds is the kernel's.
      if (w.killedFor.empty()) w.killedFor = memory.look(slot.held.load(), spending, now);
      if (!w.killedFor.empty()) ::kill(r.pid, SIGKILL);
    }
    if (ready <= 0 || !(p.revents & (POLLIN | POLLHUP | POLLERR))) continue;
    const ssize_t n = ::read(r.fd, buf.data(), buf.size());
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) {
      w.ended = true;  // the reader is gone: by itself, or by a signal
      return w;
    }
    got.feed(std::string_view(buf.data(), static_cast<size_t>(n)));
    for (;;) {
      auto m = got.next();
      // A reader that garbles its messages, or answers before it has its file, is not
      // trusted further.
      if (!m || (*m && (!take(**m, ocr, w) || (w.reply && out.pending())))) {
        w.reply.reset();
        return w;
      }
      if (w.reply) return w;
      if (!*m) break;
    }
  }
}

// A document whose readings gave up this many images is read once more for its page texts only:
// each reading repeats the engine's work on the document.
constexpr int kImagesGivenUp = 4;

// A reply after which the reader is not used again: the engine erred, was refused memory or
// ran out of time, and its heap may be left damaged.
bool spoiled(const wire::reply& r) {
  if (!r.x.ok || r.crowded || r.x.unread) return true;
  return std::any_of(r.x.problems.begin(), r.x.problems.end(), [](const Problem& p) {
    return p.kind == ProblemKind::extract || p.kind == ProblemKind::documentTime;
  });
}

// One reading of the file by one reader, in the gate's order, with what is left of the
// document's time after `spentBefore`.
outcome readOnce(readerPool& pool, std::string_view mimetype, std::string_view in, WorkBudget* budget, bool alone,
                 nanoseconds spentBefore, nanoseconds ocrSpent, uint32_t firstImage) {
  const milliseconds docTime = pool.documentTime();
  const auto given = readers::boundsFor(docTime, pool.documentMemory(), in.size(), budget, spentBefore);
  if (!given) return {failed(containerSpent(*budget), false), false, nanoseconds(0), std::nullopt};
  const bool containerBound = given->containerBinds;
  wire::request req;
  req.mimetype = std::string(mimetype);
  req.timeLimit = given->engine;
  req.memoryLimit = given->memory;
  req.ocrImage = given->ocrImage;
  req.ocrDocument = given->ocrDocument;
  req.ocrSpent = ocrSpent;
  req.firstImage = firstImage;
  req.bytes = in;
  if (wire::requestPayloadSize(req) > wire::kMaxMessage) {
    return {failed(fmt::format("{} ({} bytes, at most {})", kErrTooLargeForReader.text, in.size(),
                               wire::kMaxMessage - (wire::requestPayloadSize(req) - in.size())),
                   false),
            false, nanoseconds(0), std::nullopt};
  }

  pool.enter(alone);
  struct gateExit {
    readerPool& p;
    bool alone;
    ~gateExit() { p.leave(alone); }
  } exitGate{pool, alone};

  auto got = pool.acquire();
  if (!got) {
    // Not the file's fault: it is left to be read when a reader can start.
    Extraction x = failed(fmt::format("{}: {}", kErrNoReader.text, got.error().message()), false);
    x.unread = true;
    return {std::move(x)};
  }
  const reader r = *got;
  readers::share::slot& slot = pool.slot(r.slot);
  slot.stop = 0;
  // Alone, the other readers are idle: they hold what they held when they came back, whatever
  // one of them writes into its slot meanwhile.
  slot.othersAtMost = alone ? pool.heldByIdle(r.slot) : UINT64_MAX;

  handOver out(wire::encodeRequestHead(req), in);
  watch w = watchReader(r, slot, out, given->watch, budget);
  if (!w.reply || !w.killedFor.empty() || spoiled(*w.reply) || pool.overdrawn(r.slot)) {
    int status = 0;
    const std::string end = pool.retire(r, true, &status);
    if (!w.reply && w.lost && w.killedFor.empty()) {
      outcome o;
      o.engineSpent = w.engineSpent;
      o.gave = gaveUp{*w.lost, std::move(w.texts), w.ocrSpent + w.lost->spent};
      return o;
    }
    if (!w.reply) {
      const std::string message =
          fmt::format("{} ({})", kErrReaderStopped.text, w.killedFor.empty() ? end : w.killedFor);
      strutil::Logf("{}", message);
      const bool outside = w.ended && w.killedFor.empty() && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
      return {failed(message, true), false, w.engineSpent, std::nullopt, outside};
    }
  } else {
    slot.stop = 0;
    pool.release(r);
  }
  // The engine was given what was left of a time: the problem names the whole, the
  // container's when it was the container's time that ran out.
  const std::string whole = w.stoppedForContainer || containerBound
                                ? containerSpent(*budget)
                                : fmt::format("{} ({} s)", pdfiumw::kErrDocumentTooSlow.text, seconds(docTime));
  Extraction& x = w.reply->x;
  for (auto& p : x.problems) {
    if (p.kind != ProblemKind::documentTime) continue;
    if (x.error == p.detail) x.error = whole;
    p.detail = whole;
  }
  return {std::move(x), w.reply->crowded, w.engineSpent, std::nullopt};
}

}  // namespace

namespace readers {

namespace {
// The wall-clock backstop: this many times the CPU time a request may take, and this much more.
constexpr int kWallFactor = 8;
constexpr milliseconds kWallSlack{60000};
}  // namespace

nanoseconds wallBound(const watchBounds& b) { return (b.engine + b.grace + b.ocr) * kWallFactor + kWallSlack; }

watchDecision decideWatch(const watchBounds& b, const watchReadings& r) {
  const int64_t grace = seconds(b.grace);
  const nanoseconds total = r.engine + r.ocr;
  if (r.engine > b.engine + b.grace) return {watchEnd::engineTime, fmt::format("no answer {} s after its time", grace)};
  if (total > b.engine + b.grace + b.ocr) {
    return {watchEnd::ocrTime, fmt::format("no answer {} s after its OCR time", grace)};
  }
  // OCR looks at the container's stop between images: one image may still finish.
  if (r.containerStopped && total - r.atStop > b.grace + kOcrImageTime) {
    return {watchEnd::containerTime,
            fmt::format("no answer {} s after its container's time", seconds(b.grace + kOcrImageTime))};
  }
  if (r.wall > wallBound(b)) return {watchEnd::wallTime, fmt::format("no answer in {} s", seconds(wallBound(b)))};
  return {};
}

Extraction extractInReader(readerPool& pool, std::string_view mimetype, std::string_view in, WorkBudget* budget) {
  const bool pdf = mimetype == kMimePDF;
  const nanoseconds imageTime = OcrImageTime({});
  bool alone = false;
  nanoseconds spentBefore{0}, ocrSpent{0};
  uint32_t firstImage = 0;
  int gaveUpTimes = 0;
  // What readings that gave up an image left: the texts of the images before, and a line for
  // each image given up.
  std::vector<std::string> earlier;
  std::vector<Problem> lines;
  bool killedBefore = false;
  for (;;) {
    outcome o = readOnce(pool, mimetype, in, budget, alone, spentBefore, ocrSpent, firstImage);
    if (o.killedFromOutside) {
      // Read again by a new reader; killed so twice, the file is left for a later scan rather
      // than failed: its reading wanted memory the machine did not have.
      if (!killedBefore) {
        killedBefore = true;
        continue;
      }
      o.x.unread = true;
      return std::move(o.x);
    }
    if (o.crowded && !alone) {
      // Alone, with what the first reading left of the document's time.
      alone = true;
      spentBefore = o.engineSpent;
      continue;
    }
    if (o.gave) {
      const wire::imageLost& l = o.gave->lost;
      for (auto& t : o.gave->texts) earlier.push_back(std::move(t));
      ocrSpent += o.gave->ocrSpent;
      if (l.why == wire::lostFor::crowded && !alone) {
        // The same image again with every reader's memory, from where the last reading was.
        alone = true;
        firstImage = l.index;
        continue;
      }
      std::string line = l.why != wire::lostFor::time ? fmt::format("{} ({} MB)", kErrOcrImageMemory.text, l.memory >> 20)
                         : l.spent >= imageTime      ? fmt::format("{} ({} s)", kErrOcrImageTime.text, seconds(imageTime))
                                                     : fmt::format("{} ({} s)", kErrOcrDocumentTime.text,
                                                                   seconds(OcrDocumentTime({}, in.size())));
      if (!pdf) {  // the image was the whole file
        Extraction x;
        x.ok = false;
        x.problems.push_back({ProblemKind::ocrCut, std::move(line)});
        x.error = ProblemLine(x.problems.back());
        x.readAlone = alone;
        return x;
      }
      lines.push_back({ProblemKind::ocrCut, fmt::format("{}; the image on page {} not read", line, l.page + 1)});
      // The rest of the document, its engine's work repeated: past a few images given up, its
      // page texts only.
      firstImage = ++gaveUpTimes < kImagesGivenUp ? l.index + 1 : kNoImages;
      spentBefore = nanoseconds(0);
      continue;
    }
    if (firstImage == kNoImages) {
      lines.push_back({ProblemKind::ocrCut,
                       fmt::format("{} images gave up their readers; the document's later images not read", gaveUpTimes)});
    }
    for (auto& t : earlier) {
      o.x.text += '\n';
      o.x.text += t;
    }
    for (auto& line : lines) o.x.problems.push_back(std::move(line));
    if (!earlier.empty()) boundReply(o.x, kMaxReplyText);
    o.x.readAlone = alone;
    return std::move(o.x);
  }
}

}  // namespace readers

}  // namespace textextract
