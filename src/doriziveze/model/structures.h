// Two small values of the document model: a PDF rectangle (page boxes, bounding boxes) and a
// PDF date (a page's /LastModified, signing times).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "doriziveze/core/pdf_object.h"
#include "doriziveze/model/errors.h"

namespace doriziveze::model {

// Four coordinates exactly as read: never normalised, so Llx may exceed Urx.
struct PdfRectangle {
  double Llx = 0;
  double Lly = 0;
  double Urx = 0;
  double Ury = 0;

  double Width() const;
  double Height() const;
  // A new array of four reals [Llx Lly Urx Ury].
  std::shared_ptr<core::PdfObjectArray> ToPdfObject() const;
};

// From an array's elements: exactly four ("invalid rectangle array, len != 4"), each directly
// an integer or a real (references are not followed; else core::ErrNotANumber).
[[nodiscard]] Result<PdfRectangle> NewPdfRectangle(const std::vector<core::PdfObjectPtr>& arr);

// A calendar time in a zone of fixed offset, its fields normalised (month 13 of 2020 is
// January 2021).
struct FixedZoneTime {
  std::int64_t Year = 0;
  int Month = 1;  // 1..12
  int Day = 1;    // 1..31
  int Hour = 0;
  int Minute = 0;
  int Second = 0;
  std::int64_t OffsetSeconds = 0;  // east of universal time
  std::string ZoneName;            // "UTC+0530", ...

  // Seconds since 1970-01-01T00:00:00 universal time.
  std::int64_t Unix() const;
};

// A PDF date as read: no field is range checked.
struct PdfDate {
  std::int64_t year = 0;
  std::int64_t month = 0;
  std::int64_t day = 0;
  std::int64_t hour = 0;
  std::int64_t minute = 0;
  std::int64_t second = 0;
  char utOffsetSign = 0;  // '+', '-' or 'Z'
  std::int64_t utOffsetHours = 0;
  std::int64_t utOffsetMins = 0;

  // The date as a literal string "D:YYYYMMDDHHmmSS" + sign + "HH'mm'".
  std::shared_ptr<core::PdfObjectString> ToPdfObject() const;
  FixedZoneTime ToTime() const;
};

// The first date in the text: optional blanks, "D", blanks, ":", blanks, fourteen digits, then
// optionally a sign '+', '-' or 'Z', two digits of hours, an apostrophe, two digits of minutes.
// Text before and after is ignored. None: "invalid date string (TEXT)".
[[nodiscard]] Result<PdfDate> NewPdfDate(std::string_view dateStr);

}  // namespace doriziveze::model
