// The writers that rebuild a dictionary in place keep what their record does not model: the
// record's keys go first, in the writer's order, then the dictionary's other entries in their
// old order, so a file read and written back loses nothing the model does not know about.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "doriziveze/core/pdf_object.h"

namespace doriziveze::model {

// The entries a dictionary held before its writer emptied it.
struct oldEntries {
  std::vector<std::pair<std::string, core::PdfObjectPtr>> entries;
};

// Snapshots the entries of d, in key order, and empties it.
inline oldEntries takeEntries(core::PdfObjectDictionary& d) {
  oldEntries old;
  old.entries.reserve(d.Keys().size());
  for (const auto& k : d.Keys()) old.entries.emplace_back(k, d.Get(k));
  d.Clear();
  return old;
}

// Puts back, in their old order, the entries whose key the record does not model and that the
// writer did not set again.
inline void restoreEntries(core::PdfObjectDictionary& d, const oldEntries& old,
                           const std::function<bool(std::string_view)>& modelled) {
  for (const auto& [k, v] : old.entries) {
    if (!v || modelled(k) || d.Get(k)) continue;
    d.Set(k, v);
  }
}

// Whether key is one of keys.
inline bool oneOf(std::string_view key, std::initializer_list<std::string_view> keys) {
  for (auto k : keys) {
    if (k == key) return true;
  }
  return false;
}

}  // namespace doriziveze::model
