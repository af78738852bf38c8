// The package's walk up a page's /Parent chain for an inherited key, remembered per node.
// Not part of the package's interface.
#pragma once

#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>

#include "doriziveze/core/pdf_object.h"
#include "doriziveze/model/errors.h"

namespace doriziveze::model {

// What walking up from a node finds for one key: the value, or none, or an error.
struct inheritedValue {
  core::PdfObjectPtr value;
  std::optional<Error> error;
};

// Remembers, per node dictionary, what walking up /Parent finds for one key, so that the
// pages of a deep tree ask in amortised constant time. The walk uses no recursion and ends,
// as at the chain's end, at a dictionary met before (a /Parent cycle).
class inheritanceMemo {
 public:
  struct Rules {
    const char* key;
    const char* notDict;                               // error for a node that is no dictionary
    bool (*present)(const core::PdfObjectPtr& value);  // whether a node's own value counts
    inheritedValue (*check)(const core::PdfObjectPtr& value);  // the outcome of a found value
  };
  explicit inheritanceMemo(Rules rules) : rules_(rules) {}

  // The outcome of walking from `start` (a page's /Parent value) upwards.
  inheritedValue Find(const core::PdfObjectPtr& start);
  void Clear() { memo_.clear(); }

 private:
  Rules rules_;
  std::unordered_map<const core::PdfObjectDictionary*,
                     std::pair<std::shared_ptr<core::PdfObjectDictionary>, inheritedValue>>
      memo_;
};

// /MediaBox: the first present value must trace to an array ("invalid media box"); nodes
// that are no dictionary give "invalid parent objects dictionary".
inheritanceMemo::Rules mediaBoxRules();
// /Resources: a value that traces to null counts as absent; the first other must trace to a
// dictionary ("invalid resource dict"); nodes that are no dictionary give "invalid parent object".
inheritanceMemo::Rules resourcesRules();

class inheritedAttributes {
 public:
  inheritanceMemo mediaBox{mediaBoxRules()};
  inheritanceMemo resources{resourcesRules()};
  void Clear() {
    mediaBox.Clear();
    resources.Clear();
  }
};

}  // namespace doriziveze::model
