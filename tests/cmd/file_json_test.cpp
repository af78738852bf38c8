#include "cmd/file_json.h"

#include <gtest/gtest.h>

namespace cmd {
namespace {

TEST(FileJSONTest, EmptyListIsNull) { EXPECT_EQ(FilesToJSON({}), "null\n"); }

TEST(FileJSONTest, MinimalRecordKeepsAlwaysWrittenKeys) {
  File f;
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
      {"invalid utf-8", "a\xff\xc3", "\"a\\ufffd\\ufffd\""},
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

}  // namespace
}  // namespace cmd
