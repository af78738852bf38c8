/*
 * Loads PDF functions of types 0, 2, 3 and 4 into records, computes values for types 0, 2 and 4,
 * and writes the records back as PDF objects. Loading enters through newPdfFunctionFromPdfObject,
 * which counts nesting and objects, looks in the document's cache and then picks a loader by
 * /FunctionType; type 3 returns to that entry for each of its sub-functions. The loaders check the
 * array lengths that evaluation later indexes without looking. Type 0 decodes its samples and type
 * 4 builds its executor on first use, so evaluating changes the record. Writers put a new
 * dictionary into the container the function came from, which keeps references to it valid.
 */
#include "doriziveze/model/functions.h"

#include <algorithm>
#include <cmath>

#include "doriziveze/common/logger.h"
#include "doriziveze/core/errors.h"
#include "doriziveze/core/parser.h"
#include "doriziveze/core/stream_encoder.h"
#include "doriziveze/internal/sampling/sampling.h"
#include "doriziveze/ps/parser.h"

namespace doriziveze::model {

using common::Log;
using core::PdfObjectPtr;

// Maps x linearly from one interval to another: 5 in 0..10 onto 0..1 gives 0.5. Nothing is
// clamped, so 20 gives 2 and callers clip for themselves. An interval of almost no width gives
// ymin instead of dividing by about zero.
double interpolate(double x, double xmin, double xmax, double ymin, double ymax) {
  if (std::fabs(xmax - xmin) < 0.000001) return ymin;
  return ymin + (x - xmin) * (ymax - ymin) / (xmax - xmin);
}

// Both limits are checked before either counter moves, so a refused call must not be paired with
// leave().
Status colorLoadContext::enter() {
  if (depth >= limits.maxColorNesting) return common::LimitError("colour space and function nesting");
  if (objects >= limits.maxColorLoadObjects) return common::LimitError("colour space and function objects per load");
  ++depth;
  ++objects;
  return {};
}

namespace {

// The parser that read obj: its own, or for an array handed over directly, that of its first
// element that came from a document.
core::PdfParser* parserOf(const PdfObjectPtr& obj) {
  auto own = [](const PdfObjectPtr& o) -> core::PdfParser* {
    if (!o) return nullptr;
    switch (o->Kind()) {
      case core::PdfObjectKind::Reference: return core::As<core::PdfObjectReference>(o)->parser;
      case core::PdfObjectKind::IndirectObject: return core::As<core::PdfIndirectObject>(o)->parser;
      case core::PdfObjectKind::Stream: return core::As<core::PdfObjectStream>(o)->parser;
      case core::PdfObjectKind::Dictionary: return core::As<core::PdfObjectDictionary>(o)->parser;
      default: return nullptr;
    }
  };
  if (auto* p = own(obj)) return p;
  if (auto arr = core::As<core::PdfObjectArray>(obj)) {
    // An array carries no parser of its own. Only its direct elements are asked, not those of
    // arrays nested inside it.
    for (const auto& e : arr->Elements()) {
      if (auto* p = own(e)) return p;
    }
  }
  return nullptr;
}

}  // namespace

const common::Limits& LimitsOf(const PdfObjectPtr& obj) {
  if (auto* p = parserOf(obj)) return p->limits();
  // Objects built in memory, with no parser behind them, get the default limits.
  return common::Limits::Default();
}

// Gives the records shared by everything read with the same parser, or null when there is none;
// the loader then works without a cache.
sharedColorRecords* SharedColorRecordsOf(const PdfObjectPtr& obj) {
  auto* p = parserOf(obj);
  if (!p) return nullptr;
  // Created at the first request and owned by the parser, so the records live as long as it does.
  if (!p->modelRecords) p->modelRecords = std::make_unique<sharedColorRecords>();
  // The slot is typed by a base class; if it holds another kind of record the cast gives null,
  // which also means no sharing.
  return dynamic_cast<sharedColorRecords*>(p->modelRecords.get());
}

namespace {

Error kRequired() { return Error("required attribute missing or invalid"); }

// A number-array entry: traced, then every element directly a number. `present` tells
// whether the entry traced to an array.
Result<std::vector<double>> numberArray(const std::shared_ptr<core::PdfObjectDictionary>& dict, const char* key,
                                        bool* present) {
  auto arr = core::As<core::PdfObjectArray>(core::TraceToDirectObject(dict->Get(key)));
  *present = arr != nullptr;
  // An entry that is absent or not an array counts as not given and yields an empty vector; only a
  // bad element inside an array is an error.
  if (!arr) return std::vector<double>{};
  return arr->ToFloat64Array();
}

// A required array with an even count; NumInputs/NumOutputs are half of it.
Result<std::vector<double>> requiredPairs(const std::shared_ptr<core::PdfObjectDictionary>& dict, const char* key,
                                          const char* missingLog, const char* oddLog, const char* oddError) {
  auto arr = core::As<core::PdfObjectArray>(core::TraceToDirectObject(dict->Get(key)));
  if (!arr) {
    Log.Error("{}", missingLog);
    return kRequired();
  }
  // Three numbers, such as [0 1 0], are refused because the last pair has no upper bound. An empty
  // array passes, so a caller that needs at least one pair checks that itself.
  if (arr->Len() % 2 != 0) {
    if (oddLog) Log.Error("{}", oddLog);
    return Error(oddError);
  }
  return arr->ToFloat64Array();
}

// An empty result means that the function has no /Range; an odd count is an error, as the numbers
// are read in pairs.
Result<std::vector<double>> optionalRange(const std::shared_ptr<core::PdfObjectDictionary>& dict) {
  bool present = false;
  auto r = numberArray(dict, "Range", &present);
  if (!r) return r;
  if (r->size() % 2 != 0) return Error("invalid range");
  return r;
}

void setNumbers(core::PdfObjectDictionary& d, const char* key, const std::vector<double>& v) {
  d.Set(key, core::MakeArrayFromFloats(v));
}

}  // namespace

// ---- loader

Result<std::shared_ptr<PdfFunction>> newPdfFunctionFromPdfObject(const PdfObjectPtr& obj) {
  // Starts a new context, so nesting and object counts begin again for each outside call. Nested
  // loads must use the overload that takes the context, or the limits would not add up.
  colorLoadContext ctx(LimitsOf(obj), SharedColorRecordsOf(obj));
  return newPdfFunctionFromPdfObject(obj, ctx);
}

namespace {

Result<std::shared_ptr<PdfFunction>> loadFunction(const PdfObjectPtr& obj, colorLoadContext& ctx);

}  // namespace

Result<std::shared_ptr<PdfFunction>> newPdfFunctionFromPdfObject(const PdfObjectPtr& in, colorLoadContext& ctx) {
  // Counted before anything is resolved or looked up, so a cache hit also uses up one object of
  // the load's allowance.
  if (auto st = ctx.enter(); !st) return st.error();
  // Undoes enter() on every way out, errors included. It is set up only after enter() succeeded,
  // since a refused call raised no depth.
  struct Leave {
    colorLoadContext& c;
    ~Leave() { c.leave(); }
  } leave{ctx};

  // Resolved first, so that two references to one object lead to the same cache key.
  PdfObjectPtr obj = core::ResolveReference(in);
  // A function of the document's own objects is loaded once per document.
  bool shareable = ctx.shared && obj &&
                   (obj->Kind() == core::PdfObjectKind::Stream || obj->Kind() == core::PdfObjectKind::IndirectObject);
  // A dictionary written directly inside another object has no shared identity to look up, so it
  // is loaded anew each time.
  if (!shareable) return loadFunction(obj, ctx);
  auto& cache = ctx.shared->functions;
  // A hit hands out the same record to every holder, so a change made through one of them is seen
  // by all.
  if (auto it = cache.find(obj.get()); it != cache.end()) return it->second.record;
  // The record enters the cache only after its load ends, so a function that contains itself is
  // not found there; the depth limit in enter() is what stops it.
  auto f = loadFunction(obj, ctx);
  // The key is a plain address. The entry also holds the object itself, so the address cannot be
  // reused for another object while it is cached. Failed loads are not remembered, and a full
  // cache only means that the function is loaded again next time.
  if (f && cache.size() < sharedColorRecords::kMaxEntries) cache.emplace(obj.get(), sharedColorRecords::Entry<PdfFunction>{obj, *f});
  return f;
}

namespace {

// The shape of the object limits the types: a stream can be type 0 or 4, a dictionary type 2 or 3.
// A stream that claims type 2 is refused as an invalid type.
Result<std::shared_ptr<PdfFunction>> loadFunction(const PdfObjectPtr& obj, colorLoadContext& ctx) {
  if (auto stream = core::As<core::PdfObjectStream>(obj)) {
    auto ft = core::As<core::PdfObjectInteger>(stream->Dict ? stream->Get("FunctionType") : nullptr);
    if (!ft) {
      Log.Error("FunctionType number missing");
      return Error("invalid parameter or missing");
    }
    if (ft->val == 0) {
      auto f = newPdfFunctionType0FromStream(stream, ctx.limits);
      if (!f) return f.error();
      return std::shared_ptr<PdfFunction>(std::move(*f));
    }
    if (ft->val == 4) {
      auto f = newPdfFunctionType4FromStream(stream, ctx.limits);
      if (!f) return f.error();
      return std::shared_ptr<PdfFunction>(std::move(*f));
    }
    return Error("invalid function type");
  }
  std::shared_ptr<core::PdfObjectDictionary> dict;
  if (auto io = core::As<core::PdfIndirectObject>(obj)) {
    dict = core::As<core::PdfObjectDictionary>(io->Inner);
    if (!dict) {
      Log.Error("Function Indirect object not containing dictionary");
      return Error("invalid parameter or missing");
    }
  } else {
    dict = core::As<core::PdfObjectDictionary>(obj);
  }
  if (!dict) {
    Log.Debug("Function Type error: {}", obj ? obj->String() : "<nil>");
    return Error("type error");
  }
  auto ft = core::As<core::PdfObjectInteger>(dict->Get("FunctionType"));
  if (!ft) {
    Log.Error("FunctionType number missing");
    return Error("invalid parameter or missing");
  }
  if (ft->val == 2) {
    // Takes obj rather than dict, so that the record can keep the indirect object as its container
    // and write back into it.
    auto f = newPdfFunctionType2FromPdfObject(obj);
    if (!f) return f.error();
    return std::shared_ptr<PdfFunction>(std::move(*f));
  }
  if (ft->val == 3) {
    // The context goes along because the sub-functions count against the same limits.
    auto f = newPdfFunctionType3FromPdfObject(obj, ctx);
    if (!f) return f.error();
    return std::shared_ptr<PdfFunction>(std::move(*f));
  }
  return Error("invalid function type");
}

}  // namespace

// ---- type 0

Result<std::shared_ptr<PdfFunctionType0>> newPdfFunctionType0FromStream(
    const std::shared_ptr<core::PdfObjectStream>& stream, const common::Limits& limits) {
  // Domain and Range come first because they give NumInputs and NumOutputs, against which Size,
  // Encode and Decode are checked.
  auto fun = std::make_shared<PdfFunctionType0>();
  fun->container = stream;
  const auto& dict = stream->Dict;
  if (!dict) return kRequired();

  auto domain = requiredPairs(dict, "Domain", "Domain not specified", "Domain invalid", "invalid domain range");
  if (!domain) return domain.error();
  fun->Domain = std::move(*domain);
  // Each input has a lower and an upper bound, so [0 1 0 1] means two inputs.
  fun->NumInputs = static_cast<int>(fun->Domain.size() / 2);
  // A function of no inputs has no sample to give.
  if (fun->NumInputs == 0) return Error("invalid domain range");

  auto range = requiredPairs(dict, "Range", "Range not specified", nullptr, "invalid range");
  if (!range) return range.error();
  fun->Range = std::move(*range);
  fun->NumOutputs = static_cast<int>(fun->Range.size() / 2);

  auto sizeArr = core::As<core::PdfObjectArray>(core::TraceToDirectObject(dict->Get("Size")));
  if (!sizeArr) {
    Log.Error("Size not specified");
    return kRequired();
  }
  auto sizes = sizeArr->ToIntegerArray();
  if (!sizes) return sizes.error();
  if (static_cast<int>(sizes->size()) != fun->NumInputs) {
    Log.Error("Table size not matching number of inputs");
    return Error("range check");
  }
  // The samples the table holds, a checked product bounded by the limits.
  std::uint64_t count = static_cast<std::uint64_t>(fun->NumOutputs);
  // For 3 outputs and sizes 4 and 3 the count goes 3, 12, 36. Each size is held to the limit
  // before it is multiplied in, and the product after each step, so a huge size cannot wrap the
  // count round to a small one.
  for (auto s : *sizes) {
    if (s < 1) return Error("range check");
    if (static_cast<std::uint64_t>(s) > limits.maxFunctionSamples) return common::LimitError("function samples");
    count *= static_cast<std::uint64_t>(s);
    if (count > limits.maxFunctionSamples) return common::LimitError("function samples");
    fun->Size.push_back(static_cast<int>(s));
  }
  fun->sampleCount = count;

  auto bps = core::As<core::PdfObjectInteger>(core::TraceToDirectObject(dict->Get("BitsPerSample")));
  if (!bps) {
    Log.Error("BitsPerSample not specified");
    return kRequired();
  }
  // Only these widths are taken; the width later sets the bytes to decode, the unpacking and the
  // largest sample value.
  switch (bps->val) {
    case 1: case 2: case 4: case 8: case 12: case 16: case 24: case 32:
      fun->BitsPerSample = static_cast<int>(bps->val);
      break;
    default:
      Log.Error("Bits per sample outside range ({})", bps->val);
      return Error("range check");
  }

  // A missing /Order, or one that is not an integer, leaves the member's default in place.
  if (auto order = core::As<core::PdfObjectInteger>(core::TraceToDirectObject(dict->Get("Order")))) {
    if (order->val != 1 && order->val != 3) {
      Log.Error("Invalid order ({})", order->val);
      return Error("range check");
    }
    fun->Order = static_cast<int>(order->val);
  }

  bool present = false;
  // An empty Encode or Decode stands for the default, which Evaluate works out from Size or Range;
  // it is not filled in here, so the writer can leave the key out again.
  auto encode = numberArray(dict, "Encode", &present);
  if (!encode) return encode.error();
  fun->Encode = std::move(*encode);
  auto decode = numberArray(dict, "Decode", &present);
  if (!decode) return decode.error();
  fun->Decode = std::move(*decode);
  // Pairs that evaluation would read past.
  if (!fun->Encode.empty() && fun->Encode.size() < 2u * static_cast<unsigned>(fun->NumInputs)) {
    return Error("range check");
  }
  // Two outputs need four numbers. A longer array is accepted and its surplus is not read by
  // Evaluate.
  if (!fun->Decode.empty() && fun->Decode.size() < 2u * static_cast<unsigned>(fun->NumOutputs)) {
    return Error("range check");
  }

  // The samples are decoded on first use: a space that no colour asks for costs nothing.
  fun->rawPending = true;
  return fun;
}

// Decodes at most once and remembers the outcome: later calls return the same error without trying
// again. Both Evaluate and the writer call it before they touch rawData.
Status PdfFunctionType0::loadRawData() {
  if (rawPending) {
    rawPending = false;
    // Rounded up to whole bytes: 3 samples of 4 bits are 12 bits and need 2 bytes.
    std::uint64_t bytes = (sampleCount * static_cast<std::uint64_t>(BitsPerSample) + 7) / 8;
    // Asks for no more than the table needs, so a stream that unpacks to far more costs no extra
    // memory here. Without a container the data is simply empty.
    auto r = container ? core::DecodeStreamPrefix(*container, bytes) : Result<core::Bytes>(core::Bytes{});
    if (r) {
      rawData = std::move(*r);
    } else {
      rawError = r.error();
    }
  }
  if (rawError) return *rawError;
  return {};
}

// Picks the grid point nearest to the input and returns its samples scaled to the output ranges;
// it does not blend neighbouring samples.
Result<std::vector<double>> PdfFunctionType0::Evaluate(const std::vector<double>& x) {
  if (static_cast<int>(x.size()) != NumInputs) {
    Log.Error("Number of inputs not matching what is needed");
    return Error(core::ErrRangeError);
  }
  if (auto st = loadRawData(); !st) return st.error();
  // The unpacked samples are kept for later calls, so changing rawData afterwards has no effect on
  // a function already evaluated.
  if (data.empty()) {
    // Only the samples the table holds are unpacked, however long the stream.
    std::uint64_t bitsNeeded = sampleCount * static_cast<std::uint64_t>(BitsPerSample);
    // A stream shorter than the table is unpacked as far as it goes; the loop over the outputs
    // checks each position against what is there.
    std::size_t bytes = static_cast<std::size_t>(std::min<std::uint64_t>((bitsNeeded + 7) / 8, rawData.size()));
    data = internal::sampling::ResampleBytes(rawData.data(), bytes, BitsPerSample);
  }
  std::uint64_t m = 0;
  std::uint64_t stride = 1;
  // Folds the grid indexes into one position, with the first input varying fastest. With sizes 4
  // and 3, indexes 2 and 1 give 2 + 1 * 4 = 6.
  for (int i = 0; i < NumInputs; ++i) {
    double dmin = Domain[2 * i], dmax = Domain[2 * i + 1];
    double emin = Encode.empty() ? 0 : Encode[2 * i];
    // Without /Encode the domain spans the whole axis, from 0 to the last index.
    double emax = Encode.empty() ? Size[i] - 1 : Encode[2 * i + 1];
    double xi = std::min(std::max(x[i], dmin), dmax);
    double e = interpolate(xi, dmin, dmax, emin, emax);
    // Clipped again after encoding, because /Encode may point beyond the table.
    e = std::min(std::max(e, 0.0), static_cast<double>(Size[i] - 1));
    // The clamps above let NaN through, as comparisons with it are false, and converting it to an
    // integer would be undefined.
    if (std::isnan(e)) return Error(core::ErrRangeError);  // no sample stands for NaN
    // Rounds to the nearest index: in a domain of 0..1 with 5 samples, 0.3 encodes to 1.2 and
    // takes sample 1.
    auto index = static_cast<std::int64_t>(std::floor(e + 0.5));
    if (index < 0) index = 0;
    m += static_cast<std::uint64_t>(index) * stride;
    stride *= static_cast<std::uint64_t>(Size[i]);
  }
  // The largest value a sample can have, 255 for 8 bits. Computed as a double, so that 32 bits
  // cannot overflow an integer shift.
  const double maxVal = std::ldexp(1.0, BitsPerSample) - 1;
  std::vector<double> out;
  out.reserve(static_cast<std::size_t>(NumOutputs));
  for (int k = 0; k < NumOutputs; ++k) {
    // The outputs of one grid point lie side by side: point 6 with 3 outputs has its second value
    // at 6 * 3 + 1 = 19.
    std::uint64_t pos = m * static_cast<std::uint64_t>(NumOutputs) + static_cast<std::uint64_t>(k);
    // Data that ends early cuts the result short, so a caller must check its size before it relies
    // on NumOutputs values.
    if (pos >= data.size()) {
      Log.Debug("WARN: not enough input samples to determine output values. Output may be incorrect.");
      break;
    }
    double dmin = Decode.empty() ? Range[2 * k] : Decode[2 * k];
    double dmax = Decode.empty() ? Range[2 * k + 1] : Decode[2 * k + 1];
    // With 8 bits and a decode interval of 0..1, sample 51 becomes 0.2. The result is clipped to
    // Range next, since Decode may reach outside it.
    double v = interpolate(static_cast<double>(data[pos]), 0, maxVal, dmin, dmax);
    out.push_back(std::min(std::max(v, Range[2 * k]), Range[2 * k + 1]));
  }
  return out;
}

PdfObjectPtr PdfFunctionType0::ToPdfObject() {
  // Data that cannot be decoded stays as the file stored it.
  if (!loadRawData()) return container;
  auto stream = container ? container : std::make_shared<core::PdfObjectStream>();
  // Starts from an empty dictionary because the data is written decoded: a /Filter carried over
  // would make readers decode it a second time.
  auto d = core::MakeDict();
  d->Set("FunctionType", core::MakeInteger(0));
  setNumbers(*d, "Domain", Domain);
  setNumbers(*d, "Range", Range);
  auto size = core::MakeArray();
  for (int s : Size) size->Append(core::MakeInteger(s));
  d->Set("Size", size);
  d->Set("BitsPerSample", core::MakeInteger(BitsPerSample));
  // Order 1 is what a reader assumes when the key is missing.
  if (Order != 1) d->Set("Order", core::MakeInteger(Order));
  // Without them a written function would compute other values.
  if (!Encode.empty()) setNumbers(*d, "Encode", Encode);
  if (!Decode.empty()) setNumbers(*d, "Decode", Decode);
  d->Set("Length", core::MakeInteger(static_cast<std::int64_t>(rawData.size())));
  stream->Dict = d;
  stream->Stream = rawData;
  return stream;
}

// ---- type 2

namespace {

// The dictionary of a type 2 or 3 function and its container.
Result<std::shared_ptr<core::PdfObjectDictionary>> functionDict(const PdfObjectPtr& obj,
                                                               std::shared_ptr<core::PdfIndirectObject>* container) {
  // Fills in the container only for an indirect object. For a direct dictionary it stays null, and
  // the writers then return the bare dictionary.
  if (auto io = core::As<core::PdfIndirectObject>(obj)) {
    *container = io;
    if (auto d = core::As<core::PdfObjectDictionary>(io->Inner)) return d;
  } else if (auto d = core::As<core::PdfObjectDictionary>(obj)) {
    return d;
  }
  return Error("type check error");
}

}  // namespace

Result<std::shared_ptr<PdfFunctionType2>> newPdfFunctionType2FromPdfObject(const PdfObjectPtr& obj) {
  auto fun = std::make_shared<PdfFunctionType2>();
  auto dict = functionDict(obj, &fun->container);
  if (!dict) return dict.error();
  Log.Trace("FUNC2: {}", (*dict)->String());

  auto domain = requiredPairs(*dict, "Domain", "Domain not specified", "Domain range invalid", "invalid domain range");
  if (!domain) return domain.error();
  fun->Domain = std::move(*domain);
  auto range = optionalRange(*dict);
  if (!range) return range.error();
  fun->Range = std::move(*range);
  bool present = false;
  auto c0 = numberArray(*dict, "C0", &present);
  if (!c0) return c0.error();
  fun->C0 = std::move(*c0);
  auto c1 = numberArray(*dict, "C1", &present);
  if (!c1) return c1.error();
  fun->C1 = std::move(*c1);
  // Both absent is fine, 0 against 0, and Evaluate supplies the defaults. One given without the
  // other is refused, even with a single element.
  if (fun->C0.size() != fun->C1.size()) {
    Log.Error("C0 and C1 not matching");
    return Error(core::ErrRangeError);
  }
  auto n = core::GetNumberAsFloat(core::TraceToDirectObject((*dict)->Get("N")));
  if (!n) {
    Log.Error("N missing or invalid, dict: {}", (*dict)->String());
    return Error(core::ErrNotANumber);
  }
  fun->N = *n;
  return fun;
}

Result<std::vector<double>> PdfFunctionType2::Evaluate(const std::vector<double>& x) {
  if (x.size() != 1) {
    Log.Error("Only one input allowed");
    return Error("range check");
  }
  // The defaults stay out of the members, so a function loaded without /C0 and /C1 is written
  // without them too.
  static const std::vector<double> kC0{0.0}, kC1{1.0};
  const auto& c0 = C0.empty() ? kC0 : C0;
  const auto& c1 = C1.empty() ? kC1 : C1;
  if (c0.size() != c1.size()) return Error(core::ErrRangeError);  // only a function built by hand
  // The power is the same for all outputs and is computed once. With C0 0, C1 10 and N 2, an input
  // of 0.5 gives 0 + 0.25 * 10 = 2.5.
  double p = std::pow(x[0], N);
  std::vector<double> y(c0.size());
  for (std::size_t i = 0; i < c0.size(); ++i) y[i] = c0[i] + p * (c1[i] - c0[i]);
  return y;
}

PdfObjectPtr PdfFunctionType2::ToPdfObject() {
  auto d = core::MakeDict();
  d->Set("FunctionType", core::MakeInteger(2));
  setNumbers(*d, "Domain", Domain);
  if (!Range.empty()) setNumbers(*d, "Range", Range);
  if (!C0.empty()) setNumbers(*d, "C0", C0);
  if (!C1.empty()) setNumbers(*d, "C1", C1);
  d->Set("N", core::MakeFloat(N));
  if (container) {
    // Only the content is replaced; the indirect object stays the same, so whatever refers to it
    // sees the new dictionary.
    container->Inner = d;
    return container;
  }
  return d;
}

// ---- type 3

Result<std::shared_ptr<PdfFunctionType3>> newPdfFunctionType3FromPdfObject(const PdfObjectPtr& obj,
                                                                           colorLoadContext& ctx) {
  auto fun = std::make_shared<PdfFunctionType3>();
  auto dict = functionDict(obj, &fun->container);
  if (!dict) return dict.error();

  auto domainArr = core::As<core::PdfObjectArray>(core::TraceToDirectObject((*dict)->Get("Domain")));
  if (!domainArr) {
    Log.Error("Domain not specified");
    return kRequired();
  }
  // Exactly one pair, since this type takes a single input.
  if (domainArr->Len() != 2) {
    Log.Error("Domain invalid");
    return Error("invalid domain range");
  }
  auto domain = domainArr->ToFloat64Array();
  if (!domain) return domain.error();
  fun->Domain = std::move(*domain);
  auto range = optionalRange(*dict);
  if (!range) return range.error();
  fun->Range = std::move(*range);

  auto functions = core::As<core::PdfObjectArray>(core::TraceToDirectObject((*dict)->Get("Functions")));
  if (!functions) {
    Log.Error("Functions not specified");
    return kRequired();
  }
  for (const auto& e : functions->Elements()) {
    // Goes back through the counted and cached entry, so sub-functions used in several places are
    // shared and a loop ends in a limit error. One that fails to load fails the whole function.
    auto f = newPdfFunctionFromPdfObject(e, ctx);
    if (!f) return f.error();
    fun->Functions.push_back(std::move(*f));
  }

  auto boundsArr = core::As<core::PdfObjectArray>(core::TraceToDirectObject((*dict)->Get("Bounds")));
  if (!boundsArr) {
    Log.Error("Bounds not specified");
    return kRequired();
  }
  auto bounds = boundsArr->ToFloat64Array();
  if (!bounds) return bounds.error();
  fun->Bounds = std::move(*bounds);
  // The bounds are the inner borders between the parts of the domain: 3 functions need 2 of them.
  // An empty Functions array fails here as well, since no count of bounds matches it.
  if (fun->Functions.size() != fun->Bounds.size() + 1) {
    Log.Error("Bounds ({}) and num functions ({}) not matching", fun->Bounds.size(), fun->Functions.size());
    return Error("range check");
  }

  auto encodeArr = core::As<core::PdfObjectArray>(core::TraceToDirectObject((*dict)->Get("Encode")));
  if (!encodeArr) {
    Log.Error("Encode not specified");
    return kRequired();
  }
  auto encode = encodeArr->ToFloat64Array();
  if (!encode) return encode.error();
  fun->Encode = std::move(*encode);
  // Each sub-function has its own pair of input limits, so 3 functions need 6 numbers.
  if (fun->Encode.size() != 2 * fun->Functions.size()) {
    Log.Error("Len encode ({}) and num functions ({}) not matching up", fun->Encode.size(), fun->Functions.size());
    return Error("range check");
  }
  return fun;
}

Result<std::vector<double>> PdfFunctionType3::Evaluate(const std::vector<double>& x) {
  if (x.size() != 1) {
    Log.Error("Only one input allowed");
    return Error("range check");
  }
  return Error("not implemented yet");
}

PdfObjectPtr PdfFunctionType3::ToPdfObject() {
  auto d = core::MakeDict();
  d->Set("FunctionType", core::MakeInteger(3));
  setNumbers(*d, "Domain", Domain);
  if (!Range.empty()) setNumbers(*d, "Range", Range);
  if (!Functions.empty()) {
    auto arr = core::MakeArray();
    // Writes each sub-function into its own container too, so one call updates the whole tree
    // below this function.
    for (const auto& f : Functions) arr->Append(f->ToPdfObject());
    d->Set("Functions", arr);
  }
  // Bounds is required even when empty (a single function): leaving it out would not reload.
  setNumbers(*d, "Bounds", Bounds);
  if (!Encode.empty()) setNumbers(*d, "Encode", Encode);
  if (container) {
    container->Inner = d;
    return container;
  }
  return d;
}

// ---- type 4

Result<std::shared_ptr<PdfFunctionType4>> newPdfFunctionType4FromStream(
    const std::shared_ptr<core::PdfObjectStream>& stream, const common::Limits& limits) {
  auto fun = std::make_shared<PdfFunctionType4>();
  fun->container = stream;
  // A copy is kept because the executor, which needs the limits, is built only at the first
  // Evaluate.
  fun->limits = limits;
  const auto& dict = stream->Dict;
  if (!dict) return kRequired();
  auto domain = requiredPairs(dict, "Domain", "Domain not specified", "Domain invalid", "invalid domain range");
  if (!domain) return domain.error();
  fun->Domain = std::move(*domain);
  auto range = optionalRange(dict);
  if (!range) return range.error();
  fun->Range = std::move(*range);
  auto data = core::DecodeStream(*stream);
  if (!data) return data.error();
  fun->decodedData = std::move(*data);
  // Parsed while loading, so a malformed program fails here and not at the first evaluation. The
  // decoded text is kept beside the program for the writer.
  auto prog = ps::NewPSParser(fun->decodedData, limits)->Parse();
  if (!prog) return prog.error();
  fun->Program = std::move(*prog);
  return fun;
}

Result<std::vector<double>> PdfFunctionType4::Evaluate(const std::vector<double>& x) {
  // Built once and reused by later calls; a Program replaced after that is not picked up by the
  // existing executor.
  if (!executor) executor = ps::NewPSExecutor(Program, limits);
  return executor->ExecuteReals(x);
}

PdfObjectPtr PdfFunctionType4::ToPdfObject() {
  auto stream = container ? container : std::make_shared<core::PdfObjectStream>();
  // The decoded text takes precedence, so a loaded function is written with its own wording. Only
  // a function without text, such as one built in memory, gets it from its program, and that text
  // is then kept for later writes.
  if (decodedData.empty() && Program) {
    std::string text = Program->String();
    decodedData.assign(text.begin(), text.end());
  }
  auto d = core::MakeDict();
  d->Set("FunctionType", core::MakeInteger(4));
  setNumbers(*d, "Domain", Domain);
  setNumbers(*d, "Range", Range);
  // The length of the decoded text, which is stored as it is with no /Filter in the new
  // dictionary.
  d->Set("Length", core::MakeInteger(static_cast<std::int64_t>(decodedData.size())));
  stream->Dict = d;
  stream->Stream = decodedData;
  return stream;
}

}  // namespace doriziveze::model
