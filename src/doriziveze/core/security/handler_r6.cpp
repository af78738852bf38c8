// The standard security handler of revisions 5 and 6 (ISO 32000-2 Algorithms 2.A, 2.B and 8
// to 13; revision 5 as the deprecated variant that hashes with SHA-256 alone).
#include <cstdio>
#include <optional>

#include "doriziveze/common/logger.h"

#include "doriziveze/core/security/crypt/aes.h"
#include "doriziveze/core/security/crypt/digest.h"
#include "doriziveze/core/security/ecb.h"
#include "doriziveze/core/security/std_handler.h"

namespace doriziveze::core::security {
namespace {

using common::Error;
using common::Result;
using common::Status;
using crypt::HashKind;

// Passwords are cut to this many bytes before hashing, which is also what lets the round buffer
// below have a fixed size.
constexpr std::size_t kMaxPass = 127;
// 64 repetitions of (password, K of at most 64 bytes, user key of 48 bytes).
constexpr std::size_t kRoundBufSize = 64 * (kMaxPass + 64 + 48);

// Longer fields pass, so callers take the part they need with substr. The check has to come first:
// substr(32, 8) on a 10-byte string would throw instead of returning an error.
Status checkAtLeast(const char* fnc, const char* field, std::size_t exp, std::string_view b) {
  if (b.size() >= exp) return {};
  char buf[128];
  std::snprintf(buf, sizeof buf, "%s: expected %s field to be %zu bytes, got %zu", fnc, field, exp,
                b.size());
  return Error(buf);
}

std::uint8_t* bytes(std::string& s) { return reinterpret_cast<std::uint8_t*>(s.data()); }

// Algorithm 2.B: the hash of revisions 5 and 6.
class alg2bHasher {
 public:
  // The result is 32 bytes. Revision 5 stops at the first SHA-256; otherwise that digest seeds K,
  // and each round replaces K with a digest of the encrypted round buffer. An empty userKey simply
  // adds nothing to a round.
  Result<std::string> Hash(int R, std::string_view input, std::string_view pass,
                           std::string_view userKey) {
    auto k0 = crypt::Digest(HashKind::kSha256, input);
    if (!k0) return k0.error();
    if (R == 5) return k0;
    std::string K = std::move(k0.value());
    // Room for 64 * (127 + 64 + 48) = 15296 bytes, so the buffer need not grow again in any round.
    buf_.reserve(kRoundBufSize);
    for (int r = 1;; ++r) {
      std::size_t unit = pass.size() + K.size() + userKey.size();
      // One unit may hold at most 239 bytes, so a password over the cap fails here when K and the
      // user key are at full length.
      if (unit > kRoundBufSize / 64) return Error("wrong size");
      buf_.assign(pass);
      buf_ += K;
      buf_ += userKey;
      if (buf_.size() != unit) {
        common::Log.Error("ERROR: unexpected round input size.");
        return Error("wrong size");
      }
      // 64 copies by doubling.
      while (buf_.size() < 64 * unit) buf_.append(buf_, 0, std::min(buf_.size(), 64 * unit - buf_.size()));
      // The first 16 bytes of K are the key and the next 16 the IV; K has at least 32 bytes in
      // every round. The buffer is encrypted in place, and its length, a multiple of 64, needs no
      // padding.
      auto s = crypt::AesCbcEncrypt(std::string_view(K).substr(0, 16),
                                    std::string_view(K).substr(16, 16), bytes(buf_), buf_.size());
      if (!s) {
        common::Log.Error("ERROR: could not create AES cipher: {}", s.error().message());
        return s.error();
      }
      unsigned sum = 0;
      // This equals the first 16 bytes taken as one big-endian number modulo 3, because 256 leaves
      // remainder 1. For the two bytes 01 02: 258 % 3 is 0, and so is (1 + 2) % 3.
      for (std::size_t i = 0; i < 16; ++i) sum += static_cast<std::uint8_t>(buf_[i]) % 3;
      crypt::Hasher& h = hasher(sum % 3);
      if (auto st = h.Reset(); !st) return st.error();
      if (auto st = h.Write(buf_); !st) return st.error();
      // K takes the size of the chosen digest (32, 48 or 64 bytes) before Finish writes into it.
      K.resize(h.Size());
      if (auto st = h.Finish(bytes(K)); !st) return st.error();
      // At least 64 rounds run. Round 64 ends the loop if the last encrypted byte is at most 32,
      // round 100 if it is at most 68; by round 287 the bound is 255, so the loop must end.
      if (r >= 64 && static_cast<std::uint8_t>(buf_.back()) <= static_cast<unsigned>(r - 32)) break;
    }
    // The last digest may be 48 or 64 bytes long; callers get its first 32.
    K.resize(32);
    return K;
  }

 private:
  // Each hasher is built on first use and then reused across rounds, so Hash must call Reset
  // before writing to it.
  crypt::Hasher& hasher(unsigned which) {
    std::optional<crypt::Hasher>& h = which == 0 ? sha256_ : which == 1 ? sha384_ : sha512_;
    if (!h) h.emplace(which == 0 ? HashKind::kSha256 : which == 1 ? HashKind::kSha384 : HashKind::kSha512);
    return *h;
  }
  // Holds a round's input and, after the in-place encryption, its ciphertext.
  std::string buf_;
  std::optional<crypt::Hasher> sha256_, sha384_, sha512_;
};

Result<std::string> alg2b(int R, std::string_view input, std::string_view pass,
                          std::string_view userKey) {
  alg2bHasher h;
  return h.Hash(R, input, pass, userKey);
}

// AES-256 CBC with a zero IV over the first 32 bytes of data.
Result<std::string> cbcZeroIV(bool encrypt, std::string_view key, std::string_view data) {
  // Works on a copy, since the cipher overwrites its buffer. 32 bytes are two whole AES blocks, so
  // nothing is padded.
  std::string out(data.substr(0, 32));
  std::string iv(16, '\0');
  auto s = encrypt ? crypt::AesCbcEncrypt(key.substr(0, 32), iv, bytes(out), out.size())
                   : crypt::AesCbcDecrypt(key.substr(0, 32), iv, bytes(out), out.size());
  if (!s) return s.error();
  return out;
}

// Algorithm 11: the user password test; the hash on a match, else empty.
Result<std::string> alg11(const StdEncryptDict& d, std::string_view pass) {
  if (auto s = checkAtLeast("alg11", "U", 48, d.U); !s) return s.error();
  // U is laid out as 32 bytes of hash, 8 of validation salt (from 32) and 8 of key salt (from 40);
  // O has the same layout. This test uses the validation salt.
  std::string in(pass);
  in += d.U.substr(32, 8);
  auto h = alg2b(d.R, in, pass, {});
  if (!h) return h;
  // A wrong password is not an error: it gives an empty string, which cannot be mistaken for a
  // 32-byte hash.
  if (h->substr(0, 32) != d.U.substr(0, 32)) return std::string();
  return h;
}

// Algorithm 12: the owner password test; the hash on a match, else empty.
Result<std::string> alg12(const StdEncryptDict& d, std::string_view pass) {
  if (auto s = checkAtLeast("alg12", "U", 48, d.U); !s) return s.error();
  if (auto s = checkAtLeast("alg12", "O", 48, d.O); !s) return s.error();
  std::string in(pass);
  in += d.O.substr(32, 8);
  in += d.U.substr(0, 48);
  // The owner hash covers U twice, in the first input and again in every round, so changing U
  // invalidates O.
  auto h = alg2b(d.R, in, pass, std::string_view(d.U).substr(0, 48));
  if (!h) return h;
  if (h->substr(0, 32) != d.O.substr(0, 32)) return std::string();
  return h;
}

// Algorithm 13: the /Perms check of revision 6.
Status alg13(const StdEncryptDict& d, std::string_view fkey) {
  if (auto s = checkAtLeast("alg13", "Key", 32, fkey); !s) return s;
  if (auto s = checkAtLeast("alg13", "Perms", 16, d.Perms); !s) return s;
  auto b = crypt::AesBlock::New(fkey.substr(0, 32));
  if (!b) return b.error();
  // Decrypts a copy, so d.Perms keeps its stored form.
  std::string perms = d.Perms.substr(0, 16);
  newECBDecrypter(std::move(b.value())).CryptBlocks(bytes(perms), perms.size(), bytes(perms), perms.size());
  // The marker is tested first: with a wrong file key the block decrypts to noise and the fields
  // below mean nothing.
  if (perms.compare(9, 3, "adb") != 0) return Error("decoded permissions are invalid");
  std::uint32_t p = 0;
  // Bytes 0 to 3 hold P with the low byte first, so the loop starts at byte 3: FC FF FF FF gives
  // 0xFFFFFFFC.
  for (int i = 3; i >= 0; --i) p = (p << 8) | static_cast<std::uint8_t>(perms[static_cast<std::size_t>(i)]);
  if (p != d.P.value) return Error("permissions validation failed");
  if (perms[8] != 'T' && perms[8] != 'F') return Error("decoded metadata encryption flag is invalid");
  if ((perms[8] == 'T') != d.EncryptMetadata) return Error("metadata encryption validation failed");
  return {};
}

// The shared steps of Algorithms 8 and 9: the 48-byte validation value (hash of the password,
// the validation salt and the user key, then both salts) and the file key wrapped under the hash
// of the password, the key salt and the user key.
Result<std::pair<std::string, std::string>> validationAndKey(int R, std::string_view pass,
                                                            const std::string& salts,
                                                            std::string_view userKey,
                                                            std::string_view ekey) {
  // Salt bytes 0 to 7 go into the hash that is stored, bytes 8 to 15 into the one that wraps the
  // file key, so the stored hash does not reveal the wrapping key.
  auto h = alg2b(R, std::string(pass) + salts.substr(0, 8) + std::string(userKey), pass, userKey);
  if (!h) return h.error();
  auto hk = alg2b(R, std::string(pass) + salts.substr(8, 8) + std::string(userKey), pass, userKey);
  if (!hk) return hk.error();
  auto wrapped = cbcZeroIV(true, hk.value(), ekey);
  if (!wrapped) return wrapped.error();
  // 32 bytes of hash and 16 of salts make the 48 bytes that alg11 and alg12 expect.
  return std::make_pair(h->substr(0, 32) + salts, std::move(wrapped.value()));
}

// Algorithm 8: U and UE.
Status alg8(StdEncryptDict& d, std::string_view ekey, std::string_view upass) {
  if (auto s = checkAtLeast("alg8", "Key", 32, ekey); !s) return s;
  std::string salts(16, '\0');
  if (auto s = crypt::RandomBytes(bytes(salts), salts.size()); !s) return s;
  auto v = validationAndKey(d.R, upass, salts, {}, ekey);
  if (!v) return v.error();
  // d changes only after both values have been made.
  d.U = std::move(v->first);
  d.UE = std::move(v->second);
  return {};
}

// Algorithm 9: O and OE.
Status alg9(StdEncryptDict& d, std::string_view ekey, std::string_view opass) {
  if (auto s = checkAtLeast("alg9", "Key", 32, ekey); !s) return s;
  // O is hashed over the finished U, so alg8 has to run before this.
  if (auto s = checkAtLeast("alg9", "U", 48, d.U); !s) return s;
  std::string salts(16, '\0');
  if (auto s = crypt::RandomBytes(bytes(salts), salts.size()); !s) return s;
  auto v = validationAndKey(d.R, opass, salts, std::string_view(d.U).substr(0, 48), ekey);
  if (!v) return v.error();
  d.O = std::move(v->first);
  d.OE = std::move(v->second);
  return {};
}

// Algorithm 10: Perms.
Status alg10(StdEncryptDict& d, std::string_view ekey) {
  if (auto s = checkAtLeast("alg10", "Key", 32, ekey); !s) return s;
  std::string block(16, '\0');
  // The upper 32 bits are all ones, so bytes 4 to 7 of the block become FF.
  std::uint64_t p = 0xFFFFFFFF00000000ull | d.P.value;
  for (std::size_t i = 0; i < 8; ++i) block[i] = static_cast<char>((p >> (8 * i)) & 0xFF);
  block[8] = d.EncryptMetadata ? 'T' : 'F';
  block.replace(9, 3, "adb");
  // Bytes 12 to 15 are random filler that alg13 does not compare.
  if (auto s = crypt::RandomBytes(bytes(block) + 12, 4); !s) return s;
  auto b = crypt::AesBlock::New(ekey.substr(0, 32));
  if (!b) return b.error();
  newECBEncrypter(std::move(b.value())).CryptBlocks(bytes(block), block.size(), bytes(block), block.size());
  d.Perms = std::move(block);
  return {};
}

// Keeps no state: the revision is read from d.R on each call, so one object serves both revisions.
class stdHandlerR6 final : public StdHandler {
 public:
  // Algorithm 2.A.
  Result<AuthResult> Authenticate(StdEncryptDict& d, std::string_view pass) const override {
    if (auto s = checkAtLeast("alg2a", "O", 48, d.O); !s) return s.error();
    if (auto s = checkAtLeast("alg2a", "U", 48, d.U); !s) return s.error();
    pass = pass.substr(0, kMaxPass);

    std::string input;
    std::string_view matched;
    std::string_view userKey;
    std::string_view encKey;
    Permissions perms;
    // The owner test comes first, so a password that is both owner and user password gets owner
    // rights.
    auto owner = alg12(d, pass);
    if (!owner) return owner.error();
    if (!owner->empty()) {
      matched = pass;
      // The file key is unwrapped with the key salt at bytes 40 to 47, not the validation salt
      // used by the test.
      input = std::string(pass) + d.O.substr(40, 8) + d.U.substr(0, 48);
      userKey = std::string_view(d.U).substr(0, 48);
      encKey = d.OE;
      if (auto s = checkAtLeast("alg2a", "Key", 32, encKey); !s) return s.error();
      perms = PermOwner;
    } else {
      auto user = alg11(d, pass);
      if (!user) return user.error();
      matched = pass;
      if (user->empty()) {
        // When the given password fails, the empty user password is tried, so a file that opens
        // without a password opens whatever was typed. `matched` must then be empty too, as it
        // goes into the key hash.
        user = alg11(d, {});
        if (!user) return user.error();
        if (user->empty()) return AuthResult{};
        matched = {};
      }
      input = std::string(matched) + d.U.substr(40, 8);
      encKey = d.UE;
      if (auto s = checkAtLeast("alg2a", "Key", 32, encKey); !s) return s.error();
      perms = d.P;
    }
    auto ikey = alg2b(d.R, input, matched, userKey);
    if (!ikey) return ikey.error();
    auto fkey = cbcZeroIV(false, ikey.value(), encKey);
    if (!fkey) return fkey.error();
    // Revision 5 skips the Perms check, just as GenerateParams writes no Perms for it.
    if (d.R != 5) {
      if (auto s = alg13(d, fkey.value()); !s) return s.error();
    }
    return AuthResult{std::move(fkey.value()), perms};
  }

  Result<std::string> GenerateParams(StdEncryptDict& d, std::string_view opass,
                                     std::string_view upass) const override {
    std::string key(32, '\0');
    if (auto s = crypt::RandomBytes(bytes(key), key.size()); !s) return s.error();
    // The old values go first, so a later failure leaves d with empty or partly new fields, not
    // the previous ones.
    d.O.clear();
    d.U.clear();
    d.OE.clear();
    d.UE.clear();
    d.Perms.clear();
    if (auto s = alg8(d, key, upass.substr(0, kMaxPass)); !s) return s.error();
    if (auto s = alg9(d, key, opass.substr(0, kMaxPass)); !s) return s.error();
    if (d.R != 5) {
      if (auto s = alg10(d, key); !s) return s.error();
    }
    return key;
  }
};

}  // namespace

std::unique_ptr<StdHandler> NewHandlerR6() { return std::make_unique<stdHandlerR6>(); }

}  // namespace doriziveze::core::security
