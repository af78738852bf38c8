// The one error value of the project and Result<T>, which holds a T or an Error. Used by the
// PDF engine and the scanner alike; no exceptions cross module boundaries.
// Thread safety: values; an Error's cause chain is immutable and shared.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

namespace doriziveze::common {

// A fixed error value: its address is its identity, its text the message it stands for.
// Define them as `inline constexpr ErrorId kErrX{"text"};` in the header of their package.
struct ErrorId {
  const char* text;
};

class Error {
 public:
  // A plain error with no identity.
  explicit Error(std::string message) : message_(std::move(message)) {}
  // The fixed value itself, with its own text.
  Error(const ErrorId& id) : id_(&id), message_(id.text) {}  // NOLINT: implicit on purpose
  // A fixed value with a message of its own (for example the value's text plus detail).
  Error(const ErrorId& id, std::string message) : id_(&id), message_(std::move(message)) {}

  // A new error around `cause`; its text is "prefix: <cause text>".
  static Error Wrap(const Error& cause, std::string_view prefix) {
    std::string text(prefix);
    text += ": ";
    text += cause.message_;
    return WrapText(cause, std::move(text));
  }
  // A new error around `cause` whose whole text the caller has formed.
  static Error WrapText(const Error& cause, std::string text, const ErrorId* id = nullptr) {
    Error e(std::move(text));
    e.id_ = id;
    e.cause_ = std::make_shared<const Error>(cause);
    return e;
  }

  // The whole text of this error (a wrapping error's text already includes its cause).
  const std::string& message() const { return message_; }
  const ErrorId* id() const { return id_; }
  const Error* cause() const { return cause_.get(); }

 private:
  const ErrorId* id_ = nullptr;
  std::string message_;
  std::shared_ptr<const Error> cause_;
};

// True when `err` or any error it wraps has the identity `id`.
inline bool Is(const Error& err, const ErrorId& id) {
  for (const Error* e = &err; e != nullptr; e = e->cause()) {
    if (e->id() == &id) return true;
  }
  return false;
}

[[noreturn]] inline void ResultMisuse(const char* what) {
  std::fprintf(stderr, "internal error: %s\n", what);
  std::abort();
}

template <class T>
class [[nodiscard]] Result {
  static_assert(!std::is_same_v<std::decay_t<T>, Error>, "Result<Error> is not meaningful");

 public:
  Result(const T& v) : v_(std::in_place_index<0>, v) {}              // NOLINT: implicit
  Result(T&& v) : v_(std::in_place_index<0>, std::move(v)) {}         // NOLINT: implicit
  template <class U, class = std::enable_if_t<std::is_constructible_v<T, U&&> &&
                                              !std::is_same_v<std::decay_t<U>, Error> &&
                                              !std::is_same_v<std::decay_t<U>, ErrorId> &&
                                              !std::is_same_v<std::decay_t<U>, Result>>>
  Result(U&& v) : v_(std::in_place_index<0>, std::forward<U>(v)) {}  // NOLINT: implicit
  Result(Error e) : v_(std::in_place_index<1>, std::move(e)) {}       // NOLINT: implicit
  Result(const ErrorId& id) : v_(std::in_place_index<1>, Error(id)) {}  // NOLINT: implicit

  explicit operator bool() const { return v_.index() == 0; }
  bool ok() const { return v_.index() == 0; }

  T& value() & {
    if (!ok()) ResultMisuse("value() of a failed Result");
    return std::get<0>(v_);
  }
  const T& value() const& {
    if (!ok()) ResultMisuse("value() of a failed Result");
    return std::get<0>(v_);
  }
  T&& value() && {
    if (!ok()) ResultMisuse("value() of a failed Result");
    return std::get<0>(std::move(v_));
  }
  const Error& error() const {
    if (ok()) ResultMisuse("error() of a successful Result");
    return std::get<1>(v_);
  }

  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

 private:
  std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error e) : err_(std::make_unique<Error>(std::move(e))) {}           // NOLINT: implicit
  Result(const ErrorId& id) : err_(std::make_unique<Error>(Error(id))) {}    // NOLINT: implicit
  Result(const Result& o) : err_(o.err_ ? std::make_unique<Error>(*o.err_) : nullptr) {}
  Result(Result&&) noexcept = default;
  Result& operator=(const Result& o) {
    err_ = o.err_ ? std::make_unique<Error>(*o.err_) : nullptr;
    return *this;
  }
  Result& operator=(Result&&) noexcept = default;

  explicit operator bool() const { return err_ == nullptr; }
  bool ok() const { return err_ == nullptr; }
  const Error& error() const {
    if (ok()) ResultMisuse("error() of a successful Result");
    return *err_;
  }

 private:
  std::unique_ptr<Error> err_;
};

using Status = Result<void>;

}  // namespace doriziveze::common
