// An inline image (BI dictionary ID data EI) as the content-stream parser reads it, and what
// it means: its colour space, the decoder of its filters, whether it is a mask, and the image.
// The record is an operand of the BI operation; it is filled by the parser and not changed after.
// Thread safety: a value of the one caller that parsed it.
#pragma once

#include <memory>
#include <string>

#include "doriziveze/core/pdf_object.h"
#include "doriziveze/core/stream_encoder.h"
#include "doriziveze/model/colorspace.h"
#include "doriziveze/model/image.h"

namespace doriziveze::contentstream {

class ContentResources;

class ContentStreamInlineImage final : public core::PdfObject {
 public:
  ContentStreamInlineImage() : core::PdfObject(core::PdfObjectKind::Foreign) {}
  // "InlineImage(len=N)" and one line per present entry.
  std::string String() const override;
  // The entries with their full-form keys, then "ID ", the data and "\nEI\n" (no BI).
  std::string WriteString() const override;

  // The decoder of the image's filters; short names are mapped to full ones and the
  // parameters come from DecodeParms, as for a stream.
  [[nodiscard]] common::Result<std::shared_ptr<core::StreamEncoder>> GetEncoder() const;
  // ImageMask: absent false; a boolean its value; else "invalid object type".
  [[nodiscard]] common::Result<bool> IsMask() const;
  // The image's colour space: device names short or long, an Indexed array over a device
  // space, or a name of the resources' ColorSpace entries.
  [[nodiscard]] common::Result<model::PdfColorspacePtr> GetColorSpace(const ContentResources* resources) const;
  // The decoded image with its geometry.
  [[nodiscard]] common::Result<model::Image> ToImage(const ContentResources* resources) const;

  // Values as written in the dictionary; absent when the key was not there.
  core::PdfObjectPtr BitsPerComponent;  // BPC
  core::PdfObjectPtr ColorSpace;        // CS
  core::PdfObjectPtr Decode;            // D
  core::PdfObjectPtr DecodeParms;       // DP
  core::PdfObjectPtr Filter;            // F
  core::PdfObjectPtr Height;            // H
  core::PdfObjectPtr ImageMask;         // IM
  core::PdfObjectPtr Intent;
  core::PdfObjectPtr Interpolate;       // I
  core::PdfObjectPtr Width;             // W
  core::PdfObjectPtr L;                 // PDF 2.0's length of the data
  // The bytes between ID and EI as they stand in the content (still encoded).
  common::Bytes stream;
};

// An Indexed space from an inline [/I base hival lookup] array over a device base.
[[nodiscard]] common::Result<model::PdfColorspacePtr> newIndexedColorspaceFromPdfObject(const core::PdfObjectPtr& obj);

// The decoder a short or full filter name stands for, with its parameters (absent: none).
[[nodiscard]] common::Result<std::shared_ptr<core::StreamEncoder>> newEncoderFromInlineImage(
    const ContentStreamInlineImage& img);

}  // namespace doriziveze::contentstream
