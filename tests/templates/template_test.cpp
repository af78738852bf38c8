/*
 * Renders the built-in views through one shared Template and searches the output text for what
 * must and must not be there. The views are given ctemplate dictionaries, either empty or filled
 * with values that try to break out of their place in the page. Errors come back as results whose
 * ok() is false, both from parsing and from rendering.
 */
#include "templates/template.h"

#include <gtest/gtest.h>

#include <string>

namespace templates {
namespace {

// Made on first use and then shared by the tests here, which only render from it.
const Template& builtin() {
  static const Template t = Template::New();
  return t;
}

TEST(TemplateTest, FullPagesGetTheFrameAndTitleFragmentsDoNot) {
  struct Case {
    const char* view;
    const char* title;  // null for a fragment
  };
  static const Case kCases[] = {
      {"index.html", "<title>Home | Velmorandi</title>"},
      {"files_list.html", "<title>Files | Velmorandi</title>"},
      {"files_unscanned_list.html", "<title>Unscanned Files | Velmorandi</title>"},
      {"file_info.html", nullptr},
      {"scan_file.html", nullptr},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.view);
    // Left empty on purpose: a view must render, frame and title included, with no data set.
    ctemplate::TemplateDictionary data("data");
    std::string out;
    ASSERT_TRUE(builtin().Render(out, c.view, data).ok());
    if (c.title != nullptr) {
      EXPECT_NE(out.find(c.title), std::string::npos);
      EXPECT_NE(out.find("data-theme=\"nord\""), std::string::npos);
      EXPECT_NE(out.find("id=\"file_info2\""), std::string::npos);
    } else {
      EXPECT_EQ(out.find("<html"), std::string::npos);
    }
    // Nothing is loaded from outside this server.
    EXPECT_EQ(out.find("src=\"http"), std::string::npos);
    EXPECT_EQ(out.find("href=\"http"), std::string::npos);
  }
}

TEST(TemplateTest, ValuesAreEscapedForTheirPlace) {
  ctemplate::TemplateDictionary data("data");
  ctemplate::TemplateDictionary* row = data.AddSectionDictionary("FILE");
  // Written raw, the quote after 7 would close the href and let onclick become an attribute of its
  // own.
  row->SetValue("FILE_INFO_URL", "/file_info?id=7\" onclick=\"x");
  // The shown path is written part by part (a break opportunity after each "/").
  row->AddSectionDictionary("PATH_PART")->SetValue("PART", "/tmp/a&b=<x>\"'.txt");
  row->SetValue("TYPES_WITH_COUNTS", "<script>alert(1)</script>");
  data.SetValue("BACK_URL", "javascript:alert(1)");
  std::string out;
  ASSERT_TRUE(builtin().Render(out, "files_list.html", data).ok());
  // A link stays inside its attribute.
  EXPECT_EQ(out.find("\" onclick"), std::string::npos) << out;
  // Shows the link was really written; the check above would also pass if the value had been
  // dropped.
  EXPECT_NE(out.find("href=\"/file_info?id=7"), std::string::npos) << out;
  EXPECT_NE(out.find(">/tmp/a&amp;b=&lt;x&gt;&quot;&#39;.txt<"), std::string::npos);
  EXPECT_NE(out.find("&lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos);
  EXPECT_EQ(out.find("<script>alert"), std::string::npos);
  // A link value must be a safe URL.
  EXPECT_EQ(out.find("javascript:"), std::string::npos);
}

TEST(TemplateTest, UnknownViewAndTheFrameAreErrors) {
  ctemplate::TemplateDictionary data("data");
  // The first name matches no view, while the second is the frame, which is not to be rendered as
  // a page by itself.
  for (const char* name : {"nope.html", "base.html"}) {
    SCOPED_TRACE(name);
    std::string out;
    EXPECT_FALSE(builtin().Render(out, name, data).ok());
  }
}

TEST(TemplateTest, AViewThatDoesNotParseFails) {
  // The section OPEN is never closed, which makes the template malformed.
  auto t = Template::Parse({{"bad.html", "{{%AUTOESCAPE context=\"HTML\"}}{{#OPEN}}x"}});
  ASSERT_FALSE(t.ok());
  EXPECT_NE(t.error().message().find("bad.html"), std::string::npos);
}

}  // namespace
}  // namespace templates
