/*
 * Loads the predefined CMaps from the store and checks their contents, how their codes split, and
 * the way usecmap chains are followed. The first tests run over the real programs by name, two of
 * them over every stored one. A thread test shows that loads share one cached object. The last
 * test swaps the store for a map of hand-made programs, since loadPredefinedChain takes the
 * function that fetches a program, and uses it to build cycles, chains of a chosen depth and a
 * missing base.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <thread>

#include "doriziveze/internal/cmap/bcmaps/bcmaps.h"
#include "doriziveze/internal/cmap/cmap.h"
#include "doriziveze/internal/cmap/cmap_parser.h"

namespace doriziveze::internal::cmap {
namespace {

using common::ByteView;

TEST(PredefinedCMaps, EveryStoredProgramLoads) {
  int type1 = 0, type2 = 0;
  for (auto name : bcmaps::AssetNames()) {
    auto r = LoadPredefinedCMap(name);
    ASSERT_TRUE(r) << name << ": " << r.error().message();
    const CMap& cm = **r;
    EXPECT_EQ(cm.Name(), name);
    EXPECT_FALSE(cm.Codespaces().empty()) << name;
    if (cm.Type() == 1) {
      ++type1;
      EXPECT_FALSE(cm.CIDRanges().empty()) << name;
    } else if (cm.Type() == 2) {
      ++type2;
    }
  }
  // 179 and 5 make 184, the number of names in the store, so no program has any other type.
  EXPECT_EQ(type1, 179);
  EXPECT_EQ(type2, 5);
}

TEST(PredefinedCMaps, TheCidToUnicodeMaps) {
  struct Case {
    const char* name;
    const char* ordering;
    int supplement;
  } cases[] = {
      {"Adobe-CNS1-UCS2", "Adobe_CNS1_UCS2", 7},   {"Adobe-GB1-UCS2", "Adobe_GB1_UCS2", 5},
      {"Adobe-Japan1-UCS2", "Adobe_Japan1_UCS2", 7}, {"Adobe-KR-UCS2", "Adobe_KR_UCS2", 9},
      {"Adobe-Korea1-UCS2", "Adobe_Korea1_UCS2", 2},
  };
  for (const auto& c : cases) {
    auto r = LoadPredefinedCMap(c.name);
    ASSERT_TRUE(r) << c.name;
    const CMap& cm = **r;
    EXPECT_EQ(cm.Type(), 2);
    // The ordering is spelled with underscores and repeats the whole name, unlike the CMap name
    // with its hyphens.
    EXPECT_EQ(cm.SystemInfo().Ordering, c.ordering);
    EXPECT_EQ(cm.SystemInfo().Supplement, c.supplement);
    ASSERT_EQ(cm.Codespaces().size(), 1u);
    EXPECT_EQ(cm.Codespaces()[0].NumBytes, 2);
    EXPECT_EQ(cm.Codespaces()[0].High, 0xFFFFu);
  }
  auto j = LoadPredefinedCMap("Adobe-Japan1-UCS2");
  ASSERT_TRUE(j);
  EXPECT_EQ((*j)->CharcodeToUnicode(1125).first, "\xE4\xBA\x9C");  // 亜
  EXPECT_EQ((*j)->StringToCID("\xE4\xBA\x9C"), std::make_pair(CharCode{1125}, true));
}

TEST(PredefinedCMaps, CidcharEntriesAreKept) {
  struct Case {
    const char* name;
    CharCode code;
    CharCode cid;  // 0: only that it is found
  } cases[] = {
      {"UniJIS-UTF16-H", 0x005C, 97},
      {"UniJIS-UTF16-H", 0x4E9C, 1125},
      {"UniJIS-UTF16-H", 0x007C, 0},
      {"UniGB-UTF16-H", 0x76EE, 0},
      {"UniGB-UTF16-H", 0x5F55, 0},
  };
  for (const auto& c : cases) {
    auto r = LoadPredefinedCMap(c.name);
    ASSERT_TRUE(r);
    auto [cid, ok] = (*r)->CharcodeToCID(c.code);
    EXPECT_TRUE(ok) << c.name << " " << std::hex << c.code;
    if (c.cid) {
      EXPECT_EQ(cid, c.cid) << c.name << " " << std::hex << c.code;
    }
  }
}

TEST(PredefinedCMaps, UsecmapIsFollowedToTheEndOfTheChain) {
  auto base = LoadPredefinedCMap("ETen-B5-H");
  ASSERT_TRUE(base);
  for (const char* name : {"ETen-B5-V", "ETenms-B5-V"}) {
    auto r = LoadPredefinedCMap(name);
    ASSERT_TRUE(r) << name;
    // Equal counts show that the base's ranges arrive at the top of the chain and are not added
    // twice on the way.
    ASSERT_EQ((*r)->Codespaces().size(), (*base)->Codespaces().size()) << name;
    // A code of the bottom base splits and maps.
    auto [codes, ok] = (*r)->BytesToCharcodes(ByteView(std::string("\xA4\x40\x41")));
    EXPECT_TRUE(ok) << name;
    ASSERT_EQ(codes.size(), 2u);
    // A440 has to give the same CID as in the base, so the vertical variants may not lose or shift
    // what they inherit.
    EXPECT_EQ((*r)->CharcodeToCID(0xA440), (*base)->CharcodeToCID(0xA440)) << name;
  }
}

// Every code a predefined CMap maps to a CID (the first, middle and last of each range), written
// as the bytes of its codespace length, splits back into that one code; GB18030's four-byte
// codes, whose two-byte prefixes are numerically inside the two-byte range, among them.
TEST(PredefinedCMaps, EveryMappedCodeSplitsIntoItself) {
  std::size_t checked = 0;
  for (auto name : bcmaps::AssetNames()) {
    auto r = LoadPredefinedCMap(name);
    ASSERT_TRUE(r) << name;
    const CMap& cm = **r;
    // Gives the shortest length whose codespace range holds the code as a number, or 0 if none
    // does. With 0 the byte string below stays empty and the code is counted as a failure.
    auto lengthOf = [&](CharCode c) {
      for (int k = 1; k <= 4; ++k) {
        // A length too short for the value is skipped: 8140 >> 8 is not zero, so it cannot be a
        // one-byte code. Length 4 is left out of the test because shifting a 32-bit value by 32 is
        // undefined.
        if (k < 4 && c >> (8 * k)) continue;
        for (const auto& cs : cm.Codespaces()) {
          if (cs.NumBytes == k && cs.Low <= c && c <= cs.High) return k;
        }
      }
      return 0;
    };
    int failures = 0;
    for (const auto& range : cm.CIDRanges()) {
      // Taking half the difference keeps the middle from overflowing where lo + hi would pass 32
      // bits.
      for (CharCode c : {range.lo, range.lo + (range.hi - range.lo) / 2, range.hi}) {
        int k = lengthOf(c);
        std::string bytes;
        for (int b = k - 1; b >= 0; --b) bytes += static_cast<char>((c >> (8 * b)) & 0xFF);
        auto [codes, ok] = cm.BytesToCharcodes(ByteView(bytes));
        ++checked;
        if (k && ok && codes == std::vector<CharCode>{c}) continue;
        // At most three failures are printed per CMap, so one broken split does not flood the log.
        if (++failures <= 3) ADD_FAILURE() << name << ": code " << std::hex << c << " (" << k << " bytes)";
      }
    }
  }
  // Without this the test would also pass if the loops found nothing to check.
  EXPECT_GT(checked, 100000u);
}

TEST(PredefinedCMaps, FourByteCodesAreOneCode) {
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<CharCode> codes;
  } cases[] = {
      // One four-byte code, not the two-byte codes 8234 and BC38.
      {"GBK2K-H", "\x82\x34\xBC\x38", {0x8234BC38}},
      {"GBK2K-H", "\xD6\xD0\x81\x39\xEE\x39\x41", {0xD6D0, 0x8139EE39, 0x41}},
      {"GBK2K-H", "\x41\xD6\xD0", {0x41, 0xD6D0}},
      {"UniJIS-UTF32-H", std::string("\x00\x02\x00\x0B\x00\x00\x65\xE5", 8), {0x2000B, 0x65E5}},
  };
  for (const auto& c : cases) {
    auto r = LoadPredefinedCMap(c.name);
    ASSERT_TRUE(r) << c.name;
    auto [codes, ok] = (*r)->BytesToCharcodes(ByteView(c.bytes));
    EXPECT_TRUE(ok) << c.name;
    // The value does not keep the length: 00 00 65 E5 uses up four bytes and comes back as 65E5.
    EXPECT_EQ(codes, c.codes) << c.name;
    for (CharCode code : c.codes) {
      if (code > 0xFFFF) EXPECT_TRUE((*r)->CharcodeToCID(code).second) << c.name << " " << std::hex << code;
    }
  }
}

TEST(PredefinedCMaps, UnknownNamesFailWithTheStoreError) {
  // The two Identity names have no program in the store, and the third differs from a stored name
  // only in the case of its first letter.
  for (const char* name : {"Identity-H", "Identity-V", "uniJIS-UTF16-H"}) {
    EXPECT_FALSE(IsPredefinedCMap(name));
    auto r = LoadPredefinedCMap(name);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), std::string("Asset ") + name + " not found");
  }
}

TEST(PredefinedCMaps, LoadsAreSharedAcrossThreads) {
  // Earlier tests may have left this CMap in the cache; emptying it makes the threads compete for
  // the first load.
  ClearPredefinedCMapCache();
  // The vector has its full size before any thread starts and each thread writes only its own
  // element, so no lock is needed. A failed load leaves a null, which is caught after the join.
  std::vector<std::shared_ptr<const CMap>> got(4);
  std::vector<std::thread> ts;
  for (int i = 0; i < 4; ++i) {
    ts.emplace_back([&got, i] {
      auto r = LoadPredefinedCMap("UniJIS-UCS2-H");
      if (r) {
        got[static_cast<std::size_t>(i)] = *r;
        (void)(*r)->CIDToCharcode(1125);  // builds the reverse maps once
      }
    });
  }
  for (auto& t : ts) t.join();
  for (const auto& g : got) ASSERT_TRUE(g);
  auto again = LoadPredefinedCMap("UniJIS-UCS2-H");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->get(), got[3].get());
  EXPECT_TRUE((*again)->CIDToCharcode(1125).second);
}

// A store of hand-made programs for the chain loader.
std::map<std::string, std::string>& fakeStore() {
  static std::map<std::string, std::string> s;
  return s;
}
// Gives a copy of the program, or an error worded like the one from the real store.
common::Result<common::Bytes> fakeAsset(std::string_view name) {
  auto it = fakeStore().find(std::string(name));
  if (it == fakeStore().end()) return common::Error("Asset " + std::string(name) + " not found");
  return common::Bytes(it->second.begin(), it->second.end());
}

TEST(PredefinedChain, CyclesAndDeepChainsFail) {
  auto& s = fakeStore();
  s.clear();
  const std::string cs = "1 begincodespacerange <00> <FF> endcodespacerange\n";
  s["A"] = "/CMapName /A def /B usecmap " + cs;
  s["B"] = "/CMapName /B def /A usecmap " + cs;
  // A names B as its base and B names A, so following usecmap would never end. It has to fail as a
  // bad CMap.
  auto cyc = loadPredefinedChain("A", &fakeAsset, common::Limits::Default());
  ASSERT_FALSE(cyc);
  EXPECT_TRUE(common::Is(cyc.error(), ErrBadCMap));
  // D0 to D11 each name the next as base and map one code, their own number, to the same CID. D12
  // ends the chain. From D4 the bases are D5 to D12, eight, which is the most allowed.
  for (int i = 0; i < 12; ++i) {
    s["D" + std::to_string(i)] = fmt::format("/D{} usecmap 1 begincidrange <{:02x}> <{:02x}> {} endcidrange\n", i + 1, i, i, i) + cs;
  }
  s["D12"] = cs;
  auto deep = loadPredefinedChain("D3", &fakeAsset, common::Limits::Default());  // nine bases: one too many
  ASSERT_FALSE(deep);
  EXPECT_TRUE(common::Is(deep.error(), common::ErrLimitExceeded));
  auto ok = loadPredefinedChain("D4", &fakeAsset, common::Limits::Default());
  ASSERT_TRUE(ok) << ok.error().message();
  // Code 11 is mapped only by D11, seven steps below D4, so entries come up through the whole
  // chain. D3 lies above D4, so its code 3 must be missing.
  EXPECT_EQ((*ok)->CharcodeToCID(11).first, 11u);
  EXPECT_FALSE((*ok)->CharcodeToCID(3).second);
  // D12 is in the map, but this lookup hides it. The error for a missing base has to come out
  // unchanged, with the name of the base and not that of the CMap asked for.
  auto missing = loadPredefinedChain("D11", [](std::string_view n) -> common::Result<common::Bytes> {
    if (n == "D11") return fakeAsset(n);
    return common::Error("Asset " + std::string(n) + " not found");
  }, common::Limits::Default());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "Asset D12 not found");
}

}  // namespace
}  // namespace doriziveze::internal::cmap
