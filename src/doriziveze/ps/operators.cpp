// The 40 calculator operators. Operands are removed top first and their kinds tested
// afterwards; the ones read one by one (numbers of the comparisons and of the maths
// functions, integers of bitshift, copy and index) are tested as each is removed. Operands
// taken before a failure stay removed. Integer arithmetic wraps in 64-bit two's complement,
// done in unsigned arithmetic so that no overflow is undefined.
#include <algorithm>
#include <array>
#include <cmath>

#include "doriziveze/ps/ps.h"

namespace doriziveze::ps {

namespace {

// The position of a name is the numeric value of its PSOp, as the casts in LookupOperator and
// OperatorName rely on. A name inserted here shifts all that follow, so the enumeration must
// change in the same way. The empty first slot stands for no operator.
constexpr std::array<std::string_view, 41> kNames = {
    "",       "abs",     "add",   "and",   "atan",  "bitshift", "ceiling",  "copy",  "cos",
    "cvi",    "cvr",     "div",   "dup",   "eq",    "exch",     "exp",      "floor", "ge",
    "gt",     "idiv",    "if",    "ifelse", "index", "le",      "ln",       "log",   "lt",
    "mod",    "mul",     "ne",    "neg",   "not",   "or",       "pop",      "roll",  "round",
    "sin",    "sqrt",    "sub",   "truncate", "xor",
};

using Vec = std::vector<PSObject>;

constexpr double kPi = 3.141592653589793;
// An absolute tolerance for the comparisons, integers included: 1 and 1.0000005 are equal, 1 and
// 1.00001 are not.
constexpr double kTolerance = 1e-6;

// The pair carries integers into unsigned arithmetic and back. Adding 1 to the largest 64-bit
// integer this way gives the smallest, where the signed addition would be undefined.
std::int64_t wrap(std::uint64_t v) { return static_cast<std::int64_t>(v); }
std::uint64_t bits(std::int64_t v) { return static_cast<std::uint64_t>(v); }

// Drops the top n objects (or all there are) and gives err.
Status fail(Vec& s, std::size_t n, const ErrorId& err) {
  // Compares before subtracting, as the unsigned difference would wrap: two to drop from a stack
  // of one leaves zero.
  s.resize(s.size() > n ? s.size() - n : 0);
  return err;
}

// Replaces the top of a stack holding at least one object by a function of it, for the
// operators taking one number.
template <class IntF, class RealF>
Status unaryNumber(Vec& s, IntF onInt, RealF onReal) {
  // An empty stack is reported without a change, whereas an operand of the wrong kind is removed
  // by fail. On success the top is overwritten in place.
  if (s.empty()) return ErrStackUnderflow;
  PSObject& a = s.back();
  if (a.IsInteger()) {
    a = onInt(a.Int());
  } else if (a.IsReal()) {
    a = onReal(a.Real());
  } else {
    return fail(s, 1, ErrTypeCheck);
  }
  return {};
}

// One number read as by PopNumberAsFloat64, replaced by a real.
template <class F>
Status unaryReal(Vec& s, F f) {
  if (s.empty()) return ErrStackUnderflow;
  PSObject& a = s.back();
  if (!a.IsNumber()) return fail(s, 1, ErrTypeCheck);
  a = MakeReal(f(a.AsDouble()));
  return {};
}

// add, sub, mul: an integer for two integers, else a real.
template <class IntF, class RealF>
Status arith(Vec& s, IntF onInt, RealF onReal) {
  std::size_t n = s.size();
  // Too few operands leave the stack as it is, unlike in twoNumbers, where a lone number is
  // removed.
  if (n < 2) return ErrStackUnderflow;
  // a is the lower operand and b the top, so 7 2 sub computes 7 - 2.
  PSObject& a = s[n - 2];
  const PSObject& b = s[n - 1];
  if (a.IsInteger() && b.IsInteger()) {
    // Computed before pop_back, because a and b refer to elements of the stack.
    PSObject r = MakeInteger(onInt(a.Int(), b.Int()));
    s.pop_back();
    s.back() = r;
    return {};
  }
  if (!a.IsNumber() || !b.IsNumber()) return fail(s, 2, ErrTypeCheck);
  PSObject r = MakeReal(onReal(a.AsDouble(), b.AsDouble()));
  s.pop_back();
  s.back() = r;
  return {};
}

// Two numbers read one by one (the top first), as PopNumberAsFloat64 reads them; gives
// false with the error in *st.
bool twoNumbers(Vec& s, double& a, double& b, Status* st) {
  // On success just the top is removed. The lower operand's slot stays for the caller to overwrite
  // through s.back(), which amounts to taking two and pushing one.
  std::size_t n = s.size();
  if (n < 1) {
    *st = ErrStackUnderflow;
    return false;
  }
  // The kind of the top is tested before the depth: a lone boolean is a type error, a lone number
  // an underflow, and both are removed.
  if (!s[n - 1].IsNumber()) {
    *st = fail(s, 1, ErrTypeCheck);
    return false;
  }
  if (n < 2) {
    *st = fail(s, 1, ErrStackUnderflow);
    return false;
  }
  if (!s[n - 2].IsNumber()) {
    *st = fail(s, 2, ErrTypeCheck);
    return false;
  }
  b = s[n - 1].AsDouble();
  a = s[n - 2].AsDouble();
  s.pop_back();
  return true;
}

// Two integers read one by one, the top first (bitshift).
bool twoIntegers(Vec& s, std::int64_t& a, std::int64_t& b, Status* st) {
  // The same order of tests and the same slot left for the caller as in twoNumbers, but a real is
  // refused even when its value is whole.
  std::size_t n = s.size();
  if (n < 1) {
    *st = ErrStackUnderflow;
    return false;
  }
  if (!s[n - 1].IsInteger()) {
    *st = fail(s, 1, ErrTypeCheck);
    return false;
  }
  if (n < 2) {
    *st = fail(s, 1, ErrStackUnderflow);
    return false;
  }
  if (!s[n - 2].IsInteger()) {
    *st = fail(s, 2, ErrTypeCheck);
    return false;
  }
  b = s[n - 1].Int();
  a = s[n - 2].Int();
  s.pop_back();
  return true;
}

// f gets the lower operand first: 3 5 lt asks whether 3 < 5.
template <class F>
Status compare(Vec& s, F f) {
  double a = 0, b = 0;
  Status st;
  if (!twoNumbers(s, a, b, &st)) return st;
  s.back() = MakeBool(f(a, b));
  return {};
}

// and, or, xor: two booleans or two integers.
template <class BoolF, class IntF>
Status logic(Vec& s, BoolF onBool, IntF onInt) {
  std::size_t n = s.size();
  if (n < 2) return ErrStackUnderflow;
  const PSObject& a = s[n - 2];
  const PSObject& b = s[n - 1];
  PSObject r;
  // Both operands must be of one kind. A boolean with an integer is a type error that removes
  // both.
  if (a.IsBoolean() && b.IsBoolean()) {
    r = MakeBool(onBool(a.Bool(), b.Bool()));
  } else if (a.IsInteger() && b.IsInteger()) {
    r = MakeInteger(onInt(a.Int(), b.Int()));
  } else {
    return fail(s, 2, ErrTypeCheck);
  }
  s.pop_back();
  s.back() = r;
  return {};
}

// eq without its result kind: the two top objects are removed.
Result<bool> equal(Vec& s) {
  std::size_t n = s.size();
  if (n < 2) return ErrStackUnderflow;
  const PSObject& a = s[n - 2];
  const PSObject& b = s[n - 1];
  bool eq;
  // A boolean against anything else is unequal and no error: true 1 eq gives false. The type error
  // is left for pairs without a boolean in which one is not a number.
  if (a.IsBoolean() || b.IsBoolean()) {
    eq = a.IsBoolean() && b.IsBoolean() && a.Bool() == b.Bool();
  } else if (a.IsNumber() && b.IsNumber()) {
    eq = std::fabs(a.AsDouble() - b.AsDouble()) < kTolerance;
  } else {
    s.resize(n - 2);
    return ErrTypeCheck;
  }
  // Both operands go, so the caller pushes its result instead of overwriting the top. eq is
  // already computed, as a and b are invalid from here on.
  s.resize(n - 2);
  return eq;
}

// idiv and mod: the divisor (top) is tested before the dividend.
template <class F>
Status intDivision(Vec& s, F f) {
  std::size_t n = s.size();
  if (n < 2) return ErrStackUnderflow;
  const PSObject& a = s[n - 2];
  const PSObject& b = s[n - 1];
  // The order decides which error is seen: 1.5 0 idiv reports the undefined result, not the wrong
  // kind of the dividend.
  if (!b.IsInteger()) return fail(s, 2, ErrTypeCheck);
  if (b.Int() == 0) return fail(s, 2, ErrUndefinedResult);
  if (!a.IsInteger()) return fail(s, 2, ErrTypeCheck);
  PSObject r = MakeInteger(f(a.Int(), b.Int()));
  s.pop_back();
  s.back() = r;
  return {};
}

// The upper bound is strict because 2^63 is itself a double but no 64-bit integer, while -2^63 is
// both. NaN fails either comparison.
bool fitsInt64(double t) { return t >= -9223372036854775808.0 && t < 9223372036854775808.0; }

// Runs a procedure on the same stack and budget as its caller. With maxDepth 2, procedures entered
// at depth 0 and 1 run and one at depth 2 is refused. The status is held until the depth is
// restored, so a failing procedure lowers it as well.
Status runProc(const PSObject& proc, PSStack& stack, PSRunBudget& budget) {
  if (budget.depth >= budget.maxDepth) return common::LimitError("calculator procedure nesting");
  ++budget.depth;
  Status st = proc.Program().Exec(stack, budget);
  --budget.depth;
  return st;
}

}  // namespace

// Exact, case-sensitive match. The search starts behind the empty slot, and the index found is the
// operator.
PSOp LookupOperator(std::string_view name) {
  for (std::size_t i = 1; i < kNames.size(); ++i) {
    if (kNames[i] == name) return static_cast<PSOp>(i);
  }
  return PSOp::Unknown;
}

std::string_view OperatorName(PSOp op) {
  auto i = static_cast<std::size_t>(op);
  // The bound covers values outside the enumeration, which get an empty name.
  return i < kNames.size() ? kNames[i] : std::string_view();
}

// s is the stack's own storage, so each case changes the stack directly, and what it removed
// before an error is not put back.
Status ExecOperator(const PSObject& operand, PSStack& stack, PSRunBudget& budget) {
  Vec& s = stack.Objects();
  switch (operand.Op()) {
    case PSOp::Unknown:
      return ErrUnsupportedOperand;

    case PSOp::Abs:
      // -5 gives 5. The smallest integer has no positive counterpart and wraps to itself.
      return unaryNumber(
          s, [](std::int64_t v) { return MakeInteger(v < 0 ? wrap(0 - bits(v)) : v); },
          [](double v) { return MakeReal(std::fabs(v)); });
    case PSOp::Neg:
      return unaryNumber(
          s, [](std::int64_t v) { return MakeInteger(wrap(0 - bits(v))); },
          [](double v) { return MakeReal(-v); });
    case PSOp::Ceiling:
      return unaryNumber(
          s, [](std::int64_t v) { return MakeInteger(v); }, [](double v) { return MakeReal(std::ceil(v)); });
    case PSOp::Floor:
      return unaryNumber(
          s, [](std::int64_t v) { return MakeInteger(v); }, [](double v) { return MakeReal(std::floor(v)); });
    // Halves go up, towards positive infinity: 2.5 gives 3 and -2.5 gives -2.
    case PSOp::Round:
      return unaryNumber(
          s, [](std::int64_t v) { return MakeInteger(v); },
          [](double v) { return MakeReal(std::floor(v + 0.5)); });
    case PSOp::Truncate:
      return unaryNumber(
          s, [](std::int64_t v) { return MakeInteger(v); }, [](double v) { return MakeReal(std::trunc(v)); });
    case PSOp::Cvr:
      return unaryNumber(
          s, [](std::int64_t v) { return MakeReal(static_cast<double>(v)); }, [](double v) { return MakeReal(v); });
    case PSOp::Cvi: {
      if (s.empty()) return ErrStackUnderflow;
      PSObject& a = s.back();
      if (a.IsInteger()) return {};
      if (!a.IsReal()) return fail(s, 1, ErrTypeCheck);
      // The fraction is cut towards zero, so -3.7 gives -3. The range test must precede the cast,
      // which is undefined for a value that does not fit.
      double t = std::trunc(a.Real());
      if (!fitsInt64(t)) return fail(s, 1, ErrRangeCheck);  // NaN fails here too
      a = MakeInteger(static_cast<std::int64_t>(t));
      return {};
    }

    case PSOp::Add:
      return arith(
          s, [](std::int64_t a, std::int64_t b) { return wrap(bits(a) + bits(b)); },
          [](double a, double b) { return a + b; });
    case PSOp::Sub:
      return arith(
          s, [](std::int64_t a, std::int64_t b) { return wrap(bits(a) - bits(b)); },
          [](double a, double b) { return a - b; });
    case PSOp::Mul:
      return arith(
          s, [](std::int64_t a, std::int64_t b) { return wrap(bits(a) * bits(b)); },
          [](double a, double b) { return a * b; });
    // The result is a real even for two integers: 6 3 div gives 2.0. As in intDivision, the
    // divisor is examined before the dividend.
    case PSOp::Div: {
      std::size_t n = s.size();
      if (n < 2) return ErrStackUnderflow;
      const PSObject& a = s[n - 2];
      const PSObject& b = s[n - 1];
      if (!b.IsNumber()) return fail(s, 2, ErrTypeCheck);
      if (b.AsDouble() == 0) return fail(s, 2, ErrUndefinedResult);
      if (!a.IsNumber()) return fail(s, 2, ErrTypeCheck);
      PSObject r = MakeReal(a.AsDouble() / b.AsDouble());
      s.pop_back();
      s.back() = r;
      return {};
    }
    case PSOp::Idiv:
      return intDivision(s, [](std::int64_t a, std::int64_t b) {
        // The smallest integer divided by -1 overflows, which is undefined in C++, so negation
        // with wrapping takes its place. Other quotients are cut towards zero: -7 2 idiv gives -3.
        return b == -1 ? wrap(0 - bits(a)) : a / b;
      });
    case PSOp::Mod:
      // Anything modulo -1 is 0, and answering directly avoids the same overflow. Otherwise the
      // remainder takes the sign of the dividend: -5 3 mod gives -2.
      return intDivision(s, [](std::int64_t a, std::int64_t b) -> std::int64_t { return b == -1 ? 0 : a % b; });

    case PSOp::Sqrt: {
      if (s.empty()) return ErrStackUnderflow;
      PSObject& a = s.back();
      if (!a.IsNumber()) return fail(s, 1, ErrTypeCheck);
      double v = a.AsDouble();
      if (v < 0) return fail(s, 1, ErrRangeCheck);
      a = MakeReal(std::sqrt(v));
      return {};
    }
    case PSOp::Sin:
      // Operands are in degrees: 30 sin is about 0.5.
      return unaryReal(s, [](double v) { return std::sin(v * kPi / 180); });
    case PSOp::Cos:
      return unaryReal(s, [](double v) { return std::cos(v * kPi / 180); });
    case PSOp::Ln:
      return unaryReal(s, [](double v) { return std::log(v); });
    case PSOp::Log:
      // The factor is 1 / ln 10 and turns the natural logarithm into the one to base ten: 100
      // gives about 2.
      return unaryReal(s, [](double v) { return std::log(v) * 0.4342944819032518; });
    case PSOp::Atan: {
      double num = 0, den = 0;
      Status st;
      if (!twoNumbers(s, num, den, &st)) return st;
      double angle;
      // A zero denominator is decided by the numerator's sign alone, so 0 0 atan gives 90.
      if (den == 0) {
        angle = num < 0 ? 270 : 90;
      } else {
        angle = std::atan2(num, den) * 180 / kPi;
        // atan2 covers -180 to 180 and the result should lie in 0 up to but excluding 360: -1 1
        // atan gives -45, hence 315. A tiny negative angle plus 360 can round to exactly 360,
        // which the next line turns into 0.
        if (angle < 0) angle += 360;
        if (angle >= 360) angle = 0;
      }
      s.back() = MakeReal(angle);
      return {};
    }
    case PSOp::Exp: {
      double base = 0, e = 0;
      Status st;
      if (!twoNumbers(s, base, e, &st)) return st;
      // For example -4 0.5 exp, the square root of a negative number. One object is dropped here
      // because twoNumbers has already removed the other.
      if (std::fabs(e) < 1 && base < 0) return fail(s, 1, ErrUndefinedResult);
      s.back() = MakeReal(std::pow(base, e));
      return {};
    }

    case PSOp::Eq:
    case PSOp::Ne: {
      auto eq = equal(s);
      if (!eq) return eq.error();
      s.push_back(MakeBool(operand.Op() == PSOp::Eq ? *eq : !*eq));
      return {};
    }
    case PSOp::Ge:
      // Values within the tolerance count as equal in all four orderings: for 1 and 1.0000005 ge
      // and le are true, gt and lt false.
      return compare(s, [](double a, double b) { return std::fabs(a - b) < kTolerance || a > b; });
    case PSOp::Gt:
      return compare(s, [](double a, double b) { return !(std::fabs(a - b) < kTolerance) && a > b; });
    case PSOp::Le:
      return compare(s, [](double a, double b) { return std::fabs(a - b) < kTolerance || a < b; });
    case PSOp::Lt:
      return compare(s, [](double a, double b) { return !(std::fabs(a - b) < kTolerance) && a < b; });

    case PSOp::And:
      return logic(
          s, [](bool a, bool b) { return a && b; }, [](std::int64_t a, std::int64_t b) { return a & b; });
    case PSOp::Or:
      return logic(
          s, [](bool a, bool b) { return a || b; }, [](std::int64_t a, std::int64_t b) { return a | b; });
    case PSOp::Xor:
      return logic(
          s, [](bool a, bool b) { return a != b; }, [](std::int64_t a, std::int64_t b) { return a ^ b; });
    case PSOp::Not: {
      if (s.empty()) return ErrStackUnderflow;
      PSObject& a = s.back();
      if (a.IsBoolean()) {
        a = MakeBool(!a.Bool());
      } else if (a.IsInteger()) {
        // Bitwise on integers: 5 gives -6.
        a = MakeInteger(~a.Int());
      } else {
        return fail(s, 1, ErrTypeCheck);
      }
      return {};
    }
    case PSOp::Bitshift: {
      std::int64_t v = 0, shift = 0;
      Status st;
      if (!twoIntegers(s, v, shift, &st)) return st;
      std::int64_t r;
      // C++ leaves shifts by 64 or more undefined, so both far ends are answered directly: nothing
      // remains on the left, only the sign on the right.
      if (shift >= 64) {
        r = 0;
      } else if (shift >= 0) {
        // A positive count shifts left, in unsigned arithmetic so that bits may fall off the top:
        // 1 3 bitshift gives 8.
        r = wrap(bits(v) << shift);
      } else if (shift <= -64) {
        r = v < 0 ? -1 : 0;
      } else {
        // Here -shift lies in 1 to 63. The shift keeps the sign: -8 -1 bitshift gives -4.
        r = v >> -shift;
      }
      s.back() = MakeInteger(r);
      return {};
    }

    case PSOp::Pop:
      if (s.empty()) return ErrStackUnderflow;
      s.pop_back();
      return {};
    case PSOp::Exch: {
      std::size_t n = s.size();
      if (n < 2) return ErrStackUnderflow;
      std::swap(s[n - 2], s[n - 1]);
      return {};
    }
    case PSOp::Dup: {
      if (s.empty()) return ErrStackUnderflow;
      if (s.size() >= PSStack::kMaxSize) return ErrStackOverflow;
      // The copying operators are charged for the objects they add, on top of any other
      // accounting. The counter is only lowered here, not tested.
      --budget.operationsLeft;
      s.push_back(s.back().Duplicate());
      return {};
    }
    case PSOp::Copy: {
      if (s.empty()) return ErrStackUnderflow;
      if (!s.back().IsInteger()) return fail(s, 1, ErrTypeCheck);
      std::int64_t n = s.back().Int();
      s.pop_back();
      // The count is already off the stack, so it is compared with the objects below it and may
      // equal their number. The sign is tested first because the cast would turn a negative count
      // into a huge one.
      if (n < 0 || static_cast<std::uint64_t>(n) > s.size()) return ErrRangeCheck;
      auto un = static_cast<std::size_t>(n);
      if (s.size() + un > PSStack::kMaxSize) return ErrStackOverflow;
      budget.operationsLeft -= n;
      // Fixed before the loop, as the stack grows while it runs. With 1 2 3 and a count of 2, from
      // is 1 and the result is 1 2 3 2 3.
      std::size_t from = s.size() - un;
      for (std::size_t i = 0; i < un; ++i) s.push_back(s[from + i]);
      return {};
    }
    case PSOp::Index: {
      if (s.empty()) return ErrStackUnderflow;
      if (!s.back().IsInteger()) return fail(s, 1, ErrTypeCheck);
      std::int64_t n = s.back().Int();
      s.pop_back();
      if (n < 0) return ErrRangeCheck;
      // Position 0 is the top, so the largest valid n is one less than the size. No overflow test
      // is needed: the count just removed has made room for the object pushed.
      if (static_cast<std::uint64_t>(n) >= s.size()) return ErrStackUnderflow;
      --budget.operationsLeft;
      s.push_back(s[s.size() - 1 - static_cast<std::size_t>(n)].Duplicate());
      return {};
    }
    case PSOp::Roll: {
      std::size_t size = s.size();
      if (size < 2) return ErrStackUnderflow;
      if (!s[size - 1].IsInteger() || !s[size - 2].IsInteger()) return fail(s, 2, ErrTypeCheck);
      // j, the number of places, lies on top of n, the number of objects to turn.
      std::int64_t j = s[size - 1].Int();
      std::int64_t n = s[size - 2].Int();
      s.pop_back();
      s.pop_back();
      if (n < 0) return ErrRangeCheck;
      // Nothing moves for zero or one object, whatever the depth of the stack. This also keeps n =
      // 0 away from the remainder below.
      if (n <= 1) return {};
      if (static_cast<std::uint64_t>(n) > s.size()) return ErrStackUnderflow;
      std::int64_t r = j % n;  // in (-n, n); no overflow as n > 1
      // A turn downwards becomes the matching turn upwards: for n = 3 and j = -1, r is -1 + 3 = 2,
      // and a b c becomes b c a.
      if (r < 0) r += n;
      if (r == 0) return {};
      auto first = s.end() - n;
      // Turns by one place, the common case, move each object once.
      if (r == 1) {
        PSObject top = std::move(s.back());
        // Moves from the end backwards, because the target range overlaps the source one place
        // higher: a b c becomes c a b.
        std::move_backward(first, s.end() - 1, s.end());
        *first = std::move(top);
      } else if (r == n - 1) {
        PSObject bottom = std::move(*first);
        // Here the target lies one place lower, so moving forwards is the order that overwrites
        // nothing still needed.
        std::move(first + 1, s.end(), first);
        s.back() = std::move(bottom);
      } else {
        // The last r objects come first: a b c d e with r = 2 becomes d e a b c.
        std::rotate(first, s.end() - r, s.end());
      }
      return {};
    }

    case PSOp::If: {
      std::size_t n = s.size();
      if (n < 2) return ErrStackUnderflow;
      // Moved out of the stack before the run: the procedure must not find its own operands there,
      // and its program has to outlive changes to the stack's storage.
      PSObject proc = std::move(s[n - 1]);
      PSObject cond = std::move(s[n - 2]);
      s.resize(n - 2);
      // Both objects are gone by now, also when their kinds are wrong.
      if (!proc.IsProgram() || !cond.IsBoolean()) return ErrTypeCheck;
      if (!cond.Bool()) return {};
      return runProc(proc, stack, budget);
    }
    case PSOp::Ifelse: {
      std::size_t n = s.size();
      if (n < 3) return ErrStackUnderflow;
      PSObject proc2 = std::move(s[n - 1]);
      PSObject proc1 = std::move(s[n - 2]);
      PSObject cond = std::move(s[n - 3]);
      s.resize(n - 3);
      if (!proc1.IsProgram() || !proc2.IsProgram() || !cond.IsBoolean()) return ErrTypeCheck;
      // The lower procedure runs for true, the top one for false: true {1} {2} ifelse leaves 1.
      return runProc(cond.Bool() ? proc1 : proc2, stack, budget);
    }
  }
  // Reached only for a value that matches no case, since each case returns by itself.
  return ErrUnsupportedOperand;
}

}  // namespace doriziveze::ps
