// A corpus file opened as a document, as the scanner opens it.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "doriziveze/common/byte_source.h"
#include "doriziveze/model/reader.h"

namespace doriziveze::model {

// The document of a corpus file, decrypted with the manifest's user password when it has one.
inline Result<std::unique_ptr<PdfReader>> openCorpusFile(const std::filesystem::path& path, const std::string& password) {
  auto src = common::FileReadSeeker::Open(path.string());
  if (!src) return src.error();
  auto r = NewPdfReader(std::move(src).value());
  if (!r) return r.error();
  if (!password.empty() && (*r)->parser->GetCrypter() && !(*r)->parser->IsAuthenticated()) {
    auto ok = (*r)->Decrypt(password);
    if (!ok) return ok.error();
  }
  return r;
}

}  // namespace doriziveze::model
