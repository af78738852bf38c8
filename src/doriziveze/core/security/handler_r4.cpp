// The standard security handler of revisions 2 to 4 (ISO 32000-1 7.6.3, Algorithms 2 to 7).
#include <cstdio>

#include "doriziveze/common/logger.h"

#include "doriziveze/core/security/crypt/aes.h"
#include "doriziveze/core/security/crypt/digest.h"
#include "doriziveze/core/security/crypt/rc4.h"
#include "doriziveze/core/security/std_handler.h"

namespace doriziveze::core::security {
namespace {

using common::Error;
using common::Result;
using crypt::HashKind;

constexpr unsigned char kPadding[32] = {
    0x28, 0xBF, 0x4E, 0x5E, 0x4E, 0x75, 0x8A, 0x41, 0x64, 0x00, 0x4E, 0x56, 0xFF, 0xFA, 0x01, 0x08,
    0x2E, 0x2E, 0x00, 0xB6, 0xD0, 0x68, 0x3E, 0x80, 0x2F, 0x0C, 0xA9, 0xFE, 0x64, 0x53, 0x69, 0x7A};

std::string paddedPass(std::string_view pass) {
  // A longer password is cut to 32 bytes and then gets no padding. "abc" is followed by the first
  // 29 padding bytes, and an empty password becomes the whole padding string.
  std::string p(pass.substr(0, 32));
  p.append(reinterpret_cast<const char*>(kPadding), 32 - p.size());
  return p;
}

std::string le32(std::uint32_t v) {
  std::string s(4, '\0');
  // The shifts fix the order as least significant byte first on any machine: 0xFFFFFFFC becomes FC
  // FF FF FF.
  for (int i = 0; i < 4; ++i) s[static_cast<std::size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
  return s;
}

// RC4 over data with the key, each key byte XORed with x first.
Result<std::string> rc4Pass(std::string_view key, std::uint8_t x, std::string data) {
  std::string k(key);
  // x of 0 leaves the key as it is, so the first pass of the algorithms below is plain RC4.
  for (char& c : k) c = static_cast<char>(static_cast<std::uint8_t>(c) ^ x);
  auto c = crypt::Rc4::New(k);
  if (!c) return c.error();
  auto* p = reinterpret_cast<std::uint8_t*>(data.data());
  c->XorKeyStream(p, p, data.size());
  return data;
}

class stdHandlerR4 final : public StdHandler {
 public:
  stdHandlerR4(std::string id0, std::int64_t length) : ID0(std::move(id0)), Length(length) {}

  Result<AuthResult> Authenticate(StdEncryptDict& d, std::string_view pass) const override {
    if (auto s = checkLength(); !s) return s.error();
    // The owner test runs first, so a password that passes both tests gets PermOwner instead of
    // the permissions in d.P.
    auto owner = alg7(d, pass);
    if (!owner) return owner.error();
    if (!owner->empty()) return AuthResult{std::move(owner.value()), PermOwner};
    auto user = alg6(d, pass);
    if (!user) return user.error();
    if (!user->empty()) return AuthResult{std::move(user.value()), d.P};
    // A wrong password is not an error: the result comes back without a key.
    return AuthResult{};
  }

  Result<std::string> GenerateParams(StdEncryptDict& d, std::string_view opass,
                                     std::string_view upass) const override {
    if (auto s = checkLength(); !s) return s.error();
    auto o = alg3(d, opass, upass);
    if (!o) {
      common::Log.Debug("ERROR: Error generating O for encryption ({})", o.error().message());
      return o.error();
    }
    // O has to be stored before alg2 runs, because alg2 hashes d.O into the file key. U comes
    // last, as it is computed from that key.
    d.O = std::move(o.value());
    auto key = alg2(d, upass);
    if (!key) return key.error();
    auto u = d.R == 2 ? alg4(key.value()) : alg5(key.value());
    if (!u) return u.error();
    d.U = std::move(u.value());
    return key;
  }

 private:
  // n = Length / 8 picks bytes of a 16-byte MD5 digest; outside 5 to 16 there is no such key.
  common::Status checkLength() const {
    // A Length of 40 gives n() of 5 and 128 gives 16. Both public methods make this check before
    // they use n().
    if (Length < 40 || Length > 128 || Length % 8 != 0) {
      char buf[96];
      std::snprintf(buf, sizeof buf, "invalid file key length (%lld bits)",
                    static_cast<long long>(Length));
      return Error(buf);
    }
    return {};
  }
  std::size_t n() const { return static_cast<std::size_t>(Length / 8); }

  // Algorithm 2: the file key from a password.
  Result<std::string> alg2(const StdEncryptDict& d, std::string_view pass) const {
    // The order of the parts is fixed: padded password, O, permissions, file ID. A change to any
    // of them gives another file key, so d must hold its final values by now.
    std::string in = paddedPass(pass);
    in += d.O;
    in += le32(d.P.value);
    in += ID0;
    // Metadata left unencrypted changes the key from revision 4 on, so the flag has to be set
    // before the key is derived.
    if (d.R >= 4 && !d.EncryptMetadata) in += std::string(4, '\xFF');
    auto h = crypt::Digest(HashKind::kMd5, in);
    if (!h) return h.error();
    std::string digest = std::move(h.value());
    if (d.R >= 3) {
      for (int i = 0; i < 50; ++i) {
        // Each of the 50 rounds hashes only the first n() bytes of the previous digest, unlike
        // alg3Key, which hashes all 16.
        auto r = crypt::Digest(HashKind::kMd5, std::string_view(digest).substr(0, n()));
        if (!r) return r.error();
        digest = std::move(r.value());
      }
    }
    // Revision 2 keys are 5 bytes long whatever Length says.
    return digest.substr(0, d.R < 3 ? 5 : n());
  }

  // Algorithm 3 step 1: the RC4 key of the O value.
  Result<std::string> alg3Key(int R, std::string_view pass) const {
    auto h = crypt::Digest(HashKind::kMd5, paddedPass(pass));
    if (!h) return h.error();
    std::string digest = std::move(h.value());
    if (R >= 3) {
      for (int i = 0; i < 50; ++i) {
        auto r = crypt::Digest(HashKind::kMd5, digest);
        if (!r) return r.error();
        digest = std::move(r.value());
      }
    }
    return digest.substr(0, R == 2 ? 5 : n());
  }

  // Algorithm 3: the O value.
  Result<std::string> alg3(const StdEncryptDict& d, std::string_view opass,
                           std::string_view upass) const {
    // Without an owner password the user password takes its place, so O can still be computed.
    auto key = alg3Key(d.R, opass.empty() ? upass : opass);
    if (!key) return key.error();
    auto o = rc4Pass(key.value(), 0, paddedPass(upass));
    if (!o) return Error("failed rc4 ciph");
    if (d.R >= 3) {
      // Together with the pass above, this makes 20 passes, with the key XORed by 0 to 19. alg7
      // removes them again.
      for (std::uint8_t i = 1; i <= 19; ++i) {
        o = rc4Pass(key.value(), i, std::move(o.value()));
        if (!o) return Error("failed rc4 ciph");
      }
    }
    return o;
  }

  // Algorithm 4: U of revision 2.
  static Result<std::string> alg4(std::string_view key) {
    auto u = rc4Pass(key, 0, std::string(reinterpret_cast<const char*>(kPadding), 32));
    if (!u) return Error("failed rc4 ciph");
    return u;
  }

  // Algorithm 5: U of revisions 3 and 4 (16 bytes of digest, 16 arbitrary bytes).
  Result<std::string> alg5(std::string_view key) const {
    std::string in(reinterpret_cast<const char*>(kPadding), 32);
    in += ID0;
    auto h = crypt::Digest(HashKind::kMd5, in);
    if (!h) return h.error();
    // Only the 16-byte digest is encrypted, which is why this half of U is the part that can be
    // compared later.
    auto u = rc4Pass(key, 0, std::move(h.value()));
    if (!u) return Error("failed rc4 ciph");
    for (std::uint8_t i = 1; i <= 19; ++i) {
      u = rc4Pass(key, i, std::move(u.value()));
      if (!u) return Error("failed rc4 ciph");
    }
    // The tail differs on each call, so two U values for the same key agree only in their first 16
    // bytes.
    std::string tail(16, '\0');
    if (!crypt::RandomBytes(reinterpret_cast<std::uint8_t*>(tail.data()), tail.size())) {
      return Error("failed to gen rand number");
    }
    return u.value() + tail;
  }

  // Algorithm 6: the user password test; the file key on a match, else empty.
  Result<std::string> alg6(const StdEncryptDict& d, std::string_view pass) const {
    auto key = alg2(d, pass);
    if (!key) return key.error();
    if (d.R < 2) return Error("invalid R");
    // The test recomputes U from the candidate key and compares it with the stored one. Revision 2
    // compares the full value, later revisions only the first 16 bytes, since alg5 ends in random
    // ones.
    auto u = d.R == 2 ? alg4(key.value()) : alg5(key.value());
    if (!u) return u.error();
    std::string_view got = u.value();
    std::string_view want = d.U;
    if (d.R >= 3) {
      // A stored U that is too short counts as a wrong password, not as an error.
      if (want.size() < 16) return std::string();
      got = got.substr(0, 16);
      want = want.substr(0, 16);
    }
    if (got != want) return std::string();
    return key;
  }

  // Algorithm 7: the owner password test; the file key on a match, else empty.
  Result<std::string> alg7(const StdEncryptDict& d, std::string_view pass) const {
    if (d.R < 2) return Error("invalid R");
    auto key = alg3Key(d.R, pass);
    if (!key) return key.error();
    Result<std::string> upass = std::string();
    if (d.R == 2) {
      upass = rc4Pass(key.value(), 0, d.O);
      if (!upass) return Error("failed cipher");
    } else {
      upass = d.O;
      for (int i = 0; i < 20; ++i) {
        // x runs from 19 down to 0, which undoes the passes of alg3 and leaves the padded user
        // password.
        upass = rc4Pass(key.value(), static_cast<std::uint8_t>(19 - i), std::move(upass.value()));
        if (!upass) return Error("failed cipher");
      }
    }
    // The recovered value is already 32 bytes for a 32-byte O, so paddedPass leaves it unchanged.
    // A wrong owner password yields other bytes here, and they fail the user test.
    auto user = alg6(d, upass.value());
    // A failure inside the user test counts as no match, so Authenticate goes on to try pass as
    // the user password.
    if (!user) return std::string();
    return user;
  }

  std::string ID0;
  std::int64_t Length;
};

}  // namespace

std::unique_ptr<StdHandler> NewHandlerR4(std::string id0, std::int64_t length) {
  return std::make_unique<stdHandlerR4>(std::move(id0), length);
}

}  // namespace doriziveze::core::security
