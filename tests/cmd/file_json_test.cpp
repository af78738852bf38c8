/*
 * Compares the JSON written for file records with exact expected text, first for whole records and
 * then for single strings. Whole records go through FilesToJSON or FileToJSON, which settle key
 * order, dropped fields and indentation. Strings go through AppendJSONString alone, and readBack
 * decodes the result to show that the original bytes can be recovered from it. The tables in
 * escape_cases.h supply further hidden and ordinary texts.
 */
#include "cmd/file_json.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>

#include "../strutil/escape_cases.h"
#include "strutil/quote.h"

namespace cmd {
namespace {

TEST(FileJSONTest, EmptyListIsNull) { EXPECT_EQ(FilesToJSON({}), "null\n"); }

// Zero numbers, empty strings and false flags drop out of the record, except for the four keys
// below, which are written even when they hold nothing.
TEST(FileJSONTest, MinimalRecordKeepsAlwaysWrittenKeys) {
  File f;
  // The call is made for its effect: it brings the map into being, so the key prints as {}. The
  // record named absent below never makes it and prints null.
  f.MatchesMap();
  f.Skip = true;  // never written
  EXPECT_EQ(FilesToJSON({f}),
            "[\n"
            "  {\n"
            "    \"unique_addresses\": 0,\n"
            "    \"matches\": {},\n"
            "    \"parent_path\": \"\",\n"
            "    \"exact_matches\": 0\n"
            "  }\n"
            "]\n");
  File absent;
  EXPECT_NE(FileToJSON(absent).find("\"matches\": null"), std::string::npos);
}

// The counters run from 1 to 9 in the order their keys are written, so two swapped fields would
// show up as wrong numbers.
TEST(FileJSONTest, FullRecordInFieldOrderWithSortedMatches) {
  File f;
  f.Path = "/d/a<b>&c.txt";
  f.ScanStartedAt = 1700000000000;
  f.ScanFinishedAt = 1700000000123;
  f.Size = 12;
  f.Extension = ".txt";
  f.MimeType = "text/plain";
  f.SHA256 = "ab";
  f.CSZClusters = 1;
  f.UniqueCSZClusters = 2;
  f.UniqueCommonFirstNames = 3;
  f.UniqueCommonLastNames = 4;
  f.PotentialTaxIDsOrSSNs = 5;
  f.TextExtracted = true;
  f.UniqueCommonEmailDomainSuffixes = 6;
  f.UniqueEmails = 7;
  f.UniqueAddresses = 8;
  f.Results = "r";
  // Inserted as ssn, email, address but expected in alphabetical order. A type with no values
  // prints as [] instead of vanishing.
  f.MatchesMap()["ssn"] = {"123-45-6789"};
  f.MatchesMap()["email"] = {"a@b.com", "c@d.com"};
  f.MatchesMap()["address"] = {};
  f.ParentPath = "/d";
  f.ExactMatches = 9;
  EXPECT_EQ(FilesToJSON({f}),
            "[\n"
            "  {\n"
            "    \"path\": \"/d/a\\u003cb\\u003e\\u0026c.txt\",\n"
            "    \"scan_started_at\": 1700000000000,\n"
            "    \"scan_finished_at\": 1700000000123,\n"
            "    \"size\": 12,\n"
            "    \"extension\": \".txt\",\n"
            "    \"mime_type\": \"text/plain\",\n"
            "    \"sha256\": \"ab\",\n"
            "    \"csz_clusters\": 1,\n"
            "    \"unique_csz_clusters\": 2,\n"
            "    \"unique_common_first_names\": 3,\n"
            "    \"unique_common_last_names\": 4,\n"
            "    \"potential_tax_ids_or_ssns\": 5,\n"
            "    \"text_extracted\": true,\n"
            "    \"unique_common_email_domain_suffixes\": 6,\n"
            "    \"unique_emails\": 7,\n"
            "    \"unique_addresses\": 8,\n"
            "    \"results\": \"r\",\n"
            "    \"matches\": {\n"
            "      \"address\": [],\n"
            "      \"email\": [\n"
            "        \"a@b.com\",\n"
            "        \"c@d.com\"\n"
            "      ],\n"
            "      \"ssn\": [\n"
            "        \"123-45-6789\"\n"
            "      ]\n"
            "    },\n"
            "    \"parent_path\": \"/d\",\n"
            "    \"exact_matches\": 9\n"
            "  }\n"
            "]\n");
}

TEST(FileJSONTest, StringEscapes) {
  struct Case {
    const char* name;
    std::string in;
    const char* want;
  };
  const Case kCases[] = {
      {"quote and backslash", "a\"b\\c", "\"a\\\"b\\\\c\""},
      {"controls", std::string("\n\r\t\x01\x1f", 5), "\"\\n\\r\\t\\u0001\\u001f\""},
      {"nul", std::string("a\0b", 3), "\"a\\u0000b\""},
      {"html", "<&>", "\"\\u003c\\u0026\\u003e\""},
      {"invalid utf-8, each byte a lone surrogate", "a\xff\xc3", "\"a\\udcff\\udcc3\""},
      {"surrogate bytes are invalid too", "\xed\xb3\xbf", "\"\\udced\\udcb3\\udcbf\""},
      {"DEL and C1 controls", "\x7f\xc2\x80\xc2\x85\xc2\x9b\xc2\x9f", "\"\\u007f\\u0080\\u0085\\u009b\\u009f\""},
      {"bidi controls", "\xd8\x9c\xe2\x80\x8e\xe2\x80\x8f\xe2\x80\xaa\xe2\x80\xae\xe2\x81\xa6\xe2\x81\xa9",
       "\"\\u061c\\u200e\\u200f\\u202a\\u202e\\u2066\\u2069\""},
      {"escape sequence", "\x1b]0;owned\x07", "\"\\u001b]0;owned\\u0007\""},
      {"no-break space kept", "b\xc2\xa0" "c", "\"b\xc2\xa0" "c\""},
      {"valid utf-8 kept", "w\xc3\xb6rld \xef\xbf\xbd", "\"w\xc3\xb6rld \xef\xbf\xbd\""},
      {"line separator", "\xe2\x80\xa8", "\"\\u2028\""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::string out;
    AppendJSONString(out, c.in);
    EXPECT_EQ(out, c.want);
  }
}

// Reads a JSON string literal back as a reader that keeps lone surrogates would (Python's
// surrogateescape): \udc80-\udcff give back the byte; empty when it is no literal.
std::string readBack(std::string_view lit) {
  if (lit.size() < 2 || lit.front() != '"' || lit.back() != '"') return {};
  std::string out;
  for (size_t i = 1; i + 1 < lit.size(); ++i) {
    const char c = lit[i];
    if (static_cast<unsigned char>(c) < 0x20) return {};  // raw controls are no JSON
    if (c != '\\') {
      out.push_back(c);
      continue;
    }
    const char e = lit[++i];
    switch (e) {
      case 'n': out.push_back('\n'); break;
      case 'r': out.push_back('\r'); break;
      case 't': out.push_back('\t'); break;
      case '"': case '\\': case '/': out.push_back(e); break;
      case 'u': {
        // Here i is on the u, so the four hex digits start at i + 1. Moving i by 4 leaves it on
        // the last digit, and the loop steps past it.
        const auto u = static_cast<char32_t>(std::stoul(std::string(lit.substr(i + 1, 4)), nullptr, 16));
        i += 4;
        if (u >= 0xDC80 && u <= 0xDCFF) {
          // A low surrogate met on its own stands for one raw byte: 0xDCFF - 0xDC00 gives 0xFF.
          out.push_back(static_cast<char>(u - 0xDC00));
        } else if (u >= 0xD800 && u < 0xDC00 && lit.substr(i + 1, 2) == "\\u") {
          const auto lo = static_cast<char32_t>(std::stoul(std::string(lit.substr(i + 3, 4)), nullptr, 16));
          i += 6;
          strutil::AppendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
        } else {
          strutil::AppendUtf8(out, u);
        }
        break;
      }
      // Other escapes, \b and \f among them, make the whole literal unreadable, so a writer that
      // started using them would fail the round trip.
      default: return {};
    }
  }
  return out;
}

// Names that are not valid UTF-8 still name their file, and no two names read the same.
TEST(FileJSONTest, EveryNameReadsBackAsItsOwnBytes) {
  // The first four would collide under a writer that put U+FFFD for each bad byte or left
  // backslashes single.
  const std::string kNames[] = {
      "bad\xff\xfe.txt",
      "bad\xfe\xff.txt",
      "bad\xef\xbf\xbd\xef\xbf\xbd.txt",  // the real replacement characters
      "bad\\udcff\\udcfe.txt",              // backslashes spelling the escapes
      "cut\xe2\x82",
      "\xc3\x28\xa0\xa1",
      "cp437 r\x82sum\x82.txt",
      "x\n\r\x1b]0;t\x07\x7f\xc2\x9b\xe2\x80\xae\xe2\x81\xa8.txt",
      "plain caf\xc3\xa9 \xf0\x9f\x98\x80.txt",
  };
  std::set<std::string> written;
  for (const std::string& name : kNames) {
    SCOPED_TRACE(name);
    std::string out;
    AppendJSONString(out, name);
    EXPECT_EQ(readBack(out), name) << out;
    EXPECT_TRUE(written.insert(out).second) << "two names read the same: " << out;
    for (size_t i = 0; i < out.size();) {
      size_t len;
      const char32_t r = strutil::DecodeRune(out, i, len);
      // An invalid byte decodes as U+FFFD with length 1. The genuine character takes three bytes
      // and is allowed, as the third name contains it.
      EXPECT_FALSE(strutil::IsTerminalControl(r) || (r == 0xFFFD && len == 1)) << "raw rune " << static_cast<unsigned>(r) << " in " << out;
      i += len;
    }
  }
  File f;
  f.Path = kNames[0];
  f.ParentPath = kNames[1];
  const std::string json = FileToJSON(f);
  EXPECT_NE(json.find("\"path\": \"bad\\udcff\\udcfe.txt\""), std::string::npos) << json;
  EXPECT_NE(json.find("\"parent_path\": \"bad\\udcfe\\udcff.txt\""), std::string::npos) << json;
}

// The escape set every surface shares, here as JSON escapes: what a reader reads back is the
// text itself, and what a terminal shows is the escape.
TEST(FileJSONTest, HiddenRunesAreEscapedAndOrdinaryTextIsNot) {
  for (const auto& c : escapecases::HiddenRunes()) {
    SCOPED_TRACE(c.name);
    std::string out;
    AppendJSONString(out, "a" + c.text + ".txt");
    EXPECT_EQ(out, "\"a" + c.json + ".txt\"");
    EXPECT_EQ(readBack(out), "a" + c.text + ".txt");
  }
  // Expected between the quotes unchanged, so a text holding a quote or backslash cannot join this
  // table.
  for (const auto& c : escapecases::OrdinaryTexts()) {
    SCOPED_TRACE(c.name);
    std::string out;
    AppendJSONString(out, c.text);
    EXPECT_EQ(out, "\"" + c.text + "\"");
  }
}

}  // namespace
}  // namespace cmd
