// A corpus file opened as the scanner opens it: with the manifest's user password, when it
// has one and the file is encrypted; or its object layer alone.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "doriziveze/common/byte_source.h"
#include "doriziveze/model/reader.h"

namespace doriziveze::testing {

inline common::Result<std::unique_ptr<model::PdfReader>> OpenCorpusFile(const std::filesystem::path& path,
                                                                        const std::string& password) {
  auto src = common::FileReadSeeker::Open(path.string());
  if (!src) return src.error();
  auto r = model::NewPdfReader(std::move(src).value());
  if (!r) return r.error();
  if (!password.empty() && (*r)->parser->GetCrypter() && !(*r)->parser->IsAuthenticated()) {
    auto ok = (*r)->Decrypt(password);
    if (!ok) return ok.error();
  }
  return r;
}

// A corpus file's object layer, an encrypted file authenticated with the empty password as the
// reader opens it; absent when the file does not open or that password does not authenticate.
inline std::unique_ptr<core::PdfParser> OpenCorpusParser(const std::filesystem::path& path) {
  auto src = common::FileReadSeeker::Open(path.string());
  if (!src) return nullptr;
  auto p = core::NewParser(std::move(src).value());
  if (!p) return nullptr;
  auto enc = (*p)->IsEncrypted();
  if (!enc) return nullptr;
  if (*enc) {
    auto ok = (*p)->Decrypt("");
    if (!ok || !*ok) return nullptr;
  }
  return std::move(*p);
}

}  // namespace doriziveze::testing
