/*
 * Turns the name in a crypt filter dictionary into a cipher object and derives the per-object keys
 * it works with. NewFilter looks the name up in a table of builder functions, and the chosen
 * builder checks the dictionary's Length before it creates the filter. A caller then passes the
 * file key through MakeKey and hands the result to DecryptBytes or EncryptBytes, which take the
 * buffer by value and return the changed bytes. The RC4 and AES-128 filters share MakeKeyV2, while
 * the AES-256 and Identity filters give the file key back as it is. Filters store no key, so each
 * call needs the object key again.
 */
#include "doriziveze/core/security/crypt/filter.h"

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>

#include "doriziveze/common/logger.h"
#include "doriziveze/core/security/crypt/aes.h"
#include "doriziveze/core/security/crypt/digest.h"
#include "doriziveze/core/security/crypt/rc4.h"

namespace doriziveze::core::security::crypt {
namespace {

using common::Error;
using common::Log;
using common::Result;

// format must hold exactly one %lld, because v is passed as a long long. Text beyond 159
// characters is cut off.
std::string Fmt(const char* format, std::int64_t v) {
  char buf[160];
  std::snprintf(buf, sizeof buf, format, static_cast<long long>(v));
  return buf;
}

class FilterV2 final : public Filter {
 public:
  explicit FilterV2(int length) : length_(length) {}
  Result<std::string> DecryptBytes(std::string buf, std::string_view okey) const override {
    // A new Rc4 for each call restarts the keystream at its first byte, so one string or stream
    // never depends on another.
    auto c = Rc4::New(okey);
    if (!c) return c.error();
    auto* p = reinterpret_cast<std::uint8_t*>(buf.data());
    c->XorKeyStream(p, p, buf.size());
    return buf;
  }
  Result<std::string> EncryptBytes(std::string buf, std::string_view okey) const override {
    // RC4 XORs the data with a keystream, so a second pass with the same key restores the input
    // and one routine serves both directions.
    return DecryptBytes(std::move(buf), okey);
  }
  std::pair<int, int> HandlerVersion() const override { return {2, 3}; }
  int KeyLength() const override { return length_; }
  Result<std::string> MakeKey(std::uint32_t objNum, std::uint32_t genNum,
                              std::string_view ekey) const override {
    return MakeKeyV2(objNum, genNum, ekey, false);
  }
  std::string Name() const override { return "V2"; }
  std::array<int, 2> PDFVersion() const override { return {0, 0}; }

 private:
  int length_;
};

common::Status checkAesKey(std::string_view okey) {
  if (okey.size() == 16 || okey.size() == 24 || okey.size() == 32) return {};
  return Error("aes: invalid key size " + std::to_string(okey.size()));
}

// AES-CBC with a leading 16-byte IV and RFC 2898 padding, shared by AESV2 and AESV3.
class FilterAES : public Filter {
 public:
  Result<std::string> DecryptBytes(std::string buf, std::string_view okey) const override {
    // The key is checked first, so a bad key is reported ahead of a bad buffer length.
    if (auto st = checkAesKey(okey); !st) return st.error();
    if (buf.size() < kAesBlockSize) {
      Log.Debug("ERROR AES invalid buf ({} bytes)", buf.size());
      return Error(Fmt("AES: Buf len < 16 (%lld)", static_cast<std::int64_t>(buf.size())));
    }
    // iv is a view into buf, so buf must stay unchanged until AesCbcDecrypt returns; out is a
    // separate copy of the bytes behind it. A buf of 48 bytes splits into 16 bytes of IV and 32 of
    // ciphertext.
    std::string_view iv(buf.data(), kAesBlockSize);
    std::size_t rest = buf.size() - kAesBlockSize;
    if (rest % kAesBlockSize != 0) {
      Log.Debug("buf ({}): not whole blocks after the IV", rest);
      return Error(Fmt("AES buf length not multiple of 16 (%lld)", static_cast<std::int64_t>(rest)));
    }
    std::string out = buf.substr(kAesBlockSize);
    if (auto s = AesCbcDecrypt(okey, iv, reinterpret_cast<std::uint8_t*>(out.data()), out.size());
        !s) {
      return s.error();
    }
    // A buf that holds only the IV decrypts to nothing, and back() on an empty string is
    // undefined.
    if (out.empty()) return out;
    // The last plain byte tells how many bytes to drop: 32 bytes ending in 5 leave 27. The
    // comparison with out.size() keeps the subtraction further down from wrapping around.
    std::size_t k = static_cast<std::uint8_t>(out.back());
    if (k > out.size()) {
      Log.Debug("Illegal pad length ({} > {})", k, out.size());
      return Error("invalid pad length");
    }
    out.resize(out.size() - k);
    return out;
  }
  Result<std::string> EncryptBytes(std::string buf, std::string_view okey) const override {
    if (auto st = checkAesKey(okey); !st) return st.error();
    // k runs from 1 to 16 and is never 0, so there is a pad byte to read back even when buf is
    // already whole blocks. 20 bytes get 12 more, 32 bytes get 16 more.
    std::size_t k = kAesBlockSize - buf.size() % kAesBlockSize;
    buf.append(k, static_cast<char>(k));
    std::string out(kAesBlockSize, '\0');
    if (auto s = RandomBytes(reinterpret_cast<std::uint8_t*>(out.data()), kAesBlockSize); !s) {
      return s.error();
    }
    // At this point out is just the random IV. The ciphertext is appended afterwards, which puts
    // the IV in front, where DecryptBytes looks for it.
    if (auto s = AesCbcEncrypt(okey, out, reinterpret_cast<std::uint8_t*>(buf.data()), buf.size());
        !s) {
      return s.error();
    }
    out += buf;
    return out;
  }
};

class FilterAESV2 final : public FilterAES {
 public:
  std::pair<int, int> HandlerVersion() const override { return {4, 4}; }
  int KeyLength() const override { return 16; }
  Result<std::string> MakeKey(std::uint32_t objNum, std::uint32_t genNum,
                              std::string_view ekey) const override {
    return MakeKeyV2(objNum, genNum, ekey, true);
  }
  std::string Name() const override { return "AESV2"; }
  std::array<int, 2> PDFVersion() const override { return {1, 5}; }
};

class FilterAESV3 final : public FilterAES {
 public:
  std::pair<int, int> HandlerVersion() const override { return {5, 6}; }
  int KeyLength() const override { return 32; }
  Result<std::string> MakeKey(std::uint32_t, std::uint32_t, std::string_view ekey) const override {
    // The object and generation numbers play no part here: each object uses the file key itself.
    return std::string(ekey);
  }
  std::string Name() const override { return "AESV3"; }
  std::array<int, 2> PDFVersion() const override { return {2, 0}; }
};

class FilterIdentity final : public Filter {
 public:
  Result<std::string> DecryptBytes(std::string buf, std::string_view) const override { return buf; }
  Result<std::string> EncryptBytes(std::string buf, std::string_view) const override { return buf; }
  std::pair<int, int> HandlerVersion() const override { return {0, 0}; }
  int KeyLength() const override { return 0; }
  Result<std::string> MakeKey(std::uint32_t, std::uint32_t, std::string_view ekey) const override {
    return std::string(ekey);
  }
  std::string Name() const override { return "Identity"; }
  std::array<int, 2> PDFVersion() const override { return {0, 0}; }
};

Result<FilterPtr> newFilterV2(const FilterDict& d) {
  std::int64_t n = d.Length;
  // This test has to see the raw value, before bits become bytes: 40 passes it and is then divided
  // to 5, which would not pass.
  if (n % 8 != 0) return Error(Fmt("crypt filter length not multiple of 8 (%lld)", n));
  // Writers often put bits where bytes belong.
  if (n == 40 || n == 64 || n == 128) {
    Log.Debug("STANDARD VIOLATION: Crypt Length appears to be in bits rather than bytes - assuming bits ({})", n);
    n /= 8;
  }
  if (n < 5 || n > 16) return Error(Fmt("crypt filter length not in range 40 - 128 bit (%lld)", n));
  return FilterPtr(std::make_shared<FilterV2>(static_cast<int>(n)));
}

Result<FilterPtr> newFilterAESV2(const FilterDict& d) {
  std::int64_t n = d.Length;
  if (n == 128) {
    Log.Debug("AESV2 crypt filter length appears to be in bits rather than bytes - assuming bits ({})", n);
    n = 16;
  }
  // Length is only validated, as the key length of this filter is fixed at 16. A dictionary
  // without a Length arrives as 0 and is accepted.
  if (n != 0 && n != 16) return Error(Fmt("invalid AESV2 crypt filter length (%lld)", n));
  return FilterPtr(std::make_shared<FilterAESV2>());
}

Result<FilterPtr> newFilterAESV3(const FilterDict& d) {
  std::int64_t n = d.Length;
  if (n == 256) {
    Log.Debug("AESV3 crypt filter length appears to be in bits rather than bytes - assuming bits ({})", n);
    n = 32;
  }
  if (n != 0 && n != 32) return Error(Fmt("invalid AESV3 crypt filter length (%lld)", n));
  return FilterPtr(std::make_shared<FilterAESV3>());
}

using filterFunc = std::function<Result<FilterPtr>(const FilterDict&)>;

void registerFilter(std::map<std::string, filterFunc>& m, const std::string& name, filterFunc f) {
  // emplace would silently keep the first entry for a repeated name, so a duplicate stops the
  // program instead.
  if (m.count(name) != 0) {
    std::fprintf(stderr, "%s: already registered\n", name.c_str());
    std::abort();
  }
  m.emplace(name, std::move(f));
}

// Filled once on first use and read-only afterwards (thread-safe static initialisation).
const std::map<std::string, filterFunc>& filterMethods() {
  static const std::map<std::string, filterFunc> methods = [] {
    std::map<std::string, filterFunc> m;
    registerFilter(m, "AESV2", newFilterAESV2);
    registerFilter(m, "AESV3", newFilterAESV3);
    registerFilter(m, "V2", newFilterV2);
    return m;
  }();
  return methods;
}

}  // namespace

Result<FilterPtr> NewFilter(const FilterDict& d) {
  const auto& m = filterMethods();
  auto it = m.find(d.CFM);
  if (it == m.end()) return Error("unsupported crypt filter: \"" + d.CFM + "\"");
  return it->second(d);
}

FilterPtr NewFilterV2(std::int64_t length) {
  FilterDict d;
  d.Length = length;
  // Going through newFilterV2 gives the same treatment of bits and bytes as a dictionary gets, so
  // a length of 128 yields a 16-byte filter.
  auto f = newFilterV2(d);
  if (f) return f.value();
  Log.Error("ERROR: could not create RC4 V2 crypt filter: {}", f.error().message());
  // A bad length only feeds KeyLength; the keys come from the file key.
  return std::make_shared<FilterV2>(static_cast<int>(length));
}

FilterPtr NewFilterIdentity() { return std::make_shared<FilterIdentity>(); }

Result<std::string> MakeKeyV2(std::uint32_t objNum, std::uint32_t genNum, std::string_view ekey,
                              bool aes) {
  std::string b(ekey);
  // The low three bytes of the object number and the low two of the generation number follow the
  // key, least significant first. Object 0x010203 adds 03 02 01.
  b += static_cast<char>(objNum & 0xFF);
  b += static_cast<char>((objNum >> 8) & 0xFF);
  b += static_cast<char>((objNum >> 16) & 0xFF);
  b += static_cast<char>(genNum & 0xFF);
  b += static_cast<char>((genNum >> 8) & 0xFF);
  if (aes) b += "sAlT";
  auto h = Digest(HashKind::kMd5, b);
  if (!h) return h.error();
  // The key grows by the five number bytes but cannot exceed the 16-byte digest; the AES suffix
  // does not count. A 5-byte file key gives 10 bytes, a 16-byte one gives 16 rather than 21.
  std::size_t n = ekey.size() + 5;
  if (n > 16) n = 16;
  return h->substr(0, n);
}

}  // namespace doriziveze::core::security::crypt
