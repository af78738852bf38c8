/*
 * Checks the affine matrix and point types used for page coordinates. A product applies its
 * argument to a point first and the receiver afterwards, and Concat stores that product back in
 * the receiver. Matrix elements are held within plus or minus 1e9, so long chains of products stay
 * finite.
 */
#include "doriziveze/internal/transform/matrix.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

#include "doriziveze/internal/transform/point.h"

namespace doriziveze::transform {
namespace {

TEST(Matrix, ProductsApplyTheArgumentFirst) {
  struct Case {
    const char* name;
    Matrix m;
    // The two elements that tell the orders apart: with the scale as receiver, the translation 5
    // is doubled to 10, otherwise it stays 5.
    double a, tx;
  } cases[] = {
      {"identity x translate", IdentityMatrix().Mult(TranslationMatrix(5, 0)), 1, 5},
      {"translate x scale: scale first", TranslationMatrix(5, 0).Mult(ScaleMatrix(2, 2)), 2, 5},
      {"scale x translate: translation scaled", ScaleMatrix(2, 2).Mult(TranslationMatrix(5, 0)), 2, 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_DOUBLE_EQ(c.m.a(), c.a);
    EXPECT_DOUBLE_EQ(c.m.tx(), c.tx);
  }
  // cm 1 0 0 1 10 20 then cm 2 0 0 2 0 0.
  Matrix ctm;
  ctm.Concat(NewMatrix(1, 0, 0, 1, 10, 20));
  ctm.Concat(NewMatrix(2, 0, 0, 2, 0, 0));
  EXPECT_EQ(ctm.String(), "[ 2.0000, 0.0000, 0.0000, 2.0000:10.0000,20.0000]");
  // The later scale acts first: (1,1) becomes (2,2), then the translation by (10,20) gives
  // (12,22).
  auto [x, y] = ctm.Transform(1, 1);
  EXPECT_DOUBLE_EQ(x, 12);
  EXPECT_DOUBLE_EQ(y, 22);
}

TEST(Matrix, ElementsAreClampedAfterEveryChange) {
  Matrix t = TranslationMatrix(2e9, -3e9);
  EXPECT_EQ(t.tx(), 1e9);
  EXPECT_EQ(t.ty(), -1e9);
  Matrix s = ScaleMatrix(1e10, 1);
  // The product with the identity changes nothing by itself, so what is read next is the limit
  // applied to 1e10.
  s.Concat(IdentityMatrix());
  EXPECT_EQ(s.a(), 1e9);
  // Repeated products stay finite.
  Matrix big = ScaleMatrix(1e9, 1e9);
  for (int i = 0; i < 10; ++i) big.Concat(ScaleMatrix(1e9, 1e9));
  EXPECT_EQ(big.a(), 1e9);
  // NaN has no nearest limit and becomes 0.
  Matrix nan = ScaleMatrix(std::numeric_limits<double>::quiet_NaN(), 1);
  EXPECT_EQ(nan.a(), 0);
  Matrix inf = TranslationMatrix(std::numeric_limits<double>::infinity(), 0);
  inf.Concat(ScaleMatrix(0, 1));  // 0 x inf
  EXPECT_EQ(inf.tx(), 1e9);
  // The infinite translation is cut to 1e9 before the product, so multiplying it by the scale 0
  // gives 0 and not NaN.
  Matrix z = ScaleMatrix(0, 1);
  z.Concat(TranslationMatrix(std::numeric_limits<double>::infinity(), 0));
  EXPECT_EQ(z.tx(), 0);
}

TEST(Matrix, TranslateIsAProductWithATranslation) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const Matrix ms[] = {IdentityMatrix(), NewMatrix(2, 1, -1, 3, 10, 20), NewMatrix(0, 1, -1, 0, 5, 5),
                       NewMatrix(1e9, 0, 0, 1e9, 1e9, -1e9)};
  // Offsets include values past the limit, NaN and infinities, so Translate must limit its input
  // just as TranslationMatrix does.
  const std::pair<double, double> ds[] = {{0, 0}, {3, -4}, {2e9, 1}, {nan, 1}, {inf, -inf}, {1e9, 1e9}};
  for (const auto& m : ms) {
    for (auto [x, y] : ds) {
      SCOPED_TRACE(m.String() + " " + std::to_string(x) + " " + std::to_string(y));
      Matrix want = m, got = m;
      want.Concat(TranslationMatrix(x, y));
      got.Translate(x, y);
      // Compared exactly, without tolerance. For the second matrix and (3,-4), tx is 2*3 +
      // (-1)*(-4) + 10 = 20 and ty is 1*3 + 3*(-4) + 20 = 11.
      for (int i = 0; i < 9; ++i) EXPECT_EQ(got[i], want[i]) << i;
    }
  }
}

TEST(Matrix, AngleNegatesTheRotation) {
  struct Case {
    const char* name;
    Matrix m;
    // Inclusive bounds in degrees. Results lie from 0 up to but not including 360, so 0.001 rad
    // comes out just below 360 instead of slightly negative.
    double lo, hi;
  } cases[] = {
      {"identity", IdentityMatrix(), 0, 0},
      {"-pi/2", RotationMatrix(-std::numbers::pi / 2), 90 - 1e-9, 90 + 1e-9},
      {"pi/2", RotationMatrix(std::numbers::pi / 2), 270 - 1e-9, 270 + 1e-9},
      {"0.001 rad", RotationMatrix(0.001), 359.9, 360},
      {"half turn", NewMatrix(-1, 0, 0, -1, 0, 0), 180, 180},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_GE(c.m.Angle(), c.lo);
    EXPECT_LE(c.m.Angle(), c.hi);
    EXPECT_LT(c.m.Angle(), 360);
  }
}

TEST(Matrix, UnrealisticAndScaling) {
  EXPECT_TRUE(ScaleMatrix(1e-7, 5).Unrealistic());
  EXPECT_FALSE(ShearMatrix(1, 1).Unrealistic());
  // Zeros on the diagonal are fine here because the other two elements carry the scale, as in a
  // quarter turn.
  EXPECT_FALSE(NewMatrix(0, 1, 1, 0, 0, 0).Unrealistic());
  EXPECT_TRUE(NewMatrix(0, 0, 0, 0, 0, 0).Unrealistic());
  Matrix m = NewMatrix(3, 4, 0, 2, 0, 0);
  // The lengths of the rows (a,b) and (c,d): sqrt(9 + 16) = 5 and sqrt(0 + 4) = 2.
  EXPECT_DOUBLE_EQ(m.ScalingFactorX(), 5);
  EXPECT_DOUBLE_EQ(m.ScalingFactorY(), 2);
}

TEST(Point, Operations) {
  // The angle is in degrees and turns counterclockwise; the tolerance allows for rounding in the
  // cosine of 90 degrees.
  Point r = Point{1, 0}.Rotate(90);
  EXPECT_NEAR(r.X, 0, 1e-12);
  EXPECT_NEAR(r.Y, 1, 1e-12);
  EXPECT_DOUBLE_EQ((Point{3, 4}.Distance({0, 0})), 5);
  Point a{1, 2}, b{5, 6};
  EXPECT_EQ(a.Interpolate(b, 0).String(), "(1.00,2.00)");
  EXPECT_EQ(a.Interpolate(b, 1).String(), "(5.00,6.00)");
  // Changes the point itself: 2*1 + 1 = 3 and 2*2 + 1 = 5.
  a.Transform(2, 0, 0, 2, 1, 1);
  EXPECT_EQ(a.String(), "(3.00,5.00)");
}

}  // namespace
}  // namespace doriziveze::transform
