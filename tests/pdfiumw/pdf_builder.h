// Builds small PDFs for tests: pages of Helvetica text, optionally a gray image drawn on a
// page and a filled text form field whose value shows only through its widget appearance.
#pragma once

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace testpdf {

struct PageSpec {
  PageSpec(std::string t, bool img = false, std::string field = "")  // NOLINT: implicit
      : text(std::move(t)), image(img), fieldValue(std::move(field)) {}
  std::string text;          // lines separated by "\n"
  bool image = false;        // draws an 8x8 gray image XObject
  std::string fieldValue;    // when set, a filled text field on this page
  bool brokenImage = false;  // draws a JPEG image claiming 20000 x 20000 pixels (400 million)
  bool brokenContent = false;  // ends the content with a stray ")", which content parsing rejects
};

inline std::string escapeText(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '(' || c == ')' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

// A file of `header` and `bodies` as objects 1..N, object 1 the catalog, with an exact
// classic xref table and trailer.
inline std::string AssemblePdf(const std::string& header, const std::vector<std::string>& bodies) {
  std::string out = header;
  std::vector<size_t> offsets;
  for (size_t i = 0; i < bodies.size(); ++i) {
    offsets.push_back(out.size());
    out += std::to_string(i + 1) + " 0 obj\n" + bodies[i] + "\nendobj\n";
  }
  const size_t xref = out.size();
  out += "xref\n0 " + std::to_string(bodies.size() + 1) + "\n0000000000 65535 f \n";
  for (size_t off : offsets) {
    char line[24];
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", off);
    out += line;
  }
  out += "trailer\n<< /Size " + std::to_string(bodies.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return out;
}

inline std::string streamObj(const std::string& dict, const std::string& data) {
  return "<< " + dict + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data +
         "\nendstream";
}

inline std::string Build(const std::vector<PageSpec>& pages) {
  std::vector<std::string> objs;  // object n is objs[n-1]
  auto add = [&](std::string body) {
    objs.push_back(std::move(body));
    return static_cast<int>(objs.size());
  };
  auto ref = [](int n) { return std::to_string(n) + " 0 R"; };
  int catalog = add("");
  int pagesObj = add("");
  int font = add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
  std::string kids, fields;
  for (const auto& p : pages) {
    std::string content = "BT /F1 12 Tf 14 TL 72 720 Td\n";
    size_t start = 0;
    while (start <= p.text.size()) {
      size_t end = p.text.find('\n', start);
      if (end == std::string::npos) end = p.text.size();
      content += "(" + escapeText(p.text.substr(start, end - start)) + ") Tj T*\n";
      start = end + 1;
    }
    content += "ET\n";
    if (p.brokenContent) content += ") Tj\n";
    std::string xobjects;
    if (p.image) {
      std::string px(64, '\0');
      for (int i = 0; i < 64; ++i) px[i] = static_cast<char>((i % 8) * 32);
      int img = add(streamObj("/Type /XObject /Subtype /Image /Width 8 /Height 8 "
                              "/ColorSpace /DeviceGray /BitsPerComponent 8", px));
      xobjects = " /XObject << /Im1 " + ref(img) + " >>";
      content += "q 100 0 0 100 72 300 cm /Im1 Do Q\n";
    }
    if (p.brokenImage) {
      int img = add(streamObj("/Type /XObject /Subtype /Image /Width 20000 /Height 20000 "
                              "/ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /DCTDecode",
                              "not jpeg data at all"));
      xobjects += " /XObject << /Bad " + ref(img) + " >>";
      content += "q 100 0 0 100 72 100 cm /Bad Do Q\n";
    }
    int contents = add(streamObj("", content));
    int page = add("");
    std::string annots;
    if (!p.fieldValue.empty()) {
      std::string ap = "/Tx BMC BT /F1 12 Tf 2 5 Td (" + escapeText(p.fieldValue) + ") Tj ET EMC";
      int apObj = add(streamObj("/Type /XObject /Subtype /Form /BBox [0 0 400 20] "
                                "/Resources << /Font << /F1 " + ref(font) + " >> >>", ap));
      int widget = add("<< /Type /Annot /Subtype /Widget /FT /Tx /T (field" +
                       std::to_string(page) + ") /V (" + escapeText(p.fieldValue) +
                       ") /Rect [72 400 472 420] /F 4 /P " + ref(page) + " /AP << /N " +
                       ref(apObj) + " >> >>");
      annots = " /Annots [" + ref(widget) + "]";
      fields += ref(widget) + " ";
    }
    objs[page - 1] = "<< /Type /Page /Parent " + ref(pagesObj) +
                     " /MediaBox [0 0 612 792] /Resources << /Font << /F1 " + ref(font) + " >>" +
                     xobjects + " >> /Contents " + ref(contents) + annots + " >>";
    kids += ref(page) + " ";
  }
  objs[pagesObj - 1] = "<< /Type /Pages /Kids [" + kids + "] /Count " +
                       std::to_string(pages.size()) + " >>";
  objs[catalog - 1] = "<< /Type /Catalog /Pages " + ref(pagesObj) +
                      (fields.empty() ? "" : " /AcroForm << /Fields [" + fields + "] >>") + " >>";
  return AssemblePdf("%PDF-1.7\n%\xe2\xe3\xcf\xd3\n", objs);
}

}  // namespace testpdf
