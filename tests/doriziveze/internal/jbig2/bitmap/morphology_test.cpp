/*
 * Checks brick morphology, centroids, operation sequences and rank reduction or replication
 * against per-pixel models and against one another. refBrick supplies the expected dilation and
 * erosion, and closing and opening are expected to be the two chained. Sequences are validated
 * first, then compared with the single operations they stand for. The boundary condition MorphBC
 * is shared state that one test switches and puts back, so the other expectations hold just while
 * it has its asymmetric value.
 */
#include "doriziveze/internal/jbig2/bitmap/morphology.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "random_bitmap.h"

#include "doriziveze/internal/jbig2/bitmap/scaling.h"

namespace doriziveze::internal::jbig2::bitmap {
namespace {

using testing::RandomBitmap;

using testing::PixelAt;

// Per-pixel dilation and erosion by a hSize x vSize brick centred at the integer halves;
// outside pixels are clear.
BitmapPtr refBrick(const Bitmap& s, std::int64_t hs, std::int64_t vs, bool dilation) {
  // The result starts as a new bitmap of the source's size, and only pixels whose rule holds are
  // set below.
  auto d = *New(s.Width, s.Height);
  for (std::int64_t y = 0; y < s.Height; ++y) {
    for (std::int64_t x = 0; x < s.Width; ++x) {
      // The start value is the neutral one for the fold: false for the OR of a dilation, true for
      // the AND of an erosion.
      bool v = !dilation;
      for (std::int64_t i = 0; i < vs; ++i) {
        for (std::int64_t j = 0; j < hs; ++j) {
          // Offsets run from -(hs / 2), so a width of 3 gives -1, 0, 1 and a width of 2 gives -1,
          // 0. Even bricks are therefore lopsided.
          const std::int64_t ox = j - hs / 2, oy = i - vs / 2;
          if (dilation) {
            // Dilation reads against the offset and erosion along it. For a width of 2 dilation
            // looks at x + 1 and x, erosion at x - 1 and x; using one sign for both would make
            // even-sized closings and openings drift.
            v = v || PixelAt(s, x - ox, y - oy);
          } else {
            v = v && PixelAt(s, x + ox, y + oy);
          }
        }
      }
      if (v) {
        EXPECT_TRUE(d->SetPixel(x, y, 1));
      }
    }
  }
  return d;
}

TEST(Morphology, BricksAgreeWithPixelRules) {
  std::mt19937 rng(13);
  // The sizes mix the 1 x 1 case, single rows and columns, and odd and even sides, since the even
  // ones have no true centre.
  for (auto [hs, vs] : std::vector<std::pair<std::int64_t, std::int64_t>>{{1, 1}, {2, 1}, {1, 6}, {3, 3}, {2, 2}, {6, 2}}) {
    for (unsigned density : {20u, 70u}) {
      SCOPED_TRACE(std::to_string(hs) + "x" + std::to_string(vs) + " density " + std::to_string(density));
      // A width of 37 leaves 3 unused bits in the last byte of a row. The checks compare whole
      // Data vectors, so those bits have to agree as well.
      auto s = RandomBitmap(37, 19, rng, density);
      auto dil = refBrick(*s, hs, vs, true);
      auto ero = refBrick(*s, hs, vs, false);
      EXPECT_EQ((*dilateBrick(nullptr, s.get(), hs, vs))->Data, dil->Data);
      EXPECT_EQ((*erodeBrick(nullptr, s.get(), hs, vs))->Data, ero->Data);
      // A closing is the erosion of the dilated image and an opening the dilation of the eroded
      // one, so each reference continues from dil or ero.
      EXPECT_EQ((*closeBrick(nullptr, s.get(), hs, vs))->Data, refBrick(*dil, hs, vs, false)->Data);
      EXPECT_EQ((*openBrick(nullptr, s.get(), hs, vs))->Data, refBrick(*ero, hs, vs, true)->Data);
      // The general element gives the same, also in place.
      const auto sel = SelCreateBrick(vs, hs, vs / 2, hs / 2, SelHit);
      auto same = *s->Copy();
      // Source and destination are one bitmap here, so the result is right only if pixels already
      // written do not feed back into later ones.
      EXPECT_EQ((*dilate(same, same.get(), sel))->Data, dil->Data);
    }
  }
  auto s = RandomBitmap(8, 8, rng, 50);
  // One zero side is enough for a refusal, even when the other is valid.
  EXPECT_FALSE(dilateBrick(nullptr, s.get(), 0, 2));
  EXPECT_FALSE(closeSafeBrick(nullptr, s.get(), 2, 0));
  // The safe closing keeps what the plain one loses at the edges.
  auto edge = *New(16, 8);
  // Column 0 has rows 3 and 5 set. Dilating by 1 x 4 covers rows 1 to 6, and eroding that leaves
  // rows 3 to 5, so the gap at row 4 must be filled.
  ASSERT_TRUE(edge->SetPixel(0, 3, 1));
  ASSERT_TRUE(edge->SetPixel(0, 5, 1));
  EXPECT_TRUE((*closeSafeBrick(nullptr, edge.get(), 1, 4))->GetPixel(0, 4));
}

TEST(Morphology, CentroidsAndTables) {
  const auto tab = makePixelCentroidTab8();
  // An entry is the sum of the positions of the set bits, counted from the left: 0x80 is position
  // 0, 0x01 is position 7, and 0xFF gives 0 + 1 + ... + 7 = 28.
  EXPECT_EQ(tab[0x80], 0);
  EXPECT_EQ(tab[0x01], 7);
  EXPECT_EQ(tab[0xFF], 28);
  std::mt19937 rng(4);
  // The last bitmap is left without pixels to reach the empty case below.
  std::vector<BitmapPtr> bms = {RandomBitmap(13, 7, rng, 40), RandomBitmap(30, 2, rng, 10), *New(4, 6)};
  auto pts = Centroids(bms);
  ASSERT_TRUE(pts);
  for (std::size_t i = 0; i < bms.size(); ++i) {
    double sx = 0, sy = 0, n = 0;
    for (std::int64_t y = 0; y < bms[i]->Height; ++y) {
      for (std::int64_t x = 0; x < bms[i]->Width; ++x) {
        if (!bms[i]->GetPixel(x, y)) continue;
        sx += static_cast<double>(x);
        sy += static_cast<double>(y);
        n += 1;
      }
    }
    const auto p = pts->All()[i];
    // With no pixels the mean would divide by zero; the centroid is expected to be the origin
    // instead.
    if (n == 0) {
      EXPECT_FLOAT_EQ(p.X, 0.0f);
      EXPECT_FLOAT_EQ(p.Y, 0.0f);
    } else {
      EXPECT_NEAR(p.X, sx / n, 1e-4);
      EXPECT_NEAR(p.Y, sy / n, 1e-4);
    }
  }
  // Two adjacent pixels with the 6-pixel border: (6.5, 6).
  auto two = *New(2, 1);
  // 0xC0 sets x = 0 and x = 1, which the border moves to 6 and 7.
  two->Data[0] = 0xC0;
  auto bordered = *two->AddBorder(6, 0);
  const auto c = centroid(*bordered, tab, makePixelSumTab8());
  EXPECT_FLOAT_EQ(c.X, 6.5f);
  EXPECT_FLOAT_EQ(c.Y, 6.0f);
}

std::string message(const common::Error& e) { return e.message(); }

TEST(Morphology, SequenceValidation) {
  using P = MorphProcess;
  struct Case {
    std::vector<P> seq;
    std::string want;  // empty: valid
  };
  // A value outside the operations used here. Validation lets it pass, as its row in the table has
  // no expected message, and it is running the sequence that refuses it further down.
  const auto op7 = static_cast<MorphOperation>(7);
  // With a border the halvings must cancel the expansions, counted as powers of two: levels {1, 1}
  // are two halvings and a factor of 4 is two doublings, net 0. Level {1} alone leaves a net of 1
  // and fails. Without a border the balance is not asked for, so one halving with a factor of 4 is
  // valid.
  const Case cases[] = {
      {{{MopAddBorder, {4}}, {MopRankBinaryReduction, {1}}}, "Morph sequence - border added but net reduction not 0"},
      {{{MopAddBorder, {4}}, {MopRankBinaryReduction, {1, 1}}, {MopReplicativeBinaryExpansion, {4}}}, ""},
      {{{MopAddBorder, {2}}, {MopReplicativeBinaryExpansion, {8}}, {MopRankBinaryReduction, {1, 2, 3}}}, ""},
      {{{MopRankBinaryReduction, {1}}, {MopReplicativeBinaryExpansion, {4}}}, ""},
      {{{MopDilation, {2, 1}}, {MopAddBorder, {4}}}, "AddBorder must be a first morph process"},
      {{{MopAddBorder, {}}}, "AddBorder requires one argument"},
      {{{MopAddBorder, {0}}}, "AddBorder value lower than 0"},
      {{{MopDilation, {1, 2, 3}}}, "Operation: 'd', 'e', 'o', 'c' requires at least 2 arguments"},
      {{{MopClosing, {4}}}, "Operation: 'd', 'e', 'o', 'c' requires at least 2 arguments"},
      {{{MopErosion, {0, 3}}}, "Operation: 'd', 'e', 'o', 'c'  requires both width and height to be >= 0"},
      {{{MopOpening, {3, -1}}}, "Operation: 'd', 'e', 'o', 'c'  requires both width and height to be >= 0"},
      {{{MopRankBinaryReduction, {}}}, "Operation: 'r' requires at least 1 and at most 4 arguments"},
      {{{MopRankBinaryReduction, {1, 1, 1, 1, 1}}}, "Operation: 'r' requires at least 1 and at most 4 arguments"},
      {{{MopRankBinaryReduction, {1, 0}}}, "RankBinaryReduction level must be in range (0, 4>"},
      {{{MopRankBinaryReduction, {5}}}, "RankBinaryReduction level must be in range (0, 4>"},
      {{{MopReplicativeBinaryExpansion, {}}}, "ReplicativeBinaryExpansion requires one argument"},
      {{{MopReplicativeBinaryExpansion, {3}}}, "ReplicativeBinaryExpansion must be of factor in range {2,4,8}"},
      {{{MopReplicativeBinaryExpansion, {16}}}, "ReplicativeBinaryExpansion must be of factor in range {2,4,8}"},
      {{{op7, {}}}, ""},
  };
  auto s = *New(16, 8);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    const auto st = verifyMorphProcesses(c.seq);
    if (c.want.empty()) {
      // The streamed text is evaluated only when the check fails, so error() is not asked of a
      // successful status.
      EXPECT_TRUE(st) << message(st.error());
      continue;
    }
    ASSERT_FALSE(st);
    EXPECT_NE(message(st.error()).find(c.want), std::string::npos) << message(st.error());
    // The sequence refuses to run with the same reason, before touching the image.
    auto r = morphSequence(s.get(), c.seq);
    ASSERT_FALSE(r);
    EXPECT_NE(message(r.error()).find(c.want), std::string::npos) << message(r.error());
  }
  // These faults are reported by morphSequence itself: an unknown operation, a null source and an
  // empty sequence.
  const struct {
    const Bitmap* src;
    std::vector<P> seq;
    const char* want;
  } runs[] = {
      {s.get(), {{op7, {}}}, "invalid morphOperation provided to the sequence"},
      {nullptr, {{MopDilation, {2, 1}}}, "morphSequence source bitmap not defined"},
      {s.get(), {}, "morphSequence, sequence not defined"},
  };
  for (const auto& r : runs) {
    auto got = morphSequence(r.src, r.seq);
    ASSERT_FALSE(got);
    EXPECT_NE(message(got.error()).find(r.want), std::string::npos) << message(got.error());
  }
}

TEST(Morphology, SequenceStepsAreTheirOperations) {
  std::mt19937 rng(23);
  auto s = RandomBitmap(40, 24, rng, 35);
  // Snapshot for the last check: running sequences must leave the source as it was.
  const auto before = s->Data;
  // Each expected bitmap comes from calling the operation directly. A closing in a sequence is the
  // safe variant, not the plain one.
  const struct {
    MorphProcess p;
    BitmapPtr want;
  } steps[] = {
      {{MopClosing, {1, 6}}, *closeSafeBrick(nullptr, s.get(), 1, 6)},
      {{MopClosing, {3, 3}}, *closeSafeBrick(nullptr, s.get(), 3, 3)},
      {{MopDilation, {2, 1}}, *dilateBrick(nullptr, s.get(), 2, 1)},
      {{MopErosion, {3, 2}}, *erodeBrick(nullptr, s.get(), 3, 2)},
      {{MopOpening, {2, 3}}, *openBrick(nullptr, s.get(), 2, 3)},
      {{MopRankBinaryReduction, {1, 2}}, *reduceRankBinaryCascade(s.get(), {1, 2})},
      {{MopReplicativeBinaryExpansion, {2}}, *expandReplicate(s.get(), 2)},
  };
  for (const auto& st : steps) {
    SCOPED_TRACE(static_cast<int>(st.p.Operation));
    // A sequence of one step has nothing to balance, so the reduction and the expansion may change
    // the size here.
    auto got = morphSequence(s.get(), {st.p});
    ASSERT_TRUE(got);
    EXPECT_EQ((*got)->Width, st.want->Width);
    EXPECT_EQ((*got)->Data, st.want->Data);
  }
  // Border, two halvings and an expansion by 4: the source's size again, computed on the
  // padded image, so the pixels come from the reduction of the bordered source.
  auto got = morphSequence(s.get(), {{MopAddBorder, {4}}, {MopRankBinaryReduction, {1, 1}},
                                     {MopReplicativeBinaryExpansion, {4}}});
  ASSERT_TRUE(got);
  // The sizes go from 40 x 24 to 48 x 32 with the border, 12 x 8 after two halvings, 48 x 32 after
  // the expansion and 40 x 24 once the border is off. The padded sides divide by 4, so no pixels
  // are lost to rounding.
  auto padded = *s->AddBorder(4, 0);
  auto want = *(*expandReplicate((*reduceRankBinaryCascade(padded.get(), {1, 1})).get(), 4))->RemoveBorder(4);
  EXPECT_EQ((*got)->Width, 40);
  EXPECT_EQ((*got)->Height, 24);
  EXPECT_EQ((*got)->Data, want->Data);
  EXPECT_EQ(s->Data, before);
}

TEST(Morphology, BrickArgumentsAndBoundaryCondition) {
  auto s = *New(10, 10);
  ASSERT_TRUE(s->setAll());
  using Op = common::Result<BitmapPtr> (*)(BitmapPtr, const Bitmap*, std::int64_t, std::int64_t);
  // The brick functions share one signature, so a table of pointers can drive them. Each row gives
  // the sizes and a fragment of the expected message, which differs between functions and, for
  // openBrick, between kinds of bad size.
  const struct {
    Op op;
    std::int64_t h, v;
    const char* want;
  } bad[] = {
      {openBrick, 0, 0, "hSize < 1 && vSize < 1"},
      {dilateBrick, 0, 5, "hSzie and vSize are no greater equal to 1"},
      {erodeBrick, 3, 0, "hsize and vsize are not greater than or equal to 1"},
      {closeBrick, 2, -1, "hSize and vSize not >= 1"},
      {openBrick, 0, 3, "selection of size 0"},
      {openBrick, -2, 3, "openBrick"},
      {closeSafeBrick, 0, 3, "hsize and vsize not >= 1"},
  };
  for (const auto& b : bad) {
    auto r = b.op(nullptr, s.get(), b.h, b.v);
    ASSERT_FALSE(r) << b.want;
    EXPECT_NE(message(r.error()).find(b.want), std::string::npos) << message(r.error());
  }
  // 1 x 1: dilation and erosion copy into the destination, opening and closing make a copy.
  auto d = *New(3, 3);
  // Pointers are compared, not contents: dilation hands back the given destination although its 3
  // x 3 size differs from the source, while opening returns another bitmap.
  EXPECT_EQ(dilateBrick(d, s.get(), 1, 1)->get(), d.get());
  EXPECT_NE(openBrick(d, s.get(), 1, 1)->get(), d.get());
  EXPECT_EQ((*openBrick(d, s.get(), 1, 1))->Data, s->Data);
  // Outside pixels count as clear: a 3 x 3 erosion loses the frame; counted as set, it does not.
  auto e = *erodeBrick(nullptr, s.get(), 3, 3);
  // From a full 10 x 10 square the 3 x 3 erosion leaves 8 x 8 = 64 pixels, as the outermost ones
  // have clear neighbours outside.
  EXPECT_EQ(e->CountPixels(), 64);
  EXPECT_FALSE(e->GetPixel(0, 5));
  EXPECT_FALSE(e->GetPixel(9, 5));
  // MorphBC is global, so the count is taken between the switch and the reset, and the check comes
  // after. Left symmetric, it would change the erosions of whatever test runs next.
  MorphBC = SymmetricMorphBC;
  const auto symmetric = (*erodeBrick(nullptr, s.get(), 3, 3))->CountPixels();
  MorphBC = AsymmetricMorphBC;
  EXPECT_EQ(symmetric, 100);
}

TEST(Scaling, ReductionAndReplicationFollowTheirPixelRules) {
  std::mt19937 rng(17);
  for (auto [w, h] : std::vector<std::pair<std::int64_t, std::int64_t>>{{64, 2}, {9, 5}, {33, 12}, {1, 4}}) {
    auto s = RandomBitmap(w, h, rng, 50);
    for (int level = 1; level <= 4; ++level) {
      // Rank reduction halves the sides, and all four levels must agree with the shared per-pixel
      // check.
      auto d = reduceRankBinary2(s.get(), level);
      ASSERT_TRUE(d);
      testing::ExpectRankReduced(*s, **d, level);
    }
    for (auto [fx, fy] : std::vector<std::pair<std::int64_t, std::int64_t>>{{1, 1}, {2, 1}, {3, 3}, {4, 4}}) {
      auto e = expandBinaryReplicate(s.get(), fx, fy);
      ASSERT_TRUE(e);
      ASSERT_EQ((*e)->Width, w * fx);
      for (std::int64_t y = 0; y < (*e)->Height; ++y) {
        // Integer division maps a block of output pixels back to its source: with a factor of 3, x
        // = 7 comes from source column 2.
        for (std::int64_t x = 0; x < (*e)->Width; ++x) EXPECT_EQ((*e)->GetPixel(x, y), PixelAt(*s, x / fx, y / fy));
      }
    }
  }
  // A height of 3 halves to 1, so a second level finds too few rows. That is the last case in the
  // table below.
  auto s = RandomBitmap(16, 3, rng, 50);
  struct Bad {
    std::vector<int> levels;
    std::string want;
  };
  const Bad bad[] = {
      {{}, "there must be at least one and at most 4 levels"},
      {{1, 1, 1, 1, 1}, "there must be at least one and at most 4 levels"},
      {{5}, "level0 reduction"},
      {{1, 1}, "source height must be at least '2' - is: '1'"},
  };
  for (const auto& b : bad) {
    auto r = reduceRankBinaryCascade(s.get(), b.levels);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message().find(b.want), std::string::npos) << r.error().message();
  }
  // A level of 0 ends the cascade: {2, 0, 3} halves 16 once to 8 and never reaches the 3, which
  // would fail on the single row left. A leading 0 reduces nothing.
  EXPECT_EQ((*reduceRankBinaryCascade(s.get(), {2, 0, 3}))->Width, 8);
  EXPECT_EQ((*reduceRankBinaryCascade(s.get(), {0}))->Width, 16);
  // A zero factor in one direction is refused.
  EXPECT_FALSE(expandBinaryReplicate(s.get(), 0, 2));
}

}  // namespace
}  // namespace doriziveze::internal::jbig2::bitmap
