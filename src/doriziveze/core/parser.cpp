#include "doriziveze/core/parser.h"

#include <fmt/format.h>

#include "doriziveze/common/logger.h"

namespace doriziveze::core {

using common::Log;

std::string Version::String() const { return fmt::format("{}.{}", Major, Minor); }

PdfParser::PdfParser(std::unique_ptr<common::ReadSeeker> source, const Limits& limits)
    : base_(std::move(source)), rs_(base_.get()), limits_(limits) {
  reader_ = std::make_unique<BufferedReader>(rs_);
}

PdfParser::~PdfParser() {
  // Break every link between the containers this parser made, so that cycles created by
  // deep resolution do not keep each other alive.
  for (auto& w : store_) {
    auto obj = w.lock();
    if (!obj) continue;
    switch (obj->Kind()) {
      case PdfObjectKind::Dictionary: static_cast<PdfObjectDictionary&>(*obj).Clear(); break;
      case PdfObjectKind::Array: static_cast<PdfObjectArray&>(*obj).Clear(); break;
      case PdfObjectKind::IndirectObject: static_cast<PdfIndirectObject&>(*obj).Inner.reset(); break;
      case PdfObjectKind::Stream: static_cast<PdfObjectStream&>(*obj).Dict.reset(); break;
      default: break;
    }
  }
}

void PdfParser::registerContainer(const std::shared_ptr<PdfObject>& obj) {
  if (store_.size() >= storeCompactAt_) {
    std::erase_if(store_, [](const std::weak_ptr<PdfObject>& w) { return w.expired(); });
    storeCompactAt_ = std::max<std::size_t>(4096, store_.size() * 2);
  }
  store_.push_back(obj);
}

Status PdfParser::chargeDecodedBytes(std::uint64_t n) {
  decodedBytes_ += n;
  return common::CheckLimit(decodedBytes_, limits_.maxDocumentDecodedBytes, "decoded bytes of the document");
}

}  // namespace doriziveze::core

namespace doriziveze::core {

Result<std::pair<PdfObjectPtr, bool>> PdfParser::resolveReference(const PdfObjectReference& ref) {
  auto it = ObjCache.find(ref.ObjectNumber);
  if (it != ObjCache.end()) return std::make_pair(it->second, true);
  return Error("object lookup not built yet");
}

}  // namespace doriziveze::core
