/*
 * Checks RC4 on its own and then the crypt filters that encrypt and decrypt PDF strings and
 * streams. NewFilter turns a FilterDict's method and length into a filter or an error, MakeKey
 * derives the key for one object, and EncryptBytes and DecryptBytes work with the key they are
 * handed. The tests call these steps separately, so the round trips pass a key directly and do not
 * go through MakeKey. AES ciphertext carries its IV in the first 16 bytes, and the edge cases
 * build on that layout.
 */
#include "doriziveze/core/security/crypt/filter.h"

#include <gtest/gtest.h>

#include "../hex_util.h"

#include "doriziveze/core/security/crypt/aes.h"
#include "doriziveze/core/security/crypt/rc4.h"

namespace doriziveze::core::security::crypt {
namespace {

using doriziveze::testing::Hex;
using doriziveze::testing::Unhex;

TEST(Rc4, KnownKeystreamsAndKeySizes) {
  // The classic test vectors ("Key"/"Plaintext", "Wiki"/"pedia").
  struct Case {
    const char* key;
    const char* plain;
    const char* want;
  };
  static const Case kCases[] = {
      {"Key", "Plaintext", "bbf316e8d940af0ad3"},
      {"Wiki", "pedia", "1021bf0420"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.key);
    auto r = Rc4::New(c.key);
    ASSERT_TRUE(r);
    std::string buf(c.plain);
    auto* p = reinterpret_cast<std::uint8_t*>(buf.data());
    // Source and destination are the same buffer, so this also covers encryption in place.
    r->XorKeyStream(p, p, buf.size());
    EXPECT_EQ(Hex(buf), c.want);
  }
  // The accepted key sizes end at 256 bytes: an empty key and one of 257 bytes are refused, while
  // 256 itself passes.
  EXPECT_FALSE(Rc4::New(""));
  EXPECT_FALSE(Rc4::New(std::string(257, 'k')));
  EXPECT_TRUE(Rc4::New(std::string(256, 'k')));
}

TEST(NewFilter, LengthsAndMethods) {
  struct Case {
    const char* cfm;
    std::int64_t length;
    const char* wantErr;  // null: accepted
    int keyLen;
  };
  // V2 lengths are accepted in bits or in bytes: 40, 64 and 128 are divided by 8 to give 5, 8 and
  // 16, while 8 and 16 are taken as byte counts. 24 is a multiple of 8 but fits neither reading,
  // and 5 already fails the multiple-of-8 test. AESV2 ends at 16 bytes for each length it accepts,
  // even 0. The keyLen of a refused row is not read.
  static const Case kCases[] = {
      {"V2", 40, nullptr, 5},
      {"V2", 128, nullptr, 16},
      {"V2", 64, nullptr, 8},
      {"V2", 16, nullptr, 16},
      {"V2", 8, nullptr, 8},
      {"V2", 5, "crypt filter length not multiple of 8 (5)", 0},
      {"V2", 0, "crypt filter length not in range 40 - 128 bit (0)", 0},
      {"V2", 24, "crypt filter length not in range 40 - 128 bit (24)", 0},
      {"AESV2", 0, nullptr, 16},
      {"AESV2", 16, nullptr, 16},
      {"AESV2", 128, nullptr, 16},
      {"AESV2", 256, "invalid AESV2 crypt filter length (256)", 0},
      {"AESV3", 256, nullptr, 32},
      {"AESV3", 16, "invalid AESV3 crypt filter length (16)", 0},
      {"Identity", 0, "unsupported crypt filter: \"Identity\"", 0},
      {"None", 0, "unsupported crypt filter: \"None\"", 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.cfm) + " " + std::to_string(c.length));
    FilterDict d;
    d.CFM = c.cfm;
    d.Length = c.length;
    auto f = NewFilter(d);
    if (c.wantErr != nullptr) {
      ASSERT_FALSE(f);
      EXPECT_EQ(f.error().message(), c.wantErr);
    } else {
      ASSERT_TRUE(f) << f.error().message();
      EXPECT_EQ(f.value()->KeyLength(), c.keyLen);
      EXPECT_EQ(f.value()->Name(), c.cfm);
    }
  }
  EXPECT_EQ(NewFilterV2(24)->KeyLength(), 24);  // kept although refused
}

TEST(MakeKey, ObjectKeyLengths) {
  auto v2 = NewFilterV2(40);
  // The object key is five bytes longer than the file key, for the object and generation numbers,
  // with 16 as the upper bound: 5 + 5 gives 10 here, and 11 + 5 gives 16 below.
  auto k = v2->MakeKey(7, 0, std::string(5, 'k'));
  ASSERT_TRUE(k);
  EXPECT_EQ(k->size(), 10u);
  k = v2->MakeKey(7, 0, std::string(11, 'k'));
  ASSERT_TRUE(k);
  EXPECT_EQ(k->size(), 16u);
  FilterDict d;
  d.CFM = "AESV2";
  auto aes = NewFilter(d).value();
  auto ka = aes->MakeKey(7, 0, std::string(16, 'k'));
  ASSERT_TRUE(ka);
  EXPECT_NE(ka.value(), k.value());  // the AES salt takes part
  d.CFM = "AESV3";
  // AESV3 uses the file key as it is, so the object number 7 and generation 9 leave no trace in
  // the result.
  auto k3 = NewFilter(d).value()->MakeKey(7, 9, std::string(32, 'q'));
  ASSERT_TRUE(k3);
  EXPECT_EQ(k3.value(), std::string(32, 'q'));
}

TEST(AesFilter, DecryptEdgeCases) {
  FilterDict d;
  d.CFM = "AESV2";
  auto f = NewFilter(d).value();
  const std::string key(16, 'K');

  auto enc = f->EncryptBytes(std::string(16, 'a'), key);
  ASSERT_TRUE(enc);
  EXPECT_EQ(enc->size(), 48u);  // IV, data, a whole block of padding
  auto dec = f->DecryptBytes(enc.value(), key);
  ASSERT_TRUE(dec);
  EXPECT_EQ(dec.value(), std::string(16, 'a'));

  // An IV with no data behind it decrypts to nothing and is not an error.
  auto onlyIv = f->DecryptBytes(std::string(16, 'i'), key);
  ASSERT_TRUE(onlyIv);
  EXPECT_TRUE(onlyIv->empty());

  struct Case {
    const char* name;
    std::string data;
    std::string key;
    const char* want;
  };
  // The length in the second message is what remains after the IV: 20 - 16 = 4. The last row has a
  // valid data length, so that the key size is what fails.
  const Case kCases[] = {
      {"empty", "", key, "AES: Buf len < 16 (0)"},
      {"20 bytes", std::string(20, 'x'), key, "AES buf length not multiple of 16 (4)"},
      {"bad key", std::string(32, 'x'), std::string(10, 'k'), "aes: invalid key size 10"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto r = f->DecryptBytes(c.data, c.key);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), c.want);
  }

  // Padding lengths: 0 removes nothing, one beyond the data fails.
  std::string iv(16, '\0');
  // The last plaintext byte is read as the padding length. With 0 all 32 bytes stay; 40 is more
  // than the 32 bytes present and is refused.
  for (auto [last, want] : {std::pair<int, const char*>{0, nullptr}, {40, "invalid pad length"}}) {
    std::string plain(32, 'p');
    plain.back() = static_cast<char>(last);
    std::string buf = plain;
    // The cipher is called directly because EncryptBytes would add padding of its own, and the
    // final byte could not be chosen. The buffer therefore has to be whole blocks already, here
    // two.
    ASSERT_TRUE(AesCbcEncrypt(key, iv, reinterpret_cast<std::uint8_t*>(buf.data()), buf.size()));
    // DecryptBytes expects the IV in front of the data, so it is joined on by hand.
    auto r = f->DecryptBytes(iv + buf, key);
    if (want == nullptr) {
      ASSERT_TRUE(r);
      EXPECT_EQ(r.value(), plain);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message(), want);
    }
  }
}

TEST(Filters, V2AndIdentityRoundTrip) {
  auto v2 = NewFilterV2(128);
  auto e = v2->EncryptBytes("hello", "0123456789abcdef");
  ASSERT_TRUE(e);
  EXPECT_NE(e.value(), "hello");
  EXPECT_EQ(v2->DecryptBytes(e.value(), "0123456789abcdef").value(), "hello");
  EXPECT_EQ(v2->DecryptBytes("", "k").value(), "");
  // Even a single byte needs a usable key; RC4 refuses the empty one.
  EXPECT_FALSE(v2->DecryptBytes("x", ""));
  auto id = NewFilterIdentity();
  // The identity filter returns its input and accepts an empty key.
  EXPECT_EQ(id->DecryptBytes("abc", "").value(), "abc");
  EXPECT_EQ(id->Name(), "Identity");
  EXPECT_EQ(id->KeyLength(), 0);
}

}  // namespace
}  // namespace doriziveze::core::security::crypt
