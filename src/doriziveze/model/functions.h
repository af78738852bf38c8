// PDF functions: sampled (type 0), exponential (type 2), stitching (type 3, read but not
// evaluated) and PostScript calculator (type 4) functions, read from PDF objects, evaluated
// and written back.
//
// Every load builds new records, so a loaded function is a tree even over cyclic objects;
// nesting and the number of functions one load builds are bounded by the document's limits.
// Thread safety: the first evaluation fills a cache (type 0's unpacked samples, type 4's
// executor), so one caller evaluates a function at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "doriziveze/common/limits.h"
#include "doriziveze/core/parser.h"
#include "doriziveze/core/pdf_object.h"
#include "doriziveze/model/errors.h"
#include "doriziveze/ps/ps.h"

namespace doriziveze::model {

// ymin when |xmax - xmin| < 1e-6, else the linear map of x from [xmin, xmax] onto
// [ymin, ymax]; x is not clipped.
double interpolate(double x, double xmin, double xmax, double ymin, double ymax);

class PdfColorspace;
class PdfFunction;

// Colour spaces and functions loaded once per document, by the indirect object (or stream)
// they were read from: pages that share a DeviceN space share one record, and its sampled
// tint transform is decoded once. Only successful loads are kept; at most kMaxEntries each.
struct sharedColorRecords final : core::PdfParser::Attachment {
  static constexpr std::size_t kMaxEntries = 4096;
  template <class T>
  struct Entry {
    core::PdfObjectPtr key;  // keeps the identity alive
    std::shared_ptr<T> record;
  };
  std::unordered_map<const core::PdfObject*, Entry<PdfColorspace>> spaces;             // by indirect object
  std::unordered_map<const core::PdfObject*, Entry<PdfColorspace>> spacesByReference;  // by its target
  std::unordered_map<const core::PdfObject*, Entry<PdfFunction>> functions;
};

// The shared records of the document obj was read from; null for an object of no document.
sharedColorRecords* SharedColorRecordsOf(const core::PdfObjectPtr& obj);

// The state of one top-level load of colour spaces and functions: the limits it runs under,
// how deep it is and how many records it has built, and the document's shared records when
// the load may use them (the entry points without a context set them; a caller's own
// context builds every record afresh).
struct colorLoadContext {
  explicit colorLoadContext(const common::Limits& l, sharedColorRecords* s = nullptr) : limits(l), shared(s) {}
  common::Limits limits;
  sharedColorRecords* shared;
  int depth = 0;
  int objects = 0;

  // Counts one more record one level deeper; fails when a bound is passed. Pair with leave().
  [[nodiscard]] Status enter();
  void leave() { --depth; }
};

// The limits a loaded object answers to: those of the parser that read it, else the defaults.
const common::Limits& LimitsOf(const core::PdfObjectPtr& obj);

class PdfFunction {
 public:
  virtual ~PdfFunction() = default;
  [[nodiscard]] virtual Result<std::vector<double>> Evaluate(const std::vector<double>& x) = 0;
  virtual core::PdfObjectPtr ToPdfObject() = 0;
};

class PdfFunctionType0 final : public PdfFunction {
 public:
  Result<std::vector<double>> Evaluate(const std::vector<double>& x) override;
  core::PdfObjectPtr ToPdfObject() override;

  std::vector<double> Domain;
  std::vector<double> Range;
  int NumInputs = 0;
  int NumOutputs = 0;
  std::vector<int> Size;
  int BitsPerSample = 0;
  int Order = 1;
  std::vector<double> Encode;
  std::vector<double> Decode;
  // The decoded samples: read from the container on the first evaluation (or write), and
  // only as many bytes as the table holds; a function built in memory sets them itself.
  core::Bytes rawData;
  std::vector<std::uint32_t> data;  // unpacked on the first evaluation
  std::shared_ptr<core::PdfObjectStream> container;
  // Samples the function holds: the product of Size and the outputs, checked at load.
  std::uint64_t sampleCount = 0;
  // Set by the loader: rawData is still to be decoded from the container.
  bool rawPending = false;

 private:
  // Decodes rawData once; a failure is kept and answered on every later call.
  [[nodiscard]] Status loadRawData();
  std::optional<Error> rawError;
};

class PdfFunctionType2 final : public PdfFunction {
 public:
  Result<std::vector<double>> Evaluate(const std::vector<double>& x) override;
  core::PdfObjectPtr ToPdfObject() override;

  std::vector<double> Domain;
  std::vector<double> Range;
  std::vector<double> C0;
  std::vector<double> C1;
  double N = 0;
  std::shared_ptr<core::PdfIndirectObject> container;
};

class PdfFunctionType3 final : public PdfFunction {
 public:
  Result<std::vector<double>> Evaluate(const std::vector<double>& x) override;
  core::PdfObjectPtr ToPdfObject() override;

  std::vector<double> Domain;
  std::vector<double> Range;
  std::vector<std::shared_ptr<PdfFunction>> Functions;
  std::vector<double> Bounds;
  std::vector<double> Encode;
  std::shared_ptr<core::PdfIndirectObject> container;
};

class PdfFunctionType4 final : public PdfFunction {
 public:
  Result<std::vector<double>> Evaluate(const std::vector<double>& x) override;
  core::PdfObjectPtr ToPdfObject() override;

  std::vector<double> Domain;
  std::vector<double> Range;
  std::shared_ptr<const ps::PSProgram> Program;
  std::unique_ptr<ps::PSExecutor> executor;  // made on the first evaluation
  core::Bytes decodedData;
  std::shared_ptr<core::PdfObjectStream> container;
  common::Limits limits;  // what the executor runs under
};

// The function obj describes: a reference (resolved once), a stream (types 0 and 4), an
// indirect object holding a dictionary or a dictionary (types 2 and 3). Loads under the
// limits of obj's document.
[[nodiscard]] Result<std::shared_ptr<PdfFunction>> newPdfFunctionFromPdfObject(const core::PdfObjectPtr& obj);
[[nodiscard]] Result<std::shared_ptr<PdfFunction>> newPdfFunctionFromPdfObject(const core::PdfObjectPtr& obj,
                                                                               colorLoadContext& ctx);

[[nodiscard]] Result<std::shared_ptr<PdfFunctionType0>> newPdfFunctionType0FromStream(
    const std::shared_ptr<core::PdfObjectStream>& stream, const common::Limits& limits);
[[nodiscard]] Result<std::shared_ptr<PdfFunctionType4>> newPdfFunctionType4FromStream(
    const std::shared_ptr<core::PdfObjectStream>& stream, const common::Limits& limits);
[[nodiscard]] Result<std::shared_ptr<PdfFunctionType2>> newPdfFunctionType2FromPdfObject(const core::PdfObjectPtr& obj);
[[nodiscard]] Result<std::shared_ptr<PdfFunctionType3>> newPdfFunctionType3FromPdfObject(const core::PdfObjectPtr& obj,
                                                                                         colorLoadContext& ctx);

}  // namespace doriziveze::model
