/*
 * Moves, turns, measures and prints points, borrowing the matrix code for the general affine case.
 */
#include "doriziveze/internal/transform/point.h"

#include <fmt/format.h>

#include <cmath>
#include <numbers>

#include "doriziveze/internal/transform/matrix.h"

namespace doriziveze::transform {

void Point::Transform(double a, double b, double c, double d, double tx, double ty) {
  // Going through NewMatrix clamps the six operands first. Both results are computed before X is
  // overwritten, since each needs the old X and Y.
  auto [x, y] = NewMatrix(a, b, c, d, tx, ty).Transform(X, Y);
  X = x;
  Y = y;
}

// Works in polar form; the origin has radius 0 and stays put.
Point Point::Rotate(double theta) const {
  double r = std::hypot(X, Y);
  double phi = std::atan2(Y, X) + theta / 180 * std::numbers::pi;
  return {r * std::cos(phi), r * std::sin(phi)};
}

double Point::Distance(const Point& b) const { return std::hypot(X - b.X, Y - b.Y); }

std::string Point::String() const { return fmt::format("({:.2f},{:.2f})", X, Y); }

}  // namespace doriziveze::transform
