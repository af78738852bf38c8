/*
 * Builds and combines affine matrices: Scale, Rotate and Shear get an elementary matrix from a
 * factory function and hand it to Concat, which does the multiplying. Set, Concat and NewMatrix
 * each finish with clampRange, which calls clampOutOfRange only when some element fails its range
 * test.
 */
#include "doriziveze/internal/transform/matrix.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "doriziveze/common/logger.h"

namespace doriziveze::transform {

using common::Log;

namespace {
// Unrealistic counts an element as zero when its absolute value is at or below this.
constexpr double kSmall = 1e-6;
}  // namespace

void Matrix::clampOutOfRange() {
  for (double& v : m_) {
    // NaN (huge operands under Tz 0 make one) would reach orientations, boxes and sorts.
    if (std::isnan(v)) {
      Log.Debug("CLAMP: NaN -> 0");
      v = 0;
    } else if (v > Matrix::kMaxAbsElement) {
      Log.Debug("CLAMP: {:g} -> {:g}", v, Matrix::kMaxAbsElement);
      v = Matrix::kMaxAbsElement;
    } else if (v < -Matrix::kMaxAbsElement) {
      Log.Debug("CLAMP: {:g} -> {:g}", v, -Matrix::kMaxAbsElement);
      v = -Matrix::kMaxAbsElement;
    }
  }
}

void Matrix::Set(double a, double b, double c, double d, double tx, double ty) {
  m_[0] = a;
  m_[1] = b;
  m_[3] = c;
  m_[4] = d;
  m_[6] = tx;
  m_[7] = ty;
  clampRange();
}

// b stands on the left of the product, so its translation passes through the old elements: after a
// scale by 2, concatenating a translation of (3, 0) gives tx = 3 * 2 + 0 = 6.
void Matrix::Concat(const Matrix& b) {
  const auto& o = m_;
  const auto& n = b.m_;
  std::array<double, 9> r{
      n[0] * o[0] + n[1] * o[3],
      n[0] * o[1] + n[1] * o[4],
      0,
      n[3] * o[0] + n[4] * o[3],
      n[3] * o[1] + n[4] * o[4],
      0,
      n[6] * o[0] + n[7] * o[3] + o[6],
      n[6] * o[1] + n[7] * o[4] + o[7],
      1,
  };
  // Assigned only once all products are done, because o refers to m_ itself, and so does n when a
  // matrix is concatenated with itself.
  m_ = r;
  clampRange();
}

void Matrix::Scale(double x, double y) { Concat(ScaleMatrix(x, y)); }
void Matrix::Rotate(double radians) { Concat(RotationMatrix(radians)); }
void Matrix::Shear(double x, double y) { Concat(ShearMatrix(x, y)); }

Matrix Matrix::Clone() const { return NewMatrix(m_[0], m_[1], m_[3], m_[4], m_[6], m_[7]); }

double Matrix::ScalingFactorX() const { return std::hypot(m_[0], m_[1]); }
double Matrix::ScalingFactorY() const { return std::hypot(m_[3], m_[4]); }

double Matrix::Angle() const {
  // atan2 gives a negative angle for half of the directions, so those get a full turn added: [0 1
  // -1 0] yields -pi/2, then 3pi/2.
  double theta = std::atan2(-m_[1], m_[0]);
  if (theta < 0) theta += 2 * std::numbers::pi;
  return theta / std::numbers::pi * 180;
}

// A quarter turn has a and d near 0 but passes on b and c, while a scale by (1, 0) fails both
// tests. The determinant is not looked at, so [1 1 1 1] passes.
bool Matrix::Unrealistic() const {
  bool xyOK = std::fabs(m_[0]) > kSmall && std::fabs(m_[4]) > kSmall;
  bool yxOK = std::fabs(m_[1]) > kSmall && std::fabs(m_[3]) > kSmall;
  return !(xyOK || yxOK);
}

std::string Matrix::String() const {
  return fmt::format("[{:7.4f},{:7.4f},{:7.4f},{:7.4f}:{:7.4f},{:7.4f}]", m_[0], m_[1], m_[3], m_[4], m_[6],
                     m_[7]);
}

Matrix NewMatrix(double a, double b, double c, double d, double tx, double ty) {
  Matrix m;
  m.m_ = {a, b, 0, c, d, 0, tx, ty, 1};
  m.clampRange();
  return m;
}

Matrix IdentityMatrix() { return NewMatrix(1, 0, 0, 1, 0, 0); }
Matrix TranslationMatrix(double tx, double ty) { return NewMatrix(1, 0, 0, 1, tx, ty); }
Matrix ScaleMatrix(double x, double y) { return NewMatrix(x, 0, 0, y, 0, 0); }
Matrix RotationMatrix(double radians) {
  double c = std::cos(radians);
  double s = std::sin(radians);
  return NewMatrix(c, s, -s, c, 0, 0);
}
Matrix ShearMatrix(double x, double y) { return NewMatrix(1, y, x, 1, 0, 0); }

}  // namespace doriziveze::transform
