/*
 * Checks how rectangles and dates are read from PDF values and written back. Both readers return
 * either a record or an error, and the tests compare exact fields, messages and output text. Dates
 * are also converted to a time with a fixed zone, where out-of-range fields carry over.
 */
#include "doriziveze/model/structures.h"

#include <gtest/gtest.h>

#include "doriziveze/core/errors.h"
#include "doriziveze/core/parser.h"

namespace doriziveze::model {
namespace {

using namespace core;

// The corners are given in reverse and stay so: Llx is 612 and Urx 0.5. Width and Height are still
// positive, 612 - 0.5 = 611.5 and 792 - 0.
TEST(Rectangle, ReadsFourNumbersAsTheyAre) {
  auto r = NewPdfRectangle({MakeInteger(612), MakeInteger(792), MakeFloat(0.5), MakeInteger(0)});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Llx, 612);
  EXPECT_EQ(r->Urx, 0.5);
  EXPECT_EQ(r->Width(), 611.5);
  EXPECT_EQ(r->Height(), 792);
  auto arr = r->ToPdfObject();
  ASSERT_EQ(arr->Len(), 4);
  for (const auto& e : arr->Elements()) EXPECT_TRUE(As<PdfObjectFloat>(e));  // reals even when whole
  EXPECT_EQ(arr->WriteString(), "[612 792 0.5 0]");

  EXPECT_EQ(NewPdfRectangle({MakeInteger(1), MakeInteger(2), MakeInteger(3), MakeInteger(4), MakeInteger(5)})
                .error()
                .message(),
            "invalid rectangle array, len != 4");
  // A reference is not followed, even as the last of four elements.
  auto ref = NewPdfRectangle({MakeInteger(1), MakeInteger(2), MakeInteger(3), std::make_shared<PdfObjectReference>()});
  ASSERT_FALSE(ref);
  EXPECT_TRUE(common::Is(ref.error(), ErrNotANumber));
}

// Fourteen digits are required and their ranges are not checked, so month 13 loads. A zone that is
// missing or cannot be read, as in +5 or x+01, gives '+' with offset 0.
TEST(Date, ReadsTheFirstDateInTheText) {
  struct Case {
    const char* text;
    std::int64_t year, month, day, hour, minute, second;
    char sign;
    std::int64_t offH, offM;
  } cases[] = {
      {"D:20200102030405Z", 2020, 1, 2, 3, 4, 5, 'Z', 0, 0},
      {"D:20200102030405+05'30'", 2020, 1, 2, 3, 4, 5, '+', 5, 30},
      {"D:20200102030405-08'00", 2020, 1, 2, 3, 4, 5, '-', 8, 0},
      {"D:20200102030405", 2020, 1, 2, 3, 4, 5, '+', 0, 0},
      {"D:20200102030405x+01", 2020, 1, 2, 3, 4, 5, '+', 0, 0},
      {"D:20201399999999-0130", 2020, 13, 99, 99, 99, 99, '-', 1, 30},
      {"junk D D: 1 \t D :\n 19991231235959Z", 1999, 12, 31, 23, 59, 59, 'Z', 0, 0},
      {"D:20200102030405+5", 2020, 1, 2, 3, 4, 5, '+', 0, 0},
  };
  for (const auto& c : cases) {
    auto d = NewPdfDate(c.text);
    ASSERT_TRUE(d) << c.text;
    EXPECT_EQ(std::vector<std::int64_t>({d->year, d->month, d->day, d->hour, d->minute, d->second, d->utOffsetHours,
                                         d->utOffsetMins}),
              std::vector<std::int64_t>({c.year, c.month, c.day, c.hour, c.minute, c.second, c.offH, c.offM}))
        << c.text;
    EXPECT_EQ(d->utOffsetSign, c.sign) << c.text;
  }
  // The third text lacks the D: prefix, and the fourth has 13 digits, one too few.
  for (const char* bad : {"D:2020", "D:202001", "2020010203040506", "D:2020010203040", ""}) {
    auto d = NewPdfDate(bad);
    ASSERT_FALSE(d) << bad;
    EXPECT_EQ(d.error().message(), std::string("invalid date string (") + bad + ")");
  }
}

TEST(Date, WritesAndConvertsToTime) {
  EXPECT_EQ(NewPdfDate("D:20200102030405Z")->ToPdfObject()->Str(), "D:20200102030405Z00'00'");
  // The sign of a default date is a zero byte, so the length is passed: 2 + 14 + 1 + 6 = 23. The
  // literal is split because \0 followed directly by 00 would be read as one octal escape.
  EXPECT_EQ(PdfDate{}.ToPdfObject()->Str(), std::string("D:00000000000000\0" "00'00'", 23));
  EXPECT_FALSE(PdfDate{}.ToPdfObject()->IsHexadecimal());

  auto t = NewPdfDate("D:20200102030405-08'00'")->ToTime();
  EXPECT_EQ(t.ZoneName, "UTC-0800");
  EXPECT_EQ(t.OffsetSeconds, -8 * 3600);
  EXPECT_EQ(t.Unix(), 1577934245 + 8 * 3600);  // 2020-01-02T03:04:05 at UTC-8
  auto east = NewPdfDate("D:20200102030405+05'30'")->ToTime();
  EXPECT_EQ(east.Unix(), 1577934245 - 5 * 3600 - 30 * 60);
  // After Z the written offset is ignored.
  EXPECT_EQ(NewPdfDate("D:20200102030405Z07'00'")->ToTime().OffsetSeconds, 0);

  // Fields carry upward as in 24:60:60 on 29 February: hour 24 gives 1 March, minute 60 gives
  // 01:00 and second 60 gives 01:01:00. Month 0 is December of the year before.
  struct Carry {
    const char* text;
    std::int64_t year;
    int month, day, hour, minute, second;
  } carries[] = {
      {"D:20201301000000", 2021, 1, 1, 0, 0, 0},
      {"D:20201032000000", 2020, 11, 1, 0, 0, 0},
      {"D:20200001000000", 2019, 12, 1, 0, 0, 0},
      {"D:20200229246060", 2020, 3, 1, 1, 1, 0},
      {"D:20201231235960", 2021, 1, 1, 0, 0, 0},
  };
  for (const auto& c : carries) {
    auto t2 = NewPdfDate(c.text)->ToTime();
    EXPECT_EQ(std::vector<std::int64_t>({t2.Year, t2.Month, t2.Day, t2.Hour, t2.Minute, t2.Second}),
              std::vector<std::int64_t>({c.year, c.month, c.day, c.hour, c.minute, c.second}))
        << c.text;
  }
}

}  // namespace
}  // namespace doriziveze::model
