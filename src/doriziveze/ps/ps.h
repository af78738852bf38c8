// The PostScript calculator of type 4 functions: its objects, the operand stack, programs and
// the executor that runs a program on a list of inputs. The parser is in parser.h.
//
// Objects are small values: numbers, booleans and operator codes are held inline and a
// procedure is a shared, never-changed program, so copying an object allocates nothing and a
// duplicate of a procedure shares it.
// Thread safety: a program may be shared by any number of readers; an executor and its stack
// serve one evaluation at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "doriziveze/common/limits.h"
#include "doriziveze/common/result.h"

namespace doriziveze::ps {

using common::Error;
using common::ErrorId;
using common::Result;
using common::Status;

inline constexpr ErrorId ErrStackUnderflow{"stack underflow"};
inline constexpr ErrorId ErrStackOverflow{"stack overflow"};
inline constexpr ErrorId ErrTypeCheck{"type check error"};
inline constexpr ErrorId ErrRangeCheck{"range check error"};
inline constexpr ErrorId ErrUnsupportedOperand{"unsupported operand"};
inline constexpr ErrorId ErrUndefinedResult{"undefined result error"};

enum class PSKind : std::uint8_t { Integer, Real, Boolean, Operand, Program };

// The 40 operators; Unknown stands for any other name, which fails when a run reaches it.
enum class PSOp : std::uint8_t {
  Unknown,
  Abs, Add, And, Atan, Bitshift, Ceiling, Copy, Cos, Cvi, Cvr, Div, Dup, Eq, Exch, Exp, Floor,
  Ge, Gt, Idiv, If, Ifelse, Index, Le, Ln, Log, Lt, Mod, Mul, Ne, Neg, Not, Or, Pop, Roll,
  Round, Sin, Sqrt, Sub, Truncate, Xor,
};

// The operator code of a name; Unknown for a name that is none of the 40.
PSOp LookupOperator(std::string_view name);
// The name of an operator code ("" for Unknown).
std::string_view OperatorName(PSOp op);

class PSProgram;

class PSObject {
 public:
  PSObject() : kind_(PSKind::Integer) {}
  PSObject(const PSObject&) = default;
  PSObject(PSObject&&) noexcept = default;
  // Numbers and known operators hold no program: their assignment copies the value alone.
  PSObject& operator=(const PSObject& o) {
    kind_ = o.kind_;
    op_ = o.op_;
    u_ = o.u_;
    if (ref_ || o.ref_) ref_ = o.ref_;
    return *this;
  }
  PSObject& operator=(PSObject&& o) noexcept {
    kind_ = o.kind_;
    op_ = o.op_;
    u_ = o.u_;
    if (ref_ || o.ref_) ref_ = std::move(o.ref_);
    return *this;
  }

  PSKind Kind() const { return kind_; }
  bool IsInteger() const { return kind_ == PSKind::Integer; }
  bool IsReal() const { return kind_ == PSKind::Real; }
  bool IsNumber() const { return kind_ == PSKind::Integer || kind_ == PSKind::Real; }
  bool IsBoolean() const { return kind_ == PSKind::Boolean; }
  bool IsOperand() const { return kind_ == PSKind::Operand; }
  bool IsProgram() const { return kind_ == PSKind::Program; }

  // REQUIRES: the matching kind.
  std::int64_t Int() const { return u_.i; }
  double Real() const { return u_.r; }
  bool Bool() const { return u_.b; }
  PSOp Op() const { return op_; }
  const PSProgram& Program() const { return *static_cast<const PSProgram*>(ref_.get()); }
  // The value of a number as a double. REQUIRES: IsNumber().
  double AsDouble() const { return kind_ == PSKind::Integer ? static_cast<double>(u_.i) : u_.r; }
  // The operator's name. REQUIRES: IsOperand().
  std::string_view Name() const;

  // Diagnostic text with the kind named: "int:1", "real:2.50000", "bool:true", "op:'add'".
  std::string DebugString() const;
  // A new object of the same kind and value (a procedure is shared: it never changes).
  PSObject Duplicate() const { return *this; }
  // The object as program text.
  std::string String() const;

  friend PSObject MakeInteger(std::int64_t v);
  friend PSObject MakeReal(double v);
  friend PSObject MakeBool(bool v);
  friend PSObject MakeOperand(std::string_view name);
  friend PSObject MakeProgram(std::shared_ptr<const PSProgram> p);

 private:
  PSKind kind_;
  PSOp op_ = PSOp::Unknown;
  union {
    std::int64_t i;
    double r;
    bool b;
  } u_{0};
  // The program of a procedure, or the name text of an unknown operator.
  std::shared_ptr<const void> ref_;
};

PSObject MakeInteger(std::int64_t v);
PSObject MakeReal(double v);
PSObject MakeBool(bool v);
PSObject MakeOperand(std::string_view name);
PSObject MakeProgram(std::shared_ptr<const PSProgram> p);

// The operand stack; the top at the end. It holds at most kMaxSize objects.
class PSStack {
 public:
  static constexpr std::size_t kMaxSize = 101;

  PSStack() { objs_.reserve(kMaxSize); }

  [[nodiscard]] Status Push(PSObject obj);
  [[nodiscard]] Result<PSObject> Pop();
  // The popped object stays removed when it has the wrong kind.
  [[nodiscard]] Result<std::int64_t> PopInteger();
  [[nodiscard]] Result<double> PopNumberAsFloat64();
  void Empty() { objs_.clear(); }
  std::size_t Size() const { return objs_.size(); }

  // "[ " then every object's text and a blank, then "]".
  std::string String() const;
  std::string DebugString() const;

  // The objects, bottom first.
  std::vector<PSObject>& Objects() { return objs_; }
  const std::vector<PSObject>& Objects() const { return objs_; }

 private:
  std::vector<PSObject> objs_;
};

// What one run may do: procedures run inside one another, and elements executed or
// duplicated.
struct PSRunBudget {
  int depth = 0;
  int maxDepth = 100;
  std::int64_t operationsLeft = 100000;
};

// A procedure: an ordered list of objects.
class PSProgram {
 public:
  void Append(PSObject obj) { elems_.push_back(std::move(obj)); }
  const std::vector<PSObject>& Elements() const { return elems_; }

  // Runs the program on the stack under the default limits.
  [[nodiscard]] Status Exec(PSStack& stack) const;
  // Runs the program on the stack, counting against `budget`.
  [[nodiscard]] Status Exec(PSStack& stack, PSRunBudget& budget) const;

  // "{ " then each element's text and a blank, then "}".
  std::string String() const;
  std::string DebugString() const;

 private:
  std::vector<PSObject> elems_;
};

std::shared_ptr<PSProgram> NewPSProgram();
PSStack NewPSStack();

// Runs one program; each call starts from an empty stack holding only its inputs.
class PSExecutor {
 public:
  PSExecutor(std::shared_ptr<const PSProgram> program, const common::Limits& limits);

  // Pushes the inputs (first deepest), runs the program and hands back the stack, bottom
  // first. The stack is empty after every call.
  [[nodiscard]] Result<std::vector<PSObject>> Execute(const std::vector<PSObject>& objects);
  // The same for a type 4 function: the inputs pushed as reals, the results as numbers
  // (ErrTypeCheck for another kind), without a list of objects either way.
  [[nodiscard]] Result<std::vector<double>> ExecuteReals(const std::vector<double>& inputs);

  PSStack Stack;

 private:
  // Runs the program on the pushed inputs; the stack is emptied on failure.
  [[nodiscard]] Status run();

  std::shared_ptr<const PSProgram> program_;
  int maxNesting_;
  std::int64_t maxOperations_;
};

std::unique_ptr<PSExecutor> NewPSExecutor(std::shared_ptr<const PSProgram> program,
                                          const common::Limits& limits = common::Limits::Default());

// Integers converted, reals unchanged; any other kind gives ErrTypeCheck and no values.
[[nodiscard]] Result<std::vector<double>> PSObjectArrayToFloat64Array(const std::vector<PSObject>& objects);

// Runs one operator on the stack (the Exec of an operand object).
[[nodiscard]] Status ExecOperator(const PSObject& operand, PSStack& stack, PSRunBudget& budget);

}  // namespace doriziveze::ps
