/*
 * Checks the object model: its debug and PDF text forms, containers, typed accessors that look
 * through indirect objects, string decoding and the resolving of references. Many cases use a
 * reference without a parser, which resolves to null and so needs no file. The large graphs show
 * that writing, resolving and releasing don't depend on call depth. There, weak pointers are taken
 * before the last owner goes and must have expired afterwards, which proves that the memory was
 * given back.
 */
#include "doriziveze/core/pdf_object.h"

#include <gtest/gtest.h>

#include "doriziveze/common/byte_source.h"
#include "doriziveze/core/parser.h"
#include "doriziveze/core/type_name.h"

namespace doriziveze::core {
namespace {

// One object with both of its texts: debug is compared with String(), pdf with WriteString().
struct TextCase {
  const char* name;
  PdfObjectPtr obj;
  const char* debug;
  const char* pdf;
};

TEST(PdfObject, TextForms) {
  auto dict = MakeDict();
  dict->Set("Type", MakeName("Page"));
  dict->Set("Count", MakeInteger(3));
  auto io = MakeIndirectObject(MakeInteger(5));
  io->ObjectNumber = 12;
  io->GenerationNumber = 3;
  auto ref = std::make_shared<PdfObjectReference>(nullptr, 12, 3);
  // The debug form prints floats with six decimals, so 1e-7 shows as zero. The PDF form has to
  // keep the value and write it without an exponent, which PDF numbers don't allow, hence
  // 0.0000001. In names, a blank, a delimiter or '#' becomes '#' and two hex digits, so "A #" is
  // written as /A#20#23.
  const TextCase kCases[] = {
      {"true", MakeBool(true), "true", "true"},
      {"integer", MakeInteger(-42), "-42", "-42"},
      {"float half", MakeFloat(0.5), "0.500000", "0.5"},
      {"float whole", MakeFloat(3.0), "3.000000", "3"},
      {"float tiny", MakeFloat(1e-7), "0.000000", "0.0000001"},
      {"float tenth", MakeFloat(0.1), "0.100000", "0.1"},
      {"literal escapes", MakeString(std::string("a(\n\\", 4)), "a(\n\\", "(a\\(\\n\\\\)"},
      {"hex", MakeHexString("\x0a\xff"), "\n\xff", "<0aff>"},
      {"name escapes", MakeName("A #"), "A #", "/A#20#23"},
      {"name delimiters", MakeName("a/b(c"), "a/b(c", "/a#2fb#28c"},
      {"null", MakeNull(), "null", "null"},
      {"array", MakeArray({MakeInteger(1), MakeName("X"), MakeFloat(2.5)}), "[1, X, 2.500000]", "[1 /X 2.5]"},
      {"dict", dict, "Dict(\"Type\": Page, \"Count\": 3, )", "<</Type /Page/Count 3>>"},
      {"empty dict", MakeDict(), "Dict()", "<<>>"},
      {"reference", ref, "Ref(12 3)", "12 3 R"},
      {"indirect", io, "IObject:12", "12 0 R"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.obj->String(), c.debug);
    EXPECT_EQ(c.obj->WriteString(), c.pdf);
  }
}

// An object of a layer above this one.
class Foreign final : public PdfObject {
 public:
  // Carries the kind meant for objects defined elsewhere. TypeName can't tell which class it is
  // and falls back to the name of the base class.
  Foreign() : PdfObject(PdfObjectKind::Foreign) {}
  std::string String() const override { return "foreign"; }
  std::string WriteString() const override { return ""; }
};

TEST(PdfObject, TypeNamePrintsAsMessagesDo) {
  // The null pointer comes first because an error message may have to name an object that isn't
  // there; it gets a text of its own instead of a crash.
  struct Case {
    PdfObjectPtr obj;
    const char* want;
  } cases[] = {
      {nullptr, "<nil>"},
      {MakeBool(true), "*core.PdfObjectBool"},
      {MakeInteger(1), "*core.PdfObjectInteger"},
      {MakeFloat(1), "*core.PdfObjectFloat"},
      {MakeString("s"), "*core.PdfObjectString"},
      {MakeName("N"), "*core.PdfObjectName"},
      {MakeNull(), "*core.PdfObjectNull"},
      {MakeArray(), "*core.PdfObjectArray"},
      {MakeDict(), "*core.PdfObjectDictionary"},
      {MakeIndirectObject(MakeDict()), "*core.PdfIndirectObject"},
      {std::make_shared<PdfObjectReference>(nullptr, 1, 0), "*core.PdfObjectReference"},
      {std::make_shared<PdfObjectStream>(), "*core.PdfObjectStream"},
      {std::make_shared<Foreign>(), "*core.PdfObject"},
  };
  for (const auto& c : cases) EXPECT_EQ(TypeName(c.obj), c.want);
}

TEST(PdfObject, DictionaryKeepsFirstInsertionOrder) {
  auto d = MakeDict();
  d->Set("A", MakeInteger(1));
  d->Set("B", MakeInteger(1));
  // A repeated key replaces the value but keeps its first place, so A is still written before B.
  d->Set("A", MakeInteger(2));
  EXPECT_EQ(d->WriteString(), "<</A 2/B 1>>");
  // Removing an absent key or merging a null dictionary changes nothing and isn't an error.
  d->Remove("Z");
  EXPECT_EQ(d->Keys().size(), 2u);
  d->Remove("A");
  EXPECT_EQ(d->WriteString(), "<</B 1>>");
  d->Merge(nullptr);
  auto other = MakeDict();
  other->Set("C", MakeInteger(3));
  other->Set("B", MakeInteger(9));
  // Merging follows the rule of Set: B gets the new value where it stands and C goes to the end,
  // although the other dictionary lists C first.
  d->Merge(other);
  EXPECT_EQ(d->WriteString(), "<</B 9/C 3>>");
  // The pointer is typed but empty. The key must not be created at all, since a stored null
  // pointer would have to be handled by each later reader.
  d->SetIfNotNil("D", std::shared_ptr<PdfObjectInteger>());
  EXPECT_EQ(d->Get("D"), nullptr);
  auto [s, ok] = d->GetString("B");
  EXPECT_FALSE(ok);
  EXPECT_EQ(s, "");
}

TEST(PdfObject, ArrayBoundsAndConversions) {
  auto a = MakeArray({MakeInteger(1), MakeFloat(2.5)});
  // Reading outside the array gives a null pointer, while writing there is an error. Setting at
  // Len() doesn't append.
  EXPECT_EQ(a->Get(-1), nullptr);
  EXPECT_EQ(a->Get(a->Len()), nullptr);
  auto st = a->Set(a->Len(), MakeNull());
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "outside bounds");
  auto f = a->ToFloat64Array();
  ASSERT_TRUE(f);
  EXPECT_EQ(*f, (std::vector<double>{1.0, 2.5}));
  // One float is enough to fail the whole conversion; 2.5 isn't cut down to 2.
  auto ints = a->ToIntegerArray();
  ASSERT_FALSE(ints);
  EXPECT_TRUE(common::Is(ints.error(), ErrTypeError));
  auto bad = MakeArray({MakeInteger(1), MakeName("X")})->ToFloat64Array();
  ASSERT_FALSE(bad);
  EXPECT_TRUE(common::Is(bad.error(), ErrTypeError));
  auto empty = MakeArray()->ToFloat64Array();
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

TEST(PdfObject, NumbersAndAccessorsOfWrongKinds) {
  auto n = GetNumberAsFloat(MakeInteger(4));
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 4.0);
  auto bad = GetNumberAsFloat(MakeName("x"));
  ASSERT_FALSE(bad);
  EXPECT_TRUE(common::Is(bad.error(), ErrNotANumber));
  // Truncates towards zero: -2.7 gives -2, where rounding down would give -3.
  auto t = GetNumberAsInt64(MakeFloat(-2.7));
  ASSERT_TRUE(t);
  EXPECT_EQ(*t, -2);
  EXPECT_FALSE(GetNumberAsInt64(nullptr));
  // The strict accessor doesn't convert, so 1.0 counts as a wrong kind even though its value is
  // whole. GetNumberAsInt64 is the one that accepts floats.
  EXPECT_EQ(GetIntVal(MakeFloat(1.0)), std::make_pair(std::int64_t{0}, false));
  EXPECT_EQ(GetNameVal(MakeString("x")), std::make_pair(std::string(), false));
  EXPECT_FALSE(GetDict(nullptr).second);
  // An absent object and a PDF null are different things: only an actual null object, or something
  // that resolves to one, counts here.
  EXPECT_FALSE(IsNullObject(nullptr));
  EXPECT_TRUE(IsNullObject(MakeNull()));
  // A reference without parser resolves to a new null object.
  auto ref = std::make_shared<PdfObjectReference>(nullptr, 3, 0);
  EXPECT_TRUE(IsNullObject(ref));
  EXPECT_FALSE(GetStream(MakeIndirectObject(MakeDict())).second);
}

// Ten wrappers around the 7 still reach it; the eleventh, added below, gives a null pointer. The
// bound also ends a chain that leads back to itself.
TEST(PdfObject, TraceStopsAfterTenIndirections) {
  PdfObjectPtr ten = MakeInteger(7);
  for (int i = 0; i < 10; ++i) ten = MakeIndirectObject(ten);
  auto [v, ok] = GetIntVal(ten);
  EXPECT_TRUE(ok);
  EXPECT_EQ(v, 7);
  EXPECT_EQ(TraceToDirectObject(MakeIndirectObject(ten)), nullptr);
  EXPECT_EQ(TraceToDirectObject(nullptr), nullptr);
}

TEST(PdfObject, EncodedStrings) {
  // The result starts with the byte order mark FE FF, followed by 00 41 for "A" in big-endian
  // UTF-16, and is flagged to be written in hex.
  auto u = MakeEncodedString("A", true);
  EXPECT_TRUE(u->isHex);
  EXPECT_EQ(u->val, std::string("\xFE\xFF\x00\x41", 4));
  auto p = MakeEncodedString("A\xE4\xB8\xAD", false);  // U+4E2D has no PDFDocEncoding byte
  EXPECT_FALSE(p->isHex);
  EXPECT_EQ(p->val, "A");
  struct Case {
    const char* name;
    std::string bytes;
    std::string text;
  };
  // Lengths are given wherever the bytes hold a zero, since a plain C string would end there. A
  // single byte left over at the end decodes to one U+0000. The pair D83D DE00 is 0x10000 + 0x3D *
  // 0x400 + 0x200 = U+1F600, four bytes in UTF-8. A byte without a mapping is dropped.
  const Case kCases[] = {
      {"utf16", std::string("\xFE\xFF\x00\x41", 4), "A"},
      {"utf16 lone zero", std::string("\xFE\xFF\x00", 3), std::string("\0", 1)},
      {"utf16 odd", std::string("\xFE\xFF\x00\x41\x00", 5), std::string("A\0", 2)},
      {"bullet", "\x80", "\xE2\x80\xA2"},
      {"no mapping", "\x7F", ""},
      {"surrogate pair", std::string("\xFE\xFF\xD8\x3D\xDE\x00", 6), "\xF0\x9F\x98\x80"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(MakeString(c.bytes)->Decoded(), c.text);
  }
}

TEST(PdfObject, WritesDeepAndCyclicGraphsWithoutRecursion) {
  auto root = MakeArray();
  auto cur = root;
  for (int i = 0; i < 5000; ++i) {
    auto next = MakeArray();
    cur->Append(next);
    cur = next;
  }
  // The root and 5000 nested arrays make 5001 pairs of brackets, which is 10002 characters.
  EXPECT_EQ(root->WriteString().size(), 10002u);
  auto d = MakeDict();
  // The dictionary contains itself. The writer has to notice that it is still inside it and put
  // null there, or it would never finish.
  d->Set("Self", d);
  EXPECT_EQ(d->WriteString(), "<</Self null>>");
  d->Clear();  // break the cycle so the test does not leak
  // Each level holds the next one twice: the text would double 60 times.
  auto top = MakeArray();
  auto level = top;
  for (int i = 0; i < 60; ++i) {
    auto next = MakeArray();
    level->Append({next, next});
    level = next;
  }
  // No cycle is involved, so the writer can't rely on spotting one; it has to limit the size of
  // its output. The test allows up to 17 MiB.
  EXPECT_LT(top->WriteString().size(), std::size_t{17} << 20);
}

// Graphs as deep or as long as memory allows (the parser stops nesting at 256; a built graph,
// or one that deep resolution links, does not): writing, deep resolution and the release must
// each run in the default stack, also under the sanitizers.
TEST(PdfObject, MillionDeepNestingAndLongChainsCostNoStack) {
  {
    constexpr std::size_t kDepth = 1000000;
    auto root = MakeArray();
    auto cur = root;
    for (std::size_t i = 1; i < kDepth; ++i) {
      auto next = MakeArray();
      cur->Append(next);
      cur = next;
    }
    cur->Append(std::make_shared<PdfObjectReference>(nullptr, 7, 0));
    // Watches the innermost array without owning it. The reset that follows matters: with cur
    // still holding that array, the expiry check at the end would fail.
    std::weak_ptr<PdfObjectArray> innermost = cur;
    cur.reset();
    EXPECT_EQ(root->WriteString().size(), 2 * kDepth + 5);  // the brackets around "7 0 R"
    // The resolved object replaces the reference inside its array. "7 0 R" turns into "null", one
    // character shorter, which is why the expected size drops from 5 to 4 beyond the brackets.
    ASSERT_TRUE(ResolveReferencesDeep(root, nullptr));
    EXPECT_TRUE(Is(innermost.lock()->Get(0), PdfObjectKind::Null));
    EXPECT_EQ(root->WriteString().size(), 2 * kDepth + 4);
    EXPECT_EQ(root->String().size(), 2 * kDepth + 4);
    // If each array released its child from within its own destructor, this would nest a million
    // calls deep.
    root.reset();
    EXPECT_TRUE(innermost.expired());
  }
  {
    // 400,000 dictionaries, each the /Next of the one before, reached in turn directly,
    // through an array, an indirect object and a stream: every kind that holds objects.
    constexpr int kLength = 400000;
    auto head = MakeDict();
    auto cur = head;
    for (int i = 0; i < kLength; ++i) {
      auto next = MakeDict();
      // The step decides how the next dictionary is reached, so the four ways alternate along the
      // chain and neither resolving nor releasing can get through by handling only some of them.
      switch (i % 4) {
        case 0: cur->Set("Next", next); break;
        case 1: cur->Set("Next", MakeArray({next})); break;
        case 2: cur->Set("Next", MakeIndirectObject(next)); break;
        default: {
          auto s = std::make_shared<PdfObjectStream>();
          s->Dict = next;
          cur->Set("Next", s);
        }
      }
      cur = next;
    }
    cur->Set("Last", std::make_shared<PdfObjectReference>(nullptr, 7, 0));
    std::weak_ptr<PdfObjectDictionary> tail = cur;
    cur.reset();
    // The text stays short because the third dictionary holds the next one through an indirect
    // object, where writing stops. Resolving must go on through it and change the entry in the
    // very last dictionary.
    EXPECT_EQ(head->WriteString(), "<</Next <</Next [<</Next 0 0 R>>]>>>>");  // an indirect object writes as its number
    ASSERT_TRUE(ResolveReferencesDeep(head, nullptr));
    EXPECT_TRUE(Is(tail.lock()->Get("Last"), PdfObjectKind::Null));
    head.reset();
    EXPECT_TRUE(tail.expired());
  }
}

TEST(PdfObject, SentinelTexts) {
  EXPECT_STREQ(ErrTypeError.text, "type check error");
  EXPECT_STREQ(ErrRangeError.text, "range check error");
  EXPECT_STREQ(ErrNotSupported.text, "feature not currently supported");
  EXPECT_STREQ(ErrNotANumber.text, "not a number");
  EXPECT_STREQ(ErrUnsupportedEncodingParameters.text, "unsupported encoding parameters");
  // Wrapping puts the context in front of the text and keeps the sentinel, so callers can test for
  // the kind of error without comparing messages.
  Error wrapped = Error::Wrap(Error(ErrRangeError), "font widths");
  EXPECT_TRUE(common::Is(wrapped, ErrRangeError));
  EXPECT_FALSE(common::Is(wrapped, ErrTypeError));
  EXPECT_EQ(wrapped.message(), "font widths: range check error");
}

TEST(ResolveReferencesDeep, BareReferenceFails) {
  // Inside a container this reference would be replaced by null, as in the deep graphs above.
  // Passed on its own it has no container to store the result in, so the call fails.
  auto st = ResolveReferencesDeep(std::make_shared<PdfObjectReference>(nullptr, 1, 0), nullptr);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "error tracing a reference");
}

// A page tree whose page points back at its parent: deep resolution makes a cycle of
// containers, which the parser must break when it goes (LeakSanitizer checks this test).
TEST(ResolveReferencesDeep, CyclicPageTreeEndsAndIsFreedWithItsParser) {
  std::string pdf =
      "%PDF-1.4\n"
      "1 0 obj <</Type /Catalog /Pages 2 0 R>> endobj\n"
      "2 0 obj <</Type /Pages /Kids [3 0 R] /Count 1>> endobj\n"
      "3 0 obj <</Type /Page /Parent 2 0 R>> endobj\n";
  std::string xref = "xref\n0 4\n0000000000 65535 f \n";
  std::vector<std::size_t> offs;
  // Offsets are searched for in the finished text, so the bodies can be edited without counting
  // bytes. The first match has to be the object's own header.
  for (const char* h : {"1 0 obj", "2 0 obj", "3 0 obj"}) offs.push_back(pdf.find(h));
  for (auto o : offs) {
    char line[32];
    // A table entry is exactly 20 bytes: ten digits, a blank, five digits, a blank, the letter, a
    // blank and a line feed.
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", o);
    xref += line;
  }
  std::size_t start = pdf.size();
  pdf += xref + "trailer <</Size 4 /Root 1 0 R>>\nstartxref\n" + std::to_string(start) + "\n%%EOF\n";
  // Declared outside the block so that it outlives the parser and the local owners declared
  // inside.
  std::weak_ptr<PdfObject> watch;
  {
    auto parser = NewParser(std::make_unique<common::MemoryReadSeeker>(common::ToBytes(pdf)));
    ASSERT_TRUE(parser) << parser.error().message();
    auto root = (*parser)->LookupByNumber(1);
    ASSERT_TRUE(root);
    TraversedSet seen;
    ASSERT_TRUE(ResolveReferencesDeep(*root, &seen));
    auto [cat, ok] = GetDict(*root);
    ASSERT_TRUE(ok);
    auto [pages, ok2] = GetDict(cat->Get("Pages"));
    ASSERT_TRUE(ok2);
    auto [kids, ok3] = GetArray(pages->Get("Kids"));
    ASSERT_TRUE(ok3);
    auto [page, ok4] = GetDict(kids->Get(0));
    ASSERT_TRUE(ok4);
    auto [parent, ok5] = GetDict(page->Get("Parent"));
    ASSERT_TRUE(ok5);
    // Compares addresses, not contents: Parent must lead to the same dictionary that holds the
    // page, which is what closes the cycle.
    EXPECT_EQ(parent.get(), pages.get());
    watch = pages;
  }
  // Pages, its Kids array and the page own each other in a ring, so reference counts alone would
  // never reach zero.
  EXPECT_TRUE(watch.expired());
}

}  // namespace
}  // namespace doriziveze::core
