/*
 * Reads form and image XObject streams into records and writes the records back into the same
 * streams. Reading builds the filter, checks the entries the code computes with and keeps the
 * others as found, while the data stay encoded. The setters encode into the record's Stream and
 * Filter only; the underlying stream changes when ToPdfObject passes the record to writeXObject.
 * GetContentStream and ToImage decode that underlying stream, so content newly set is visible to
 * them only after ToPdfObject.
 */
#include "doriziveze/model/xobject.h"

#include "doriziveze/common/logger.h"
#include "doriziveze/core/errors.h"
#include "doriziveze/model/dict_rewrite.h"
#include "doriziveze/model/resources.h"

namespace doriziveze::model {

using common::Log;
using namespace core;

// Needs primitive: a form built in memory has none until ToPdfObject creates it.
Result<common::Bytes> XObjectForm::GetContentStream() const { return DecodeStream(*primitive); }

Result<std::unique_ptr<XObjectForm>> NewXObjectFormFromStream(const std::shared_ptr<PdfObjectStream>& stream) {
  auto form = std::make_unique<XObjectForm>();
  form->primitive = stream;
  // Stream is taken over encoded, so a form whose filter cannot be built is refused before
  // anything else is read.
  auto filter = NewEncoderFromStream(*stream);
  if (!filter) return filter.error();
  form->Filter = *filter;

  // Traced, unlike the other keys: a Subtype given by reference is still the form's kind,
  // as the resource lookup already reports it.
  if (auto subtype = stream->Get("Subtype")) {
    auto name = As<PdfObjectName>(TraceToDirectObject(subtype));
    if (!name) return Error("type error");
    // A stream with no Subtype at all is accepted as a form; one that names another kind, such as
    // Image, is refused.
    if (name->val != "Form") {
      Log.Debug("Invalid form subtype");
      return Error("invalid form subtype");
    }
  }
  // Kept as found, references included, so that writing the form puts the same objects back.
  form->FormType = stream->Get("FormType");
  form->BBox = stream->Get("BBox");
  form->Matrix = stream->Get("Matrix");
  if (auto res = stream->Get("Resources")) {
    // Resources are needed as a record, so a reference is followed here. A form without the entry
    // keeps a null Resources, and an entry that is no dictionary fails the whole read.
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

  // The geometry is computed with, so references are followed and the value must be an integer: a
  // real such as 100.0 is an error, reported differently from a missing entry.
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

  // Tracing serves only to see whether there is a value; the loader gets the entry itself, with
  // any reference intact.
  if (auto cs = TraceToDirectObject(stream->Get("ColorSpace"))) {
    auto loaded = NewPdfColorspaceFromPdfObject(stream->Get("ColorSpace"));
    if (!loaded) return loaded.error();
    img->ColorSpace = *loaded;
  } else {
    Log.Debug("XObject Image colorspace not specified - assuming 1 color component");
    img->ColorSpace = NewPdfColorspaceDeviceGray();
  }

  // An absent depth is no error here. ToImage and SetFilter refuse such an image later, because
  // they need the number.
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

namespace {

// The stream keys the written data decides; never carried over from the old dictionary.
bool streamDataKey(std::string_view k) {
  // Old values of these keys describe the earlier data. A leftover Filter, for example, would make
  // a reader decode the new bytes the wrong way.
  return oneOf(k, {"Filter", "DecodeParms", "Length", "DL", "F", "FFilter", "FDecodeParms"});
}

// The common frame of both writers: a fresh dictionary from the filter (else the old one
// updated in place), /Type and /Subtype, the record's keys by writeKeys, /Length and the data,
// then the old entries the record does not model.
std::shared_ptr<PdfObjectStream> writeXObject(std::shared_ptr<PdfObjectStream>& primitive, StreamEncoder* filter,
                                              const char* subtype, const Bytes& data,
                                              const std::function<void(PdfObjectDictionary&)>& writeKeys,
                                              const std::function<bool(std::string_view)>& modelled) {
  // primitive is the record's own member, passed by reference, so a stream made here stays with
  // the record and later writes reuse it.
  if (!primitive) {
    primitive = std::make_shared<PdfObjectStream>();
    primitive->Dict = MakeDict();
  }
  if (!primitive->Dict) primitive->Dict = MakeDict();
  auto& d = *primitive->Dict;
  oldEntries old;
  // With a filter the dictionary is emptied and the filter's entries go in first. Without one, old
  // stays empty, the last step has nothing to restore, and entries whose field is null remain in
  // place.
  if (filter) {
    old = takeEntries(d);
    d.Merge(filter->MakeStreamDict());
  }
  d.Set("Type", MakeName("XObject"));
  d.Set("Subtype", MakeName(subtype));
  // Runs after the merge, so the record's values win over entries of the same name from the
  // filter.
  writeKeys(d);
  // Set last from the actual byte count, so neither the filter nor the record can leave a length
  // that disagrees with the data.
  d.Set("Length", MakeInteger(static_cast<std::int64_t>(data.size())));
  primitive->Stream = data;
  restoreEntries(d, old, [&](std::string_view k) { return streamDataKey(k) || oneOf(k, {"Type", "Subtype"}) || modelled(k); });
  return primitive;
}

}  // namespace

Status XObjectForm::SetContentStream(ByteView content, std::shared_ptr<StreamEncoder> encoder) {
  // The encoder finally chosen becomes the form's Filter, so a later call without one uses it
  // again.
  if (!encoder) encoder = Filter;
  if (!encoder) encoder = NewRawEncoder();
  auto encoded = encoder->EncodeBytes(content);
  if (!encoded) return encoded.error();
  // Data and filter are replaced together and only after encoding succeeded; one without the other
  // could not be decoded.
  Stream = std::move(*encoded);
  Filter = std::move(encoder);
  return {};
}

std::shared_ptr<PdfObjectStream> XObjectForm::ToPdfObject() {
  return writeXObject(
      primitive, Filter.get(), "Form", Stream,
      [this](PdfObjectDictionary& d) {
        d.SetIfNotNil("FormType", FormType);
        d.SetIfNotNil("BBox", BBox);
        d.SetIfNotNil("Matrix", Matrix);
        // The resources record is written by its own ToPdfObject, and the result becomes the
        // entry.
        if (Resources) d.SetIfNotNil("Resources", Resources->ToPdfObject());
        d.SetIfNotNil("Group", Group);
        d.SetIfNotNil("Ref", Ref);
        d.SetIfNotNil("Metadata", MetaData);
        d.SetIfNotNil("PieceInfo", PieceInfo);
        d.SetIfNotNil("LastModified", LastModified);
        d.SetIfNotNil("StructParent", StructParent);
        d.SetIfNotNil("StructParents", StructParents);
        d.SetIfNotNil("OPI", OPI);
        d.SetIfNotNil("OC", OC);
        d.SetIfNotNil("Name", Name);
      },
      [](std::string_view k) {
        // Has to name the keys set in the function above. If Group is cleared in the record, its
        // listing here keeps the old Group entry from returning.
        return oneOf(k, {"FormType", "BBox", "Matrix", "Resources", "Group", "Ref", "Metadata", "PieceInfo",
                         "LastModified", "StructParent", "StructParents", "OPI", "OC", "Name"});
      });
}

std::shared_ptr<PdfObjectStream> XObjectImage::ToPdfObject() {
  return writeXObject(
      primitive, Filter.get(), "Image", Stream,
      [this](PdfObjectDictionary& d) {
        // Width and Height are written even when absent, as 0, whereas an absent BitsPerComponent
        // leaves its key out.
        d.Set("Width", MakeInteger(Width.value_or(0)));
        d.Set("Height", MakeInteger(Height.value_or(0)));
        if (BitsPerComponent) d.Set("BitsPerComponent", MakeInteger(*BitsPerComponent));
        if (ColorSpace) d.SetIfNotNil("ColorSpace", ColorSpace->ToPdfObject());
        d.SetIfNotNil("Intent", Intent);
        d.SetIfNotNil("ImageMask", ImageMask);
        d.SetIfNotNil("Mask", Mask);
        d.SetIfNotNil("Decode", Decode);
        d.SetIfNotNil("Interpolate", Interpolate);
        d.SetIfNotNil("Alternatives", Alternatives);
        d.SetIfNotNil("SMask", SMask);
        d.SetIfNotNil("SMaskInData", SMaskInData);
        d.SetIfNotNil("Matte", Matte);
        d.SetIfNotNil("Name", Name);
        d.SetIfNotNil("StructParent", StructParent);
        d.SetIfNotNil("ID", ID);
        d.SetIfNotNil("OPI", OPI);
        d.SetIfNotNil("Metadata", Metadata);
        d.SetIfNotNil("OC", OC);
      },
      [](std::string_view k) {
        // The same pairing as in the form's writer: a key added above must be added here too.
        return oneOf(k, {"Width", "Height", "BitsPerComponent", "ColorSpace", "Intent", "ImageMask", "Mask", "Decode",
                         "Interpolate", "Alternatives", "SMask", "SMaskInData", "Matte", "Name", "StructParent", "ID",
                         "OPI", "Metadata", "OC"});
      });
}

std::shared_ptr<PdfObjectDictionary> XObjectImage::getParamsDict() const {
  auto d = MakeDict();
  d->Set("Width", MakeInteger(Width.value_or(0)));
  d->Set("Height", MakeInteger(Height.value_or(0)));
  // 0 without a colour space, whereas ToImage assumes one component in that case.
  d->Set("ColorComponents", MakeInteger(ColorSpace ? ColorSpace->GetNumComponents() : 0));
  d->Set("BitsPerComponent", MakeInteger(BitsPerComponent.value_or(0)));
  return d;
}

Result<Image> XObjectImage::ToImage() const {
  if (!Height) return Error("height attribute missing");
  if (!Width) return Error("width attribute missing");
  if (!BitsPerComponent) return Error("bits per component missing");
  Image img;
  img.Width = *Width;
  img.Height = *Height;
  img.BitsPerComponent = *BitsPerComponent;
  img.ColorComponents = ColorSpace ? ColorSpace->GetNumComponents() : 1;
  // The limits belong to the stream being read; an image without a stream uses the defaults.
  const auto& limits = primitive ? LimitsFor(*primitive) : common::Limits::Default();
  // Checked before decoding, so a declared geometry beyond the limit fails without spending work
  // on the data. The size itself is not used further.
  auto size = imageDataBits(img, limits.maxImagePixels);
  if (!size) return size.error();
  if (primitive) {
    auto data = DecodeStream(*primitive);
    if (!data) return data.error();
    img.Data = std::move(*data);
  }
  // Without the entry img.decode stays as constructed; no default ranges are filled in here.
  if (Decode) {
    auto arr = As<PdfObjectArray>(Decode);
    if (!arr) {
      Log.Debug("Invalid Decode object");
      return Error("invalid type");
    }
    auto nums = arr->ToFloat64Array();
    if (!nums) return nums.error();
    img.decode = std::move(*nums);
  }
  return img;
}

Status XObjectImage::SetImage(const Image& img, std::shared_ptr<PdfColorspace> cs) {
  if (!cs) {
    // Only consulted when the caller gives no space. Two components, for example, match no device
    // space and end the call before anything is encoded.
    switch (img.ColorComponents) {
      case 1: cs = NewPdfColorspaceDeviceGray(); break;
      case 3: cs = NewPdfColorspaceDeviceRGB(); break;
      case 4: cs = NewPdfColorspaceDeviceCMYK(); break;
      default: return Error("colorspace undefined");
    }
  }
  std::shared_ptr<StreamEncoder> filter = Filter ? Filter : NewRawEncoder();
  // Must come before EncodeBytes, since the encoder's parameters depend on the new geometry and
  // not on the one the record still holds.
  filter->UpdateParams(img.GetParamsDict());
  auto encoded = filter->EncodeBytes(img.Data);
  if (!encoded) return encoded.error();
  // Assigned after encoding succeeded and all together, so that filter, data, geometry and colour
  // space describe the same image. Other entries, such as Decode or SMask, keep their values.
  Filter = std::move(filter);
  Stream = std::move(*encoded);
  Width = img.Width;
  Height = img.Height;
  BitsPerComponent = img.BitsPerComponent;
  ColorSpace = std::move(cs);
  return {};
}

Status XObjectImage::SetFilter(std::shared_ptr<StreamEncoder> encoder) {
  if (!BitsPerComponent) return Error("image without bits per component: the filter needs its depth");
  if (!encoder) encoder = NewRawEncoder();
  // Stream is still encoded by the present filter, so that one has to decode it first. The data
  // come from the record, so an image set but not yet written is handled too.
  std::shared_ptr<StreamEncoder> current = Filter ? Filter : NewRawEncoder();
  auto decoded = current->DecodeBytes(Stream);
  if (!decoded) return decoded.error();
  // The samples stay the same, so the record's own geometry supplies the new encoder's parameters.
  encoder->UpdateParams(getParamsDict());
  auto encoded = encoder->EncodeBytes(*decoded);
  if (!encoded) return encoded.error();
  Filter = std::move(encoder);
  Stream = std::move(*encoded);
  return {};
}

}  // namespace doriziveze::model
