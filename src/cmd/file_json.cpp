#include "cmd/file_json.h"

#include <cstdint>

#include "strutil/quote.h"

namespace cmd {

namespace {

constexpr char kHex[] = "0123456789abcdef";

void AppendUnit(std::string& out, uint32_t u) {
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out.push_back(kHex[(u >> shift) & 0xf]);
}

// A rune past the first plane (a tag character) is written as its surrogate pair.
void AppendEscape(std::string& out, uint32_t r) {
  if (r < 0x10000) {
    AppendUnit(out, r);
    return;
  }
  AppendUnit(out, 0xD800u + ((r - 0x10000u) >> 10));
  AppendUnit(out, 0xDC00u + ((r - 0x10000u) & 0x3FFu));
}

void NewLine(std::string& out, int level) {
  out.push_back('\n');
  out.append(static_cast<size_t>(level) * 2, ' ');
}

// Writes the members of one object; `first` tracks whether a comma is due.
class ObjectWriter {
 public:
  ObjectWriter(std::string& out, int level) : out_(out), level_(level) { out_.push_back('{'); }
  void Key(std::string_view k) {
    if (!first_) out_.push_back(',');
    first_ = false;
    NewLine(out_, level_ + 1);
    AppendJSONString(out_, k);
    out_ += ": ";
  }
  void Int(std::string_view k, int64_t v, bool always = false) {
    if (v == 0 && !always) return;
    Key(k);
    out_ += std::to_string(v);
  }
  void Uint(std::string_view k, uint64_t v) {
    if (v == 0) return;
    Key(k);
    out_ += std::to_string(v);
  }
  void Text(std::string_view k, std::string_view v, bool always = false) {
    if (v.empty() && !always) return;
    Key(k);
    AppendJSONString(out_, v);
  }
  void Bool(std::string_view k, bool v) {
    if (!v) return;
    Key(k);
    out_ += "true";
  }
  void End() {
    if (!first_) NewLine(out_, level_);
    out_.push_back('}');
  }
  int level() const { return level_; }

 private:
  std::string& out_;
  int level_;
  bool first_ = true;
};

void AppendMatches(std::string& out, const std::optional<MatchMap>& matches, int level) {
  if (!matches) {
    out += "null";
    return;
  }
  ObjectWriter w(out, level);
  for (const auto& [type, texts] : *matches) {  // std::map: keys already sorted
    w.Key(type);
    if (texts.empty()) {
      out += "[]";
      continue;
    }
    out.push_back('[');
    for (size_t i = 0; i < texts.size(); ++i) {
      if (i > 0) out.push_back(',');
      NewLine(out, level + 2);
      AppendJSONString(out, texts[i]);
    }
    NewLine(out, level + 1);
    out.push_back(']');
  }
  w.End();
}

}  // namespace

void AppendJSONString(std::string& out, std::string_view s) {
  out.push_back('"');
  strutil::EscapeSet hidden;
  size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    size_t len = 1;
    const char32_t r = c < 0x80 ? c : strutil::DecodeRune(s, i, len);
    const bool hide = hidden.Escapes(r);
    switch (r) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '<': case '>': case '&': AppendEscape(out, r); break;
      default:
        if (r == 0xfffd && len == 1 && c >= 0x80) {
          // A byte that begins no UTF-8 sequence (0x80 to 0xff) is the lone low surrogate
          // U+DC00 + byte, as file names of no declared encoding are carried: the name still
          // names its file, no two names read the same (no valid UTF-8 decodes to a surrogate)
          // and JSON readers accept the escape.
          AppendEscape(out, 0xDC00u + c);
        } else if (hide) {
          // Controls would drive a terminal the JSON is printed on (line and paragraph
          // separators end lines in JavaScript), and the rest of the set hides what a name is.
          AppendEscape(out, static_cast<uint32_t>(r));
        } else {
          out.append(s.substr(i, len));
        }
    }
    i += len;
  }
  out.push_back('"');
}

std::string FileToJSON(const File& f, int indent) {
  std::string out;
  ObjectWriter w(out, indent);
  w.Text("path", f.Path);
  w.Int("scan_started_at", f.ScanStartedAt);
  w.Int("scan_finished_at", f.ScanFinishedAt);
  w.Uint("size", f.Size);
  w.Text("extension", f.Extension);
  w.Text("mime_type", f.MimeType);
  w.Text("sha256", f.SHA256);
  w.Int("csz_clusters", f.CSZClusters);
  w.Int("unique_csz_clusters", f.UniqueCSZClusters);
  w.Int("unique_common_first_names", f.UniqueCommonFirstNames);
  w.Int("unique_common_last_names", f.UniqueCommonLastNames);
  w.Int("potential_tax_ids_or_ssns", f.PotentialTaxIDsOrSSNs);
  w.Bool("text_extracted", f.TextExtracted);
  w.Int("unique_common_email_domain_suffixes", f.UniqueCommonEmailDomainSuffixes);
  w.Int("unique_emails", f.UniqueEmails);
  w.Int("unique_addresses", f.UniqueAddresses, true);
  w.Text("results", f.Results);
  w.Key("matches");
  AppendMatches(out, f.Matches, indent + 1);
  w.Text("parent_path", f.ParentPath, true);
  w.Int("exact_matches", f.ExactMatches, true);
  w.End();
  return out;
}

std::string FilesToJSON(const std::vector<File>& files) {
  if (files.empty()) return "null\n";
  std::string out = "[";
  for (size_t i = 0; i < files.size(); ++i) {
    if (i > 0) out.push_back(',');
    NewLine(out, 1);
    out += FileToJSON(files[i], 1);
  }
  out += "\n]\n";
  return out;
}

}  // namespace cmd
