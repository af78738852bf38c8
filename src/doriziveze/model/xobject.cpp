#include "doriziveze/model/xobject.h"

#include "doriziveze/common/logger.h"
#include "doriziveze/core/errors.h"
#include "doriziveze/model/resources.h"

namespace doriziveze::model {

using common::Log;
using namespace core;

Result<common::Bytes> XObjectForm::GetContentStream() const { return DecodeStream(*primitive); }

Result<std::unique_ptr<XObjectForm>> NewXObjectFormFromStream(const std::shared_ptr<PdfObjectStream>& stream) {
  auto form = std::make_unique<XObjectForm>();
  form->primitive = stream;
  auto filter = NewEncoderFromStream(*stream);
  if (!filter) return filter.error();
  form->Filter = *filter;

  // Traced, unlike the other keys: a Subtype given by reference is still the form's kind,
  // as the resource lookup already reports it.
  if (auto subtype = stream->Get("Subtype")) {
    auto name = As<PdfObjectName>(TraceToDirectObject(subtype));
    if (!name) return Error("type error");
    if (name->val != "Form") {
      Log.Debug("Invalid form subtype");
      return Error("invalid form subtype");
    }
  }
  form->FormType = stream->Get("FormType");
  form->BBox = stream->Get("BBox");
  form->Matrix = stream->Get("Matrix");
  if (auto res = stream->Get("Resources")) {
    auto dict = As<PdfObjectDictionary>(TraceToDirectObject(res));
    if (!dict) {
      Log.Debug("Invalid XObject Form Resources object, pointing to non-dictionary");
      return ErrTypeError;
    }
    auto r = NewPdfPageResourcesFromDict(dict);
    if (!r) return r.error();
    form->Resources = *r;
  }
  form->Group = stream->Get("Group");
  form->Ref = stream->Get("Ref");
  form->MetaData = stream->Get("Metadata");
  form->PieceInfo = stream->Get("PieceInfo");
  form->LastModified = stream->Get("LastModified");
  form->StructParent = stream->Get("StructParent");
  form->StructParents = stream->Get("StructParents");
  form->OPI = stream->Get("OPI");
  form->OC = stream->Get("OC");
  form->Name = stream->Get("Name");
  form->Stream = stream->Stream;
  return form;
}

Result<std::unique_ptr<XObjectImage>> NewXObjectImageFromStream(const std::shared_ptr<PdfObjectStream>& stream) {
  auto img = std::make_unique<XObjectImage>();
  img->primitive = stream;
  auto filter = NewEncoderFromStream(*stream);
  if (!filter) return filter.error();
  img->Filter = *filter;

  auto width = TraceToDirectObject(stream->Get("Width"));
  if (!width) return Error("width missing");
  auto w = As<PdfObjectInteger>(width);
  if (!w) return Error("invalid image width object");
  img->Width = w->val;

  auto height = TraceToDirectObject(stream->Get("Height"));
  if (!height) return Error("height missing");
  auto h = As<PdfObjectInteger>(height);
  if (!h) return Error("invalid image height object");
  img->Height = h->val;

  if (auto cs = TraceToDirectObject(stream->Get("ColorSpace"))) {
    auto loaded = NewPdfColorspaceFromPdfObject(stream->Get("ColorSpace"));
    if (!loaded) return loaded.error();
    img->ColorSpace = *loaded;
  } else {
    Log.Debug("XObject Image colorspace not specified - assuming 1 color component");
    img->ColorSpace = NewPdfColorspaceDeviceGray();
  }

  if (auto bpc = TraceToDirectObject(stream->Get("BitsPerComponent"))) {
    auto b = As<PdfObjectInteger>(bpc);
    if (!b) return Error("invalid image bits per component object");
    img->BitsPerComponent = b->val;
  }

  img->Intent = stream->Get("Intent");
  img->ImageMask = stream->Get("ImageMask");
  img->Mask = stream->Get("Mask");
  img->Decode = stream->Get("Decode");
  img->Interpolate = stream->Get("Interpolate");
  img->Alternatives = stream->Get("Alternatives");
  img->SMask = stream->Get("SMask");
  img->SMaskInData = stream->Get("SMaskInData");
  img->Matte = stream->Get("Matte");
  img->Name = stream->Get("Name");
  img->StructParent = stream->Get("StructParent");
  img->ID = stream->Get("ID");
  img->OPI = stream->Get("OPI");
  img->Metadata = stream->Get("Metadata");
  img->OC = stream->Get("OC");
  img->Stream = stream->Stream;
  return img;
}

}  // namespace doriziveze::model
