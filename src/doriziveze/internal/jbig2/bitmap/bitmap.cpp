/*
 * Makes, copies, edits, combines, compares and searches packed 1-bit images. Sizes pass through
 * checkSize before bytes are allocated or adopted. After that, pixels are reached either by a byte
 * index tested against the length of Data, or through a Plane view from planeOf that the row loops
 * and applyRect walk. Whole rectangles go to rasterOperation, so borders, clipping and inversion
 * come down to choosing a rectangle and an operator. Pad bits share bytes with pixels, so counting
 * and searching mask them out, while a plain byte comparison sees them.
 */
#include "doriziveze/internal/jbig2/bitmap/bitmap.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <numbers>

#include "doriziveze/common/logger.h"
#include "doriziveze/internal/jbig2/basic/nums.h"
#include "doriziveze/internal/jbig2/bitmap/raster_internal.h"
#include "doriziveze/internal/jbig2/errors/process_error.h"
#include "doriziveze/internal/jbig2/writer/words.h"

namespace doriziveze::internal::jbig2::bitmap {

using common::Log;
using common::Result;
using common::Status;
using internal::Plane;
using internal::planeOf;

// countRow looks up the bytes left over after its whole words here; entry 0xB0, for example, is 3.
const std::array<std::uint8_t, 256> tab8 = [] {
  std::array<std::uint8_t, 256> t{};
  for (unsigned i = 0; i < 256; ++i) t[i] = static_cast<std::uint8_t>(std::popcount(i));
  return t;
}();

namespace {

// Refuses negative sizes and sizes past the image limit before anything is allocated: the
// pixels, the padded bytes (as pixels) and each side on its own (a bitmap 0 pixels wide can
// still make every row loop run).
Status checkSize(std::int64_t w, std::int64_t h, const common::Limits& limits, std::string_view process) {
  if (w < 0 || h < 0) return errors::Errorf(process, "invalid bitmap size: {} x {}", w, h);
  const std::uint64_t max = limits.maxImagePixels;
  const auto uw = static_cast<std::uint64_t>(w), uh = static_cast<std::uint64_t>(h);
  std::uint64_t pixels = 0, padded = 0;
  // The padded size is tested apart from the pixel count because narrow bitmaps differ widely in
  // the two: 1 pixel wide and as high as the limit passes the pixel test, but its rows pad to 8
  // times the limit and it is refused.
  if (uw > max || uh > max || __builtin_mul_overflow(uw, uh, &pixels) || pixels > max ||
      __builtin_mul_overflow((uw + 7) / 8 * 8, uh, &padded) || padded > max) {
    return common::LimitError(fmt::format("bitmap of {} x {} pixels", w, h));
  }
  return {};
}

// Expects sizes that checkSize has accepted, since neither the stride nor the product is tested
// here. A width of 10 and a height of 3 give a stride of 2 and 6 zero bytes.
BitmapPtr make(std::int64_t w, std::int64_t h) {
  auto b = std::make_shared<Bitmap>();
  b->Width = w;
  b->Height = h;
  b->RowStride = (w + 7) / 8;
  b->Data.assign(static_cast<std::size_t>(b->RowStride * h), 0);
  return b;
}

// A plane over packed bits: one long row.
Plane packedPlane(const std::vector<std::uint8_t>& bytes) {
  Plane p;
  // The plane borrows the vector's bytes, so the vector must outlive it and must not be resized
  // meanwhile. The const is cast away because one Plane type serves for reading and writing; write
  // through it only when the vector itself is not const, as in GetUnpaddedData.
  p.data = const_cast<std::uint8_t*>(bytes.data());
  p.size = bytes.size();
  p.stride = static_cast<std::int64_t>(bytes.size());
  p.width = p.stride * 8;
  p.height = p.stride > 0 ? 1 : 0;
  return p;
}

// No bounds test: the caller keeps x and y inside the plane. For x = 10 the bit is read from byte
// 1 of the row with a shift of 5.
bool bitAt(const Plane& p, std::int64_t x, std::int64_t y) {
  return (p.data[y * p.stride + (x >> 3)] >> (7 - (x & 7))) & 1;
}

// Set bits of n words at p. Counting does not care about byte order.
template <class Tag>
std::int64_t countWordsT(const std::uint8_t* p, std::int64_t words) {
  std::int64_t n = 0;
  for (std::int64_t k = 0; k < words; ++k) {
    std::uint64_t w;
    // memcpy allows the load from an address that is not aligned to 8 bytes, which rows seldom
    // guarantee.
    std::memcpy(&w, p + 8 * k, 8);
    n += std::popcount(w);
  }
  return n;
}

// The tags carry no data. Two different types make two separate instances of countWordsT, so the
// one called from the popcnt function is not shared with the baseline path.
struct Portable {};
#if defined(__x86_64__)
struct WithPopcnt {};
// May run only after the processor test in countWords, because the target attribute permits an
// instruction that the baseline lacks.
__attribute__((target("popcnt"))) std::int64_t countWordsPopcnt(const std::uint8_t* p, std::int64_t words) {
  return countWordsT<WithPopcnt>(p, words);
}
#endif

// The processor's population count where it has one (the baseline x86-64 does not).
std::int64_t countWords(const std::uint8_t* p, std::int64_t words) {
#if defined(__x86_64__)
  // The processor is asked once, on the first call; later calls reuse the answer.
  static const bool hasPopcnt = __builtin_cpu_supports("popcnt");
  if (hasPopcnt) return countWordsPopcnt(p, words);
#endif
  return countWordsT<Portable>(p, words);
}

// Set pixels of one row's first `width` bits.
std::int64_t countRow(const std::uint8_t* row, std::int64_t width) {
  std::int64_t n = 0;
  std::int64_t bytes = width >> 3;
  const std::uint8_t* p = row;
  // A width of 77 has 9 whole bytes: one word takes 8 of them, the table takes the ninth, and the
  // last 5 bits are counted under the mask 0xF8.
  if (bytes >= 8) {
    n += countWords(p, bytes >> 3);
    p += bytes & ~std::int64_t{7};
    bytes &= 7;
  }
  for (; bytes > 0; --bytes, ++p) n += tab8[*p];
  // The partial byte is read only when the width has one, so a row ending on a byte boundary is
  // never read past its end.
  if (width & 7) n += tab8[*p & lmaskByte[static_cast<std::size_t>(width & 7)]];
  return n;
}

// Walks the row as countRow does, in words, bytes and a masked tail, but stops at the first
// nonzero piece. Set pad bits do not make a row nonzero.
bool rowZero(const std::uint8_t* row, std::int64_t width) {
  std::int64_t bytes = width >> 3;
  const std::uint8_t* p = row;
  for (; bytes >= 8; bytes -= 8, p += 8) {
    if (writer::LoadBE64(p) != 0) return false;
  }
  for (; bytes > 0; --bytes, ++p) {
    if (*p != 0) return false;
  }
  return (width & 7) == 0 || (*p & lmaskByte[static_cast<std::size_t>(width & 7)]) == 0;
}

// The first set bit in [from, to) of a row, or -1; zero words are skipped whole.
std::int64_t firstSetBit(const std::uint8_t* row, std::int64_t from, std::int64_t to) {
  const std::int64_t rowBytes = (to + 7) >> 3;
  std::int64_t b = from >> 3;
  // Clears the pixels before from in the first word only; the mask becomes all ones after that
  // word. With from = 10 the search starts at byte 1 and drops its 2 leftmost bits.
  std::uint64_t m = ~std::uint64_t{0} >> (from & 7);
  while (b < rowBytes) {
    const std::int64_t nb = std::min<std::int64_t>(8, rowBytes - b);
    // The last bytes of a row may be fewer than 8, and a full load there would read beyond it. The
    // position computed below needs these bytes at the high end of the word.
    std::uint64_t w = nb == 8 ? writer::LoadBE64(row + b) : writer::LoadBEPartial(row + b, static_cast<std::size_t>(nb));
    w &= m;
    m = ~std::uint64_t{0};
    if (w != 0) {
      const std::int64_t x = b * 8 + std::countl_zero(w);
      // A set bit at or after to can only lie in the row's last byte. As it is the first one found
      // in the word, no wanted pixel precedes it, and the search ends with -1.
      return x < to ? x : -1;
    }
    b += 8;
  }
  return -1;
}

}  // namespace

Result<BitmapPtr> New(std::int64_t width, std::int64_t height, const common::Limits& limits) {
  if (auto s = checkSize(width, height, limits, "New"); !s) return s.error();
  return make(width, height);
}

Result<BitmapPtr> NewWithData(std::int64_t width, std::int64_t height, std::vector<std::uint8_t> data,
                              const common::Limits& limits) {
  if (auto s = checkSize(width, height, limits, "NewWithData"); !s) return s.error();
  // Cannot overflow, because checkSize has already bounded the padded size.
  const std::int64_t need = (width + 7) / 8 * height;
  if (static_cast<std::int64_t>(data.size()) < need) {
    return errors::Errorf("NewWithData", "invalid data length: {} - should be: {}", data.size(), need);
  }
  auto b = std::make_shared<Bitmap>();
  b->Width = width;
  b->Height = height;
  b->RowStride = (width + 7) / 8;
  // Extra bytes beyond need are kept, not trimmed. Equals compares data lengths, so such a bitmap
  // differs from one with the same pixels and no extra bytes.
  b->Data = std::move(data);
  return b;
}

Result<BitmapPtr> NewWithUnpaddedData(std::int64_t width, std::int64_t height, std::vector<std::uint8_t> data,
                                      const common::Limits& limits) {
  if (auto s = checkSize(width, height, limits, "NewWithUnpaddedData"); !s) return s.error();
  const std::int64_t need = (width * height + 7) / 8;
  if (static_cast<std::int64_t>(data.size()) < need) {
    return errors::Errorf("NewWithUnpaddedData",
                          "invalid data length: '{}'. The data should contain at least: '{}' bytes", data.size(),
                          need);
  }
  // Without pad bits the packed and the padded layouts are the same, so the bytes are adopted
  // unchanged.
  if (width % 8 == 0) {
    auto b = std::make_shared<Bitmap>();
    b->Width = width;
    b->Height = height;
    b->RowStride = width / 8;
    b->Data = std::move(data);
    return b;
  }
  BitmapPtr b = make(width, height);
  const Plane dp = planeOf(*b);
  const Plane sp = packedPlane(data);
  // The packed data is one long row, so bitmap row y begins at its bit y * width. At 10 x 3 the
  // source has 4 bytes, row 1 starts at bit 10, and each row lands on a fresh 2-byte boundary.
  for (std::int64_t y = 0; y < height; ++y) internal::applyRect(dp, 0, y, width, 1, PixSrc, &sp, y * width, 0);
  return b;
}

// Returns -1 on overflow, which the callers refuse as they do any negative index. x is not
// compared with Width: at a stride of 2, (16, 0) and (0, 1) both give byte 2.
std::int64_t Bitmap::GetByteIndex(std::int64_t x, std::int64_t y) const {
  std::int64_t row = 0, idx = 0;
  if (__builtin_mul_overflow(y, RowStride, &row) || __builtin_add_overflow(row, x >> 3, &idx)) return -1;
  return idx;
}

bool Bitmap::GetPixel(std::int64_t x, std::int64_t y) const {
  const std::int64_t i = GetByteIndex(x, y);
  if (i < 0 || static_cast<std::uint64_t>(i) >= Data.size()) {
    // The level is tested first because String() renders the entire bitmap as text, which would
    // make each outside read costly even with the message dropped.
    if (Log.IsLogLevel(common::LogLevelDebug)) {
      Log.Debug("Trying to get pixel out of the data range. x: '{}', y:'{}', bm: '{}'", x, y, String());
    }
    return false;
  }
  return (Data[static_cast<std::size_t>(i)] >> (7 - GetBitOffset(x))) & 1;
}

Status Bitmap::SetPixel(std::int64_t x, std::int64_t y, std::uint8_t pixel) {
  const std::int64_t i = GetByteIndex(x, y);
  if (i < 0 || static_cast<std::uint64_t>(i) >= Data.size()) {
    return errors::Errorf("SetPixel", "index out of range: {}", i);
  }
  // Offset 0 is the most significant bit, so x = 10 gives the mask 0x20 in byte 1 of the row.
  const auto m = static_cast<std::uint8_t>(0x80u >> GetBitOffset(x));
  std::uint8_t& b = Data[static_cast<std::size_t>(i)];
  b = pixel == 1 ? static_cast<std::uint8_t>(b | m) : static_cast<std::uint8_t>(b & ~m);
  return {};
}

// The index runs over all of Data, so pad bits and any bytes after the last row can be read as
// well.
Result<std::uint8_t> Bitmap::GetByte(std::int64_t index) const {
  if (index < 0 || static_cast<std::uint64_t>(index) >= Data.size()) {
    return errors::Errorf("GetByte", "index: {} out of range", index);
  }
  return Data[static_cast<std::size_t>(index)];
}

Status Bitmap::SetByte(std::int64_t index, std::uint8_t v) {
  if (index < 0 || static_cast<std::uint64_t>(index) >= Data.size()) {
    return errors::Errorf("SetByte", "index out of range: {}", index);
  }
  Data[static_cast<std::size_t>(index)] = v;
  return {};
}

namespace {

// The index is compared with size first, so the subtraction cannot wrap, and no sum is formed that
// could overflow. With 10 bytes and index 8, a span of 2 fits and a span of 4 does not.
bool spanInside(std::int64_t index, std::uint64_t n, std::size_t size) {
  return index >= 0 && static_cast<std::uint64_t>(index) <= size && n <= size - static_cast<std::uint64_t>(index);
}

// Shifts give the same byte order on every host: 0x1234 with n = 2 is stored as 0x12, 0x34. The
// caller has checked the span.
void storeHighFirst(std::uint8_t* p, std::uint64_t v, int n) {
  for (int i = 0; i < n; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * (n - 1 - i)));
}

}  // namespace

// Looks only at the end of Data, not at the end of a row, so the second byte may fall into the
// next row. setFourBytes behaves alike; setEightBytes is the one that stops at the row end.
Status Bitmap::setTwoBytes(std::int64_t index, std::uint16_t tb) {
  if (!spanInside(index, 2, Data.size())) return errors::Errorf("setTwoBytes", "index: '{}' out of range", index);
  storeHighFirst(Data.data() + index, tb, 2);
  return {};
}

Status Bitmap::setFourBytes(std::int64_t index, std::uint32_t fb) {
  if (!spanInside(index, 4, Data.size())) return errors::Errorf("setFourBytes", "index: '{}' out of range", index);
  storeHighFirst(Data.data() + index, fb, 4);
  return {};
}

Status Bitmap::setEightBytes(std::int64_t index, std::uint64_t eb) {
  if (RowStride <= 0 || index < 0) return errors::Error("setEightBytes", "index out of range");
  // n becomes the count of whole bytes from index to the row end. At a width of 77 the stride is
  // 10; index 8 leaves 2 bytes, and taking off the partial one leaves 1.
  std::int64_t n = RowStride - index % RowStride;
  const bool partial = Width % 8 != 0;
  if (partial) --n;
  if (n >= 8) {
    if (!spanInside(index, 8, Data.size())) return errors::Error("setEightBytes", "index out of range");
    storeHighFirst(Data.data() + index, eb, 8);
    return {};
  }
  // Byte i comes from the top of eb: a shift of 56 for the first, 48 for the second. If a store
  // fails, the bytes already written stay written.
  for (std::int64_t i = 1; i <= n; ++i) {
    const int shift = static_cast<int>(64 - 8 * i);
    const auto temp = static_cast<std::uint8_t>(eb >> shift);
    Log.Trace("temp: {:08b}, index: {}, idx: {}, fullBytesNumber: {}, shift: {}", temp, index, index + i - 1, n, shift);
    if (auto s = SetByte(index + i - 1, temp); !s) return errors::Wrap(s.error(), "setEightPartlyBytes", "fullByte");
  }
  if (partial) {
    const auto pad = static_cast<unsigned>(8 - Width % 8);
    const auto v = n == 0 ? std::uint8_t{0} : static_cast<std::uint8_t>((eb >> (64 - 8 * (n + 1))) << pad);
    if (auto s = SetByte(index + n, v); !s) return errors::Wrap(s.error(), "setEightPartlyBytes", "padded");
  }
  return {};
}

// setAll leaves pad bits as they were, while this sets them too. Equals can therefore tell the two
// results apart although their pixels agree.
void Bitmap::SetDefaultPixel() { std::fill(Data.begin(), Data.end(), std::uint8_t{0xFF}); }

void Bitmap::SetPadBits(int value) {
  const Plane p = planeOf(*this);
  if (p.width % 8 == 0) return;
  // A width of 10 leaves 6 pad bits, so the mask is 0x3F and applies to byte 1 of each row.
  const std::uint8_t m = rmaskByte[static_cast<std::size_t>(8 - p.width % 8)];
  const std::int64_t last = (p.width - 1) >> 3;
  for (std::int64_t y = 0; y < p.height; ++y) {
    std::uint8_t& b = p.data[y * p.stride + last];
    b = value != 0 ? static_cast<std::uint8_t>(b | m) : static_cast<std::uint8_t>(b & ~m);
  }
}

Result<std::vector<std::uint8_t>> Bitmap::GetUnpaddedData() {
  // Data is moved out while Width and Height stay, so at these widths the bitmap must not be used
  // for its pixels afterwards. At other widths it is left intact.
  if (Width % 8 == 0) return std::move(Data);
  const Plane sp = planeOf(*this);
  std::vector<std::uint8_t> out(static_cast<std::size_t>((sp.width * sp.height + 7) / 8), 0);
  const Plane dp = packedPlane(out);
  // The reverse of NewWithUnpaddedData: row y is written from bit y * width of the output. At a
  // width of 10, row 1 begins at bit 10, in the byte that holds the last 2 pixels of row 0.
  for (std::int64_t y = 0; y < sp.height; ++y) internal::applyRect(dp, y * sp.width, 0, sp.width, 1, PixSrc, &sp, 0, y);
  return out;
}

namespace {

// A bitmap with b's descriptive fields (the resolutions are not carried) and no data yet.
BitmapPtr sameFields(const Bitmap& b) {
  auto c = std::make_shared<Bitmap>();
  c->Width = b.Width;
  c->Height = b.Height;
  c->RowStride = b.RowStride;
  c->Color = b.Color;
  c->Text = b.Text;
  c->BitmapNumber = b.BitmapNumber;
  c->Special = b.Special;
  return c;
}

}  // namespace

Result<BitmapPtr> Bitmap::Copy() const {
  // The default limits apply here whatever limits the bitmap was made under, so one made under
  // wider limits can be refused.
  if (auto s = checkSize(Width, Height, common::Limits::Default(), "Copy"); !s) return s.error();
  BitmapPtr b = sameFields(*this);
  b->Data = Data;
  return b;
}

Result<BitmapPtr> Bitmap::CreateTemplate() const {
  if (auto s = checkSize(Width, Height, common::Limits::Default(), "CreateTemplate"); !s) return s.error();
  BitmapPtr b = sameFields(*this);
  // The length is taken from Data rather than from the stride and height, so extra bytes after the
  // rows are matched too.
  b->Data.assign(Data.size(), 0);
  return b;
}

Result<BitmapPtr> copyBitmap(BitmapPtr d, const Bitmap* s) {
  if (s == nullptr) return errors::Error("copyBitmap", "source not defined");
  // Returning here also keeps memcpy from being given the same range as source and destination,
  // which it does not allow.
  if (d.get() == s) return d;
  if (!d) return s->Copy();
  if (d->Width != s->Width || d->Height != s->Height) {
    if (auto c = checkSize(s->Width, s->Height, common::Limits::Default(), "copyBitmap"); !c) return c.error();
    // d is changed in place, so everyone who shares the pointer sees the new size and pixels.
    d->Data.assign(s->Data.size(), 0);
    d->Width = s->Width;
    d->Height = s->Height;
    d->RowStride = s->RowStride;
  }
  d->Text = s->Text;
  // With equal sizes d's data is not reallocated, and the two lengths may still differ. Only the
  // common part is copied; bytes of d beyond it keep their values.
  const std::size_t n = std::min(d->Data.size(), s->Data.size());
  if (n > 0) std::memcpy(d->Data.data(), s->Data.data(), n);
  return d;
}

imageutil::Image Bitmap::ToImage() const {
  const Plane p = planeOf(*this);
  imageutil::Image img = imageutil::Image::Make(imageutil::ColorModel::kGray, static_cast<int>(p.width),
                                                static_cast<int>(p.height));
  for (std::int64_t y = 0; y < p.height; ++y) {
    // The gray image holds one byte per pixel with rows back to back, hence the step of p.width
    // rather than the plane's stride.
    std::uint8_t* out = img.pix.data() + y * p.width;
    for (std::int64_t x = 0; x < p.width; ++x) out[x] = bitAt(p, x, y) ? 255 : 0;
  }
  return img;
}

std::string Bitmap::String() const {
  const Plane p = planeOf(*this);
  std::string s = "\n";
  // One newline in front, then width + 1 characters per row: 3 x 2 pixels take 9.
  s.reserve(static_cast<std::size_t>((p.width + 1) * p.height + 1));
  for (std::int64_t y = 0; y < p.height; ++y) {
    for (std::int64_t x = 0; x < p.width; ++x) s += bitAt(p, x, y) ? '1' : '0';
    s += '\n';
  }
  return s;
}

// -- fills, inversion, combinations, borders and clipping

Status Bitmap::clearAll() { return rasterOperation(this, 0, 0, Width, Height, PixClr, nullptr, 0, 0); }

Status Bitmap::setAll() {
  if (auto s = rasterOperation(this, 0, 0, Width, Height, PixSet, nullptr, 0, 0); !s) {
    return errors::Wrap(s.error(), "setAll", "");
  }
  return {};
}

void Bitmap::inverseData() {
  if (auto s = rasterOperation(this, 0, 0, Width, Height, PixNotDst, nullptr, 0, 0); !s) {
    Log.Debug("Inverse data failed: '{}'", s.error().message());
  }
  Color = Color == Chocolate ? Vanilla : Chocolate;
}

void Bitmap::InverseData() { inverseData(); }

// The Color tag decides whether to invert, so asking twice does not invert twice. The returned
// reference is to Data itself: a later GetChocolateData changes the bytes seen through it.
std::vector<std::uint8_t>& Bitmap::GetVanillaData() {
  if (Color == Chocolate) inverseData();
  return Data;
}

std::vector<std::uint8_t>& Bitmap::GetChocolateData() {
  if (Color == Vanilla) inverseData();
  return Data;
}

Result<BitmapPtr> Bitmap::And(const Bitmap* s) const {
  if (s == nullptr) return errors::Error("Bitmap.And", "bitmap 's' is nil");
  // Unequal sizes are only logged. The operation covers the area that both bitmaps share, and the
  // result has this bitmap's size.
  if (!SizesEqual(s)) Log.Debug("{} - Bitmap 's' is not equal size with 'b'", "Bitmap.And");
  // Passing no destination makes a fresh copy, so this bitmap is not modified; its Color and Text
  // go into the result.
  auto d = copyBitmap(nullptr, this);
  if (!d) return errors::Wrap(d.error(), "Bitmap.And", "can't create 'd' bitmap");
  Bitmap& r = **d;
  if (auto st = rasterOperation(&r, 0, 0, r.Width, r.Height, PixSrcAndDst, s, 0, 0); !st) {
    return errors::Wrap(st.error(), "Bitmap.And", "");
  }
  return d;
}

Result<BitmapPtr> xor_(BitmapPtr d, const BitmapPtr& b1, const BitmapPtr& b2) {
  if (!b1) return errors::Error("bitmap.xor", "'b1' is nil");
  if (!b2) return errors::Error("bitmap.xor", "'b2' is nil");
  // b1 is copied into d before b2 is read, so a d that is b2 would lose the second operand. When d
  // is b1 the copy returns at once and the XOR runs in place.
  if (d == b2) return errors::Error("bitmap.xor", "'d' == 'b2'");
  if (!b1->SizesEqual(b2.get())) Log.Debug("{} - Bitmap 'b1' is not equal size with 'b2'", "bitmap.xor");
  auto c = copyBitmap(std::move(d), b1.get());
  if (!c) return errors::Wrap(c.error(), "bitmap.xor", "can't create 'd'");
  Bitmap& r = **c;
  if (auto st = rasterOperation(&r, 0, 0, r.Width, r.Height, PixSrcXorDst, b2.get(), 0, 0); !st) {
    return errors::Wrap(st.error(), "bitmap.xor", "");
  }
  return c;
}

Result<BitmapPtr> Bitmap::AddBorder(std::int64_t borderSize, std::int64_t val, const common::Limits& limits) const {
  // The zero case is a full copy, with Text and numbers, made under the default limits. With a
  // real border only Color is carried over, and the caller's limits apply.
  if (borderSize == 0) return Copy();
  auto b = addBorderGeneral(borderSize, borderSize, borderSize, borderSize, val, limits);
  if (!b) return errors::Wrap(b.error(), "AddBorder", "");
  return b;
}

Result<BitmapPtr> Bitmap::AddBorderGeneral(std::int64_t left, std::int64_t right, std::int64_t top, std::int64_t bot,
                                           std::int64_t val, const common::Limits& limits) const {
  return addBorderGeneral(left, right, top, bot, val, limits);
}

Result<BitmapPtr> Bitmap::addBorderGeneral(std::int64_t left, std::int64_t right, std::int64_t top, std::int64_t bot,
                                           std::int64_t val, const common::Limits& limits) const {
  if (left < 0 || right < 0 || top < 0 || bot < 0) return errors::Error("addBorderGeneral", "negative border added");
  std::int64_t w = 0, h = 0;
  // Each addition is checked by itself because New can only judge a sum that has not wrapped.
  if (__builtin_add_overflow(Width, left, &w) || __builtin_add_overflow(w, right, &w) ||
      __builtin_add_overflow(Height, top, &h) || __builtin_add_overflow(h, bot, &h)) {
    return common::LimitError("bitmap border size");
  }
  auto nb = New(w, h, limits);
  if (!nb) return nb.error();
  Bitmap& d = **nb;
  d.Color = Color;
  // Zero and negative values both give a clear border.
  const RasterOperator fill = val > 0 ? PixSet : PixClr;
  struct Strip {
    std::int64_t x, y, w, h;
    const char* name;
  };
  // For a 10 x 4 bitmap with left 2, right 3, top 1 and bottom 1 the result is 15 x 6: the right
  // strip starts at x = 12 and the bottom one at y = 5. Strips overlap in the corners, which does
  // no harm as all use the same fill.
  const Strip strips[] = {{0, 0, left, h, "left"},
                          {left + Width, 0, right, h, "right"},
                          {0, 0, w, top, "top"},
                          {0, top + Height, w, bot, "bottom"}};
  for (const Strip& s : strips) {
    if (auto st = rasterOperation(&d, s.x, s.y, s.w, s.h, fill, nullptr, 0, 0); !st) {
      return errors::Wrap(st.error(), "addBorderGeneral", s.name);
    }
  }
  // The original goes to (left, top), exactly the area that no strip covers.
  if (auto st = rasterOperation(&d, left, top, Width, Height, PixSrc, this, 0, 0); !st) {
    return errors::Wrap(st.error(), "addBorderGeneral", "copy");
  }
  return nb;
}

Result<BitmapPtr> Bitmap::RemoveBorder(std::int64_t borderSize) const {
  // As in AddBorder, the zero case keeps Text and numbers through Copy, while the general path
  // keeps only Color.
  if (borderSize == 0) return Copy();
  auto b = removeBorderGeneral(borderSize, borderSize, borderSize, borderSize);
  if (!b) return errors::Wrap(b.error(), "RemoveBorder", "");
  return b;
}

Result<BitmapPtr> Bitmap::RemoveBorderGeneral(std::int64_t left, std::int64_t right, std::int64_t top,
                                              std::int64_t bot) const {
  return removeBorderGeneral(left, right, top, bot);
}

Result<BitmapPtr> Bitmap::removeBorderGeneral(std::int64_t left, std::int64_t right, std::int64_t top,
                                              std::int64_t bot) const {
  if (left < 0 || right < 0 || top < 0 || bot < 0) {
    return errors::Error("removeBorderGeneral", "negative broder remove values");
  }
  // Sizes at or below 0 after a subtraction that would overflow are as wrong as any other.
  const __int128 w = static_cast<__int128>(Width) - left - right;
  const __int128 h = static_cast<__int128>(Height) - top - bot;
  // Nothing may shrink to zero: a width of 10 less 5 on both sides is refused. The value is raised
  // to INT64_MIN before it is narrowed, so the message cannot show a wrapped number.
  if (w <= 0) return errors::Errorf("removeBorderGeneral", "width: {} must be > 0", static_cast<std::int64_t>(std::max<__int128>(w, INT64_MIN)));
  if (h <= 0) return errors::Errorf("removeBorderGeneral", "height: {} must be > 0", static_cast<std::int64_t>(std::max<__int128>(h, INT64_MIN)));
  auto nb = New(static_cast<std::int64_t>(w), static_cast<std::int64_t>(h));
  if (!nb) return nb.error();
  Bitmap& d = **nb;
  d.Color = Color;
  if (auto st = rasterOperation(&d, 0, 0, d.Width, d.Height, PixSrc, this, left, top); !st) {
    return errors::Wrap(st.error(), "removeBorderGeneral", "");
  }
  return nb;
}

Result<std::pair<BitmapPtr, std::shared_ptr<Box>>> Bitmap::ClipRectangle(std::shared_ptr<Box> box) const {
  if (!box) return errors::Error("ClipRectangle", "box is not defined");
  const Box whole{0, 0, Width, Height};
  if (!Overlaps(*box, whole)) return errors::Error("ClipRectangle", "box doesn't overlap b");
  const Box in = Intersect(*box, whole);
  auto nb = New(in.Dx(), in.Dy());
  if (!nb) return nb.error();
  Bitmap& d = **nb;
  // Only Text is carried over; Color stays at its Vanilla default. The returned box is in this
  // bitmap's coordinates and tells the caller where the piece came from.
  d.Text = Text;
  if (auto st = rasterOperation(&d, 0, 0, d.Width, d.Height, PixSrc, this, in.MinX, in.MinY); !st) {
    return errors::Wrap(st.error(), "ClipRectangle", "PixSrc to clipped");
  }
  return std::make_pair(*nb, std::make_shared<Box>(in));
}

Result<BitmapPtr> Bitmap::clipRectangle(std::shared_ptr<Box> box, std::shared_ptr<Box> boxClipped) const {
  if (!box) return errors::Error("clipRectangle", "provided nil 'box'");
  // From here on box holds the clipped values, and the size and source position below depend on
  // that. The caller's box stays clipped even if a later step fails.
  auto c = ClipBoxToRectangle(box, Width, Height);
  if (!c) {
    Log.Warning("'box' doesn't overlap bitmap 'b': {}", c.error().message());
    // Success with a null pointer, so callers must test the pointer as well as the result.
    return BitmapPtr();
  }
  auto nb = New(box->Dx(), box->Dy());
  if (!nb) return errors::Wrap(nb.error(), "clipRectangle", "");
  Bitmap& d = **nb;
  d.Text = Text;
  if (auto st = rasterOperation(&d, 0, 0, d.Width, d.Height, PixSrc, this, box->MinX, box->MinY); !st) {
    return errors::Wrap(st.error(), "clipRectangle", "");
  }
  // Written only after the pixels are copied; on an error or without overlap it keeps its old
  // value.
  if (boxClipped) *boxClipped = *box;
  return nb;
}

// -- comparison, counting and search

bool Bitmap::SizesEqual(const Bitmap* s) const {
  return s == this || (s != nullptr && s->Width == Width && s->Height == Height);
}

bool Bitmap::Equals(const Bitmap* s) const {
  if (s == nullptr) return false;
  if (s->Data.size() != Data.size() || s->Width != Width || s->Height != Height) return false;
  return Data == s->Data;
}

bool Bitmap::Zero() const {
  const Plane p = planeOf(*this);
  // With no pad bits and no gap between rows, the plane is one continuous run of bits and can be
  // tested as a single row. At 16 x 4 that is one 8-byte word in place of four 2-byte rows.
  if (p.width % 8 == 0 && p.width / 8 == p.stride) return rowZero(p.data, p.width * p.height);
  for (std::int64_t y = 0; y < p.height; ++y) {
    if (!rowZero(p.data + y * p.stride, p.width)) return false;
  }
  return true;
}

std::int64_t Bitmap::countPixels() const {
  const Plane p = planeOf(*this);
  // The same shortcut as in Zero; otherwise each row is counted alone so that its pad bits are
  // masked.
  if (p.width % 8 == 0 && p.width / 8 == p.stride) return countRow(p.data, p.width * p.height);
  std::int64_t n = 0;
  for (std::int64_t y = 0; y < p.height; ++y) n += countRow(p.data + y * p.stride, p.width);
  return n;
}

bool Bitmap::thresholdPixelSum(std::int64_t thresh) const {
  const Plane p = planeOf(*this);
  std::int64_t n = 0;
  for (std::int64_t y = 0; y < p.height; ++y) {
    n += countRow(p.data + y * p.stride, p.width);
    // Tested after each row, so a dense bitmap is settled early. With no rows the answer is false
    // even for a negative thresh.
    if (n > thresh) return true;
  }
  return false;
}

// Walks Width and Height through GetByte, so rows missing from Data give an error unless the
// threshold is passed before they are reached. thresholdPixelSum goes by the plane and has no
// error to report.
Result<bool> Bitmap::ThresholdPixelSum(std::int64_t thresh, const std::array<int, 256>* tab) const {
  std::array<int, 256> own;
  if (tab == nullptr) {
    own = makePixelSumTab8();
    tab = &own;
  }
  const std::int64_t fullBytes = Width / 8;
  const std::int64_t endBits = Width & 7;
  // Keeps the leftmost endBits bits: a width of 10 gives 0xC0. With no partial byte the mask is 0
  // and is not used.
  const auto endMask = static_cast<std::uint8_t>(0xFFu << (8 - endBits));
  std::int64_t n = 0;
  for (std::int64_t y = 0; y < Height; ++y) {
    const std::int64_t row = GetByteIndex(0, y);
    for (std::int64_t x = 0; x < fullBytes; ++x) {
      // An overflowed row is passed on as -1 because adding x to it could produce a valid index.
      auto b = GetByte(row < 0 ? -1 : row + x);
      if (!b) return errors::Wrap(b.error(), "Bitmap.ThresholdPixelSum", "fullByte");
      n += (*tab)[*b];
    }
    if (endBits != 0) {
      auto b = GetByte(row < 0 ? -1 : row + fullBytes);
      if (!b) return errors::Wrap(b.error(), "Bitmap.ThresholdPixelSum", "partialByte");
      n += (*tab)[*b & endMask];
    }
    if (n > thresh) return true;
  }
  return false;
}

// Works on the XOR of the two bitmaps: first the total of differing pixels is limited, then their
// concentration in small windows, so that a difference forming a stroke or a blob is refused even
// when the total is low.
bool Bitmap::equivalent(const Bitmap* s) const {
  if (s == this) return true;
  if (s == nullptr || !SizesEqual(s)) return false;
  auto diff = combineBitmap(*this, *s, CmbOpXor);
  if (!diff) return false;
  const Bitmap& d = **diff;
  // A quarter of this bitmap's own set pixels, cut to a whole number: 103 pixels allow 25
  // differences. As s is not counted, swapping the two bitmaps can change the answer.
  const auto thresh = basic::TruncToInt(static_cast<double>(static_cast<float>(countPixels()) / 4.0f));
  if (d.thresholdPixelSum(thresh)) return false;

  const std::int64_t hp = Width / 9, vp = Height / 9;
  const std::int64_t wr = Width % 9, hr = Height % 9;
  // The first rest bands are one pixel larger. A width of 20 has part 2 and rest 2, so bands start
  // at 0, 3, 6, 8 and so on up to 18, and the last one ends at 20.
  auto bandStart = [](std::int64_t part, std::int64_t rest, std::int64_t c) { return c * part + std::min(c, rest); };
  std::int64_t cells[9][9] = {};
  std::int64_t horiz[18][9] = {};
  std::int64_t vert[9][18] = {};
  const Plane p = planeOf(d);
  for (int r = 0; r < 9; ++r) {
    const std::int64_t y0 = bandStart(vp, hr, r), y1 = r == 8 ? Height : bandStart(vp, hr, r + 1);
    const std::int64_t cy = (y0 + y1) / 2;
    for (int c = 0; c < 9; ++c) {
      const std::int64_t x0 = bandStart(hp, wr, c), x1 = c == 8 ? Width : bandStart(hp, wr, c + 1);
      const std::int64_t cx = (x0 + x1) / 2;
      // Bounded by the plane as well as by the band, which keeps bitAt within its precondition.
      for (std::int64_t y = y0; y < std::min(y1, p.height); ++y) {
        for (std::int64_t x = x0; x < std::min(x1, p.width); ++x) {
          if (!bitAt(p, x, y)) continue;
          // Each differing pixel is counted once in each table: by cell, by left or right half of
          // a cell, and by upper or lower half.
          ++cells[c][r];
          ++horiz[2 * c + (x < cx ? 0 : 1)][r];
          ++vert[c][2 * r + (y < cy ? 0 : 1)];
        }
      }
    }
  }
  // The division is done in integers. At 36 x 36, hp and vp are 4, so the line limit is 7.2 and
  // the point limit about 12.57. At 17 x 17 both are 0, and a single differing pixel makes the
  // bitmaps unlike.
  const double vLineThresh = 0.9 * static_cast<double>((hp * vp) / 2);
  const double pointThresh = std::numbers::pi * static_cast<double>(hp / 2) * static_cast<double>(vp / 2);
  auto over = [](std::int64_t sum, double t) { return static_cast<double>(sum) > t; };
  // Windows one cell wide and two cells high, moved sideways by half a cell so that a vertical
  // stroke across a cell border is still caught whole.
  for (int i = 0; i <= 16; ++i) {
    for (int j = 0; j <= 7; ++j) {
      if (over(horiz[i][j] + horiz[i + 1][j] + horiz[i][j + 1] + horiz[i + 1][j + 1], vLineThresh)) return false;
    }
  }
  // The same for horizontal strokes: two cells wide and one high, moved down by half a cell.
  for (int i = 0; i <= 7; ++i) {
    for (int j = 0; j <= 16; ++j) {
      if (over(vert[i][j] + vert[i + 1][j] + vert[i][j + 1] + vert[i + 1][j + 1], vLineThresh)) return false;
    }
  }
  // Three cells along either diagonal of a 3 x 3 block, for slanted strokes.
  for (int i = 0; i <= 6; ++i) {
    for (int j = 0; j <= 6; ++j) {
      if (over(cells[i][j] + cells[i + 1][j + 1] + cells[i + 2][j + 2], vLineThresh)) return false;
      if (over(cells[i][j + 2] + cells[i + 1][j + 1] + cells[i + 2][j], vLineThresh)) return false;
    }
  }
  // Blocks of 2 x 2 cells catch compact blobs, under the larger limit.
  for (int i = 0; i <= 7; ++i) {
    for (int j = 0; j <= 7; ++j) {
      if (over(cells[i][j] + cells[i + 1][j] + cells[i][j + 1] + cells[i + 1][j + 1], pointThresh)) return false;
    }
  }
  return true;
}

Result<OnPixel> Bitmap::nextOnPixel(std::int64_t xStart, std::int64_t yStart) const {
  auto r = nextOnPixelLow(xStart, yStart);
  if (!r) return errors::Wrap(r.error(), "nextOnPixel", "");
  return r;
}

Result<OnPixel> Bitmap::nextOnPixelLow(std::int64_t xStart, std::int64_t yStart) const {
  const std::int64_t idx = GetByteIndex(xStart, yStart);
  // Only the byte index is judged. In a 16 x 1 bitmap a start of (16, 0) has index 2 and is an
  // error, not a search that finds nothing.
  if (idx < 0 || static_cast<std::uint64_t>(idx) >= Data.size()) {
    return errors::Error("Bitmap.nextOnPixelLow", "xStart and yStart out of range");
  }
  const Plane p = planeOf(*this);
  std::int64_t from = std::max<std::int64_t>(xStart, 0);
  // xStart applies to the first row only; every later row is searched from 0, so from (8, 0) a
  // pixel at (3, 1) is found.
  for (std::int64_t y = std::max<std::int64_t>(yStart, 0); y < p.height; ++y, from = 0) {
    // A start among the pad bits or beyond the width moves on to the next row.
    if (from >= p.width) continue;
    const std::int64_t x = firstSetBit(p.data + y * p.stride, from, p.width);
    if (x >= 0) return OnPixel{PixelPoint{x, y}, true};
  }
  // No pixel left is a success with Found false, so callers check Found before using Point.
  return OnPixel{};
}

}  // namespace doriziveze::internal::jbig2::bitmap
