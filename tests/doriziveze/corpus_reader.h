// A corpus file opened as the scanner opens it: with the manifest's user password, when it
// has one and the file is encrypted.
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

}  // namespace doriziveze::testing
