// Raster work on a 9,600 x 12,000 page (14 MB): Blit and RasterOperation over the whole page
// beside memcpy of its bytes and beside Leptonica's pixRasterop on the same rectangles; many
// small symbol blits; CountPixels and a nextOnPixel walk beside Leptonica. Each pair of rows
// runs the same work, so their times give the ratios.
#include <benchmark/benchmark.h>
#include <leptonica/allheaders.h>

#include <cstring>
#include <random>
#include <vector>

#include "doriziveze/internal/jbig2/bitmap/bitmap.h"

namespace {

using namespace doriziveze::internal::jbig2::bitmap;

constexpr std::int64_t kW = 9600, kH = 12000;

// Text-like content: short runs of set pixels on about a tenth of the page.
BitmapPtr makePage(std::uint64_t seed, int density) {
  BitmapPtr b = *New(kW, kH);
  std::mt19937_64 rng(seed);
  for (auto& byte : b->Data) byte = (rng() % 100) < static_cast<unsigned>(density) ? static_cast<std::uint8_t>(rng()) : 0;
  return b;
}

PIX* toPix(const Bitmap& b) {
  PIX* p = pixCreate(static_cast<l_int32>(b.Width), static_cast<l_int32>(b.Height), 1);
  l_uint32* data = pixGetData(p);
  const l_int32 wpl = pixGetWpl(p);
  for (std::int64_t y = 0; y < b.Height; ++y)
    for (std::int64_t k = 0; k < b.RowStride; ++k)
      data[y * wpl + k / 4] |= static_cast<l_uint32>(b.Data[static_cast<std::size_t>(y * b.RowStride + k)]) << (24 - 8 * (k % 4));
  return p;
}

struct Pages {
  BitmapPtr dst = makePage(1, 12), src = makePage(2, 12), sparse = makePage(3, 1);
  PIX* pd = toPix(*dst);
  PIX* ps = toPix(*src);
  PIX* psparse = toPix(*sparse);
  BitmapPtr symbol = *New(20, 30);
  PIX* psymbol = nullptr;
  std::vector<std::pair<int, int>> positions;
  Pages() {
    std::mt19937_64 rng(4);
    for (auto& byte : symbol->Data) byte = static_cast<std::uint8_t>(rng());
    symbol->SetPadBits(0);
    psymbol = toPix(*symbol);
    for (int i = 0; i < 100000; ++i)
      positions.emplace_back(static_cast<int>(rng() % (kW - 20)), static_cast<int>(rng() % (kH - 30)));
  }
};

Pages& pages() {
  static Pages p;
  return p;
}

int lepCode(int code) { return PIX_SRC == 0xc ? code : code << 1; }

void BM_Memcpy(benchmark::State& st) {
  auto& p = pages();
  std::vector<std::uint8_t> out(p.dst->Data.size());
  for (auto _ : st) {
    std::memcpy(out.data(), p.src->Data.data(), out.size());
    benchmark::DoNotOptimize(out.data());
  }
}

void BM_Blit(benchmark::State& st) {
  auto& p = pages();
  const auto op = static_cast<CombinationOperator>(st.range(0));
  const std::int64_t x = st.range(1);
  for (auto _ : st) benchmark::DoNotOptimize(Blit(*p.src, *p.dst, x, 0, op).ok());
}

void BM_LeptonicaBlit(benchmark::State& st) {
  auto& p = pages();
  const int op = st.range(0) == CmbOpOr ? (PIX_SRC | PIX_DST) : PIX_SRC;
  const int x = static_cast<int>(st.range(1));
  for (auto _ : st) benchmark::DoNotOptimize(pixRasterop(p.pd, x, 0, kW, kH, op, p.ps, 0, 0));
}

void BM_Raster(benchmark::State& st) {
  auto& p = pages();
  const auto op = static_cast<RasterOperator>(st.range(0));
  for (auto _ : st) benchmark::DoNotOptimize(p.dst->RasterOperation(5, 3, kW - 20, kH - 10, op, p.src.get(), 2, 1).ok());
}

void BM_LeptonicaRaster(benchmark::State& st) {
  auto& p = pages();
  const int op = lepCode(static_cast<int>(st.range(0)));
  for (auto _ : st) benchmark::DoNotOptimize(pixRasterop(p.pd, 5, 3, kW - 20, kH - 10, op, p.ps, 2, 1));
}

void BM_SymbolBlits(benchmark::State& st) {
  auto& p = pages();
  for (auto _ : st)
    for (auto [x, y] : p.positions) benchmark::DoNotOptimize(Blit(*p.symbol, *p.dst, x, y, CmbOpOr).ok());
}

void BM_LeptonicaSymbolBlits(benchmark::State& st) {
  auto& p = pages();
  for (auto _ : st)
    for (auto [x, y] : p.positions) benchmark::DoNotOptimize(pixRasterop(p.pd, x, y, 20, 30, PIX_SRC | PIX_DST, p.psymbol, 0, 0));
}

void BM_CountPixels(benchmark::State& st) {
  auto& p = pages();
  for (auto _ : st) benchmark::DoNotOptimize(p.src->CountPixels());
}

void BM_LeptonicaCountPixels(benchmark::State& st) {
  auto& p = pages();
  l_int32* tab = ::makePixelSumTab8();
  for (auto _ : st) {
    l_int32 n = 0;
    pixCountPixels(p.ps, &n, tab);
    benchmark::DoNotOptimize(n);
  }
  LEPT_FREE(tab);
}

void BM_NextOnPixelWalk(benchmark::State& st) {
  auto& p = pages();
  for (auto _ : st) {
    std::int64_t x = 0, y = 0, n = 0;
    for (;;) {
      auto r = p.sparse->nextOnPixel(x, y);
      if (!r || !r->Found) break;
      ++n;
      x = r->Point.X + 1;
      y = r->Point.Y;
      if (x >= kW) {
        x = 0;
        if (++y >= kH) break;
      }
    }
    benchmark::DoNotOptimize(n);
  }
}

void BM_LeptonicaNextOnPixelWalk(benchmark::State& st) {
  auto& p = pages();
  for (auto _ : st) {
    l_int32 x = 0, y = 0, px = 0, py = 0, n = 0;
    while (nextOnPixelInRaster(p.psparse, x, y, &px, &py)) {
      ++n;
      x = px + 1;
      y = py;
      if (x >= kW) {
        x = 0;
        if (++y >= kH) break;
      }
    }
    benchmark::DoNotOptimize(n);
  }
}

}  // namespace

BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Blit)->Args({CmbOpOr, 0})->Args({CmbOpOr, 3})->Args({CmbOpReplace, 0})->Args({CmbOpReplace, 3})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LeptonicaBlit)->Args({CmbOpOr, 0})->Args({CmbOpOr, 3})->Args({CmbOpReplace, 0})->Args({CmbOpReplace, 3})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Raster)->Arg(12)->Arg(6)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LeptonicaRaster)->Arg(12)->Arg(6)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SymbolBlits)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LeptonicaSymbolBlits)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CountPixels)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LeptonicaCountPixels)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NextOnPixelWalk)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LeptonicaNextOnPixelWalk)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
