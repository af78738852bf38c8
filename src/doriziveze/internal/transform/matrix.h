// The 2-D affine matrix of the engine: nine doubles row by row as in PDF (a b 0 / c d 0 /
// tx ty 1), a point being the row vector [x y 1] on the left. Every element is clamped to
// +-1e9 (NaN to 0) after every change, so products on hostile operands stay finite.
// Thread safety: a plain value. Nothing is allocated.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <utility>

namespace doriziveze::transform {

class Matrix {
 public:
  // The identity.
  Matrix() : m_{1, 0, 0, 0, 1, 0, 0, 0, 1} {}

  // The six free elements, in PDF order; the fixed column is left as it is.
  void Set(double a, double b, double c, double d, double tx, double ty);
  // m becomes b x m: b is applied to a point first, then m. b's fixed column is ignored.
  void Concat(const Matrix& b);
  // A copy of m with Concat(b) applied, so parent.Mult(inner) applies inner first.
  Matrix Mult(const Matrix& b) const {
    Matrix r = *this;
    r.Concat(b);
    return r;
  }
  // Concat(TranslationMatrix(x, y)) without the products by 0 and 1: only the translation
  // moves. Inline: it runs twice per glyph. The operands are clamped as TranslationMatrix's.
  void Translate(double x, double y) {
    auto clamp = [](double v) { return std::isnan(v) ? 0.0 : std::clamp(v, -kMaxAbsElement, kMaxAbsElement); };
    x = clamp(x);
    y = clamp(y);
    m_[6] = x * m_[0] + y * m_[3] + m_[6];
    m_[7] = x * m_[1] + y * m_[4] + m_[7];
    clampRange();
  }
  void Scale(double x, double y);
  void Rotate(double radians);
  void Shear(double x, double y);

  std::pair<double, double> Translation() const { return {m_[6], m_[7]}; }
  // The translation elements become (tx, ty), clamped as every element is; the rest stay.
  void SetTranslation(double tx, double ty) {
    m_[6] = tx;
    m_[7] = ty;
    clampRange();
  }
  Matrix Clone() const;
  std::pair<double, double> Transform(double x, double y) const {
    return {m_[0] * x + m_[3] * y + m_[6], m_[1] * x + m_[4] * y + m_[7]};
  }
  double ScalingFactorX() const;
  double ScalingFactorY() const;
  // Direction in degrees in [0, 360), measured with b negated: a quarter turn
  // counter-clockwise ([0 1 -1 0]) is 270.
  double Angle() const;
  // Neither diagonal pair is usable.
  bool Unrealistic() const;
  std::string String() const;

  double operator[](int i) const { return m_[static_cast<std::size_t>(i)]; }
  double a() const { return m_[0]; }
  double b() const { return m_[1]; }
  double c() const { return m_[3]; }
  double d() const { return m_[4]; }
  double tx() const { return m_[6]; }
  double ty() const { return m_[7]; }

  static constexpr double kMaxAbsElement = 1e9;
  // Elements beyond +-1e9 become exactly +-1e9; NaN becomes 0. Inline: it follows every
  // product, and elements out of range (NaN included) are rare.
  void clampRange() {
    bool ok = true;
    for (double v : m_) ok &= v >= -kMaxAbsElement && v <= kMaxAbsElement;
    if (!ok) clampOutOfRange();
  }

 private:
  void clampOutOfRange();
  friend Matrix NewMatrix(double a, double b, double c, double d, double tx, double ty);
  std::array<double, 9> m_;
};

Matrix IdentityMatrix();
Matrix TranslationMatrix(double tx, double ty);
Matrix ScaleMatrix(double x, double y);
Matrix RotationMatrix(double radians);
// y goes to b, x to c.
Matrix ShearMatrix(double x, double y);
Matrix NewMatrix(double a, double b, double c, double d, double tx, double ty);

}  // namespace doriziveze::transform
