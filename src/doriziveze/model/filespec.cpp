/*
 * Builds a file specification record from a PDF object and later finds the dictionary behind it.
 * The reader keeps the outermost object it reaches as the container and takes the entries from the
 * dictionary inside; getDict starts again from that container.
 */
#include "doriziveze/model/filespec.h"

#include "doriziveze/common/logger.h"
#include "doriziveze/core/errors.h"

namespace doriziveze::model {

using common::Log;
using namespace core;

Result<std::shared_ptr<PdfFilespec>> NewPdfFilespecFromObj(const PdfObjectPtr& obj) {
  PdfObjectPtr o = obj;
  // The reference is resolved by itself, before any full trace, so that an indirect object it
  // leads to can still be recognised and kept as the container.
  if (auto ref = As<PdfObjectReference>(o)) o = ref->Resolve();
  auto fs = std::make_shared<PdfFilespec>();
  std::shared_ptr<PdfObjectDictionary> dict;
  if (auto ind = As<PdfIndirectObject>(o)) {
    fs->container = ind;
    dict = As<PdfObjectDictionary>(TraceToDirectObject(ind->Inner));
    if (!dict) {
      Log.Debug("Object not a dictionary type");
      return Error(ErrTypeError);
    }
  } else {
    dict = As<PdfObjectDictionary>(TraceToDirectObject(o));
    if (!dict) {
      Log.Debug("Object type unexpected ({})", TypeName(o));
      return Error(ErrTypeError);
    }
    fs->container = dict;
  }
  // A Type that is absent, not a name or not Filespec does not stop the read; the last two are
  // traced.
  if (auto t = dict->Get("Type")) {
    auto name = As<PdfObjectName>(t);
    if (!name) {
      Log.Trace("Incompatibility! Invalid type of Type ({}) - should be Name", TypeName(t));
    } else if (name->val != "Filespec") {
      Log.Trace("Unsuspected Type != Filespec ({})", name->val);
    }
  }
  // Entries are stored with no type check, so code that uses one must test its type first.
  fs->FS = dict->Get("FS");
  fs->F = dict->Get("F");
  fs->UF = dict->Get("UF");
  fs->DOS = dict->Get("DOS");
  fs->Mac = dict->Get("Mac");
  fs->Unix = dict->Get("Unix");
  fs->ID = dict->Get("ID");
  fs->V = dict->Get("V");
  fs->EF = dict->Get("EF");
  fs->RF = dict->Get("RF");
  fs->Desc = dict->Get("Desc");
  fs->CI = dict->Get("CI");
  return fs;
}

std::shared_ptr<PdfObjectDictionary> PdfFilespec::getDict() const {
  if (auto ind = As<PdfIndirectObject>(container)) return As<PdfObjectDictionary>(ind->Inner);
  if (auto d = As<PdfObjectDictionary>(container)) return d;
  Log.Debug("Trying to access Filespec dictionary of invalid object type ({})", TypeName(container));
  return nullptr;
}

}  // namespace doriziveze::model
