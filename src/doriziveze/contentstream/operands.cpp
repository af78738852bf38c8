/*
 * Turns the parser's compact records into objects of the object layer and answers typed questions
 * about them without making objects. Records refer to their text, children and images by offset
 * into one store, so each read needs both the record and its store. The operations can also trim
 * that store and report the memory they hold.
 */
#include "doriziveze/contentstream/operands.h"

#include <stdexcept>

#include "doriziveze/contentstream/inline_image.h"
#include "doriziveze/core/errors.h"

namespace doriziveze::contentstream {

using core::PdfObjectKind;

core::PdfObjectPtr ToObject(const OperandStore& store, const OperandRecord& rec) {
  switch (rec.kind) {
    case PdfObjectKind::Bool: return core::MakeBool(rec.b);
    case PdfObjectKind::Integer: return core::MakeInteger(rec.i);
    case PdfObjectKind::Float: return core::MakeFloat(rec.f);
    case PdfObjectKind::Name: return core::MakeName(std::string_view(store.bytes).substr(rec.off, rec.len));
    case PdfObjectKind::String: {
      auto s = core::MakeString(std::string_view(store.bytes).substr(rec.off, rec.len));
      s->isHex = rec.isHex;
      return s;
    }
    case PdfObjectKind::Array: {
      auto arr = core::MakeArray();
      arr->vec.reserve(rec.len);
      // The elements are consecutive records. An element that is itself an array or dictionary has
      // its own range, which the recursive call follows.
      for (std::uint32_t k = 0; k < rec.len; ++k) arr->vec.push_back(ToObject(store, store.records[rec.off + k]));
      return arr;
    }
    case PdfObjectKind::Dictionary: {
      auto dict = core::MakeDict();
      // Records alternate between key and value: a length of 4 gives the pairs (0, 1) and (2, 3).
      // The bound keeps k + 1 inside the range, so a key without a value is not read.
      for (std::uint32_t k = 0; k + 1 < rec.len; k += 2) {
        const OperandRecord& key = store.records[rec.off + k];
        dict->Set(std::string_view(store.bytes).substr(key.off, key.len),
                  ToObject(store, store.records[rec.off + k + 1]));
      }
      return dict;
    }
    case PdfObjectKind::Foreign: return store.images[rec.off];
    default: return core::MakeNull();
  }
}

common::Result<double> ContentOperand::Float() const {
  if (rec_->kind == PdfObjectKind::Float) return rec_->f;
  if (rec_->kind == PdfObjectKind::Integer) return static_cast<double>(rec_->i);
  return core::ErrNotANumber;
}

std::pair<std::int64_t, bool> ContentOperand::Int() const {
  if (rec_->kind != PdfObjectKind::Integer) return {0, false};
  return {rec_->i, true};
}

const ContentStreamInlineImage* ContentOperand::InlineImage() const {
  if (rec_->kind != PdfObjectKind::Foreign) return nullptr;
  // The unchecked cast relies on the images list holding nothing but inline images.
  return static_cast<const ContentStreamInlineImage*>(store_->images[rec_->off].get());
}

ContentOperand ContentOperands::at(std::size_t i) const {
  if (i >= size_) throw std::out_of_range("content operand index");
  return (*this)[i];
}

common::Status ContentOperands::Floats(double* out) const {
  for (std::uint32_t k = 0; k < size_; ++k) {
    auto v = (*this)[k].Float();
    if (!v) return v.error();
    // Numbers before a failing operand are already written: for 1, /N, 3 out[0] is 1 and the rest
    // is untouched.
    out[k] = *v;
  }
  return {};
}

std::vector<core::PdfObjectPtr> ContentOperands::ToObjects() const {
  std::vector<core::PdfObjectPtr> out;
  out.reserve(size_);
  for (auto o : *this) out.push_back(o.ToObject());
  return out;
}

void ContentStreamOperations::ShrinkToFit() {
  ops_.shrink_to_fit();
  // A moved-from object has no store.
  if (!store_) return;
  store_->records.shrink_to_fit();
  store_->bytes.shrink_to_fit();
  store_->images.shrink_to_fit();
}

std::size_t ContentStreamOperations::Footprint() const {
  std::size_t n = ops_.capacity() * sizeof(ContentStreamOperation);
  for (const auto& op : ops_) {
    // Short texts live inside the string object, which the line above has counted; longer ones
    // have a heap block with one more byte for the terminator.
    if (op.Operand.capacity() > 15) n += op.Operand.capacity() + 1;
  }
  if (!store_) return n;
  // Capacity is counted instead of size, since unused room is held too.
  n += store_->records.capacity() * sizeof(OperandRecord) + store_->bytes.capacity() +
       store_->images.capacity() * sizeof(core::PdfObjectPtr);
  for (const auto& img : store_->images) {
    if (auto* ii = dynamic_cast<const ContentStreamInlineImage*>(img.get())) n += ii->stream.capacity() + 256;
  }
  return n;
}

}  // namespace doriziveze::contentstream
