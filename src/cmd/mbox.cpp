#include "cmd/mbox.h"

#include <fcntl.h>
#include <gmime/gmime.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>

#include "strutil/log.h"
#include "textextract/textextract.h"

namespace cmd {

namespace {

void toLogger(const gchar* domain, GLogLevelFlags, const gchar* message, gpointer) {
  strutil::Logf("{}: {}", domain != nullptr ? domain : "glib", message != nullptr ? message : "");
}

// The part's content decoded from its transfer encoding, read in pieces up to the limit.
MailPart readPart(GMimePart* part) {
  MailPart out;
  GMimeDataWrapper* content = g_mime_part_get_content(part);
  if (content == nullptr) return out;
  GMimeStream* raw = g_mime_data_wrapper_get_stream(content);
  if (raw == nullptr) return out;
  g_mime_stream_reset(raw);
  GMimeStream* filtered = g_mime_stream_filter_new(raw);
  GMimeContentEncoding enc = g_mime_data_wrapper_get_encoding(content);
  if (enc != GMIME_CONTENT_ENCODING_DEFAULT) {
    GMimeFilter* f = g_mime_filter_basic_new(enc, FALSE);
    g_mime_stream_filter_add(GMIME_STREAM_FILTER(filtered), f);
    g_object_unref(f);
  }
  const size_t limit = textextract::kMaxScanBytes;
  char buf[16384];
  while (true) {
    ssize_t got = g_mime_stream_read(filtered, buf, sizeof buf);
    if (got <= 0) break;
    size_t room = limit - out.data.size();
    if (static_cast<size_t>(got) > room) {
      out.data.append(buf, room);
      out.truncated = true;
      break;
    }
    out.data.append(buf, static_cast<size_t>(got));
  }
  g_object_unref(filtered);
  return out;
}

MailMessage readMessage(GMimeMessage* msg) {
  MailMessage m;
  const char* subject = g_mime_message_get_subject(msg);
  m.subject = subject != nullptr ? subject : "";
  GMimeObject* top = g_mime_message_get_mime_part(msg);
  if (top == nullptr) return m;
  bool haveHtml = false;
  std::set<GMimeObject*> seen;  // the iterator may or may not yield the top part itself
  auto visit = [&](GMimeObject* obj) {
    if (obj == nullptr || !seen.insert(obj).second || !GMIME_IS_PART(obj)) return;
    GMimePart* part = GMIME_PART(obj);
    if (g_mime_part_is_attachment(part)) {
      MailPart a = readPart(part);
      const char* name = g_mime_part_get_filename(part);
      a.fileName = name != nullptr ? name : "";
      m.attachments.push_back(std::move(a));
      return;
    }
    GMimeContentType* ct = g_mime_object_get_content_type(obj);
    if (!haveHtml && ct != nullptr && g_mime_content_type_is_type(ct, "text", "html")) {
      m.html = readPart(part);
      haveHtml = true;
    }
  };
  visit(top);
  GMimePartIter* it = g_mime_part_iter_new(top);
  for (bool ok = g_mime_part_iter_is_valid(it); ok; ok = g_mime_part_iter_next(it)) {
    visit(g_mime_part_iter_get_current(it));
  }
  g_mime_part_iter_free(it);
  return m;
}

}  // namespace

void initMail() {
  static std::once_flag once;
  std::call_once(once, [] {
    g_log_set_default_handler(toLogger, nullptr);
    g_mime_init();
  });
}

std::optional<MboxError> readMbox(const std::string& path,
                                  const std::function<void(MailMessage&&)>& fn) {
  initMail();
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return MboxError{false, "open " + path + ": " + std::strerror(errno)};
  GMimeStream* stream = g_mime_stream_fs_new(fd);  // owns fd
  GMimeParser* parser = g_mime_parser_new_with_stream(stream);
  g_mime_parser_set_format(parser, GMIME_FORMAT_MBOX);
  std::optional<MboxError> err;
  while (!g_mime_parser_eos(parser)) {
    GMimeMessage* msg = g_mime_parser_construct_message(parser, nullptr);
    if (msg == nullptr) {
      if (!g_mime_parser_eos(parser)) err = MboxError{true, "failed to parse the next message"};
      break;
    }
    MailMessage m = readMessage(msg);
    g_object_unref(msg);
    fn(std::move(m));
  }
  g_object_unref(parser);
  g_object_unref(stream);
  return err;
}

}  // namespace cmd
