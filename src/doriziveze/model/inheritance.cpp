/*
 * Resolves an inherited key by climbing /Parent links until a node answers, a remembered node is
 * met or the chain ends. The outcome, be it a value, nothing or an error, is then stored for every
 * node passed, so later walks from siblings stop early. The rule sets at the end supply the key
 * and decide what counts as present and valid. Stored outcomes do not follow edits to the tree, so
 * the memo has to be cleared after one.
 */
#include "doriziveze/model/inheritance.h"

#include <unordered_set>
#include <vector>

#include "doriziveze/common/logger.h"

namespace doriziveze::model {

using namespace core;

inheritedValue inheritanceMemo::Find(const PdfObjectPtr& start) {
  std::vector<std::shared_ptr<PdfObjectDictionary>> chain;
  std::unordered_set<const PdfObjectDictionary*> seen;
  inheritedValue out;
  for (PdfObjectPtr node = start; node;) {
    auto dict = As<PdfObjectDictionary>(TraceToDirectObject(node));
    if (!dict) {
      common::Log.Debug("ERROR: invalid parent node");
      out.error = Error(rules_.notDict);
      break;
    }
    // A remembered outcome already covers everything above this node, so it also becomes the
    // answer for the nodes below it.
    if (auto it = memo_.find(dict.get()); it != memo_.end()) {
      out = it->second.second;
      break;
    }
    // In a loop A to B to A, the second visit to A ends the walk and both nodes are remembered as
    // having no value.
    if (!seen.insert(dict.get()).second) {
      common::Log.Debug("/Parent chain returns to a node already seen; taken as its end");
      break;
    }
    chain.push_back(dict);
    auto v = dict->Get(rules_.key);
    if (rules_.present(v)) {
      out = rules_.check(v);
      break;
    }
    node = dict->Get("Parent");
  }
  for (auto& d : chain) {
    // The raw pointer is taken before d is moved from. The stored shared pointer keeps the
    // dictionary alive, so its address cannot be reused by another one while it is a key.
    const auto* key = d.get();
    memo_.insert_or_assign(key, std::make_pair(std::move(d), out));
  }
  return out;
}

inheritanceMemo::Rules mediaBoxRules() {
  // Any non-null pointer counts as present, so a value of the wrong type ends the walk with an
  // error instead of deferring to the parent.
  return {"MediaBox", "invalid parent objects dictionary", [](const PdfObjectPtr& v) { return v != nullptr; },
          [](const PdfObjectPtr& v) {
            inheritedValue out;
            auto arr = As<PdfObjectArray>(TraceToDirectObject(v));
            if (!arr) {
              out.error = Error("invalid media box");
            } else {
              out.value = arr;
            }
            return out;
          }};
}

inheritanceMemo::Rules resourcesRules() {
  return {"Resources", "invalid parent object",
          [](const PdfObjectPtr& v) {
            if (!v) return false;
            if (IsNullObject(v)) {
              common::Log.Debug("ancestor /Resources is null, taken as absent");
              // Returning false sends the walk on to the parent.
              return false;
            }
            return true;
          },
          [](const PdfObjectPtr& v) {
            inheritedValue out;
            auto dict = As<PdfObjectDictionary>(TraceToDirectObject(v));
            if (!dict) {
              out.error = Error("invalid resource dict");
            } else {
              out.value = dict;
            }
            return out;
          }};
}

}  // namespace doriziveze::model
