/*
 * Checks the password handlers of the standard encryption scheme for revisions 2 to 6, without any
 * PDF objects around them. Fixed values from qpdf show that the handlers agree with another
 * implementation, and values made by GenerateParams are then fed back to Authenticate on the same
 * dictionary struct. Authenticate has three outcomes that the tests keep apart: a key with
 * permissions, an empty key for a wrong password, and an error for values it cannot work with. The
 * later tests start from a valid dictionary and change single fields to find where one outcome
 * turns into another.
 */
#include "doriziveze/core/security/std_handler.h"

#include <gtest/gtest.h>

#include "hex_util.h"

#include <string>

#include "doriziveze/core/security/crypt/digest.h"

namespace doriziveze::core::security {
namespace {

using doriziveze::testing::Hex;
using doriziveze::testing::Unhex;

// Values of documents encrypted by qpdf 11 (`qpdf --encrypt U1 O1 ...` over `qpdf --empty`),
// with the file key that `qpdf --show-encryption-key` reports for them.
struct Vector {
  const char* name;
  int R;
  // In bits, while the key below is compared by its bytes.
  std::int64_t length;
  const char* id0;
  const char* O;
  const char* U;
  // OE, UE and perms are empty below revision 6, and Unhex turns them into empty fields.
  const char* OE;
  const char* UE;
  const char* perms;
  const char* key;
};
const char kId0[] = "c7769526dcfc97f91f2d754a87e4cf83";
const char kO3[] = "389e444610f9a282c405f6a6edca3e394b317c2e5d493bb8af1aefccff03a49b";
const char kU3[] = "c76d3b59f95930ebcc51065159ffe5e10122456a91bae5134273a6db134c87c4";
const char kKey3[] = "e7c74fa2d13db7e7830bf0136a47d4f9";
// Other tests pick rows by position, index 1 for revision 3 and index 3 for revision 6, so new
// rows belong at the end.
static const Vector kVectors[] = {
    {"r2 40", 2, 40, kId0, "38820eb6d03d05319b11b0a57598c8d18ddffb507d239c19c11cbb66c5a46535",
     "68bc5e523742901b720ca16781fa41eef614f8b40e3e9f5995f568aa2e190b63", "", "", "", "24da7b0eaf"},
    {"r3 128", 3, 128, kId0, kO3, kU3, "", "", "", kKey3},
    {"r4 aes", 4, 128, kId0, kO3, kU3, "", "", "", kKey3},
    {"r6", 6, 256, kId0,
     "8514597cd01bb8f3f104fe68496633313286969b2807ab3de7eae82171438aff1fb44647c0269d8c8c1b43b5596e7b1e",
     "36a810742a73d7476d296917f75a32e13877bcab9f4efc2b3e8fb3dd4cba930ac4123e20a85476109eef70aae8be1ddf",
     "b1a25427be4d251e0f23a1fce700eb41f16dcd1dce8c85774642cee0ffe99285",
     "03f1fc75ce852333b3401a94287e09af286efa42d02a4fd5f26bc5f9b2da135e",
     "e1d905022b4edcc30c4a7376eb8cbf27",
     "f98251f69d2efa398010b750e1529566cf2ddf3fc38f84b119af465c90d79fdf"},
};

StdEncryptDict DictOf(const Vector& v) {
  // EncryptMetadata keeps its default, which agrees with the qpdf documents; revision 6 compares
  // it with /Perms.
  StdEncryptDict d;
  d.R = v.R;
  // The conversion wraps modulo 2^32, so -4 becomes 0xFFFFFFFC.
  d.P = Permissions{static_cast<std::uint32_t>(-4)};
  d.O = Unhex(v.O);
  d.U = Unhex(v.U);
  d.OE = Unhex(v.OE);
  d.UE = Unhex(v.UE);
  d.Perms = Unhex(v.perms);
  return d;
}

std::unique_ptr<StdHandler> HandlerOf(int R, std::string id0, std::int64_t length) {
  // Revision 5 shares the handler of revision 6. Their file key is random and stored encrypted, so
  // neither the id nor the length plays a part and both are dropped.
  return R < 5 ? NewHandlerR4(std::move(id0), length) : NewHandlerR6();
}

TEST(StdHandler, AuthenticatesQpdfDocuments) {
  for (const auto& v : kVectors) {
    SCOPED_TRACE(v.name);
    auto h = HandlerOf(v.R, Unhex(v.id0), v.length);
    StdEncryptDict d = DictOf(v);

    auto user = h->Authenticate(d, "U1");
    ASSERT_TRUE(user) << user.error().message();
    EXPECT_EQ(Hex(user->key), v.key);
    EXPECT_EQ(user->perms, Permissions{0xFFFFFFFCu});

    // Either password leads to the same file key; only the permissions differ.
    auto owner = h->Authenticate(d, "O1");
    ASSERT_TRUE(owner) << owner.error().message();
    EXPECT_EQ(Hex(owner->key), v.key);
    EXPECT_EQ(owner->perms, PermOwner);

    auto wrong = h->Authenticate(d, "nope");
    ASSERT_TRUE(wrong);
    // The empty key is the sign of a refused password, because the result itself counts as a
    // success.
    EXPECT_TRUE(wrong->key.empty());
    EXPECT_EQ(wrong->perms, Permissions{});
  }
}

TEST(StdHandler, GeneratedParamsAuthenticateEveryRevision) {
  struct Case {
    const char* name;
    int R;
    std::int64_t length;
    const char* upass;
    std::size_t keyLen;
  };
  static const Case kCases[] = {
      {"r2 ignores length for the key", 2, 128, "u", 5},
      {"r3 40 bits", 3, 40, "u", 5},
      {"r3 128 bits", 3, 128, "u", 16},
      {"r4 empty user password", 4, 128, "", 16},
      {"r5", 5, 256, "u", 32},
      {"r6", 6, 256, "u", 32},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // The id is taken as 16 raw bytes, not as hex. The same handler generates and authenticates,
    // so any id would do.
    auto h = HandlerOf(c.R, "0123456789abcdef", c.length);
    StdEncryptDict d;
    d.R = c.R;
    d.P = PermPrinting | PermExtractGraphics;
    auto key = h->GenerateParams(d, "owner", c.upass);
    ASSERT_TRUE(key) << key.error().message();
    // Revision 2 fixes the key at 40 bits, so its row gets 5 bytes although 128 bits are asked
    // for.
    EXPECT_EQ(key->size(), c.keyLen);

    auto u = h->Authenticate(d, c.upass);
    ASSERT_TRUE(u) << u.error().message();
    EXPECT_EQ(u->key, key.value());
    EXPECT_EQ(u->perms, d.P);
    auto o = h->Authenticate(d, "owner");
    ASSERT_TRUE(o) << o.error().message();
    EXPECT_EQ(o->key, key.value());
    EXPECT_EQ(o->perms, PermOwner);
  }
}

// From revision 3 on, U is 16 computed bytes followed by 16 of arbitrary filling, and a comparison
// of all 32 would refuse valid documents.
TEST(StdHandler, R3ComparesOnlyFirstSixteenBytesOfU) {
  const Vector& v = kVectors[1];
  auto h = NewHandlerR4(Unhex(v.id0), v.length);
  StdEncryptDict d = DictOf(v);
  for (std::size_t i = 16; i < 32; ++i) d.U[i] = 'x';
  auto r = h->Authenticate(d, "U1");
  ASSERT_TRUE(r);
  EXPECT_EQ(Hex(r->key), v.key);
  // One byte fewer than the comparison needs counts as a wrong password and not as an error.
  d.U.resize(15);
  r = h->Authenticate(d, "U1");
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->key.empty());
}

TEST(StdHandler, R4RefusesKeyLengthsOutsideFortyTo128Bits) {
  const Vector& v = kVectors[1];
  // 32 and 136 are the nearest whole-byte lengths outside the range. The handler is created with
  // any of them, and the refusal comes from Authenticate.
  for (std::int64_t bits : {0, 32, 136, 256, -8}) {
    SCOPED_TRACE(bits);
    StdEncryptDict d = DictOf(v);
    auto r = NewHandlerR4(Unhex(v.id0), bits)->Authenticate(d, "U1");
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message().find("invalid file key length"), std::string::npos);
  }
}

TEST(StdHandler, R6ChecksPermsAndFieldLengths) {
  const Vector& v = kVectors[3];
  auto h = NewHandlerR6();
  struct Case {
    const char* name;
    void (*damage)(StdEncryptDict&);
    const char* want;
  };
  // The password is right in each row, so the field checks alone decide. In the first two rows
  // /Perms still decrypts properly but disagrees with P or with the metadata flag. Flipping one
  // bit of the ciphertext scrambles the whole 16-byte AES block, so there nothing readable is left
  // to compare.
  static const Case kCases[] = {
      {"P differs", [](StdEncryptDict& d) { d.P = Permissions{0xFFFFFFF0u}; },
       "permissions validation failed"},
      {"metadata flag differs", [](StdEncryptDict& d) { d.EncryptMetadata = false; },
       "metadata encryption validation failed"},
      {"perms garbage", [](StdEncryptDict& d) { d.Perms[0] ^= 1; }, "decoded permissions are invalid"},
      {"short perms", [](StdEncryptDict& d) { d.Perms.resize(8); },
       "alg13: expected Perms field to be 16 bytes, got 8"},
      {"short U", [](StdEncryptDict& d) { d.U.resize(40); },
       "alg2a: expected U field to be 48 bytes, got 40"},
      {"short O", [](StdEncryptDict& d) { d.O.resize(47); },
       "alg2a: expected O field to be 48 bytes, got 47"},
      {"short UE", [](StdEncryptDict& d) { d.UE.resize(31); },
       "alg2a: expected Key field to be 32 bytes, got 31"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    StdEncryptDict d = DictOf(v);
    c.damage(d);
    auto r = h->Authenticate(d, "U1");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), c.want);
  }
}

TEST(StdHandler, R5SkipsPermsAndR6UsesFirst127PasswordBytes) {
  auto h = NewHandlerR6();
  const std::string longPass(200, 'p');
  for (int R : {5, 6}) {
    SCOPED_TRACE(R);
    StdEncryptDict d;
    d.R = R;
    d.P = Permissions{0xFFFFF0C0u};
    auto key = h->GenerateParams(d, "o", longPass);
    ASSERT_TRUE(key);
    d.Perms = std::string(16, 'z');  // only revision 6 reads it
    // The first 127 bytes agree with longPass and the rest does not, so the key is found only if
    // the tail is cut off. In revision 6 the password passes as well, and the overwritten Perms is
    // what fails.
    auto r = h->Authenticate(d, longPass.substr(0, 127) + "different tail");
    if (R == 5) {
      ASSERT_TRUE(r) << r.error().message();
      EXPECT_EQ(r->key, key.value());
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message(), "decoded permissions are invalid");
    }
  }
}

// A document with an empty user password opens for any reader, so an unknown password still yields
// the key, but with the user's permissions and not the owner's.
TEST(StdHandler, R6WrongPasswordFallsBackToEmptyUserPassword) {
  auto h = NewHandlerR6();
  StdEncryptDict d;
  d.R = 6;
  d.P = PermPrinting;
  auto key = h->GenerateParams(d, "owner", "");
  ASSERT_TRUE(key);
  auto r = h->Authenticate(d, "anything");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->key, key.value());
  EXPECT_EQ(r->perms, PermPrinting);
}

// Allowed wants every bit of its argument to be set, so a combination passes only when each part
// does.
TEST(Permissions, AllowedAndGoString) {
  Permissions p = PermPrinting | PermModify;
  EXPECT_TRUE(p.Allowed(PermPrinting));
  EXPECT_TRUE(p.Allowed(PermPrinting | PermModify));
  EXPECT_FALSE(p.Allowed(PermAnnotate));
  EXPECT_TRUE(PermOwner.Allowed(PermFullPrintQuality | PermRotateInsert));
  EXPECT_EQ(Permissions{0xFFFFFFFCu}.GoString(), "0xfffffffc");
  // Hex digits are printed without leading zeros.
  EXPECT_EQ(PermFillForms.GoString(), "0x100");
}

}  // namespace
}  // namespace doriziveze::core::security
