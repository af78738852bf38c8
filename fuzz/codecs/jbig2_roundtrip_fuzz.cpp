// A bitmap of at most 256 x 256 made from the input (size and mode from the first three
// bytes, pixels from the rest, repeated), encoded as a generic page that our decoder must
// decode to itself (pad bits cleared), and as a classified page that it must decode to the
// classifier's own reconstruction.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "doriziveze/internal/jbig2/document/document.h"
#include "doriziveze/internal/jbig2/encoder/classer/classer.h"
#include "decoded_page.h"

using namespace doriziveze::internal::jbig2;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4 || size > 70000) return 0;
  const std::int64_t w = 1 + data[0], h = 1 + data[1];
  const std::uint8_t mode = data[2];
  auto bm = *bitmap::New(w, h);
  for (std::size_t i = 0; i < bm->Data.size(); ++i) bm->Data[i] = data[3 + i % (size - 3)];
  auto want = *bm->Copy();
  want->SetPadBits(0);
  auto doc = document::InitEncodeDocument(false);
  if (!doc->AddGenericPage(bm, (mode & 1) != 0)) std::abort();
  auto out = doc->Encode();
  if (!out) std::abort();
  if (testing::DecodedPageRows(*out, w) != want->Data) std::abort();
  auto cdoc = document::InitEncodeDocument(false);
  const int method = (mode & 2) ? encoder::classer::Correlation : encoder::classer::RankHaus;
  if (!cdoc->AddClassifiedPage(*bm->Copy(), method)) std::abort();
  auto cout = cdoc->Encode();
  if (!cout) std::abort();
  auto rec = cdoc->Reconstruction(1);
  if (!rec) std::abort();
  auto recRows = *(*rec)->Copy();
  recRows->SetPadBits(0);
  if (testing::DecodedPageRows(*cout, w) != recRows->Data) std::abort();
  return 0;
}
