// The watch of one request: the file handed to a reader, and its work watched in the reader's
// CPU time until the reply, charging a container's budget and ending a reader that runs past
// its bounds. Every wait here is bounded; no signal from a reader reaches the scanner.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "strutil/log.h"
#include "textextract/reader_bounds.h"
#include "textextract/scanner_side/reader_memory.h"
#include "textextract/scanner_side/reader_pool.h"
#include "textextract/scanner_side/reader_watch.h"
#include "textextract/reader_wire.h"

namespace textextract {

namespace {

using clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using readers::reader;
using readers::processPool;

// How often a waiting caller charges its container and looks at its reader.
constexpr milliseconds kTick{100};
// Between two looks at a reader more than this passes only when the scanner itself was
// stopped (Ctrl-Z, SIGSTOP of its group): that stretch is not charged to the wall-clock bound.
constexpr milliseconds kStoppedGap{2000};

int64_t seconds(nanoseconds d) { return std::chrono::duration_cast<std::chrono::seconds>(d).count(); }

std::string containerSpent(const WorkBudget& budget) {
  return fmt::format("{} ({} s)", kErrContainerTimeSpent.text, seconds(budget.Total()));
}

// What a reading that gave up an image in the middle leaves: the texts of the images it read
// before, and which image it gave up.
struct gaveUp {
  wire::imageLost lost;
  std::vector<std::string> texts;
  nanoseconds ocrSpent{0};
  nanoseconds ocrImage{0}, ocrDocument{0};  // the OCR bounds the reading was given
};

// A reading that ended so, with the problem that says why.
Extraction ended(ReadingEnd end, const std::string& message) {
  Extraction x = Failed(message, ReadingResult(end));
  x.end = end;
  return x;
}

// Why the watch ended a child: the first cause it met.
struct endCause {
  ReadingEnd kind;
  std::string why;
};

struct outcome {
  Extraction x;  // its end says how the reading ended: killedFromOutside is read again
  bool crowded = false;
  nanoseconds engineSpent{0};
  std::optional<gaveUp> gave{};
  nanoseconds wall{0};   // the wall time the reading was watched, the gate's wait included
  nanoseconds given{0};  // the CPU time it was given
  bool noGate = false;  // it was to be read alone, and the others did not make way in time
};

// What watching a reader's child at work on one request gave: its reply, or none when the
// child ended without one, was ended by the watch (`cause`), or gave up an image (`lost`)
// after the images in `texts`.
struct watch {
  std::optional<wire::reply> reply;
  std::optional<endCause> cause;  // the watch ended the child, at a bound or for what it sent
  bool closed = false;    // the child's socket closed before a reply
  bool closedKilled = false;  // it stayed alive after that, and the watch ended it
  std::optional<int> status;  // the child's end, as the prepared reader saw it
  bool readerGone = false;    // the prepared reader itself ended
  bool stoppedForContainer = false;
  nanoseconds engineSpent{0};
  std::vector<std::string> texts;
  size_t textBytes = 0;
  nanoseconds ocrSpent{0};
  std::optional<wire::imageLost> lost;
  // The child said it was confined with its file: from then on, what it says of itself and
  // how it ends are the file's doing.
  bool confined = false;
  uint32_t imagesDone = 0;  // in this reading
  readers::watchReadings seen;  // what the watch read of the child, the earlier readings' wall time included
  // What the request allows of the reader's messages.
  uint32_t nextImage = 0;  // the first image index not yet done
  uint64_t messages = 0, bytes = 0;
};

using bounds = readers::watchBounds;

// The file's bytes on their way to the reader: sent as the socket takes them, in the same
// loop that watches the reader, so a reader that stops reading holds nobody past the watch.
class outgoingBytes {
 public:
  outgoingBytes(std::string head, std::string_view bytes) : head_(std::move(head)), bytes_(bytes) {}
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

// What a child may send about one request: so many messages and bytes (the reply, the
// images' texts, two phases for each image), past which it is not heard further.
constexpr uint64_t kMostMessages = 1u << 20;
constexpr uint64_t kMostBytes = 2 * wire::kMaxReply + (64u << 20);
// How long a child may stay after its reply, or after closing its socket, before it is ended:
// a child that answered ends at once.
constexpr milliseconds kEndWait{10000};
constexpr milliseconds kClosedWait{2000};

// Takes one message of a child at work: a phase says whether OCR or the engine works now, a
// result ends the watch. Every field is held to what the request allows; the reason when it
// has no place here.
std::optional<std::string> take(wire::message&& m, const wire::request& req, bool& ocr, watch& w) {
  if (w.reply || w.lost) return "the reader sent more after its reply";
  if (++w.messages > kMostMessages || (w.bytes += m.payload.size() + wire::kHeaderSize) > kMostBytes) {
    return fmt::format("the reader sent more than a file may ({} messages, {} bytes)", kMostMessages, kMostBytes);
  }
  const nanoseconds imageMost = req.bounds.watch.ocrImage;
  const bool images = req.firstImage != readers::kNoImages;
  if (m.k == wire::kind::confined) {
    auto v = wire::decodeConfined(m.payload);
    if (!v) return "the reader sent a malformed message";
    if (*v != req.id) return "the reader named another request";
    if (w.confined) return "the reader said twice that it was confined";
    w.confined = true;
    return std::nullopt;
  }
  // An honest child says it is confined before it reads anything of its file.
  if (!w.confined) return "the reader sent a message before it was confined";
  if (m.k == wire::kind::phase) {
    auto v = wire::decodePhase(m.payload);
    if (!v) return "the reader sent a malformed phase";
    if (v->request != req.id) return "the reader named another request";
    ocr = v->ocr;
    return std::nullopt;
  }
  if (m.k == wire::kind::image) {
    auto v = wire::decodeImageDone(m.payload);
    if (!v) return "the reader sent a malformed image";
    if (v->request != req.id) return "the reader named another request";
    if (!images || v->index < std::max(req.firstImage, w.nextImage) || v->index == readers::kNoImages || v->spent > imageMost) {
      return fmt::format("the reader sent an image the request did not ask for (image {})", v->index);
    }
    // Images are read while OCR works, and only then.
    if (!ocr) return fmt::format("the reader sent an image it was not reading (image {})", v->index);
    w.nextImage = v->index + 1;
    ++w.imagesDone;
    w.ocrSpent += v->spent;
    // What the images gave is bounded as a reply's text is; the reply itself repeats it.
    if (!v->text.empty() && w.textBytes + v->text.size() <= kMaxReplyText) {
      w.textBytes += v->text.size();
      w.texts.push_back(std::move(v->text));
    }
    return std::nullopt;
  }
  if (m.k == wire::kind::lost) {
    auto v = wire::decodeImageLost(m.payload);
    if (!v) return "the reader sent a malformed lost image";
    if (v->request != req.id) return "the reader named another request";
    if (!images || v->index < std::max(req.firstImage, w.nextImage) || v->index == readers::kNoImages) {
      return fmt::format("the reader gave up an image the request did not ask for (image {})", v->index);
    }
    if (v->page >= static_cast<int>(wire::kMaxReplyPages) || v->spent > imageMost || v->memory > (uint64_t{1} << 40)) {
      return fmt::format("the reader gave up an image past what a document may hold (page {}, {} s, {} MB)",
                         int64_t{v->page} + 1, seconds(v->spent), v->memory >> 20);
    }
    // A claim about an image is taken only for one that OCR was at work on.
    if (!ocr) return fmt::format("the reader gave up an image it was not reading (image {})", v->index);
    // A child forked with the OCR library, or one whose document read images before, started
    // its engine: it cannot want it.
    if (v->why == wire::lostFor::noEngine && (req.withEngine || w.imagesDone > 0 || v->spent.count() != 0 || v->memory != 0)) {
      return fmt::format("the reader said it had no OCR library, which it had (image {})", v->index);
    }
    w.lost = *v;
    return std::nullopt;
  }
  if (m.k != wire::kind::result) return "the reader sent a message of the wrong kind";
  auto v = wire::decodeReply(std::move(m.payload));
  if (!v) return "the reader sent a malformed reply";
  if (v->request != req.id) return "the reader named another request";
  w.reply = std::move(*v);
  return std::nullopt;
}

// Hands the file over and watches the child that reads it until its end. The child's CPU
// time (all its threads) is charged to the engine or to OCR as its phases say, and all of it
// to the container; the child is ended when the engine passes its bound and grace, when the
// whole passes the OCR time given for the images it began too, when it ignores the
// container's stop, when it does not work (spends no CPU time, nor waits for a CPU) for the
// file's own bound in all, whatever it sends, or when the wall clock of the file's readings
// (`wallBefore` spent by the earlier ones, less the stretches the scanner was stopped) passes
// a generous multiple of all that; and when it breaks the wire.
watch watchReader(reader& r, readers::share::slot& slot, outgoingBytes& out, const wire::request& req, const bounds& b,
                  WorkBudget* budget, nanoseconds wallBefore, nanoseconds givenBefore) {
  watch w;
  wire::assembler got(wire::kMaxReply, wire::mostFromReader);
  wire::assembler told(wire::kHeaderSize, wire::mostFromReader);
  bool ocr = false;
  readers::watchReadings& seen = w.seen;
  seen.wall = wallBefore;
  seen.givenBefore = givenBefore;
  nanoseconds memoryAge{0};  // the clock of the memory check (below)
  std::optional<nanoseconds> cpuBefore;
  std::optional<nanoseconds> waitBefore;  // the child's time on the run queue when last read
  // What the kernel says the prepared reader holds, until the child's id is known; the
  // child's from then on.
  std::optional<readers::memoryWatch> childMemory;
  std::optional<readers::memoryCheck> memory;
  if (r.memory) memory.emplace(*r.memory, r.own, r.idleHeld);
  auto last = clock::now();
  std::optional<clock::time_point> endBy;  // past it, the child is ended
  bool kill = false;                        // the child is to be ended once its id is known
  bool sendable = true;
  std::string buf(1 << 16, '\0');
  // Ends the child; for a cause when given, unless it was ended for one already.
  auto endChild = [&](std::optional<ReadingEnd> kind, std::string text) {
    if (kind && !w.cause) w.cause = endCause{*kind, std::move(text)};
    kill = true;
  };
  // Reads what the child has sent, to the end of what is there.
  auto drain = [&](clock::time_point now) {
    // A child at work is read a bounded amount at each look, so that one that floods its
    // socket cannot keep the watch from its bounds; one that has ended is read to the end.
    for (int reads = 0; !w.closed && (w.status || reads < 64); ++reads) {
      const ssize_t n = ::read(r.fd, buf.data(), buf.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return;
      if (n == 0) {
        w.closed = true;
        if (!w.reply && !endBy) endBy = now + kClosedWait;
        return;
      }
      if (w.cause && w.cause->kind == ReadingEnd::untrusted) continue;  // not heard further
      got.feed(std::string_view(buf.data(), static_cast<size_t>(n)));
      for (;;) {
        auto m = got.next();
        if (!m) {
          endChild(ReadingEnd::untrusted, "the reader sent a malformed message");
          break;
        }
        if (!*m) break;
        // A child that answers before it has its file is not trusted either.
        std::optional<std::string> why = take(std::move(**m), req, ocr, w);
        if (!why && w.reply && out.pending()) why = "the reader answered before it had its file";
        if (why) {
          endChild(ReadingEnd::untrusted, *why);
          break;
        }
        if ((w.reply || w.lost) && !endBy) endBy = now + kEndWait;
      }
    }
  };
  for (;;) {
    if (kill && r.child > 0 && !w.status) {
      ::kill(r.child, SIGKILL);
      kill = false;
    }
    if (sendable && out.pending() && !out.send(r.control)) sendable = false;  // the reader is gone
    pollfd polled[3] = {
        {w.closed ? -1 : r.fd, POLLIN, 0},
        {r.control, static_cast<short>(POLLIN | (sendable && out.pending() ? POLLOUT : 0)), 0},
        {r.log ? r.log->fd() : -1, POLLIN, 0}};
    const int ready = ::poll(polled, 3, static_cast<int>(kTick.count()));
    if (ready < 0 && errno != EINTR) {
      w.readerGone = true;
      return w;
    }
    if (ready > 0 && polled[2].revents != 0) r.log->drain();
    const auto now = clock::now();
    const auto gap = now - last;
    last = now;
    bool worked = false;
    nanoseconds work{0};  // spent on the CPU, or waiting for one, since the last look
    nanoseconds spent{0};  // on the CPU alone
    if (r.child > 0 && !w.status) {
      if (auto cpu = readers::cpuTime(r)) {
        spent = std::max(nanoseconds(0), *cpu - cpuBefore.value_or(nanoseconds(0)));
        cpuBefore = cpu;
        (ocr ? seen.ocr : seen.engine) += spent;
        if (budget != nullptr) budget->Charge(spent);
        work = spent;
        // Ready to run but kept from the CPU by a crowded machine counts as work too. The run
        // queue is read only when the CPU time alone does not cover the look: a look may then
        // take the wait of the looks before it, which errs towards the child.
        if (spent < gap) {
          if (auto q = readers::runQueueWait(r.child)) {
            if (waitBefore) work += std::max(nanoseconds(0), *q - *waitBefore);
            waitBefore = q;
          }
        }
        worked = spent * 20 >= gap;  // a twentieth of the time at least
      }
    }
    if (gap < kStoppedGap) {
      seen.wall += gap;
      // Idle is the share of the look the child did not work, whatever it sent meanwhile: a
      // child that only sends messages, or works a little now and then, is idle nearly all
      // the time. A child whose socket closed without a reply can send nothing more: its
      // closed wait decides its end, and names the cause.
      if (r.child > 0 && !w.status && !(w.closed && !w.reply)) seen.idle += std::max(nanoseconds(0), gap - work);
    }
    seen.imagesBegun = w.imagesDone + (ocr ? 1 : 0);
    // How long a slot has run ahead of what is held is measured in the child's CPU time while
    // it works, so that a crowded machine that slows an honest child's filling of its blocks
    // does not make it look ahead for longer; in wall time while it does not.
    memoryAge += gap < kStoppedGap ? (worked ? spent : nanoseconds(gap)) : nanoseconds(0);
    w.engineSpent = seen.engine;
    if (budget != nullptr && !seen.containerStopped && budget->Left().count() <= 0) {
      slot.stop = 1;  // the reader's engine and OCR stop as at the end of their time
      seen.containerStopped = w.stoppedForContainer = true;
      seen.atStop = seen.engine + seen.ocr;
    }
    if (!w.status) {
      const readers::watchDecision d = readers::decideWatch(b, seen);
      if (d.end) endChild(*d.end, d.why);
      // The slot is only the child's word: what it holds is the kernel's. A slot may run ahead
      // of what is held only while OCR works on a reservation it has yet to grow into.
      if (memory) {
        if (std::string why = memory->look(slot.held.load(), worked && ocr, clock::time_point(memoryAge)); !why.empty()) {
          endChild(ReadingEnd::memory, why);
          if (r.child <= 0) return w;  // no child yet: the prepared reader is ended with the watch
        }
      }
      if (endBy && now > *endBy) {
        if (w.closed && !w.reply) w.closedKilled = true;
        // Past its reply it is not trusted; past a lost image or its socket's close, its end
        // says the rest.
        endChild(w.reply ? std::optional(ReadingEnd::untrusted) : std::nullopt, "the reader went on after its reply");
        endBy.reset();
      }
    }
    // The child's socket first: what it sent before its end is all taken.
    if (ready > 0 && (polled[0].revents & (POLLIN | POLLHUP | POLLERR))) drain(now);
    if (ready <= 0 || !(polled[1].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    // POLLHUP with bytes still to read: they are read first.
    const ssize_t n = ::read(r.control, buf.data(), buf.size());
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) {
      w.readerGone = true;  // the prepared reader is gone, and its child with it
      return w;
    }
    told.feed(std::string_view(buf.data(), static_cast<size_t>(n)));
    for (;;) {
      auto m = told.next();
      std::optional<wire::childNews> news;
      if (m && *m && ((*m)->k == wire::kind::child || (*m)->k == wire::kind::ended)) {
        if (auto v = wire::decodeChild((*m)->payload); v && v->request == req.id) news = *v;
      }
      if (m && !*m) break;
      if (!news) {
        w.readerGone = true;  // the prepared reader is not trusted further
        return w;
      }
      if ((*m)->k == wire::kind::child) {
        r.child = static_cast<pid_t>(news->value);
        // A child whose CPU time cannot be watched is not let read its file.
        if (r.child <= 0 || ::clock_getcpuclockid(r.child, &r.cpu) != 0) {
          endChild(ReadingEnd::untrusted, fmt::format("its CPU time cannot be watched: {}", std::strerror(errno)));
          continue;
        }
        // Nor one whose memory cannot be: its slot would be its word alone.
        auto watched = readers::memoryWatch::open(r.child);
        if (!watched) {
          endChild(ReadingEnd::untrusted, "its memory cannot be watched: " + watched.error().message());
          continue;
        }
        memory.reset();
        childMemory.emplace(std::move(*watched));
        memory.emplace(*childMemory, r.own, r.idleHeld);
        waitBefore = readers::runQueueWait(r.child);
        continue;
      }
      w.status = static_cast<int>(news->value);
      drain(now);  // what the child sent before its end
      return w;
    }
  }
}

// A document whose readings gave up this many images is read once more for its page texts only:
// each reading repeats the engine's work on the document.
constexpr int kImagesGivenUp = 4;
// The readings one file may take: read again once after a kill from outside, once alone, once
// after each image given up, once for its page texts only, and once by a child with the OCR
// library.
constexpr int kMostReadings = 2 + 2 * (kImagesGivenUp + 1) + 1 + 1;

// A reply after which the reader is not used again: the engine erred, was refused memory or
// ran out of time, and its heap may be left damaged.
bool spoiled(const wire::reply& r) {
  if (!r.x.ok() || r.crowded) return true;
  return std::any_of(r.x.problems.begin(), r.x.problems.end(), [](const Problem& p) {
    return p.kind == ProblemKind::extract || p.kind == ProblemKind::documentTime;
  });
}

// Whether the kernel's OOM killer may have killed a process since `before` was read: it has
// when its count moved, and may have when the count cannot be read.
bool oomKilledSince(const processPool& pool, std::optional<uint64_t> before) {
  const std::optional<uint64_t> now = readers::oomKills(pool.oomCountFile());
  return !before || !now || *now != *before;
}

// How a child that left no reply to take ended, and why: the watch's cause when it ended the
// child, else what the child's end (`status`) says.
endCause childEnd(const watch& w, int status, const processPool& pool, std::optional<uint64_t> oomBefore) {
  if (w.cause) return *w.cause;
  // What a child says it lacked is believed only before it was confined with its file:
  // after that, its end is what the file made of it.
  if (const auto lacked = readers::lackedBy(status); lacked && !w.confined) {
    return {ReadingEnd::lacked, std::string(*lacked)};
  }
  if (w.closed && w.closedKilled) return {ReadingEnd::closed, "the reader closed without a reply"};
  if (w.closed && WIFEXITED(status)) {
    return {ReadingEnd::closed, fmt::format("the reader closed without a reply ({})", readers::describeEnd(status))};
  }
  // A SIGKILL the watch did not send is the kernel's memory killer's only when that killed
  // something meanwhile (or the child had not yet read its file); any other is the file's.
  if (!w.closedKilled && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL &&
      (!w.confined || oomKilledSince(pool, oomBefore))) {
    return {ReadingEnd::killedFromOutside, readers::describeEnd(status)};
  }
  return {ReadingEnd::crashed, readers::describeEnd(status)};
}

// One reading of the file by one reader within `given`, in the gate's order, after the file's
// earlier readings took `wallBefore` of its wall time and were given `givenBefore` of CPU time.
outcome readWithin(processPool& pool, const readers::readingBounds& given, std::string_view mimetype,
                   std::string_view in, WorkBudget* budget, bool alone, nanoseconds ocrSpent, uint32_t firstImage,
                   bool withEngine, nanoseconds wallBefore, nanoseconds givenBefore) {
  const bool containerBound = given.containerBinds;
  wire::request req;
  req.mimetype = std::string(mimetype);
  req.bounds = given;
  req.ocrSpent = ocrSpent;
  req.firstImage = firstImage;
  req.withEngine = withEngine;
  req.bytes = in;
  if (wire::requestPayloadSize(req) > wire::kMaxMessage) {
    return {ended(ReadingEnd::refused, fmt::format("{} ({} bytes, at most {})", kErrTooLargeForReader.text, in.size(),
                                                   wire::kMaxMessage - (wire::requestPayloadSize(req) - in.size())))};
  }

  // Alone, the others wait for this file: it waits for them no longer than its own wall time
  // has left, so that what it causes holds them up no longer than its own bound.
  const auto gateFrom = clock::now();
  readers::watchReadings before;
  before.givenBefore = givenBefore;
  const nanoseconds wallLeft = readers::wallBound(given.watch, before) - wallBefore;
  if (!pool.enter(alone, std::max(nanoseconds(0), wallLeft))) {
    outcome o;
    o.noGate = true;
    o.wall = clock::now() - gateFrom;
    return o;
  }
  struct gateExit {
    processPool& p;
    bool alone;
    ~gateExit() { p.leave(alone); }
  } exitGate{pool, alone};
  const nanoseconds gateWait = alone ? nanoseconds(clock::now() - gateFrom) : nanoseconds(0);

  auto got = pool.acquire();
  if (!got) {
    // Not the file's fault: it is left to be read when a reader can start.
    return {ended(ReadingEnd::noReader, fmt::format("{}: {}", kErrNoReader.text, got.error().message()))};
  }
  reader r = *got;
  if (r.log) r.log->nextFile();  // each file has the whole allowance of log lines
  readers::share::slot& slot = pool.slot(r.slot);
  slot.stop = 0;
  // Alone, the other readers are idle: they hold what they held when they came back, whatever
  // one of them writes into its slot meanwhile.
  slot.othersAtMost = alone ? pool.heldByIdle(r.slot) : UINT64_MAX;
  r.child = -1;
  // The child's own socket, handed over with its request: nothing it sends can reach
  // another file's.
  int pair[2];
  pair[0] = pair[1] = -1;
  // The child's end blocks; the scanner's does not.
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0 ||
      ::fcntl(pair[0], F_SETFL, ::fcntl(pair[0], F_GETFL) | O_NONBLOCK) != 0 || !wire::sendDescriptor(r.control, pair[1])) {
    const int err = errno;
    if (pair[0] >= 0) {
      ::close(pair[0]);
      ::close(pair[1]);
    }
    pool.retire(r, true);
    return {ended(ReadingEnd::noReader, fmt::format("{}: {}", kErrNoReader.text, std::strerror(err)))};
  }
  ::close(pair[1]);
  r.fd = pair[0];
  // Named by every message about it; not to be guessed by a child that read another file.
  uint64_t id = 0;
  if (::getrandom(&id, sizeof id, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof id)) {
    id = static_cast<uint64_t>(clock::now().time_since_epoch().count()) ^ (static_cast<uint64_t>(r.pid) << 32);
  }
  req.id = id;

  const std::optional<uint64_t> oomBefore = readers::oomKills(pool.oomCountFile());
  outgoingBytes out(wire::encodeRequestHead(req), in);
  watch w = watchReader(r, slot, out, req, given.watch, budget, wallBefore + gateWait, givenBefore);
  const nanoseconds wall = w.seen.wall - wallBefore;
  const nanoseconds cpu = readers::cpuGiven(given.watch, w.seen);
  // A child that handed its document back for want of the OCR library ended as it should: its
  // reader, which loads the library for the children after it, is kept.
  if (!w.reply && w.lost && w.lost->why == wire::lostFor::noEngine && !w.cause && !w.readerGone && w.status &&
      *w.status == 0 && !pool.overdrawn(r.slot)) {
    slot.stop = 0;
    ::close(r.fd);
    r.fd = -1;
    pool.release(r);
    outcome o;
    o.engineSpent = w.engineSpent;
    o.gave = gaveUp{*w.lost, std::move(w.texts), w.ocrSpent, given.ocrImage, given.ocrDocument};
    o.wall = wall;
    o.given = cpu;
    return o;
  }
  if (!w.reply || w.cause || !w.status || w.readerGone || spoiled(*w.reply) || pool.overdrawn(r.slot)) {
    int status = 0;
    const std::string end = pool.retire(r, true, &status);
    const bool clean = !w.cause && !w.readerGone;
    if (!w.reply && w.lost && clean && w.status) {
      outcome o;
      o.engineSpent = w.engineSpent;
      o.gave = gaveUp{*w.lost, std::move(w.texts), w.ocrSpent + w.lost->spent, given.ocrImage, given.ocrDocument};
      o.wall = wall;
      o.given = cpu;
      return o;
    }
    if (!w.reply || !clean) {
      // The child's end, as the prepared reader saw it; the prepared reader's own when it is
      // gone.
      const endCause e = childEnd(w, w.status ? *w.status : status, pool, oomBefore);
      if (e.kind == ReadingEnd::lacked) {
        Extraction x = ended(e.kind, fmt::format("{}: the reader {}", kErrNoReader.text, e.why));
        strutil::Logf("{}", x.error);
        return {std::move(x)};
      }
      const std::string message = fmt::format("{} ({})", kErrReaderStopped.text, e.why);
      strutil::Logf("{}", message);
      outcome o{ended(e.kind, message), false, w.engineSpent, std::nullopt};
      o.wall = wall;
      o.given = cpu;
      return o;
    }
  } else {
    slot.stop = 0;
    ::close(r.fd);
    r.fd = -1;
    pool.release(r);
  }
  // The engine was given what was left of a time: the problem names the whole, the
  // container's when it was the container's time that ran out.
  const std::string whole = w.stoppedForContainer || containerBound
                                ? containerSpent(*budget)
                                : fmt::format("{} ({} s)", pdfiumw::kErrDocumentTooSlow.text, seconds(given.document));
  Extraction& x = w.reply->x;
  for (auto& p : x.problems) {
    if (p.kind != ProblemKind::documentTime) continue;
    if (x.error == p.detail) x.error = whole;
    p.detail = whole;
  }
  x.state = ReadingResult(ReadingEnd::read, x.state);
  x.end = ReadingEnd::read;
  outcome o{std::move(x), w.reply->crowded, w.engineSpent, std::nullopt};
  o.wall = wall;
  o.given = cpu;
  return o;
}

// One reading of the file, with what is left of the document's time after `spentBefore`, in
// the bounds that the pool's options and the container's time left give it.
outcome readOnce(processPool& pool, std::string_view mimetype, std::string_view in, WorkBudget* budget, bool alone,
                 nanoseconds spentBefore, nanoseconds ocrSpent, uint32_t firstImage, bool withEngine, nanoseconds wallBefore,
                 nanoseconds givenBefore) {
  const auto given = readers::boundsFor(pool.documentTime(), pool.documentMemory(), pool.ocrImageTime(),
                                        pool.ocrDocumentTime(), in.size(), budget, spentBefore);
  if (!given) return {ended(ReadingEnd::refused, containerSpent(*budget))};
  return readWithin(pool, *given, mimetype, in, budget, alone, ocrSpent, firstImage, withEngine, wallBefore, givenBefore);
}

}  // namespace

namespace readers {

nanoseconds ocrGiven(const watchBounds& b, const watchReadings& r) {
  return std::min<nanoseconds>(b.ocr, b.ocrImage * r.imagesBegun);
}

nanoseconds cpuGiven(const watchBounds& b, const watchReadings& r) { return b.engine + b.grace + ocrGiven(b, r); }

nanoseconds wallBound(const watchBounds& b, const watchReadings& r) {
  return std::min<nanoseconds>((r.givenBefore + cpuGiven(b, r)) * b.wallFactor + b.wallSlack, b.wallCeiling);
}

watchDecision decideWatch(const watchBounds& b, const watchReadings& r) {
  const int64_t grace = seconds(b.grace);
  const nanoseconds total = r.engine + r.ocr;
  if (r.engine > b.engine + b.grace) return {ReadingEnd::engineTime, fmt::format("no answer {} s after its time", grace)};
  if (total > b.engine + b.grace + ocrGiven(b, r)) {
    return {ReadingEnd::ocrTime, fmt::format("no answer {} s after its OCR time", grace)};
  }
  if (r.containerStopped && total - r.atStop > b.afterStop) {
    return {ReadingEnd::containerTime, fmt::format("no answer {} s after its container's time", seconds(b.afterStop))};
  }
  if (r.idle > b.idle) return {ReadingEnd::idleTime, fmt::format("no answer and no work in {} s", seconds(b.idle))};
  if (const nanoseconds wall = wallBound(b, r); r.wall > wall) {
    return {ReadingEnd::wallTime, fmt::format("no answer in {} s", seconds(wall))};
  }
  return {};
}

Extraction extractInReader(processPool& pool, std::string_view mimetype, std::string_view in, WorkBudget* budget) {
  const bool pdf = mimetype == kMimePDF;
  // A file is read alone at most once, and only when the others hold enough to crowd it out;
  // crowded out while they held little, it is read again with them, once. A reading that says
  // it was crowded out after that is taken as a document that needs more than it may have.
  bool alone = false, readAlone = false, readAgain = false;
  nanoseconds spentBefore{0}, ocrSpent{0};
  nanoseconds wall{0}, given{0};  // what the file's readings took of its one wall time, and the CPU time they were given
  uint32_t firstImage = 0;
  bool withEngine = false;  // read on by a child forked with the OCR library
  int gaveUpTimes = 0;
  // What readings that gave up an image left: the texts of the images before, and a line for
  // each image given up.
  std::vector<std::string> earlier;
  std::vector<Problem> lines;
  bool killedBefore = false;
  // The reading that was crowded out, kept for when no reading alone can follow it.
  std::optional<Extraction> crowdedOut;
  std::optional<gaveUp> crowdedImage;
  for (int readings = 0;; ++readings) {
    if (readings == kMostReadings) {
      // Whatever its readers said, a file is read so many times at most.
      Extraction x =
          ended(ReadingEnd::readTooOften, fmt::format("{} (read {} times without an end)", kErrReaderStopped.text, kMostReadings));
      x.readAlone = readAlone;
      return x;
    }
    outcome o = readOnce(pool, mimetype, in, budget, alone, spentBefore, ocrSpent, firstImage, withEngine, wall, given);
    wall += o.wall;
    given += o.given;
    const bool wasAlone = alone;
    if (alone) {
      alone = false;
      if (o.noGate && crowdedOut) return std::move(*crowdedOut);  // what the crowded reading gave
      if (o.noGate) o.gave = std::move(crowdedImage);  // the image is given up as one refused memory
      readAlone = !o.noGate;
    }
    if (o.gave && o.gave->lost.why == wire::lostFor::noEngine) {
      // Its child had no OCR library: the document is read on from that image by a child
      // forked with it, the engine's work on the document repeated; once (take). A reading
      // alone goes on alone, what it was read alone for kept.
      for (auto& t : o.gave->texts) earlier.push_back(std::move(t));
      ocrSpent += o.gave->ocrSpent;
      withEngine = true;
      firstImage = o.gave->lost.index;
      spentBefore = nanoseconds(0);
      if (wasAlone) {
        alone = true;
        readAlone = false;
      }
      continue;
    }
    crowdedOut.reset();
    crowdedImage.reset();
    if (o.x.end == ReadingEnd::killedFromOutside) {
      // Read again by a new reader; killed so twice, the file is left for a later scan rather
      // than failed: its reading wanted memory the machine did not have.
      if (!killedBefore) {
        killedBefore = true;
        continue;
      }
      return std::move(o.x);
    }
    const bool more = readings + 1 < kMostReadings;
    const bool mayGoAlone =
        !readAlone && more && pool.othersCrowd(readers::documentMemoryFor(pool.documentMemory()));
    const bool mayReadAgain = !readAlone && !mayGoAlone && !readAgain && more;
    if (o.crowded && (mayGoAlone || mayReadAgain)) {
      // Alone, or with the others, with what the first reading left of the document's time.
      alone = mayGoAlone;
      readAgain = readAgain || !mayGoAlone;
      spentBefore = o.engineSpent;
      if (alone) crowdedOut = std::move(o.x);
      continue;
    }
    if (o.gave) {
      const wire::imageLost& l = o.gave->lost;
      for (auto& t : o.gave->texts) earlier.push_back(std::move(t));
      o.gave->texts.clear();
      if (l.why == wire::lostFor::crowded && (mayGoAlone || mayReadAgain)) {
        // The same image again, from where the last reading was: with every reader's memory,
        // or with the others when they held little.
        ocrSpent += o.gave->ocrSpent;
        alone = mayGoAlone;
        readAgain = readAgain || !mayGoAlone;
        firstImage = l.index;
        if (alone) {
          crowdedImage = std::move(o.gave);
          crowdedImage->ocrSpent = nanoseconds(0);  // counted
        }
        continue;
      }
      ocrSpent += o.gave->ocrSpent;
      const nanoseconds imageTime = o.gave->ocrImage;
      std::string line = l.why != wire::lostFor::time ? fmt::format("{} ({} MB)", kErrOcrImageMemory.text, l.memory >> 20)
                         : l.spent >= imageTime      ? fmt::format("{} ({} s)", kErrOcrImageTime.text, seconds(imageTime))
                                                     : fmt::format("{} ({} s)", kErrOcrDocumentTime.text,
                                                                   seconds(o.gave->ocrDocument));
      if (!pdf) {  // the image was the whole file
        Extraction x;
        x.end = ReadingEnd::imageGivenUp;
        x.state = ReadingResult(x.end);
        x.problems.push_back({ProblemKind::ocrCut, std::move(line)});
        x.error = ProblemLine(x.problems.back());
        x.readAlone = readAlone;
        return x;
      }
      lines.push_back({ProblemKind::ocrCut, fmt::format("{}; the image on page {} not read", line, int64_t{l.page} + 1)});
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
    o.x.readAlone = readAlone;
    return std::move(o.x);
  }
}

}  // namespace readers

}  // namespace textextract
