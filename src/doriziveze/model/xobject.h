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
#include "doriziveze/model/image.h"

namespace doriziveze::model {

class PdfPageResources;

class XObjectForm {
 public:
  // The decoded data of the stream.
  [[nodiscard]] Result<common::Bytes> GetContentStream() const;
  // Encodes content with encoder, else the form's own filter, else none; on success Stream
  // and Filter take the result. An encoding error leaves the form as it was.
  [[nodiscard]] Status SetContentStream(common::ByteView content, std::shared_ptr<core::StreamEncoder> encoder);
  std::shared_ptr<core::PdfObjectStream> GetContainingPdfObject() const { return primitive; }
  // Writes the form into its stream (a new one when it has none) and returns the stream:
  // the filter's entries, /Type, /Subtype and the record's keys, then the stream's other
  // entries as they were; /Length and the data from Stream.
  std::shared_ptr<core::PdfObjectStream> ToPdfObject();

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
  // The decoded samples with the image's geometry and decode array. Errors: "height
  // attribute missing", "width attribute missing", "bits per component missing", a size
  // beyond the stream's pixel limit, the decoder's, "invalid type" for a /Decode that is no
  // array, core's ErrTypeError for one with an element that is no number.
  [[nodiscard]] Result<Image> ToImage() const;
  // Encodes img with the image's filter (its parameters taken from img) and takes its
  // geometry; cs absent chooses the device space by img's component count ("colorspace
  // undefined" for another count). A failure changes nothing.
  [[nodiscard]] Status SetImage(const Image& img, std::shared_ptr<PdfColorspace> cs);
  // Re-encodes the data with encoder. Without BitsPerComponent it refuses: the encoder's
  // parameters need the depth. A failure changes nothing.
  [[nodiscard]] Status SetFilter(std::shared_ptr<core::StreamEncoder> encoder);
  // As the form's writer, with the image's keys.
  std::shared_ptr<core::PdfObjectStream> ToPdfObject();
  // Width, Height, ColorComponents (of ColorSpace) and BitsPerComponent; 0 for an absent one.
  std::shared_ptr<core::PdfObjectDictionary> getParamsDict() const;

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
