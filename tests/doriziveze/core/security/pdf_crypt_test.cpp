// The encryption dictionary and object decryption, on dictionaries built in the test.
#include "doriziveze/core/pdf_crypt.h"

#include <gtest/gtest.h>

#include "hex_util.h"

#include <string>

namespace doriziveze::core {
namespace {

using doriziveze::testing::Hex;
using doriziveze::testing::Unhex;

// The revision 3 and 4 values of a document that qpdf 11 encrypted with user password U1.
const char kId0[] = "c7769526dcfc97f91f2d754a87e4cf83";
// Both values are 64 hex digits and so unpack to the 32 bytes that revisions 2 to 4 expect. They
// belong together with kId0 and the /P of -4 in EncDict: change one of the four and U1 no longer
// opens the document.
const char kO[] = "389e444610f9a282c405f6a6edca3e394b317c2e5d493bb8af1aefccff03a49b";
const char kU[] = "c76d3b59f95930ebcc51065159ffe5e10122456a91bae5134273a6db134c87c4";

// The first element of /ID takes part in the file key of revisions 2 to 4, so it has to be the id
// under which kO and kU were made.
std::shared_ptr<PdfObjectDictionary> Trailer() {
  auto t = MakeDict();
  t->Set("ID", MakeArray({MakeHexString(Unhex(kId0)), MakeHexString(Unhex(kId0))}));
  return t;
}

// A length of 0 leaves /Length out instead of storing a zero.
std::shared_ptr<PdfObjectDictionary> CryptFilter(const char* cfm, std::int64_t length) {
  auto cf = MakeDict();
  cf->Set("CFM", MakeName(cfm));
  if (length != 0) cf->Set("Length", MakeInteger(length));
  return cf;
}

// An encryption dictionary of revision R with the qpdf values (V 2 RC4, or V 4 with crypt filters).
std::shared_ptr<PdfObjectDictionary> EncDict(int V, int R, const char* cfm = "AESV2") {
  auto d = MakeDict();
  d->Set("Filter", MakeName("Standard"));
  d->Set("V", MakeInteger(V));
  d->Set("R", MakeInteger(R));
  // Bits here, but bytes in the crypt filter below: 128 bits and 16 bytes are the same key size.
  d->Set("Length", MakeInteger(128));
  d->Set("O", MakeHexString(Unhex(kO)));
  d->Set("U", MakeHexString(Unhex(kU)));
  // As 32 bits, -4 is 0xFFFFFFFC, the value the permission checks below expect for the user
  // password.
  d->Set("P", MakeInteger(-4));
  // Crypt filters belong to V 4 and up. Below that, cfm is not read, and the default stands there
  // unused.
  if (V >= 4) {
    auto cf = MakeDict();
    cf->Set("StdCF", CryptFilter(cfm, 16));
    d->Set("CF", cf);
    d->Set("StmF", MakeName("StdCF"));
    d->Set("StrF", MakeName("StdCF"));
  }
  return d;
}

// ASSERT macros return void and cannot be used in a function with a result, so a refusal is
// recorded as a nonfatal failure and null comes back. Callers therefore assert on the pointer
// before using it.
std::shared_ptr<PdfCrypt> Open(const std::shared_ptr<PdfObjectDictionary>& ed,
                               const std::shared_ptr<PdfObjectDictionary>& trailer = Trailer()) {
  auto c = PdfCryptNewDecrypt(nullptr, ed, trailer);
  if (!c) {
    ADD_FAILURE() << c.error().message();
    return nullptr;
  }
  return std::static_pointer_cast<PdfCrypt>(c.value());
}

// Under RC4 and AESV2 the key of an object is derived from the file key and its object number, so
// the number must be the same when an object is encrypted and when it is decrypted.
std::shared_ptr<PdfIndirectObject> Indirect(std::int64_t num, PdfObjectPtr inner) {
  auto io = MakeIndirectObject(std::move(inner));
  io->ObjectNumber = num;
  return io;
}

// Each row spoils one thing in an otherwise valid V 2, R 3 dictionary and pins the exact message,
// so a row also shows that no earlier check trips over the rest. Faults inside /CF, in /StmF and
// in the trailer need another starting point and follow after the table.
TEST(PdfCryptNewDecrypt, RefusesBadDictionaries) {
  struct Case {
    const char* name;
    void (*damage)(PdfObjectDictionary&);
    const char* want;
  };
  static const Case kCases[] = {
      {"no Filter", [](PdfObjectDictionary& d) { d.Remove("Filter"); }, "required crypt field Filter missing"},
      {"other handler", [](PdfObjectDictionary& d) { d.Set("Filter", MakeName("Adobe.PubSec")); },
       "unsupported Filter"},
      {"Length 41", [](PdfObjectDictionary& d) { d.Set("Length", MakeInteger(41)); }, "invalid encryption length"},
      {"V 3", [](PdfObjectDictionary& d) { d.Set("V", MakeInteger(3)); }, "unsupported algorithm"},
      {"V 6", [](PdfObjectDictionary& d) { d.Set("V", MakeInteger(6)); }, "unsupported algorithm"},
      {"V 4 without CF", [](PdfObjectDictionary& d) { d.Set("V", MakeInteger(4)); }, "invalid CF"},
      {"R 7", [](PdfObjectDictionary& d) { d.Set("R", MakeInteger(7)); }, "invalid R (7)"},
      {"no R", [](PdfObjectDictionary& d) { d.Remove("R"); }, "encrypt dictionary missing R"},
      {"short O", [](PdfObjectDictionary& d) { d.Set("O", MakeString("abc")); }, "Length(O) != 32 (3)"},
      {"no U", [](PdfObjectDictionary& d) { d.Remove("U"); }, "encrypt dictionary missing U"},
      {"P a name", [](PdfObjectDictionary& d) { d.Set("P", MakeName("x")); },
       "encrypt dictionary missing permissions attr"},
      {"R 6 without OE", [](PdfObjectDictionary& d) {
         // Revision 6 uses 48 bytes for O and U, a 32-byte hash and two 8-byte salts. With the
         // 32-byte values of EncDict the lengths would be wrong too, and the row could not single
         // out OE.
         d.Set("R", MakeInteger(6));
         d.Set("O", MakeString(std::string(48, 'o')));
         d.Set("U", MakeString(std::string(48, 'u')));
       }, "encrypt dictionary missing OE"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Built anew for each row, because damage changes the dictionary in place.
    auto d = EncDict(2, 3);
    c.damage(*d);
    auto r = PdfCryptNewDecrypt(nullptr, d, Trailer());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), c.want);
  }

  // StdCF stays valid beside the bad entry X, so one entry that is not a dictionary is enough to
  // refuse the whole /CF, even though neither StmF nor StrF names it.
  auto badCF = EncDict(4, 4);
  As<PdfObjectDictionary>(badCF->Get("CF"))->Set("X", MakeInteger(1));
  auto r = PdfCryptNewDecrypt(nullptr, badCF, Trailer());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "invalid dict in CF (name X) - not a dictionary but *core.PdfObjectInteger");
  // /StmF has to name an entry of /CF, which holds StdCF alone.
  auto badStmF = EncDict(4, 4);
  badStmF->Set("StmF", MakeName("Nope"));
  r = PdfCryptNewDecrypt(nullptr, badStmF, Trailer());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "crypt filter for StmF not specified in CF dictionary (Nope)");

  // The encryption dictionary is intact here. The first /ID element is a name where a string is
  // needed, so the error can come from the trailer only.
  auto t = MakeDict();
  t->Set("ID", MakeArray({MakeName("x")}));
  r = PdfCryptNewDecrypt(nullptr, EncDict(2, 3), t);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "invalid trailer ID");
}

// The steps build on each other. Decryption is refused until a password has set the file key, then
// Encrypt and Decrypt work with that key. Revisions 3 and 4 can share the qpdf values because both
// derive the key alike as long as the metadata is encrypted.
TEST(PdfCrypt, AuthenticatesAndDecryptsRoundTrip) {
  struct Case {
    const char* name;
    int V, R;
    const char* cfm;
  };
  static const Case kCases[] = {{"rc4 128", 2, 3, nullptr}, {"aes 128", 4, 4, "AESV2"}, {"rc4 crypt filter", 4, 4, "V2"}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // A null cfm falls back to the default argument of EncDict, which V 2 ignores.
    auto crypt = Open(c.cfm ? EncDict(c.V, c.R, c.cfm) : EncDict(c.V, c.R));
    ASSERT_TRUE(crypt);
    // Without a file key nothing is decrypted (and nothing marked as plain).
    auto early = Indirect(6, MakeString("x"));
    auto refused = crypt->Decrypt(early, 0, 0);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(common::Is(refused.error(), ErrDecryptionUnavailable));
    EXPECT_FALSE(crypt->isDecrypted(early.get()));
    // A wrong password is an ordinary answer, a result holding false, and not an error. It must
    // leave the crypt unauthenticated.
    EXPECT_FALSE(crypt->authenticate("wrong").value());
    EXPECT_FALSE(crypt->Authenticated());
    ASSERT_TRUE(crypt->authenticate("U1").value());
    EXPECT_TRUE(crypt->Authenticated());
    EXPECT_TRUE(crypt->authenticate("O1").value());
    auto rights = crypt->checkAccessRights("O1");
    ASSERT_TRUE(rights);
    // The owner password gives all 32 bits, whatever /P says; the user password gives /P itself,
    // which is -4 or 0xFFFFFFFC.
    EXPECT_EQ(rights->permissions, 0xFFFFFFFFu);
    rights = crypt->checkAccessRights("U1");
    EXPECT_EQ(rights->permissions, 0xFFFFFFFCu);

    // Object 7: a dictionary with a string, a /Parent string and a stream.
    auto dict = MakeDict();
    dict->Set("Title", MakeString("secret title"));
    dict->Set("Parent", MakeString("left alone"));
    auto io = Indirect(7, dict);
    // A stream carries its own object number, so it needs no wrapper from Indirect.
    auto stream = std::make_shared<PdfObjectStream>();
    stream->ObjectNumber = 8;
    stream->Dict = MakeDict();
    stream->Dict->Set("Note", MakeString("in the stream dictionary"));
    stream->Stream = common::ToBytes("BT (Hello) Tj ET");

    ASSERT_TRUE(crypt->Encrypt(io, 0, 0));
    ASSERT_TRUE(crypt->Encrypt(stream, 0, 0));
    // Both passes work in place, so this one pointer sees the ciphertext now and the plain text
    // after Decrypt.
    auto title = As<PdfObjectString>(dict->Get("Title"));
    EXPECT_NE(title->val, "secret title");
    // The walk over a dictionary passes by /Parent, which in PDF trees leads back up to an object
    // that is handled on its own.
    EXPECT_EQ(As<PdfObjectString>(dict->Get("Parent"))->val, "left alone");

    ASSERT_TRUE(crypt->Decrypt(io, 0, 0));
    ASSERT_TRUE(crypt->Decrypt(stream, 0, 0));
    EXPECT_EQ(title->val, "secret title");
    EXPECT_EQ(std::string(stream->Stream.begin(), stream->Stream.end()), "BT (Hello) Tj ET");
    EXPECT_EQ(As<PdfObjectString>(stream->Dict->Get("Note"))->val, "in the stream dictionary");
    // The text is 16 bytes. Under AESV2 its stored form is 48, made of a 16-byte IV, the text and
    // a full block of padding, so /Length has to be brought back to the decrypted size.
    EXPECT_EQ(As<PdfObjectInteger>(stream->Dict->Get("Length"))->val, 16);
    EXPECT_TRUE(crypt->isDecrypted(io.get()));
    EXPECT_TRUE(crypt->isDecrypted(stream.get()));
    // A second Decrypt changes nothing.
    ASSERT_TRUE(crypt->Decrypt(io, 0, 0));
    // RC4 is its own inverse: a second pass that really ran would turn the title into ciphertext
    // again.
    EXPECT_EQ(title->val, "secret title");
  }
}

// A refused password also comes with permissions of zero, so success has to be judged by the key
// and not by the permission bits.
TEST(PdfCrypt, PermissionsOfZeroDoNotFailACorrectPassword) {
  // qpdf's values belong to P -4; with another P the key differs, so use a document of our own.
  security::StdEncryptDict std;
  std.R = 3;
  std.P = security::Permissions{0};
  // The id and the 128 bits must match what Trailer and EncDict give the crypt later, or the
  // generated O and U would not open.
  auto handler = security::NewHandlerR4(Unhex(kId0), 128);
  ASSERT_TRUE(handler->GenerateParams(std, "owner", "user"));
  auto d = EncDict(2, 3);
  // GenerateParams has filled in O and U; they replace the qpdf values together with /P, since the
  // three fit only each other.
  d->Set("O", MakeHexString(std.O));
  d->Set("U", MakeHexString(std.U));
  d->Set("P", MakeInteger(0));
  auto crypt = Open(d);
  ASSERT_TRUE(crypt);
  auto ok = crypt->authenticate("user");
  ASSERT_TRUE(ok);
  EXPECT_TRUE(ok.value());
  auto rights = crypt->checkAccessRights("user");
  ASSERT_TRUE(rights);
  EXPECT_TRUE(rights->allowed);
  EXPECT_EQ(rights->permissions, 0u);
  EXPECT_FALSE(crypt->authenticate("neither").value());
}

// The crypt uses AESV2, which wants at least 16 bytes for the IV. Several texts here are shorter,
// so an attempt to decrypt them would end in an error and not just in changed bytes.
TEST(PdfCrypt, WhatStaysUndecrypted) {
  auto crypt = Open(EncDict(4, 4));
  ASSERT_TRUE(crypt);
  ASSERT_TRUE(crypt->authenticate("U1").value());

  // The encryption dictionary itself, an XRef stream, a /Sig /Contents.
  auto enc = Indirect(3, EncDict(4, 4));
  // This dictionary is a fresh copy, not the one the crypt was opened with, and no Decrypt has run
  // on it. It is recognised by its content.
  EXPECT_TRUE(crypt->isDecrypted(enc.get()));
  auto xref = std::make_shared<PdfObjectStream>();
  xref->Dict = MakeDict();
  xref->Dict->Set("Type", MakeName("XRef"));
  EXPECT_TRUE(crypt->isDecrypted(xref.get()));

  auto sig = MakeDict();
  sig->Set("Type", MakeName("Sig"));
  // Signature contents are stored in the clear in an encrypted document. These 13 bytes could not
  // pass as AES data.
  sig->Set("Contents", MakeHexString("raw signature"));
  ASSERT_TRUE(crypt->Decrypt(Indirect(9, sig), 0, 0));
  EXPECT_EQ(As<PdfObjectString>(sig->Get("Contents"))->val, "raw signature");

  // /Filter [/Crypt] with /DecodeParms naming no known filter: Identity, left as stored.
  auto s = std::make_shared<PdfObjectStream>();
  s->ObjectNumber = 10;
  s->Dict = MakeDict();
  s->Dict->Set("Filter", MakeArray({MakeName("Crypt"), MakeName("FlateDecode")}));
  auto dp = MakeDict();
  dp->Set("Name", MakeName("X"));
  s->Dict->Set("DecodeParms", dp);
  // Strings in the stream's dictionary follow the filter chosen for the stream, so Identity leaves
  // this one alone too.
  s->Dict->Set("Title", MakeString("untouched"));
  s->Stream = common::ToBytes("stored");
  ASSERT_TRUE(crypt->Decrypt(s, 0, 0));
  EXPECT_EQ(std::string(s->Stream.begin(), s->Stream.end()), "stored");
  EXPECT_EQ(As<PdfObjectString>(s->Dict->Get("Title"))->val, "untouched");

  // Parameters given per filter, as an array: the first one names the crypt filter.
  auto perFilter = std::make_shared<PdfObjectStream>();
  perFilter->ObjectNumber = 13;
  perFilter->Dict = MakeDict();
  perFilter->Dict->Set("Filter", MakeArray({MakeName("Crypt"), MakeName("FlateDecode")}));
  auto known = MakeDict();
  known->Set("Name", MakeName("StdCF"));
  // The entries pair up with the /Filter array by position: known belongs to Crypt, the null to
  // FlateDecode.
  perFilter->Dict->Set("DecodeParms", MakeArray({known, MakeNull()}));
  const std::string plain = "parameters per filter";
  perFilter->Stream = common::ToBytes(plain);
  ASSERT_TRUE(crypt->Encrypt(perFilter, 0, 0));
  EXPECT_NE(std::string(perFilter->Stream.begin(), perFilter->Stream.end()), plain);  // StdCF, not Identity
  ASSERT_TRUE(crypt->Decrypt(perFilter, 0, 0));
  EXPECT_EQ(std::string(perFilter->Stream.begin(), perFilter->Stream.end()), plain);

  // /Filter /Crypt as a single name selects the same way.
  auto single = std::make_shared<PdfObjectStream>();
  single->ObjectNumber = 12;
  single->Dict = MakeDict();
  single->Dict->Set("Filter", MakeName("Crypt"));
  auto idp = MakeDict();
  idp->Set("Name", MakeName("Identity"));
  single->Dict->Set("DecodeParms", idp);
  single->Stream = common::ToBytes("<x:xmpmeta/>");
  ASSERT_TRUE(crypt->Decrypt(single, 0, 0));
  EXPECT_EQ(std::string(single->Stream.begin(), single->Stream.end()), "<x:xmpmeta/>");

  // An empty string under AES fails; the string keeps its bytes.
  auto empty = MakeString("");
  // Inside an array, the string also shows that an error from a nested value comes back through
  // the container.
  auto r = crypt->Decrypt(Indirect(11, MakeArray({empty})), 0, 0);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "AES: Buf len < 16 (0)");

  // /CF defines StdCF alone; the Identity entry with length 0 is added by the crypt.
  EXPECT_NE(crypt->String().find("Identity: Identity (0)"), std::string::npos);
  EXPECT_NE(crypt->String().find("StdCF: AESV2 (16)"), std::string::npos);
  // The last ten characters are "0x" and the eight hex digits of /P.
  EXPECT_EQ(crypt->String().substr(crypt->String().size() - 10), "0xfffffffc");
}

TEST(PdfCrypt, KeyLengthRules) {
  // V absent: no crypt filter; the password still authenticates, decryption fails.
  auto noV = EncDict(2, 3);
  noV->Remove("V");
  auto c = Open(noV);
  ASSERT_TRUE(c);
  // Checking a password needs R, O, U, P, the id and the key length, but no crypt filter.
  EXPECT_TRUE(c->authenticate("U1").value());
  auto r = c->Decrypt(Indirect(5, MakeString("x")), 0, 0);
  ASSERT_FALSE(r);
  // EncDict writes no StdCF at V 2. The name in the message is the one the crypt itself uses for
  // its filter.
  EXPECT_EQ(r.error().message(), "unknown crypt filter (StdCF)");

  // Revisions 2-4 refuse a /Length outside 40 to 128 bits when a password is tried.
  auto big = EncDict(2, 3);
  // 256 is a multiple of 8, so opening succeeds and the refusal comes later.
  big->Set("Length", MakeInteger(256));
  c = Open(big);
  ASSERT_TRUE(c);
  // This tests the result itself: an error, unlike the false value that a wrong password gives.
  EXPECT_FALSE(c->authenticate("U1"));

  // V 4 with AESV2 and no /Length: a 128-bit file key, so the qpdf password opens it.
  auto aes = EncDict(4, 4);
  // Removes the outer /Length only; the filter keeps its 16 bytes. With the PDF default of 40 bits
  // another key would come out and U1 would be refused.
  aes->Remove("Length");
  c = Open(aes);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->encrypt.Length, 128);
  EXPECT_TRUE(c->authenticate("U1").value());

  // V 1 without /Length: 40 bits and a V2 filter of 5 bytes.
  auto v1 = EncDict(1, 2);
  v1->Remove("Length");
  c = Open(v1);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->encrypt.Length, 40);
  EXPECT_EQ(c->cryptFilters.at("StdCF")->KeyLength(), 5);

  // An RC4 crypt filter without /Length takes the dictionary's.
  auto rc4 = EncDict(4, 4, "V2");
  // Here the inner /Length goes and the outer one stays, so the filter gets 128 / 8 = 16 bytes.
  As<PdfObjectDictionary>(As<PdfObjectDictionary>(rc4->Get("CF"))->Get("StdCF"))->Remove("Length");
  c = Open(rc4);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->cryptFilters.at("StdCF")->KeyLength(), 16);
  EXPECT_TRUE(c->authenticate("U1").value());
}

}  // namespace
}  // namespace doriziveze::core
