// A plain stack for the seed fill and component search: users push onto and pop from Data
// (top last) directly; Aux is a second stack kept beside it, or none.
// Thread safety: plain value.
#pragma once

#include <memory>
#include <vector>

namespace doriziveze::internal::jbig2::basic {

template <class T>
struct Stack {
  std::vector<T> Data;
  std::shared_ptr<Stack<T>> Aux;
};

}  // namespace doriziveze::internal::jbig2::basic
