/*
 * Edits a page and writes its fields back into its dictionary. Editing methods work on Contents,
 * Resources and the annotation list; newly assigned values reach the page dictionary only when
 * GetPageDict runs, which ToPdfObject does first. AddWatermarkImage builds on the resource methods
 * and on AddContentStreamByString. That one adds a stream and leaves the existing ones encoded as
 * they are, while AppendContentStream decodes all of them and hands them to SetContentStreams.
 */
#include <fmt/format.h>

#include "doriziveze/common/logger.h"
#include "doriziveze/core/errors.h"
#include "doriziveze/core/flate_encoder.h"
#include "doriziveze/model/annotation.h"
#include "doriziveze/model/dict_rewrite.h"
#include "doriziveze/model/page.h"
#include "doriziveze/model/xobject.h"

namespace doriziveze::model {

using common::Log;
using namespace core;

// The copy is shallow: Resources and an array in Contents are the same objects in both pages, so
// AddFont or an append to that array shows in both. SetContentStreams assigns a new value and
// changes one page only. The new dictionary stays empty until GetPageDict fills it.
std::unique_ptr<PdfPage> PdfPage::Duplicate() const {
  auto p = std::make_unique<PdfPage>(*this);
  p->pageDict = MakeDict();
  p->primitive = MakeIndirectObject(p->pageDict);
  return p;
}

std::shared_ptr<PdfObjectDictionary> PdfPage::GetPageDict() {
  if (!pageDict) pageDict = MakeDict();
  auto& d = *pageDict;
  // Sets the old entries aside so that the fields can be written first, in their fixed order;
  // restoreEntries at the end brings back those that no field stands for.
  auto old = takeEntries(d);
  d.Set("Type", MakeName("Page"));
  d.SetIfNotNil("Parent", Parent);
  if (LastModified) d.Set("LastModified", LastModified->ToPdfObject());
  if (Resources) d.Set("Resources", Resources->ToPdfObject());
  const std::pair<const char*, const std::optional<PdfRectangle>*> boxes[] = {
      {"CropBox", &CropBox}, {"MediaBox", &MediaBox}, {"BleedBox", &BleedBox}, {"TrimBox", &TrimBox}, {"ArtBox", &ArtBox}};
  for (const auto& [key, box] : boxes) {
    if (*box) d.Set(key, (*box)->ToPdfObject());
  }
  d.SetIfNotNil("BoxColorInfo", BoxColorInfo);
  d.SetIfNotNil("Contents", Contents);
  if (Rotate) d.Set("Rotate", MakeInteger(*Rotate));
  const std::pair<const char*, const PdfObjectPtr*> raw[] = {
      {"Group", &Group},     {"Thumb", &Thumb},
      {"B", &B},             {"Dur", &Dur},
      {"Trans", &Trans},     {"AA", &AA},
      {"Metadata", &Metadata}, {"PieceInfo", &PieceInfo},
      {"StructParents", &StructParents}, {"ID", &ID},
      {"PZ", &PZ},           {"SeparationInfo", &SeparationInfo},
      {"Tabs", &Tabs},       {"TemplateInstantiated", &TemplateInstantiated},
      {"PresSteps", &PresSteps}, {"UserUnit", &UserUnit},
      {"VP", &VP}};
  for (const auto& [key, val] : raw) d.SetIfNotNil(key, *val);
  // A list that was never loaded leaves the raw /Annots value untouched. Once loaded, even an
  // empty list takes its place.
  if (!annotations) {
    d.SetIfNotNil("Annots", Annots);
  } else {
    auto arr = MakeArray();
    for (PdfAnnotation* a : *annotations) {
      if (!a) continue;
      arr->Append(a->context ? a->context->ToPdfObject() : a->ToPdfObject());
    }
    for (const auto& e : annotsLeftOut) arr->Append(e);
    if (arr->Len() > 0) d.Set("Annots", arr);
  }
  // True means a field speaks for the key, so the old value goes. An unreadable /Rotate therefore
  // survives while Rotate is unset.
  restoreEntries(d, old, [&](std::string_view k) {
    // A typed field that could not read the file's value does not model it: the value stays.
    if (k == "LastModified") return LastModified.has_value();
    if (k == "Rotate") return Rotate.has_value();
    for (const auto& [key, box] : boxes) {
      if (k == key) return box->has_value();
    }
    // These fields hold raw objects with no parsing that could fail, so a null field means the
    // entry is gone, and the old value must not come back.
    for (const auto& [key, val] : raw) {
      if (k == key) return true;
    }
    return oneOf(k, {"Type", "Parent", "Resources", "BoxColorInfo", "Contents", "Annots"});
  });
  return pageDict;
}

std::shared_ptr<PdfIndirectObject> PdfPage::ToPdfObject() {
  GetPageDict();
  // An existing indirect object is kept, so references to it go on leading to this page.
  if (!primitive) primitive = MakeIndirectObject(pageDict);
  return primitive;
}

Status PdfPage::AddImageResource(std::string_view name, XObjectImage& ximg) {
  if (!Resources) Resources = NewPdfPageResources();
  std::shared_ptr<PdfObjectDictionary> xres;
  if (!Resources->XObject) {
    xres = MakeDict();
    Resources->XObject = xres;
  } else {
    // The category is cast without following references, so one held through an indirect reference
    // gives the error too.
    xres = As<PdfObjectDictionary>(Resources->XObject);
    if (!xres) return Error("invalid xres dict type");
  }
  xres->Set(name, ximg.ToPdfObject());
  return {};
}

namespace {

// The member pointer picks the category, so XObject and Font share one lookup. Missing resources,
// a category that is no direct dictionary and an unknown name all give null.
PdfObjectPtr directEntry(const std::shared_ptr<PdfPageResources>& res, PdfObjectPtr PdfPageResources::*category,
                         std::string_view name) {
  if (!res) return nullptr;
  auto d = As<PdfObjectDictionary>((*res).*category);
  return d ? d->Get(name) : nullptr;
}

}  // namespace

bool PdfPage::HasXObjectByName(std::string_view name) const {
  return directEntry(Resources, &PdfPageResources::XObject, name) != nullptr;
}

std::pair<PdfObjectPtr, bool> PdfPage::GetXObjectByName(std::string_view name) const {
  auto v = directEntry(Resources, &PdfPageResources::XObject, name);
  return {v, v != nullptr};
}

bool PdfPage::HasFontByName(std::string_view name) const {
  return directEntry(Resources, &PdfPageResources::Font, name) != nullptr;
}

bool PdfPage::HasExtGState(std::string_view name) const {
  if (!Resources || !Resources->ExtGState) return false;
  // Traced in the same way as in addToCategory, so the search for a free name looks in the very
  // dictionary the new state will go into.
  auto direct = TraceToDirectObject(Resources->ExtGState);
  auto d = As<PdfObjectDictionary>(direct);
  if (!d) {
    Log.Debug("Expected ExtGState dictionary is not a dictionary: {}", TypeName(direct));
    return false;
  }
  return d->Get(name) != nullptr;
}

namespace {

Status addToCategory(std::shared_ptr<PdfPageResources>& res, PdfObjectPtr PdfPageResources::*category,
                     std::string_view name, PdfObjectPtr value, const char* what) {
  if (!res) res = NewPdfPageResources();
  // A reference to the field itself, so a dictionary made on the next line is stored in the
  // resources. An existing category reached through an indirect reference is edited where it lies,
  // and whatever else refers to it sees the new entry.
  auto& cat = (*res).*category;
  if (!cat) cat = MakeDict();
  auto d = As<PdfObjectDictionary>(TraceToDirectObject(cat));
  if (!d) {
    Log.Debug("Expected {} dictionary is not a dictionary: {}", what, TypeName(cat));
    return Error(ErrTypeError.text);
  }
  d->Set(name, std::move(value));
  return {};
}

}  // namespace

Status PdfPage::AddExtGState(std::string_view name, std::shared_ptr<PdfObjectDictionary> egs) {
  return addToCategory(Resources, &PdfPageResources::ExtGState, name, std::move(egs), "ExtGState");
}

Status PdfPage::AddFont(std::string_view name, PdfObjectPtr font) {
  return addToCategory(Resources, &PdfPageResources::Font, name, std::move(font), "font");
}

// Size and position are worked out before anything on the page changes, so a missing size, a bad
// media box or a zero width leaves the page as it was.
Status PdfPage::AddWatermarkImage(XObjectImage& ximg, const WatermarkImageOptions& opt) {
  if (!ximg.Width || !ximg.Height) return Error("watermark image without width or height");
  auto box = GetMediaBox();
  if (!box) return box.error();
  const double pageWidth = box->Urx - box->Llx, pageHeight = box->Ury - box->Lly;
  const auto imgWidth = static_cast<double>(*ximg.Width), imgHeight = static_cast<double>(*ximg.Height);
  double width = opt.FitToWidth ? pageWidth : imgWidth;
  double xOffset = opt.FitToWidth ? 0 : (pageWidth - imgWidth) * 0.5;
  double height = pageHeight, yOffset = 0;
  // On a 612 by 792 page, a 200 by 100 image fitted to the width gets height 100 * 612 / 200 = 306
  // and yOffset (792 - 306) / 2 = 243. Without this option the image is stretched to the full page
  // height.
  if (opt.PreserveAspectRatio) {
    if (*ximg.Width == 0) return Error("watermark image of width 0: no aspect ratio");
    height = imgHeight * width / imgWidth;
    yOffset = (pageHeight - height) * 0.5;
  }
  if (!Resources) Resources = NewPdfPageResources();
  std::string imgName;
  // Takes the first free number from 0 up, so a second watermark on the same page gets Imw1 if
  // Imw0 is taken.
  for (int i = 0;; ++i) {
    imgName = fmt::format("Imw{}", i);
    if (!Resources->HasXObjectByName(imgName)) break;
  }
  if (auto st = AddImageResource(imgName, ximg); !st) return st.error();
  std::string gsName;
  for (int i = 0;; ++i) {
    gsName = fmt::format("GS{}", i);
    if (!HasExtGState(gsName)) break;
  }
  auto gs = MakeDict();
  gs->Set("BM", MakeName("Normal"));
  gs->Set("CA", MakeFloat(opt.Alpha));
  gs->Set("ca", MakeFloat(opt.Alpha));
  if (auto st = AddExtGState(gsName, gs); !st) return st.error();
  // q and Q confine the opacity and the matrix to this image. cm scales the unit square that Do
  // paints into: the sizes are rounded to whole units and the offsets keep four decimals, as in
  // "612 0 0 306 0.0000 243.0000 cm".
  return AddContentStreamByString(fmt::format("q\n/{} gs\n{:.0f} 0 0 {:.0f} {:.4f} {:.4f} cm\n/{} Do\nQ", gsName, width,
                                              height, xOffset, yOffset, imgName));
}

Status PdfPage::AddContentStreamByString(std::string_view contentStr) {
  auto stream = MakeStream(ByteView(contentStr), NewFlateEncoder());
  if (!stream) return stream.error();
  if (!Contents) {
    Contents = *stream;
  } else if (auto arr = As<PdfObjectArray>(TraceToDirectObject(Contents))) {
    // Appends to the existing array itself, so any other holder of that array sees the new stream
    // as well.
    arr->Append(*stream);
  } else {
    // The old value goes in first, as it is, even when it is a reference; the new stream then
    // paints after it.
    Contents = MakeArray({Contents, *stream});
  }
  return {};
}

Status PdfPage::AppendContentStream(std::string_view contentStr) {
  auto texts = GetContentStreams();
  if (!texts) return texts.error();
  if (texts->empty()) return SetContentStreams({std::string(contentStr)}, NewFlateEncoder());
  auto& last = texts->back();
  // Without the line feed, an old stream ending in "Q" and new text starting with "q" would merge
  // into the single token "Qq".
  last += '\n';
  last += contentStr;
  return SetContentStreams(*texts, NewFlateEncoder());
}

Status PdfPage::SetContentStreams(const std::vector<std::string>& cStreams, std::shared_ptr<StreamEncoder> encoder) {
  if (cStreams.empty()) {
    Contents = nullptr;
    return {};
  }
  if (!encoder) encoder = NewRawEncoder();
  // Streams gather here and Contents is assigned only after the last one is encoded, which is why
  // a failure midway changes nothing.
  std::vector<PdfObjectPtr> streams;
  streams.reserve(cStreams.size());
  for (const auto& text : cStreams) {
    auto s = std::make_shared<PdfObjectStream>();
    s->Dict = encoder->MakeStreamDict();
    auto data = encoder->EncodeBytes(ByteView(text));
    if (!data) return data.error();
    s->Stream = std::move(*data);
    // The length of the encoded bytes, not of the text, so it has to be set after encoding.
    s->Dict->Set("Length", MakeInteger(static_cast<std::int64_t>(s->Stream.size())));
    streams.push_back(std::move(s));
  }
  if (streams.size() == 1) {
    Contents = streams.front();
  } else {
    auto arr = MakeArray();
    for (auto& s : streams) arr->Append(std::move(s));
    Contents = arr;
  }
  return {};
}

void PdfPage::AddAnnotation(PdfAnnotation* annot) {
  // The existing annotations must be loaded before the list is created: once a list is set,
  // GetPageDict writes it in place of the raw /Annots. The load can leave the list unset when it
  // finds none, hence the second check.
  if (!annotations) (void)GetAnnotations();
  if (!annotations) annotations.emplace();
  annotations->push_back(annot);
}

void PdfPage::SetAnnotations(std::optional<std::vector<PdfAnnotation*>> list) {
  annotations = std::move(list);
  annotsLeftOut.clear();
}

}  // namespace doriziveze::model
