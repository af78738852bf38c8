/*
 * Builds the tagged values of the calculator, keeps them on a bounded stack and runs procedures
 * over it. PSExecutor clears its Stack, pushes the inputs and calls run(), which starts a new
 * budget and hands both to PSProgram::Exec. That walks the elements in order, sending operators to
 * ExecOperator and pushing everything else. Errors travel back as return values, and the executor
 * empties the stack on failure as well as after taking the results.
 */
#include "doriziveze/ps/ps.h"

#include <fmt/format.h>

#include <cmath>

#include "doriziveze/common/logger.h"

namespace doriziveze::ps {

namespace {

// Five decimals as program text writes reals; non-finite values as the reference prints them.
std::string realText(double v) {
  // Non-finite values are handled first, since fmt would print them in lower case as "nan" and
  // "inf".
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  return fmt::format("{:.5f}", v);
}

}  // namespace

std::string_view PSObject::Name() const {
  // ref_ holds a string only for an unknown operator. Numbers, booleans and procedures also carry
  // PSOp::Unknown, with ref_ null or pointing to a program, so the kind must be checked before
  // calling this.
  if (op_ == PSOp::Unknown) return *static_cast<const std::string*>(ref_.get());
  return OperatorName(op_);
}

std::string PSObject::DebugString() const {
  switch (kind_) {
    case PSKind::Integer: return fmt::format("int:{}", u_.i);
    case PSKind::Real: return "real:" + realText(u_.r);
    case PSKind::Boolean: return u_.b ? "bool:true" : "bool:false";
    case PSKind::Operand: return fmt::format("op:'{}'", Name());
    case PSKind::Program: return Program().DebugString();
  }
  return {};
}

std::string PSObject::String() const {
  switch (kind_) {
    case PSKind::Integer: return fmt::format("{}", u_.i);
    case PSKind::Real: return realText(u_.r);
    case PSKind::Boolean: return u_.b ? "true" : "false";
    case PSKind::Operand: return std::string(Name());
    case PSKind::Program: return Program().String();
  }
  return {};
}

PSObject MakeInteger(std::int64_t v) {
  PSObject o;
  o.kind_ = PSKind::Integer;
  o.u_.i = v;
  return o;
}

PSObject MakeReal(double v) {
  PSObject o;
  o.kind_ = PSKind::Real;
  o.u_.r = v;
  return o;
}

PSObject MakeBool(bool v) {
  PSObject o;
  o.kind_ = PSKind::Boolean;
  o.u_.b = v;
  return o;
}

PSObject MakeOperand(std::string_view name) {
  PSObject o;
  o.kind_ = PSKind::Operand;
  o.op_ = LookupOperator(name);
  // Only an unknown name needs its text stored; a known one is recovered from its code by
  // OperatorName.
  if (o.op_ == PSOp::Unknown) o.ref_ = std::make_shared<const std::string>(name);
  return o;
}

PSObject MakeProgram(std::shared_ptr<const PSProgram> p) {
  PSObject o;
  o.kind_ = PSKind::Program;
  // A null program becomes an empty one, so Program() can dereference ref_ for any object made
  // here.
  o.ref_ = p ? std::move(p) : std::make_shared<const PSProgram>();
  return o;
}

Status PSStack::Push(PSObject obj) {
  if (objs_.size() >= kMaxSize) return ErrStackOverflow;
  objs_.push_back(std::move(obj));
  return {};
}

Result<PSObject> PSStack::Pop() {
  if (objs_.empty()) return ErrStackUnderflow;
  PSObject o = std::move(objs_.back());
  objs_.pop_back();
  return o;
}

Result<std::int64_t> PSStack::PopInteger() {
  auto o = Pop();
  if (!o) return o.error();
  // No conversion takes place: a real 2.0 fails here, whereas PopNumberAsFloat64 accepts an
  // integer 3 and gives 3.0.
  if (!o->IsInteger()) return ErrTypeCheck;
  return o->Int();
}

Result<double> PSStack::PopNumberAsFloat64() {
  auto o = Pop();
  if (!o) return o.error();
  if (!o->IsNumber()) return ErrTypeCheck;
  return o->AsDouble();
}

namespace {

// The caller's `text` picks plain or diagnostic output. An integer 1 and a real 2.5 on the stack
// give "[ 1 2.50000 ]", and an empty stack gives "[ ]".
template <class F>
std::string listText(const std::vector<PSObject>& objs, const char* open, const char* close, F text) {
  std::string s = open;
  for (const auto& o : objs) {
    s += text(o);
    s += ' ';
  }
  s += close;
  return s;
}

}  // namespace

std::string PSStack::String() const {
  return listText(objs_, "[ ", "]", [](const PSObject& o) { return o.String(); });
}

std::string PSStack::DebugString() const {
  return listText(objs_, "[ ", "]", [](const PSObject& o) { return o.DebugString(); });
}

std::string PSProgram::String() const {
  return listText(elems_, "{ ", "}", [](const PSObject& o) { return o.String(); });
}

std::string PSProgram::DebugString() const {
  return listText(elems_, "{ ", "}", [](const PSObject& o) { return o.DebugString(); });
}

Status PSProgram::Exec(PSStack& stack) const {
  const auto& d = common::Limits::Default();
  // Each call through this overload starts a full budget, so code already inside a run must pass
  // its own budget to the other overload to stay within the limits.
  PSRunBudget budget{0, d.maxCalculatorNesting, d.maxCalculatorOperations};
  return Exec(stack, budget);
}

Status PSProgram::Exec(PSStack& stack, PSRunBudget& budget) const {
  for (const auto& e : elems_) {
    // Counts before acting, and pushed values count like operators: with 2 operations left, two
    // elements pass and the third fails.
    if (--budget.operationsLeft < 0) return common::LimitError("calculator operations");
    if (e.Kind() == PSKind::Operand) {
      if (auto st = ExecOperator(e, stack, budget); !st) return st;
    } else {
      // Applies the same bound as Push, directly on the vector. A nested procedure is pushed as a
      // value here, not run.
      auto& objs = stack.Objects();
      if (objs.size() >= PSStack::kMaxSize) return ErrStackOverflow;
      objs.push_back(e);
    }
  }
  return {};
}

std::shared_ptr<PSProgram> NewPSProgram() { return std::make_shared<PSProgram>(); }

PSStack NewPSStack() { return PSStack(); }

PSExecutor::PSExecutor(std::shared_ptr<const PSProgram> program, const common::Limits& limits)
    : program_(std::move(program)),
      maxNesting_(limits.maxCalculatorNesting),
      maxOperations_(limits.maxCalculatorOperations) {}

Status PSExecutor::run() {
  // The budget is made anew for each run, so one evaluation does not use up the allowance of the
  // next.
  PSRunBudget budget{0, maxNesting_, maxOperations_};
  if (auto st = program_->Exec(Stack, budget); !st) {
    common::Log.Debug("Exec failed: {}", st.error().message());
    Stack.Empty();
    return st;
  }
  return {};
}

Result<std::vector<PSObject>> PSExecutor::Execute(const std::vector<PSObject>& objects) {
  Stack.Empty();
  for (const auto& o : objects) {
    if (auto st = Stack.Push(o); !st) {
      Stack.Empty();
      return st.error();
    }
  }
  if (auto st = run(); !st) return st.error();
  // The results are copied out before the stack is cleared, which leaves Stack its reserved
  // storage for the next call.
  std::vector<PSObject> out(Stack.Objects().begin(), Stack.Objects().end());
  Stack.Empty();
  return out;
}

Result<std::vector<double>> PSExecutor::ExecuteReals(const std::vector<double>& inputs) {
  Stack.Empty();
  for (double v : inputs) {
    if (auto st = Stack.Push(MakeReal(v)); !st) {
      Stack.Empty();
      return st.error();
    }
  }
  if (auto st = run(); !st) return st.error();
  // Conversion must come before Empty(). If a result is not a number, `out` holds the error, and
  // the stack is still emptied before it is returned.
  auto out = PSObjectArrayToFloat64Array(Stack.Objects());
  Stack.Empty();
  return out;
}

std::unique_ptr<PSExecutor> NewPSExecutor(std::shared_ptr<const PSProgram> program, const common::Limits& limits) {
  return std::make_unique<PSExecutor>(std::move(program), limits);
}

Result<std::vector<double>> PSObjectArrayToFloat64Array(const std::vector<PSObject>& objects) {
  std::vector<double> vals;
  vals.reserve(objects.size());
  for (const auto& o : objects) {
    // The first object that is not a number ends the conversion, and the values gathered so far
    // are dropped.
    if (!o.IsNumber()) return ErrTypeCheck;
    vals.push_back(o.AsDouble());
  }
  return vals;
}

}  // namespace doriziveze::ps
