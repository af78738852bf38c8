// Reading a mailbox file message by message through GMime: for each message its subject,
// its HTML body and its attachments, each decoded and capped at the scan's size limit.
// Thread safety: one reader per mailbox; GMime is started once per process.
#pragma once

#include <functional>
#include <optional>
#include <vector>
#include <string>

#include "doriziveze/common/result.h"

namespace cmd {

struct MailPart {
  std::string fileName;  // attachments only
  std::string data;      // transfer-decoded bytes, at most the scan limit
  bool truncated = false;
};

struct MailMessage {
  std::string subject;
  MailPart html;  // empty when the message has no HTML body
  std::vector<MailPart> attachments;
};

// Calls `fn` for every message of the mbox file, in order. Fails when the file (or GMime, opened
// on first use) cannot be opened (`opened` false) or a message cannot be read (`opened` true).
struct MboxError {
  bool opened = false;
  std::string message;
};
std::optional<MboxError> readMbox(const std::string& path,
                                  const std::function<void(MailMessage&&)>& fn);

// Starts GMime and sends GLib's messages to the process logger.
void initMail();

}  // namespace cmd
