// The one error form of the JBIG2 code: "[JBIG2]Process: <operation>", an optional
// " Message: <text>" and, when it passes another error on, ". <that error's text>". A chain
// shows the "[JBIG2]" header once, at its front: Wrap stores a process error it wraps without
// its header.
// Thread safety: values.
#pragma once

#include <fmt/format.h>

#include <string_view>
#include <utility>

#include "doriziveze/common/result.h"

namespace doriziveze::internal::jbig2::errors {

// Marks process errors, so that Wrap knows whose header to drop.
inline constexpr common::ErrorId ErrProcess{"JBIG2 process error"};
inline constexpr std::string_view kHeader = "[JBIG2]";

common::Error Error(std::string_view process, std::string_view message);

template <class... A>
common::Error Errorf(std::string_view process, fmt::format_string<A...> f, A&&... a) {
  return Error(process, fmt::format(f, std::forward<A>(a)...));
}

// `err` may be null: the result then has no ". " tail.
common::Error Wrap(const common::Error* err, std::string_view process, std::string_view message);
inline common::Error Wrap(const common::Error& err, std::string_view process,
                          std::string_view message) {
  return Wrap(&err, process, message);
}

template <class... A>
common::Error Wrapf(const common::Error& err, std::string_view process, fmt::format_string<A...> f,
                    A&&... a) {
  return Wrap(&err, process, fmt::format(f, std::forward<A>(a)...));
}

}  // namespace doriziveze::internal::jbig2::errors
