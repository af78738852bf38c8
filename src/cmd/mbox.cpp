/*
 * Opens GMime at run time and turns an mbox file into plain messages handed to a callback one at a
 * time. readMbox gets the function table from mime(), opens the file and loops over the parser;
 * readMessage picks the HTML body and the attachments out of each message, and readPart decodes
 * their bytes. The table is shared by the process and complete before anyone sees it, while the
 * name of the mailbox being read is kept per thread for the log handler. What reaches the callback
 * is copied out of GMime's objects, which are released as the loop goes on.
 */
#include "cmd/mbox.h"

#include <fcntl.h>
#include <gmime/gmime.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>

#include "dlutil/dlutil.h"
#include "fileutil/regular_file.h"
#include "strutil/log.h"
#include "strutil/quote.h"
#include "textextract/textextract.h"

namespace cmd {

namespace {

// GMime and what it brings (GObject, GIO, GPGME...) are a dozen shared objects only mailboxes
// need; the library is opened on first use and called through these pointers, typed from its
// own headers. GLib's and GObject's functions are found through GMime, which depends on them.
struct Mime {
  // Each pointer here needs a Resolve line of its own in mime(): one without it stays null, and
  // nothing reports that before the call through it.
  decltype(&g_log_set_default_handler) logSetDefaultHandler = nullptr;
  decltype(&g_object_unref) objectUnref = nullptr;
  decltype(&g_type_check_instance_is_a) typeCheckInstanceIsA = nullptr;
  decltype(&g_mime_init) init = nullptr;
  decltype(&g_mime_part_get_type) partGetType = nullptr;
  decltype(&g_mime_part_get_content) partGetContent = nullptr;
  decltype(&g_mime_part_is_attachment) partIsAttachment = nullptr;
  decltype(&g_mime_part_get_filename) partGetFilename = nullptr;
  decltype(&g_mime_data_wrapper_get_stream) dataWrapperGetStream = nullptr;
  decltype(&g_mime_data_wrapper_get_encoding) dataWrapperGetEncoding = nullptr;
  decltype(&g_mime_stream_reset) streamReset = nullptr;
  decltype(&g_mime_stream_read) streamRead = nullptr;
  decltype(&g_mime_stream_fs_new) streamFsNew = nullptr;
  decltype(&g_mime_stream_filter_new) streamFilterNew = nullptr;
  decltype(&g_mime_stream_filter_add) streamFilterAdd = nullptr;
  decltype(&g_mime_filter_basic_new) filterBasicNew = nullptr;
  decltype(&g_mime_message_get_subject) messageGetSubject = nullptr;
  decltype(&g_mime_message_get_mime_part) messageGetMimePart = nullptr;
  decltype(&g_mime_object_get_content_type) objectGetContentType = nullptr;
  decltype(&g_mime_content_type_is_type) contentTypeIsType = nullptr;
  decltype(&g_mime_part_iter_new) partIterNew = nullptr;
  decltype(&g_mime_part_iter_is_valid) partIterIsValid = nullptr;
  decltype(&g_mime_part_iter_next) partIterNext = nullptr;
  decltype(&g_mime_part_iter_get_current) partIterGetCurrent = nullptr;
  decltype(&g_mime_part_iter_free) partIterFree = nullptr;
  decltype(&g_mime_parser_new_with_stream) parserNewWithStream = nullptr;
  decltype(&g_mime_parser_set_format) parserSetFormat = nullptr;
  decltype(&g_mime_parser_eos) parserEos = nullptr;
  decltype(&g_mime_parser_construct_message) parserConstructMessage = nullptr;
};

// The name carries the library's ABI version, which has to match the headers the pointer types are
// taken from.
constexpr const char* kMimeLibrary = "libgmime-3.0.so.0";

// The mailbox this thread is reading, which GLib's messages are about.
thread_local const std::string* tMailbox = nullptr;

// GLib may pass no domain, hence the fallback. The level is ignored, so a debug message is logged
// like a critical one.
void toLogger(const gchar* domain, GLogLevelFlags, const gchar* message, gpointer) {
  const char* d = domain != nullptr ? domain : "glib";
  const char* m = message != nullptr ? message : "";
  if (tMailbox != nullptr) {
    strutil::Logf("{}: {}: {}", d, strutil::Quote(*tMailbox), m);
  } else {
    strutil::Logf("{}: {}", d, m);
  }
}

// GMime loaded and started, or why it could not be; tried once per process.
const Mime* mime(std::string* failure) {
  // Threads that arrive during the first call wait in call_once until it ends. After that `api`
  // and `why` are only read, so they need no lock.
  static std::once_flag once;
  static Mime api;
  static std::string why;
  std::call_once(once, [] {
    dlutil::Library lib(kMimeLibrary);
    // Filled as a local and copied to `api` as the last step, so a load that fails halfway leaves
    // no partial table behind.
    Mime m;
    lib.Resolve(m.logSetDefaultHandler, "g_log_set_default_handler");
    lib.Resolve(m.objectUnref, "g_object_unref");
    lib.Resolve(m.typeCheckInstanceIsA, "g_type_check_instance_is_a");
    lib.Resolve(m.init, "g_mime_init");
    lib.Resolve(m.partGetType, "g_mime_part_get_type");
    lib.Resolve(m.partGetContent, "g_mime_part_get_content");
    lib.Resolve(m.partIsAttachment, "g_mime_part_is_attachment");
    lib.Resolve(m.partGetFilename, "g_mime_part_get_filename");
    lib.Resolve(m.dataWrapperGetStream, "g_mime_data_wrapper_get_stream");
    lib.Resolve(m.dataWrapperGetEncoding, "g_mime_data_wrapper_get_encoding");
    lib.Resolve(m.streamReset, "g_mime_stream_reset");
    lib.Resolve(m.streamRead, "g_mime_stream_read");
    lib.Resolve(m.streamFsNew, "g_mime_stream_fs_new");
    lib.Resolve(m.streamFilterNew, "g_mime_stream_filter_new");
    lib.Resolve(m.streamFilterAdd, "g_mime_stream_filter_add");
    lib.Resolve(m.filterBasicNew, "g_mime_filter_basic_new");
    lib.Resolve(m.messageGetSubject, "g_mime_message_get_subject");
    lib.Resolve(m.messageGetMimePart, "g_mime_message_get_mime_part");
    lib.Resolve(m.objectGetContentType, "g_mime_object_get_content_type");
    lib.Resolve(m.contentTypeIsType, "g_mime_content_type_is_type");
    lib.Resolve(m.partIterNew, "g_mime_part_iter_new");
    lib.Resolve(m.partIterIsValid, "g_mime_part_iter_is_valid");
    lib.Resolve(m.partIterNext, "g_mime_part_iter_next");
    lib.Resolve(m.partIterGetCurrent, "g_mime_part_iter_get_current");
    lib.Resolve(m.partIterFree, "g_mime_part_iter_free");
    lib.Resolve(m.parserNewWithStream, "g_mime_parser_new_with_stream");
    lib.Resolve(m.parserSetFormat, "g_mime_parser_set_format");
    lib.Resolve(m.parserEos, "g_mime_parser_eos");
    lib.Resolve(m.parserConstructMessage, "g_mime_parser_construct_message");
    // One check after all lookups: a single missing function makes the whole library unusable.
    // Returning normally still counts as done for call_once, so a failure is final for the
    // process.
    if (!lib.Failure().empty()) {
      why = "mbox: " + lib.Failure();
      return;
    }
    // Set before init, so that what GMime logs while starting already goes to the process logger.
    m.logSetDefaultHandler(toLogger, nullptr);
    m.init();
    api = m;
  });
  // A non-empty `why` is the mark of failure, and each later caller gets the same reason.
  if (!why.empty()) {
    if (failure != nullptr) *failure = why;
    return nullptr;
  }
  return &api;
}

// The part's content decoded from its transfer encoding, read in pieces up to the limit.
MailPart readPart(const Mime& G, GMimePart* part) {
  // A part without content or stream comes back empty and not truncated, the same as a part of
  // zero bytes.
  MailPart out;
  GMimeDataWrapper* content = G.partGetContent(part);
  if (content == nullptr) return out;
  GMimeStream* raw = G.dataWrapperGetStream(content);
  if (raw == nullptr) return out;
  // The content's stream may stand anywhere, so it is set back to its start before reading.
  G.streamReset(raw);
  GMimeStream* filtered = G.streamFilterNew(raw);
  GMimeContentEncoding enc = G.dataWrapperGetEncoding(content);
  // The default encoding means that none was declared, and the bytes pass through unchanged. The
  // filter stream takes its own reference to the filter, so ours is dropped at once.
  if (enc != GMIME_CONTENT_ENCODING_DEFAULT) {
    GMimeFilter* f = G.filterBasicNew(enc, FALSE);
    G.streamFilterAdd(reinterpret_cast<GMimeStreamFilter*>(filtered), f);
    G.objectUnref(f);
  }
  const size_t limit = textextract::kMaxScanBytes;
  char buf[16384];
  while (true) {
    ssize_t got = G.streamRead(filtered, buf, sizeof buf);
    // Zero is the end and a negative value an error; both stop the loop and keep what was decoded
    // so far.
    if (got <= 0) break;
    // This cannot wrap, as no append goes past the limit. With 1000 bytes left and 16384 read,
    // 1000 are kept and the part is marked truncated. A part that fills the limit exactly leaves
    // room 0 and is marked only if another read brings more bytes.
    size_t room = limit - out.data.size();
    if (static_cast<size_t>(got) > room) {
      out.data.append(buf, room);
      out.truncated = true;
      break;
    }
    out.data.append(buf, static_cast<size_t>(got));
  }
  // Only the filter stream was created here; `raw` and `content` are borrowed from the part and
  // must not be released.
  G.objectUnref(filtered);
  return out;
}

// Collects copies only, so the result stays valid after the caller releases `msg`. Parts that are
// neither attachments nor HTML, such as a plain text body, are left out.
MailMessage readMessage(const Mime& G, GMimeMessage* msg) {
  MailMessage m;
  const char* subject = G.messageGetSubject(msg);
  m.subject = subject != nullptr ? subject : "";
  GMimeObject* top = G.messageGetMimePart(msg);
  if (top == nullptr) return m;
  // A flag of its own rather than a test for empty data: a first HTML part with no bytes still
  // counts as the body, and later ones do not replace it.
  bool haveHtml = false;
  std::set<GMimeObject*> seen;  // the iterator may or may not yield the top part itself
  const GType partType = G.partGetType();
  auto visit = [&](GMimeObject* obj) {
    if (obj == nullptr || !seen.insert(obj).second) return;
    // What GMIME_IS_PART and GMIME_PART do, through the resolved functions.
    if (!G.typeCheckInstanceIsA(reinterpret_cast<GTypeInstance*>(obj), partType)) return;
    GMimePart* part = reinterpret_cast<GMimePart*>(obj);
    // Tested before the content type, so an attached HTML file is listed as an attachment and
    // never taken for the body.
    if (G.partIsAttachment(part)) {
      MailPart a = readPart(G, part);
      const char* name = G.partGetFilename(part);
      a.fileName = name != nullptr ? name : "";
      m.attachments.push_back(std::move(a));
      return;
    }
    GMimeContentType* ct = G.objectGetContentType(obj);
    if (!haveHtml && ct != nullptr && G.contentTypeIsType(ct, "text", "html")) {
      m.html = readPart(G, part);
      haveHtml = true;
    }
  };
  // Visited directly because a message may consist of this one part; `seen` keeps it from being
  // added twice if the iterator yields it too.
  visit(top);
  GMimePartIter* it = G.partIterNew(top);
  for (bool ok = G.partIterIsValid(it); ok; ok = G.partIterNext(it)) {
    visit(G.partIterGetCurrent(it));
  }
  // The iterator is not a GObject, so it has its own free function instead of objectUnref.
  G.partIterFree(it);
  return m;
}

}  // namespace

// The reason for a failure is not asked for here; mime() keeps it, and readMbox reports it when a
// mailbox is read.
void initMail() { mime(nullptr); }

// Messages passed to `fn` before a parse error stay delivered; the error only tells that the rest
// was not read.
std::optional<MboxError> readMbox(const std::string& path,
                                  const std::function<void(MailMessage&&)>& fn) {
  std::string failure;
  const Mime* G = mime(&failure);
  if (G == nullptr) return MboxError{false, failure};
  // The path was checked (and resolved) before, but may have been swapped since: the
  // descriptor is checked, and no link followed on the way.
  auto file = fileutil::OpenRegularFile(path, fileutil::Links::kRefuse);
  if (!file) return MboxError{false, file.error().message()};
  // Names the mailbox for toLogger until the function is left, also when `fn` throws. It holds a
  // pointer to the caller's string, so it must not outlive this call.
  struct current {
    explicit current(const std::string& p) { tMailbox = &p; }
    ~current() { tMailbox = nullptr; }
  } naming(path);
  GMimeStream* stream = G->streamFsNew(file->release());  // owns the descriptor
  GMimeParser* parser = G->parserNewWithStream(stream);
  // Has to come before the first message is built: it makes the parser split the stream at the
  // mbox "From " lines instead of reading one single message.
  G->parserSetFormat(parser, GMIME_FORMAT_MBOX);
  std::optional<MboxError> err;
  while (!G->parserEos(parser)) {
    GMimeMessage* msg = G->parserConstructMessage(parser, nullptr);
    if (msg == nullptr) {
      // No message at the end of the stream is the normal end; no message before it is an error,
      // and the loop stops there rather than trying to find the next one.
      if (!G->parserEos(parser)) err = MboxError{true, "failed to parse the next message"};
      break;
    }
    MailMessage m = readMessage(*G, msg);
    // Released before `fn` runs, so the parsed message is not held in memory while the callback
    // works on the copy.
    G->objectUnref(msg);
    fn(std::move(m));
  }
  // The parser keeps its own reference to the stream, so both have to be released; the descriptor
  // is closed with the last one.
  G->objectUnref(parser);
  G->objectUnref(stream);
  return err;
}

}  // namespace cmd
