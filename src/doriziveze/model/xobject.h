// Form and image XObjects: streams that content paints by name. Both records keep the stream
// they were read from; neither caches decoded data. Made on each lookup, owned by the caller.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "doriziveze/core/pdf_object.h"
#include "doriziveze/core/stream_encoder.h"
#include "doriziveze/model/colorspace.h"
#include "doriziveze/model/errors.h"

namespace doriziveze::model {

class PdfPageResources;

class XObjectForm {
 public:
  // The decoded data of the stream.
  [[nodiscard]] Result<common::Bytes> GetContentStream() const;
  std::shared_ptr<core::PdfObjectStream> GetContainingPdfObject() const { return primitive; }

  std::shared_ptr<core::StreamEncoder> Filter;  // the stream's filter chain
  core::PdfObjectPtr FormType;
  core::PdfObjectPtr BBox;
  core::PdfObjectPtr Matrix;
  std::shared_ptr<PdfPageResources> Resources;  // absent when the form has none
  core::PdfObjectPtr Group;
  core::PdfObjectPtr Ref;
  core::PdfObjectPtr MetaData;
  core::PdfObjectPtr PieceInfo;
  core::PdfObjectPtr LastModified;
  core::PdfObjectPtr StructParent;
  core::PdfObjectPtr StructParents;
  core::PdfObjectPtr OPI;
  core::PdfObjectPtr OC;
  core::PdfObjectPtr Name;
  common::Bytes Stream;  // still encoded by Filter
  std::shared_ptr<core::PdfObjectStream> primitive;
};

class XObjectImage {
 public:
  std::shared_ptr<core::PdfObjectStream> GetContainingPdfObject() const { return primitive; }

  std::optional<std::int64_t> Width;
  std::optional<std::int64_t> Height;
  std::shared_ptr<PdfColorspace> ColorSpace;  // DeviceGray when the stream names none
  std::optional<std::int64_t> BitsPerComponent;
  std::shared_ptr<core::StreamEncoder> Filter;
  core::PdfObjectPtr Intent;
  core::PdfObjectPtr ImageMask;
  core::PdfObjectPtr Mask;
  core::PdfObjectPtr Matte;
  core::PdfObjectPtr Decode;
  core::PdfObjectPtr Interpolate;
  core::PdfObjectPtr Alternatives;
  core::PdfObjectPtr SMask;
  core::PdfObjectPtr SMaskInData;
  core::PdfObjectPtr Name;
  core::PdfObjectPtr StructParent;
  core::PdfObjectPtr ID;
  core::PdfObjectPtr OPI;
  core::PdfObjectPtr Metadata;
  core::PdfObjectPtr OC;
  common::Bytes Stream;  // still encoded by Filter
  std::shared_ptr<core::PdfObjectStream> primitive;
};

// REQUIRES: stream is present (and has its dictionary).
[[nodiscard]] Result<std::unique_ptr<XObjectForm>> NewXObjectFormFromStream(
    const std::shared_ptr<core::PdfObjectStream>& stream);
[[nodiscard]] Result<std::unique_ptr<XObjectImage>> NewXObjectImageFromStream(
    const std::shared_ptr<core::PdfObjectStream>& stream);

}  // namespace doriziveze::model
