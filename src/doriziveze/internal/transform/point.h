// A point of two doubles, with the few operations the engine's geometry needs.
// Thread safety: a plain value.
#pragma once

#include <string>

namespace doriziveze::transform {

struct Point {
  double X = 0;
  double Y = 0;

  void Set(double x, double y) {
    X = x;
    Y = y;
  }
  // Replaces the point by its image under NewMatrix(a, b, c, d, tx, ty).
  void Transform(double a, double b, double c, double d, double tx, double ty);
  Point Displace(const Point& delta) const { return {X + delta.X, Y + delta.Y}; }
  // Turned about the origin by theta degrees (the matrix turns by radians).
  Point Rotate(double theta) const;
  double Distance(const Point& b) const;
  Point Interpolate(const Point& b, double t) const { return {X * (1 - t) + b.X * t, Y * (1 - t) + b.Y * t}; }
  std::string String() const;
};

}  // namespace doriziveze::transform
