// Bitmap: the 1-bit image of the JBIG2 engine. Rows top first, RowStride = (Width + 7) / 8
// bytes each; pixel (x, y) is bit 7 - x mod 8 of byte y * RowStride + x / 8 (most significant
// bit leftmost); the low bits of a row's partial last byte are pad bits, which belong to no
// pixel. A set bit is a set pixel; which colour it stands for is the caller's convention.
// A bitmap owns its bytes; the constructors that take bytes take them by move, and the calls
// that hand the data out (GetUnpaddedData at widths that are multiples of 8, GetVanillaData,
// GetChocolateData) give the bitmap's own bytes, never a copy. Bitmaps that several parts of
// the codec hold are shared by std::shared_ptr.
// Every operation that makes a bitmap refuses negative sizes and sizes beyond the image limit
// (common::LimitError) before allocating. Operations read and write only bytes that exist,
// also when a caller has changed the public fields.
// Thread safety: a bitmap has no lock; one caller uses it at a time. The tables are constant.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "doriziveze/common/limits.h"
#include "doriziveze/common/result.h"
#include "doriziveze/internal/imageutil/image.h"
#include "doriziveze/internal/jbig2/bitmap/boxes.h"

namespace doriziveze::internal::jbig2::bitmap {

// Polarity tag: the data as made, or inverted by InverseData.
enum Color : int { Vanilla = 0, Chocolate = 1 };

// 4-bit truth table of a raster operation: bit (2 * s + d) is the new pixel for source s and
// destination d, so the source alone is 0xC and the destination alone 0xA.
enum RasterOperator : int {
  PixClr = 0,
  PixNotSrcAndDst = 2,
  PixNotDst = 5,
  PixSrcXorDst = 6,
  PixSrcAndDst = 8,
  PixDst = 10,
  PixSrc = 12,
  PixSrcOrDst = 14,
  PixSet = 15,
};

// The JBIG2 combination operator of regions and symbols; 5 is the engine's own NOT.
enum CombinationOperator : int {
  CmbOpOr = 0,
  CmbOpAnd = 1,
  CmbOpXor = 2,
  CmbOpXNor = 3,
  CmbOpReplace = 4,
  CmbOpNot = 5,
};
// "OR", "AND", "XOR", "XNOR", "REPLACE", "NOT", or "" for any other value.
const char* String(CombinationOperator op);
// One byte combined by op: o OR n, o AND n, o XOR n, NOT (o XOR n), n, NOT n; n for others.
std::uint8_t combineBytes(std::uint8_t oldByte, std::uint8_t newByte, CombinationOperator op);

// Number of set bits of each byte value.
extern const std::array<std::uint8_t, 256> tab8;
// Entry n: the n leftmost bits set; the n rightmost bits set.
inline constexpr std::array<std::uint8_t, 9> lmaskByte = {0x00, 0x80, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC, 0xFE, 0xFF};
inline constexpr std::array<std::uint8_t, 9> rmaskByte = {0x00, 0x01, 0x03, 0x07, 0x0F, 0x1F, 0x3F, 0x7F, 0xFF};

// A new counting table, entry i = the number of set bits of i.
std::array<int, 256> makePixelSumTab8();

struct PixelPoint {
  std::int64_t X = 0;
  std::int64_t Y = 0;
  bool operator==(const PixelPoint&) const = default;
};

struct OnPixel {
  PixelPoint Point;
  bool Found = false;
};

class Bitmap;
using BitmapPtr = std::shared_ptr<Bitmap>;

class Bitmap {
 public:
  std::int64_t Width = 0;
  std::int64_t Height = 0;
  std::int64_t BitmapNumber = 0;
  std::int64_t RowStride = 0;
  std::vector<std::uint8_t> Data;
  bitmap::Color Color = Vanilla;
  std::int64_t Special = 0;
  std::string Text;
  std::int64_t XResolution = 0;
  std::int64_t YResolution = 0;

  // Pixel and byte access: only the byte index is tested, against the data.
  std::int64_t GetByteIndex(std::int64_t x, std::int64_t y) const;
  static std::int64_t GetBitOffset(std::int64_t x) { return x & 7; }
  // False (and a Debug line) outside the data.
  bool GetPixel(std::int64_t x, std::int64_t y) const;
  // Sets the pixel for 1, clears it for any other value.
  common::Status SetPixel(std::int64_t x, std::int64_t y, std::uint8_t pixel);
  common::Result<std::uint8_t> GetByte(std::int64_t index) const;
  common::Status SetByte(std::int64_t index, std::uint8_t v);
  common::Status setTwoBytes(std::int64_t index, std::uint16_t tb);
  common::Status setFourBytes(std::int64_t index, std::uint32_t fb);
  // High byte first, only into the whole bytes left in the row holding index (then one
  // shifted byte into a partial last byte).
  common::Status setEightBytes(std::int64_t index, std::uint64_t eb);

  // Every byte 0xFF, pad bits included.
  void SetDefaultPixel();
  // value != 0 sets the pad bits of every row, 0 clears them; pixels never change.
  void SetPadBits(int value);
  // Rows packed back to back without pad bits, (Width * Height + 7) / 8 bytes. At a width that
  // is a multiple of 8 the bitmap hands over its own Data (moved out, no copy).
  common::Result<std::vector<std::uint8_t>> GetUnpaddedData();

  common::Result<BitmapPtr> Copy() const;
  // Same fields, all-zero data of the same length.
  common::Result<BitmapPtr> CreateTemplate() const;

  // 8-bit gray, 255 where a pixel is set, 0 where clear.
  imageutil::Image ToImage() const;
  // "\n", then per row one '1' or '0' per pixel and "\n".
  std::string String() const;

  // Raster operation with this bitmap as the destination (see rasterOperation).
  common::Status RasterOperation(std::int64_t dx, std::int64_t dy, std::int64_t dw, std::int64_t dh,
                                 RasterOperator op, const Bitmap* src, std::int64_t sx, std::int64_t sy);

  // Fills and inversion; pad bits stay.
  common::Status clearAll();
  common::Status setAll();
  // Inverts every pixel and switches Color (1 becomes 0, anything else 1).
  void InverseData();
  void inverseData();
  // Data in the asked polarity, inverted first when needed; the bitmap's own bytes.
  std::vector<std::uint8_t>& GetVanillaData();
  std::vector<std::uint8_t>& GetChocolateData();

  // This AND s, s placed at (0, 0); outside s this bitmap's pixels stay.
  common::Result<BitmapPtr> And(const Bitmap* s) const;

  common::Result<BitmapPtr> AddBorder(std::int64_t borderSize, std::int64_t val,
                                      const common::Limits& limits = common::Limits::Default()) const;
  common::Result<BitmapPtr> AddBorderGeneral(std::int64_t left, std::int64_t right, std::int64_t top,
                                             std::int64_t bot, std::int64_t val,
                                             const common::Limits& limits = common::Limits::Default()) const;
  common::Result<BitmapPtr> RemoveBorder(std::int64_t borderSize) const;
  common::Result<BitmapPtr> RemoveBorderGeneral(std::int64_t left, std::int64_t right, std::int64_t top,
                                                std::int64_t bot) const;

  // The part inside box (clipped to the bitmap) and the clipped box; box is not changed.
  common::Result<std::pair<BitmapPtr, std::shared_ptr<Box>>> ClipRectangle(std::shared_ptr<Box> box) const;
  // Clips box in place; no overlap gives no bitmap and no error. boxClipped, when given,
  // receives the clipped box.
  common::Result<BitmapPtr> clipRectangle(std::shared_ptr<Box> box, std::shared_ptr<Box> boxClipped) const;

  // Comparison, counting and search; pad bits never count as pixels.
  bool SizesEqual(const Bitmap* s) const;
  // Same data length and size, every row's bytes equal (pad bits included).
  bool Equals(const Bitmap* s) const;
  bool Zero() const;
  std::int64_t CountPixels() const { return countPixels(); }
  std::int64_t countPixels() const;
  // True once the count after a whole row exceeds thresh.
  bool thresholdPixelSum(std::int64_t thresh) const;
  // The same through a caller's table of 256 counts (made anew when absent).
  common::Result<bool> ThresholdPixelSum(std::int64_t thresh, const std::array<int, 256>* tab8) const;
  // The likeness test of the symbol encoder for bitmaps of the same size.
  bool Equivalent(const Bitmap* s) const { return equivalent(s); }
  bool equivalent(const Bitmap* s) const;
  // The first set pixel at or after (xStart, yStart) in row order.
  common::Result<OnPixel> nextOnPixel(std::int64_t xStart, std::int64_t yStart) const;

 private:
  common::Result<BitmapPtr> addBorderGeneral(std::int64_t left, std::int64_t right, std::int64_t top,
                                             std::int64_t bot, std::int64_t val,
                                             const common::Limits& limits) const;
  common::Result<BitmapPtr> removeBorderGeneral(std::int64_t left, std::int64_t right, std::int64_t top,
                                                std::int64_t bot) const;
  common::Result<OnPixel> nextOnPixelLow(std::int64_t xStart, std::int64_t yStart) const;
};

// An all-clear vanilla bitmap.
common::Result<BitmapPtr> New(std::int64_t width, std::int64_t height,
                              const common::Limits& limits = common::Limits::Default());
// Over rows padded to whole bytes; the bytes become Data as they are (a longer array stays
// whole); shorter than height * RowStride fails.
common::Result<BitmapPtr> NewWithData(std::int64_t width, std::int64_t height, std::vector<std::uint8_t> data,
                                      const common::Limits& limits = common::Limits::Default());
// Over rows packed back to back, re-packed into padded rows (kept as they are at a width
// that is a multiple of 8); shorter than (width * height + 7) / 8 fails.
common::Result<BitmapPtr> NewWithUnpaddedData(std::int64_t width, std::int64_t height,
                                              std::vector<std::uint8_t> data,
                                              const common::Limits& limits = common::Limits::Default());

// Copies s into d and returns d: d absent gives a new copy; d is s gives d; otherwise d takes
// s's size (new zero data when it differs), Text and data, and keeps its own Color, numbers.
common::Result<BitmapPtr> copyBitmap(BitmapPtr d, const Bitmap* s);

// Combines src's rectangle at (sx, sy) into dest's rectangle (dx, dy, dw, dh) by op, after
// clipping both; ops 0, 5 and 15 take no source and op 10 changes nothing. Pad bits of dest
// never change. Source and destination may be the same bitmap (the source is read as it
// was before the call).
common::Status rasterOperation(Bitmap* dest, std::int64_t dx, std::int64_t dy, std::int64_t dw, std::int64_t dh,
                               RasterOperator op, const Bitmap* src, std::int64_t sx, std::int64_t sy);

// Combines src into dst with src's top-left pixel at (x, y), per pixel: only destination
// pixels covered by a placed source pixel change. Positions far outside clip to nothing.
common::Status Blit(const Bitmap& src, Bitmap& dst, std::int64_t x, std::int64_t y, CombinationOperator op);

// A new vanilla bitmap of roi's size with src's pixels from roi's top-left corner; roi must
// lie inside src.
common::Result<BitmapPtr> Extract(const Box& roi, const Bitmap& src);

// A new bitmap of first's size whose data bytes are combineBytes of the two bitmaps' bytes
// (pad bits too); bytes past either bitmap's data count as 0.
common::Result<BitmapPtr> combineBitmap(const Bitmap& first, const Bitmap& second, CombinationOperator op);

// d (made when absent) becomes b1 XOR b2, b2 at (0, 0); d may be b1, not b2. (`xor` is a
// reserved word.)
common::Result<BitmapPtr> xor_(BitmapPtr d, const BitmapPtr& b1, const BitmapPtr& b2);

}  // namespace doriziveze::internal::jbig2::bitmap
