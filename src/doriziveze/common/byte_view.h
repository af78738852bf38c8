// Bytes and a non-owning view of bytes, the currency of the engine's readers and filters.
// Thread safety: values. Lifetime: a ByteView points into storage it does not own; that
// storage must outlive the view.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace doriziveze::common {

using Bytes = std::vector<std::uint8_t>;

class ByteView {
 public:
  ByteView() = default;
  ByteView(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  ByteView(const Bytes& b) : data_(b.data()), size_(b.size()) {}  // NOLINT: implicit on purpose
  explicit ByteView(std::string_view s)
      : data_(reinterpret_cast<const std::uint8_t*>(s.data())), size_(s.size()) {}

  const std::uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // REQUIRES: i < size().
  std::uint8_t operator[](std::size_t i) const { return data_[i]; }
  const std::uint8_t* begin() const { return data_; }
  const std::uint8_t* end() const { return data_ + size_; }

  // The bytes from pos, at most len of them; a pos past the end gives an empty view.
  ByteView sub(std::size_t pos, std::size_t len = SIZE_MAX) const {
    if (pos >= size_) return ByteView(data_ + size_, 0);
    std::size_t n = size_ - pos;
    return ByteView(data_ + pos, len < n ? len : n);
  }
  Bytes ToBytes() const { return Bytes(data_, data_ + size_); }
  std::string_view AsStringView() const {
    return std::string_view(reinterpret_cast<const char*>(data_), size_);
  }

 private:
  const std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
};

inline std::string ToString(ByteView v) { return std::string(v.AsStringView()); }
inline Bytes ToBytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

}  // namespace doriziveze::common
