/*
 * Packs and unpacks run-length data: a length byte below 128 announces literal bytes, one above
 * 128 a repeated byte, and 128 itself ends the data. The encoder gathers literals and runs in
 * turn, and the two are never pending together.
 */
#include <string>

#include "doriziveze/core/filter_codecs.h"

namespace doriziveze::core {
namespace {

common::Error decodedLimit(std::size_t maxOut) {
  return common::Error("decoded data exceeds the limit of " + std::to_string(maxOut) + " bytes");
}

}  // namespace

common::Result<Bytes> runLengthDecode(ByteView in, std::size_t maxOut) {
  Bytes out;
  std::size_t i = 0;
  for (;;) {
    if (i >= in.size()) return common::Error("EOF");
    const std::uint8_t len = in[i++];
    if (len == 128) return out;
    if (len < 128) {
      // Length 0 stands for one literal byte, 127 for 128 of them.
      const std::size_t n = std::size_t{len} + 1;
      if (in.size() - i < n) return common::Error("EOF");
      if (out.size() + n > maxOut) return decodedLimit(maxOut);
      out.insert(out.end(), in.data() + i, in.data() + i + n);
      i += n;
    } else {
      if (i >= in.size()) return common::Error("EOF");
      // 255 repeats the byte twice, 129 repeats it 128 times.
      const std::size_t n = 257 - std::size_t{len};
      if (out.size() + n > maxOut) return decodedLimit(maxOut);
      out.insert(out.end(), n, in[i++]);
    }
  }
}

// Example: A A A B gives 254 A, 0 B, 128.
Bytes runLengthEncode(ByteView in) {
  Bytes out;
  if (in.empty()) return out;
  Bytes literal;
  std::size_t run = 0;        // equal bytes ending at the previous byte
  bool runInLiteral = false;  // a run of one still sits at the end of the literal group
  std::uint8_t prev = 0;
  auto flushLiteral = [&] {
    if (literal.empty()) return;
    out.push_back(static_cast<std::uint8_t>(literal.size() - 1));
    out.insert(out.end(), literal.begin(), literal.end());
    literal.clear();
  };
  auto flushRun = [&](std::uint8_t b) {
    out.push_back(static_cast<std::uint8_t>(257 - run));
    out.push_back(b);
  };
  auto addLiteral = [&](std::uint8_t b) {
    literal.push_back(b);
    if (literal.size() == 127) {
      flushLiteral();
      // The byte has left with its group, so the run starts over; an equal next byte must not try
      // to take it back.
      run = 0;
    }
  };
  for (std::size_t k = 0; k < in.size(); ++k) {
    const std::uint8_t c = in[k];
    if (k > 0 && c == prev) {
      // The previous byte turns out to start a run and moves out of the literals. For A B B, the
      // group A B shrinks to A and is written before the run of B.
      if (run == 1 && runInLiteral) {
        literal.pop_back();
        flushLiteral();
      }
      ++run;
      runInLiteral = false;
      if (run == 127) {
        flushRun(c);
        run = 0;
      }
    } else {
      if (run > 1) {
        flushRun(prev);
      } else if (run == 1 && !runInLiteral) {
        // A lone byte left after a full group or run was held back in run alone and joins the
        // literals now.
        addLiteral(prev);
      }
      run = 1;
      runInLiteral = true;
      addLiteral(c);
      if (run == 0) runInLiteral = false;
    }
    prev = c;
  }
  if (!literal.empty()) {
    flushLiteral();
  } else if (run > 1) {
    flushRun(prev);
  } else if (run == 1) {
    out.push_back(0);
    out.push_back(prev);
  }
  out.push_back(128);
  return out;
}

}  // namespace doriziveze::core
