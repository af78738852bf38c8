// pdfprobe commands that write a document back through the model's writers:
//   rewrite IN OUT          every page (with its annotations), the outline and the form
//                           written by their writers, then saved
//   flatten IN OUT [--all]  the form's fields (every annotation with --all) drawn into the
//                           pages and removed, then saved
#include <string>

#include "doriziveze/model/reader.h"
#include "document_writer.h"
#include "probe.h"

namespace pdfprobe {
namespace {

using namespace doriziveze;

int rewrite(const Args& a) {
  if (a.words.size() != 2) return Fail("usage: pdfprobe rewrite IN OUT");
  auto r = OpenReader(a.words[0], a.password);
  if (!r) return Fail(r.error().message());
  WriteBackModel(**r);
  auto st = SaveDocument((*r)->root, a.words[1]);
  if (!st) return Fail(st.error().message());
  return 0;
}

int flatten(const Args& a) {
  bool all = a.words.size() == 3 && a.words[2] == "--all";
  if (a.words.size() != 2 && !all) return Fail("usage: pdfprobe flatten IN OUT [--all]");
  auto r = OpenReader(a.words[0], a.password);
  if (!r) return Fail(r.error().message());
  auto st = (*r)->FlattenFields(all, nullptr);
  if (!st) return Fail(st.error().message());
  WriteBackFlattened(**r);
  auto saved = SaveDocument((*r)->root, a.words[1]);
  if (!saved) return Fail(saved.error().message());
  return 0;
}

Registration rRewrite{{"rewrite", "rewrite IN OUT", &rewrite}};
Registration rFlatten{{"flatten", "flatten IN OUT [--all]", &flatten}};

}  // namespace
}  // namespace pdfprobe
