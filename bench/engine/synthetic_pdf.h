// The generated documents of the engine's benchmarks: `pages` pages, each with its own Flate
// content stream of some text, one shared font, under a flat page-tree root (fanout 0) or a
// balanced tree with at most `fanout` kids per node, as producers write it.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "../../tests/pdfiumw/pdf_builder.h"
#include "doriziveze/common/byte_view.h"
#include "doriziveze/core/flate_encoder.h"

namespace bench {

// A file of HEADER and the BODIES as objects 1..N, with a classic xref table and trailer.
inline std::string AssemblePdf(const std::string& header, const std::vector<std::string>& bodies) {
  return testpdf::AssemblePdf(header, bodies);
}

inline std::string SyntheticPdf(int pages, int fanout = 0) {
  using namespace doriziveze;
  std::vector<std::string> bodies(3);
  auto add = [&](std::string body) {
    bodies.push_back(std::move(body));
    return static_cast<int>(bodies.size());
  };
  bodies[0] = "<</Type /Catalog /Pages 2 0 R>>";
  bodies[2] = "<</Type /Font /Subtype /Type1 /BaseFont /Helvetica>>";
  auto flate = core::NewFlateEncoder();
  // Leaves first, each page followed by its content; their parents are filled in below.
  std::vector<int> level;
  for (int i = 0; i < pages; ++i) {
    int page = add("");
    std::string text = "BT /F1 10 Tf 72 720 Td\n";
    for (int line = 0; line < 40; ++line) {
      text += "(Page " + std::to_string(i) + " line " + std::to_string(line) +
              ": the quick brown fox jumps over the lazy dog) Tj 0 -14 Td\n";
    }
    text += "ET\n";
    auto z = flate->EncodeBytes(common::ToBytes(text));
    std::string data(z->begin(), z->end());
    add("<</Filter /FlateDecode /Length " + std::to_string(data.size()) + ">>\nstream\n" + data + "\nendstream");
    level.push_back(page);
  }
  std::vector<int> parentOf(static_cast<std::size_t>(pages) * 4 + 8, 2);
  std::vector<int> counts(parentOf.size(), 1);
  // Interior levels until one node is left, which becomes object 2 (the root).
  while (fanout > 0 && static_cast<int>(level.size()) > fanout) {
    std::vector<int> up;
    for (std::size_t at = 0; at < level.size(); at += static_cast<std::size_t>(fanout)) {
      std::string kids;
      int count = 0;
      int node = add("");
      if (static_cast<std::size_t>(node) >= parentOf.size()) {
        parentOf.resize(static_cast<std::size_t>(node) * 2, 2);
        counts.resize(parentOf.size(), 1);
      }
      for (std::size_t k = at; k < level.size() && k < at + static_cast<std::size_t>(fanout); ++k) {
        kids += std::to_string(level[k]) + " 0 R ";
        parentOf[static_cast<std::size_t>(level[k])] = node;
        count += counts[static_cast<std::size_t>(level[k])];
      }
      counts[static_cast<std::size_t>(node)] = count;
      bodies[static_cast<std::size_t>(node - 1)] = "<</Type /Pages /Count " + std::to_string(count) + " /Kids [" + kids + "]>>";
      up.push_back(node);
    }
    level = std::move(up);
  }
  std::string kids;
  for (int k : level) {
    kids += std::to_string(k) + " 0 R ";
    parentOf[static_cast<std::size_t>(k)] = 2;
  }
  bodies[1] = "<</Type /Pages /Count " + std::to_string(pages) + " /Kids [" + kids + "]>>";
  for (std::size_t n = 1; n <= bodies.size(); ++n) {
    auto& b = bodies[n - 1];
    if (b.rfind("<</Type /Pages", 0) == 0 && n != 2) b.insert(b.size() - 2, " /Parent " + std::to_string(parentOf[n]) + " 0 R");
  }
  for (int i = 0; i < pages; ++i) {
    int page = 4 + 2 * i;
    bodies[static_cast<std::size_t>(page - 1)] = "<</Type /Page /Parent " + std::to_string(parentOf[static_cast<std::size_t>(page)]) +
                                                 " 0 R /MediaBox [0 0 612 792] /Resources <</Font <</F1 3 0 R>>>> /Contents " +
                                                 std::to_string(page + 1) + " 0 R>>";
  }

  return AssemblePdf("%PDF-1.5\n", bodies);
}

}  // namespace bench
