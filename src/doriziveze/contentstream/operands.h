// Operations and operands as the content-stream parser holds them: one store per parsed content
// of small records (numbers and booleans inline, names and strings as bytes of the store, arrays
// and dictionaries as ranges of further records, a dictionary's as key, value, key, value), so
// that parsing allocates nothing per operand. An operand is made an object of the object layer
// only when a consumer asks for one (ToObject).
// Thread safety: read-only once parsed. Views (ContentOperand, ContentOperands, the bytes of
// Name and Str) stay valid as long as the ContentStreamOperations they came from, moves included.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "doriziveze/common/result.h"
#include "doriziveze/core/pdf_object.h"

namespace doriziveze::contentstream {

class ContentStreamInlineImage;

struct OperandRecord {
  union {
    std::int64_t i;
    double f;
    bool b;
    std::uint32_t off;  // names and strings: into bytes; arrays, dictionaries: into records; images
  };
  std::uint32_t len = 0;  // bytes of a name or string, records of an array or dictionary
  core::PdfObjectKind kind = core::PdfObjectKind::Null;
  bool isHex = false;
};

struct OperandStore {
  std::vector<OperandRecord> records;
  std::string bytes;
  std::vector<core::PdfObjectPtr> images;  // inline images (kind Foreign)
};

// The object a record stands for, made afresh (an inline image: its record object). Nesting is
// what the parser accepted, so the recursion is bounded by the parser's nesting limit.
core::PdfObjectPtr ToObject(const OperandStore& store, const OperandRecord& rec);

class ContentOperands;

// One operand: the object layer's kinds, read without making objects.
class ContentOperand {
 public:
  ContentOperand(const OperandStore* store, const OperandRecord* rec) : store_(store), rec_(rec) {}

  core::PdfObjectKind Kind() const { return rec_->kind; }
  bool IsNumber() const { return Kind() == core::PdfObjectKind::Integer || Kind() == core::PdfObjectKind::Float; }
  // An integer's or real's value, else ErrNotANumber (core::GetNumberAsFloat's answers).
  [[nodiscard]] common::Result<double> Float() const;
  // An integer's value; a real is none (core::GetIntVal's answers).
  std::pair<std::int64_t, bool> Int() const;
  // A name's text, a string's bytes; false for other kinds.
  std::pair<std::string_view, bool> Name() const { return bytesOf(core::PdfObjectKind::Name); }
  std::pair<std::string_view, bool> Str() const { return bytesOf(core::PdfObjectKind::String); }
  bool IsHex() const { return rec_->isHex; }
  // An array's elements, or a dictionary's keys and values in turn; empty for other kinds.
  ContentOperands Elements() const;
  // The inline image of a BI operation, else null.
  const ContentStreamInlineImage* InlineImage() const;
  core::PdfObjectPtr ToObject() const { return contentstream::ToObject(*store_, *rec_); }

 private:
  std::pair<std::string_view, bool> bytesOf(core::PdfObjectKind kind) const {
    if (rec_->kind != kind) return {std::string_view(), false};
    return {std::string_view(store_->bytes).substr(rec_->off, rec_->len), true};
  }
  const OperandStore* store_;
  const OperandRecord* rec_;
};

// A range of operands (an operation's, or an array's elements).
class ContentOperands {
 public:
  ContentOperands() = default;
  ContentOperands(const OperandStore* store, std::uint32_t begin, std::uint32_t size)
      : store_(store), begin_(begin), size_(size) {}

  class iterator {
   public:
    iterator(const OperandStore* s, std::uint32_t i) : s_(s), i_(i) {}
    ContentOperand operator*() const { return ContentOperand(s_, &s_->records[i_]); }
    iterator& operator++() {
      ++i_;
      return *this;
    }
    bool operator!=(const iterator& o) const { return i_ != o.i_; }

   private:
    const OperandStore* s_;
    std::uint32_t i_;
  };

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // REQUIRES: i < size().
  ContentOperand operator[](std::size_t i) const { return ContentOperand(store_, &store_->records[begin_ + i]); }
  // std::out_of_range beyond the end, as a vector's at.
  ContentOperand at(std::size_t i) const;
  // REQUIRES: !empty().
  ContentOperand back() const { return (*this)[size_ - 1]; }
  iterator begin() const { return iterator(store_, begin_); }
  iterator end() const { return iterator(store_, begin_ + size_); }

  // Every operand's number, in order, into out (which holds size()); else ErrNotANumber.
  [[nodiscard]] common::Status Floats(double* out) const;
  // The operands as objects of the object layer, made afresh.
  std::vector<core::PdfObjectPtr> ToObjects() const;

 private:
  const OperandStore* store_ = nullptr;
  std::uint32_t begin_ = 0;
  std::uint32_t size_ = 0;
};

inline ContentOperands ContentOperand::Elements() const {
  if (rec_->kind != core::PdfObjectKind::Array && rec_->kind != core::PdfObjectKind::Dictionary) return {};
  return ContentOperands(store_, rec_->off, rec_->len);
}

struct ContentStreamOperation {
  ContentOperands Params;  // operands in order; for BI the last is the inline image
  std::string Operand;     // the operator's text
};

// The operations of one parsed content and the store their operands live in. Move-only: the
// operands refer to the store, which a move keeps in place.
class ContentStreamOperations {
 public:
  ContentStreamOperations() : store_(std::make_unique<OperandStore>()) {}
  ContentStreamOperations(ContentStreamOperations&&) = default;
  ContentStreamOperations& operator=(ContentStreamOperations&&) = default;
  ContentStreamOperations(const ContentStreamOperations&) = delete;
  ContentStreamOperations& operator=(const ContentStreamOperations&) = delete;

  using const_iterator = std::vector<ContentStreamOperation>::const_iterator;
  const_iterator begin() const { return ops_.begin(); }
  const_iterator end() const { return ops_.end(); }
  std::size_t size() const { return ops_.size(); }
  bool empty() const { return ops_.empty(); }
  const ContentStreamOperation& operator[](std::size_t i) const { return ops_[i]; }
  const ContentStreamOperation& at(std::size_t i) const { return ops_.at(i); }
  const ContentStreamOperation& back() const { return ops_.back(); }
  // Drops the last operation (its operands stay in the store). REQUIRES: !empty().
  void pop_back() { ops_.pop_back(); }
  // Gives back what growing the operations and the store left unused: for contents that are
  // kept (forms, cached per document). Views stay valid.
  void ShrinkToFit();
  // Bytes held by the operations and their store (heap blocks as allocated).
  std::size_t Footprint() const;

 private:
  friend class ContentStreamParser;
  std::vector<ContentStreamOperation> ops_;
  std::unique_ptr<OperandStore> store_;
};

}  // namespace doriziveze::contentstream
