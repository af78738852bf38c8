// Images from the input: dimensions, depth, components and a decode array from the first bytes,
// the samples from the rest; every pixel operation and conversion runs on them.
#include <cstddef>
#include <cstdint>

#include "doriziveze/model/image.h"

using namespace doriziveze;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 5 || size > (1u << 16)) return 0;
  static const std::int64_t depths[] = {1, 2, 4, 8, 16, 0, 3, 32};
  model::Image img;
  img.Width = data[0];
  img.Height = data[1];
  img.BitsPerComponent = depths[data[2] & 7];
  img.ColorComponents = data[3] % 6;
  if (data[4] & 1) img.decode = {static_cast<double>(data[4] >> 4) / 4, static_cast<double>(data[4] & 0x0E) / 8};
  if (data[4] & 0x80) img.alphaData.assign(data + 5, data + size);
  img.Data.assign(data + 5, data + size);
  const std::uint64_t maxPixels = 1u << 16;

  (void)img.GetSamples(maxPixels);
  const std::int64_t xs[] = {0, img.Width - 1, img.Width, img.Width + 7, -1};
  const std::int64_t ys[] = {0, img.Height - 1, img.Height, 1 << 20, -1};
  for (auto x : xs) {
    for (auto y : ys) (void)img.ColorAt(x, y);
  }
  (void)img.ToRasterImage(maxPixels);
  auto up = img;
  (void)up.Resample(data[2] & 0x80 ? 16 : 8, maxPixels);
  (void)up.ToRasterImage(maxPixels);
  auto down = img;
  (void)down.Resample(1 + (data[2] >> 4) % 4, maxPixels);
  (void)down.ConvertToBinary(maxPixels);
  (void)img.ConvertToBinary(maxPixels);
  return 0;
}
