// Loading and writing of the shading records.

#include "doriziveze/model/shading.h"

#include "doriziveze/common/logger.h"
#include "doriziveze/core/errors.h"
#include "doriziveze/model/dict_keys.h"

namespace doriziveze::model {

using common::Log;
using core::As;
using core::PdfObjectArray;
using core::PdfObjectDictionary;
using core::PdfObjectInteger;
using core::PdfObjectPtr;
using core::TraceToDirectObject;
using DictPtr = std::shared_ptr<PdfObjectDictionary>;

namespace {

// The debug line for an absent required key.
constexpr fmt::format_string<std::string_view> kMissingKey = "Required attribute missing: {}";

// An optional followed array; false in the second slot when present but of another kind.
std::pair<std::shared_ptr<PdfObjectArray>, bool> followedArray(const DictPtr& dict, std::string_view key) {
  // An absent key gives (null, true) and a value of the wrong kind gives (null, false), so callers
  // must test the flag before the pointer. Tracing lets the array sit behind an indirect object.
  auto v = dict->Get(key);
  if (!v) return {nullptr, true};
  auto arr = As<PdfObjectArray>(TraceToDirectObject(v));
  return {arr, arr != nullptr};
}

// Leaves out null when the key is absent, which the writers later take as nothing to write. On an
// error out is not touched.
Status optionalFollowedArray(const DictPtr& dict, std::string_view key, std::shared_ptr<PdfObjectArray>& out) {
  auto [arr, ok] = followedArray(dict, key);
  if (!ok) {
    Log.Debug("{} not an array (got {})", key, TypeName(dict->Get(key)));
    return core::ErrTypeError;
  }
  out = arr;
  return {};
}

// Unlike the arrays read through followedArray, Decode is not traced: an array wrapped in an
// indirect object fails with ErrTypeError. Its length is not checked against the number of colour
// components.
Status requiredDecode(const DictPtr& dict, std::shared_ptr<PdfObjectArray>& out) {
  auto v = dict->Get("Decode");
  if (!v) {
    Log.Debug("Required attribute missing: Decode");
    return ErrRequiredAttributeMissing;
  }
  out = As<PdfObjectArray>(v);
  if (!out) {
    Log.Debug("Decode not an array (got {})", TypeName(v));
    return core::ErrTypeError;
  }
  return {};
}

// A Function entry that is itself an array is a list of functions; anything else, a
// reference to an array included, is one function.
Status loadFunctions(const DictPtr& dict, bool required, colorLoadContext& ctx, PdfShadingFunctions& out) {
  auto v = dict->Get("Function");
  if (!v) {
    // Returning here leaves out unset, which differs from an empty list: writeFunctions writes no
    // Function key for the first and an empty array for the second.
    if (!required) return {};
    Log.Debug("Required attribute missing:  Function");
    return ErrRequiredAttributeMissing;
  }
  // Functions gather in a local list and reach out at the end, so a failure halfway through an
  // array leaves the record without a partial list.
  std::vector<std::shared_ptr<PdfFunction>> list;
  auto one = [&](const PdfObjectPtr& o) -> Status {
    auto f = newPdfFunctionFromPdfObject(o, ctx);
    if (!f) {
      Log.Debug("Error parsing function: {}", f.error().message());
      return f.error();
    }
    list.push_back(*f);
    return {};
  };
  // The cast is made on the untraced value, which is what keeps a reference to an array on the
  // single-function path.
  if (auto arr = As<PdfObjectArray>(v)) {
    for (const auto& el : arr->Elements()) {
      if (auto st = one(el); !st) return st;
    }
  } else if (auto st = one(v); !st) {
    return st;
  }
  out = std::move(list);
  return {};
}

// Reads the required Coords array, untraced like Decode, and insists on exactly want entries. An
// absent key, a wrong kind and a wrong length give three different errors. The element types are
// not looked at here.
Status coords(const DictPtr& dict, std::int64_t want, const char* missingText,
              std::shared_ptr<PdfObjectArray>& out) {
  auto v = dict->Get("Coords");
  if (!v) {
    Log.Debug("{}", missingText);
    return ErrRequiredAttributeMissing;
  }
  // Stored before the length check, so out may be set when an error is returned; axialRadial drops
  // the whole record in that case.
  out = As<PdfObjectArray>(v);
  if (!out) {
    Log.Debug("Coords not an array (got {})", TypeName(v));
    return core::ErrTypeError;
  }
  if (out->Len() != want) {
    Log.Debug("Coords length not {} (got {})", want, out->Len());
    return ErrInvalidAttribute;
  }
  return {};
}

// Shared loader for the two gradient types, which differ in the number of coordinates and the text
// logged when they are missing. Coords and Function are required, Domain and Extend optional. No
// defaults are filled in: an absent Domain or Extend stays null, so it is not added on writing,
// and a consumer has to apply the PDF default itself.
template <class T>
Result<std::shared_ptr<T>> axialRadial(const DictPtr& dict, colorLoadContext& ctx, std::int64_t ncoords,
                                       const char* missingText) {
  auto s = std::make_shared<T>();
  if (auto st = coords(dict, ncoords, missingText, s->Coords); !st) return st.error();
  if (auto st = optionalFollowedArray(dict, "Domain", s->Domain); !st) return st.error();
  if (auto st = loadFunctions(dict, true, ctx, s->Function); !st) return st.error();
  auto [ext, ok] = followedArray(dict, "Extend");
  if (!ok) return core::ErrTypeError;
  // Extend holds one flag for each end of the gradient, so any length other than 2 is refused.
  if (ext && ext->Len() != 2) {
    Log.Debug("Extend length not 2 (got {})", ext->Len());
    return ErrInvalidAttribute;
  }
  s->Extend = ext;
  return s;
}

// Loads the keys shared by types 4, 6 and 7, whose vertices or patches each carry an edge flag.
// The three integers go through requiredDirectInteger and are not checked here against the bit
// widths that PDF permits. The mesh data itself is not read; it stays in the stream that the
// shading keeps as its container.
template <class T>
Result<std::shared_ptr<T>> flagMesh(const DictPtr& dict, colorLoadContext& ctx) {
  auto s = std::make_shared<T>();
  if (auto st = requiredDirectInteger(dict, "BitsPerCoordinate", kMissingKey, s->BitsPerCoordinate); !st) return st.error();
  if (auto st = requiredDirectInteger(dict, "BitsPerComponent", kMissingKey, s->BitsPerComponent); !st) return st.error();
  if (auto st = requiredDirectInteger(dict, "BitsPerFlag", kMissingKey, s->BitsPerFlag); !st) return st.error();
  if (auto st = requiredDecode(dict, s->Decode); !st) return st.error();
  // Meshes may carry their colours per vertex, so Function is optional for every mesh type.
  if (auto st = loadFunctions(dict, false, ctx, s->Function); !st) return st.error();
  return s;
}

// The form written follows the number of functions, not the form read: a Function array with one
// element comes back as that function alone, while two or more become an array in list order.
void writeFunctions(PdfObjectDictionary& dict, const PdfShadingFunctions& fns) {
  if (!fns) return;
  if (fns->size() == 1) {
    dict.Set("Function", fns->front()->ToPdfObject());
    return;
  }
  auto arr = core::MakeArray();
  for (const auto& f : *fns) arr->Append(f->ToPdfObject());
  dict.Set("Function", arr);
}

// Runs the base writer, then hands the dictionary to the type's own keys.
template <class F>
PdfObjectPtr writeType(PdfShading* base, F&& setKeys) {
  // A type record has no dictionary of its own and writes through the shading it belongs to, so
  // without one there is nothing to write into and the result is null.
  if (!base) return nullptr;
  (void)base->ToPdfObject();
  // Fetched separately because the base writer returns the container, which may be an indirect
  // object or a stream and not the dictionary itself.
  auto d = base->getShadingDict();
  if (!d) {
    Log.Error("Unable to access shading dict");
    return nullptr;
  }
  // The first star unwraps the result and the second the shared pointer.
  setKeys(**d);
  return base->container;
}

// Brings the seven loaders to one result type, so a single switch can return them all. The error
// passes through unchanged.
template <class T>
Result<std::shared_ptr<PdfModel>> upcast(Result<std::shared_ptr<T>> r) {
  if (!r) return r.error();
  return std::shared_ptr<PdfModel>(*r);
}

}  // namespace

// Function-based shading: Domain and Matrix are optional and stay null when absent, while at least
// the Function key must be there. Array lengths are not checked.
Result<std::shared_ptr<PdfShadingType1>> newPdfShadingType1FromDictionary(const DictPtr& dict,
                                                                          colorLoadContext& ctx) {
  auto s = std::make_shared<PdfShadingType1>();
  if (auto st = optionalFollowedArray(dict, "Domain", s->Domain); !st) return st.error();
  if (auto st = optionalFollowedArray(dict, "Matrix", s->Matrix); !st) return st.error();
  if (auto st = loadFunctions(dict, true, ctx, s->Function); !st) return st.error();
  return s;
}

// Axial shading: the four coordinates are the start and end points, x0 y0 x1 y1.
Result<std::shared_ptr<PdfShadingType2>> newPdfShadingType2FromDictionary(const DictPtr& dict,
                                                                          colorLoadContext& ctx) {
  return axialRadial<PdfShadingType2>(dict, ctx, 4, "Required attribute missing:  Coords");
}

// Radial shading: the six coordinates are two circles, x0 y0 r0 x1 y1 r1.
Result<std::shared_ptr<PdfShadingType3>> newPdfShadingType3FromDictionary(const DictPtr& dict,
                                                                          colorLoadContext& ctx) {
  return axialRadial<PdfShadingType3>(dict, ctx, 6, "Required attribute missing: Coords");
}

Result<std::shared_ptr<PdfShadingType4>> newPdfShadingType4FromDictionary(const DictPtr& dict,
                                                                          colorLoadContext& ctx) {
  return flagMesh<PdfShadingType4>(dict, ctx);
}

// The lattice mesh has VerticesPerRow in place of BitsPerFlag, because its vertices come in rows
// and need no edge flags. That difference keeps it out of flagMesh.
Result<std::shared_ptr<PdfShadingType5>> newPdfShadingType5FromDictionary(const DictPtr& dict,
                                                                          colorLoadContext& ctx) {
  auto s = std::make_shared<PdfShadingType5>();
  if (auto st = requiredDirectInteger(dict, "BitsPerCoordinate", kMissingKey, s->BitsPerCoordinate); !st) return st.error();
  if (auto st = requiredDirectInteger(dict, "BitsPerComponent", kMissingKey, s->BitsPerComponent); !st) return st.error();
  if (auto st = requiredDirectInteger(dict, "VerticesPerRow", kMissingKey, s->VerticesPerRow); !st) return st.error();
  if (auto st = requiredDecode(dict, s->Decode); !st) return st.error();
  if (auto st = loadFunctions(dict, false, ctx, s->Function); !st) return st.error();
  return s;
}

Result<std::shared_ptr<PdfShadingType6>> newPdfShadingType6FromDictionary(const DictPtr& dict,
                                                                          colorLoadContext& ctx) {
  return flagMesh<PdfShadingType6>(dict, ctx);
}

Result<std::shared_ptr<PdfShadingType7>> newPdfShadingType7FromDictionary(const DictPtr& dict,
                                                                          colorLoadContext& ctx) {
  return flagMesh<PdfShadingType7>(dict, ctx);
}

// Loads the shared keys first and the keys of the particular type last, and stops at the first
// error, so a shading is returned complete or not at all. The container chosen at the top decides
// where later writes go: the indirect object, the stream or the bare dictionary that was read.
Result<std::shared_ptr<PdfShading>> newPdfShadingFromPdfObject(const PdfObjectPtr& obj) {
  auto shading = std::make_shared<PdfShading>();
  PdfObjectPtr o = obj;
  // Resolving first lets the container be the target object and not the reference, so the writers
  // can reach the dictionary inside it.
  if (auto ref = As<core::PdfObjectReference>(o)) o = ref->Resolve();
  DictPtr dict;
  if (auto ind = As<core::PdfIndirectObject>(o)) {
    shading->container = ind;
    dict = As<PdfObjectDictionary>(ind->Inner);
    if (!dict) {
      Log.Debug("Object not a dictionary type");
      return core::ErrTypeError;
    }
  } else if (auto [stream, isStream] = core::GetStream(obj); isStream) {
    // The stream itself is kept, not just its dictionary, so the mesh data remains attached to the
    // record.
    shading->container = stream;
    dict = stream->Dict;
  } else {
    dict = As<PdfObjectDictionary>(TraceToDirectObject(o));
    if (!dict) {
      Log.Debug("Object type unexpected ({})", TypeName(o));
      return core::ErrTypeError;
    }
    shading->container = dict;
  }
  if (!dict) {
    Log.Debug("Dictionary missing");
    return Error("dict missing");
  }

  auto st = dict->Get("ShadingType");
  if (!st) {
    Log.Debug("Required shading type missing");
    return ErrRequiredAttributeMissing;
  }
  shading->ShadingType = As<PdfObjectInteger>(TraceToDirectObject(st));
  if (!shading->ShadingType) {
    Log.Debug("Invalid type for shading type ({})", TypeName(st));
    return core::ErrTypeError;
  }
  // The range check comes before the other keys are read, and it is what allows the switch below
  // to treat its default case as type 7.
  const std::int64_t type = shading->ShadingType->val;
  if (type < 1 || type > 7) {
    Log.Debug("Invalid shading type, not 1-7 (got {})", type);
    return core::ErrTypeError;
  }

  // One context, made from the limits of obj, is passed to the colour space and to the function
  // loads of this shading.
  colorLoadContext ctx(LimitsOf(obj));
  auto csObj = dict->Get("ColorSpace");
  if (!csObj) {
    Log.Debug("Required ColorSpace entry missing");
    return ErrRequiredAttributeMissing;
  }
  auto cs = NewPdfColorspaceFromPdfObject(csObj, ctx);
  if (!cs) {
    Log.Debug("Failed loading colorspace: {}", cs.error().message());
    return cs.error();
  }
  shading->ColorSpace = *cs;

  // Background is kept as a raw array; its length is not compared with the number of components in
  // the colour space.
  if (auto [bg, ok] = followedArray(dict, "Background"); !ok) {
    Log.Debug("Background should be specified by an array (got {})", TypeName(dict->Get("Background")));
    return core::ErrTypeError;
  } else {
    shading->Background = bg;
  }
  if (auto [bbox, ok] = followedArray(dict, "BBox"); !ok) {
    return core::ErrTypeError;
  } else if (bbox) {
    // The box is turned into a rectangle record, so four usable numbers are needed here, and
    // ToPdfObject writes it from that record instead of the array read.
    auto rect = NewPdfRectangle(bbox->Elements());
    if (!rect) {
      Log.Debug("BBox error: {}", rect.error().message());
      return rect.error();
    }
    shading->BBox = *rect;
  }
  if (auto aa = dict->Get("AntiAlias")) {
    // The cast yields null for a value that is not a boolean, so the test below tells a wrong type
    // from an absent key, which never enters this block.
    shading->AntiAlias = As<core::PdfObjectBool>(TraceToDirectObject(aa));
    if (!shading->AntiAlias) {
      Log.Debug("AntiAlias invalid type, should be bool (got {})", TypeName(aa));
      return core::ErrTypeError;
    }
  }

  Result<std::shared_ptr<PdfModel>> sub = [&]() -> Result<std::shared_ptr<PdfModel>> {
    switch (type) {
      case 1: return upcast(newPdfShadingType1FromDictionary(dict, ctx));
      case 2: return upcast(newPdfShadingType2FromDictionary(dict, ctx));
      case 3: return upcast(newPdfShadingType3FromDictionary(dict, ctx));
      case 4: return upcast(newPdfShadingType4FromDictionary(dict, ctx));
      case 5: return upcast(newPdfShadingType5FromDictionary(dict, ctx));
      case 6: return upcast(newPdfShadingType6FromDictionary(dict, ctx));
      default: return upcast(newPdfShadingType7FromDictionary(dict, ctx));
    }
  }();
  if (!sub) return sub.error();
  // The loaders return the general model type, so the pointer is cast to the subtype interface
  // that SetContext takes. This ties the type record to its shading.
  shading->SetContext(std::dynamic_pointer_cast<PdfModelSubtype<PdfShading>>(*sub));
  return shading;
}

// Finds the dictionary for the three containers the loader can choose. A stream counts only when
// it has a dictionary. A shading built by hand needs its container set first, or this fails with
// ErrTypeError.
Result<DictPtr> PdfShading::getShadingDict() const {
  if (auto ind = As<core::PdfIndirectObject>(container)) {
    if (auto d = As<PdfObjectDictionary>(ind->Inner)) return d;
    return core::ErrTypeError;
  }
  if (auto s = As<core::PdfObjectStream>(container); s && s->Dict) return s->Dict;
  if (auto d = As<PdfObjectDictionary>(container)) return d;
  Log.Debug("Unable to access shading dictionary");
  return core::ErrTypeError;
}

// Writes the shared keys only. The keys of the particular type come from that type's own
// ToPdfObject, which runs this one first, so a full write starts there. The existing dictionary is
// updated in place and the container returned, or null when no dictionary can be reached.
PdfObjectPtr PdfShading::ToPdfObject() {
  auto d = getShadingDict();
  if (!d) {
    Log.Error("Unable to access shading dict");
    return nullptr;
  }
  auto& dict = **d;
  dict.SetIfNotNil("ShadingType", ShadingType);
  if (ColorSpace) dict.Set("ColorSpace", ColorSpace->ToPdfObject());
  dict.SetIfNotNil("Background", Background);
  if (BBox) dict.Set("BBox", BBox->ToPdfObject());
  dict.SetIfNotNil("AntiAlias", AntiAlias);
  return container;
}

PdfObjectPtr PdfShadingType1::ToPdfObject() {
  return writeType(base, [&](PdfObjectDictionary& d) {
    d.SetIfNotNil("Domain", Domain);
    d.SetIfNotNil("Matrix", Matrix);
    writeFunctions(d, Function);
  });
}

// Serves both gradient types: the difference between them, 4 or 6 coordinates, lies within the
// Coords array and was checked on loading. It is not checked again here, so code that replaces
// Coords must keep the right length.
PdfObjectPtr pdfShadingAxialRadial::ToPdfObject() {
  return writeType(base, [&](PdfObjectDictionary& d) {
    d.SetIfNotNil("Coords", Coords);
    d.SetIfNotNil("Domain", Domain);
    writeFunctions(d, Function);
    d.SetIfNotNil("Extend", Extend);
  });
}

// Writes the dictionary keys and leaves the stream data alone. Changing a bit width or Decode here
// without encoding the mesh again would make the existing data read differently.
PdfObjectPtr pdfShadingFlagMesh::ToPdfObject() {
  return writeType(base, [&](PdfObjectDictionary& d) {
    d.SetIfNotNil("BitsPerCoordinate", BitsPerCoordinate);
    d.SetIfNotNil("BitsPerComponent", BitsPerComponent);
    d.SetIfNotNil("BitsPerFlag", BitsPerFlag);
    d.SetIfNotNil("Decode", Decode);
    writeFunctions(d, Function);
  });
}

// As for the flag meshes, with the row length in place of the flag width; VerticesPerRow has to
// stay in step with the vertices held in the stream.
PdfObjectPtr PdfShadingType5::ToPdfObject() {
  return writeType(base, [&](PdfObjectDictionary& d) {
    d.SetIfNotNil("BitsPerCoordinate", BitsPerCoordinate);
    d.SetIfNotNil("BitsPerComponent", BitsPerComponent);
    d.SetIfNotNil("VerticesPerRow", VerticesPerRow);
    d.SetIfNotNil("Decode", Decode);
    writeFunctions(d, Function);
  });
}

}  // namespace doriziveze::model
