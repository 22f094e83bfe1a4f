/*
 * Tests the date and time conversions in values/datetime.h: calendar dates to day numbers and
 * back, day numbers to and from date text in two field orders and two lengths, seconds to and from
 * time text, weekday and month names, and the stored byte forms of dates and times. Known pairs
 * check each direction, and loops over many days check that the conversions agree with each other.
 */
#include "values/datetime.h"

#include <gtest/gtest.h>

#include <vector>

namespace kwx {
namespace {

struct DayCase {
  int64_t year;
  int month, day;
  int64_t number;
};

// 1900-02-28 and 1900-03-01 are consecutive numbers, so 1900 has no 29 February. 2000 has one.
TEST(DayNumbers, KnownDatesBothWays) {
  const DayCase cases[] = {
      {2000, 1, 1, 2451545}, {1, 1, 1, 1721426},     {2000, 2, 29, 2451604}, {2000, 3, 1, 2451605},
      {1900, 2, 28, 2415079}, {1900, 3, 1, 2415080}, {1999, 12, 31, 2451544}, {2024, 2, 29, 2460370},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(dateToDayNumber(c.year, c.month, c.day), c.number) << c.year << "-" << c.month << "-" << c.day;
    CalendarDate d = dayNumberToDate(c.number);
    EXPECT_EQ(d.year, c.year);
    EXPECT_EQ(d.month, c.month);
    EXPECT_EQ(d.day, c.day);
  }
}

// Each day number from 1800 to 2199 must map to a date that maps back to the same number. prev
// confirms the loop reached end - 1.
TEST(DayNumbers, RoundTripOverFourHundredYears) {
  int64_t start = dateToDayNumber(1800, 1, 1), end = dateToDayNumber(2200, 1, 1);
  int64_t prev = start - 1;
  for (int64_t n = start; n < end; ++n) {
    CalendarDate d = dayNumberToDate(n);
    ASSERT_EQ(dateToDayNumber(d.year, d.month, d.day), n);
    ASSERT_GE(d.day, 1);
    ASSERT_LE(d.day, 31);
    prev = n;
  }
  EXPECT_EQ(prev, end - 1);
}

TEST(DayNumbers, NextDayAcrossLeapFebruaries) {
  EXPECT_EQ(dayNumberToText(dateToDayNumber(2000, 2, 29) + 1, 10, 0), "03/01/2000");
  EXPECT_EQ(dayNumberToText(dateToDayNumber(1900, 2, 28) + 1, 10, 0), "03/01/1900");
}

struct TextCase {
  uint32_t number;
  int length;
  uint8_t order;
  const char* text;
};

// Order 0 puts the month first and order 1 the day: 2451606 (2 March 2000) gives 03/02 and 02/03.
// Length 8 uses a two-digit year, and day number 0 gives blanks of the given length. Only the
// 10-character texts are read back, because a short year is read as 19xx.
TEST(DateText, BothOrdersAndShortDates) {
  const TextCase cases[] = {
      {2451545, 10, 0, "01/01/2000"}, {2451545, 10, 1, "01/01/2000"}, {2451606, 10, 0, "03/02/2000"},
      {2451606, 10, 1, "02/03/2000"}, {2451606, 8, 0, "03/02/00"},    {2451606, 8, 1, "02/03/00"},
      {0, 10, 0, "          "},       {0, 8, 1, "        "},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(dayNumberToText(c.number, c.length, c.order), c.text);
    if (c.number != 0 && c.length == 10) {
      EXPECT_EQ(textToDayNumber(c.text, c.order, false), c.number);
    }
  }
}

TEST(DateText, ReadingTexts) {
  EXPECT_EQ(textToDayNumber("  /  /    ", 0, false), 0u);
  // With the short flag, year 00 is read as 1900.
  EXPECT_EQ(textToDayNumber("03/02/00", 0, true), dateToDayNumber(1900, 3, 2));  // short: 19xx
  EXPECT_EQ(textToDayNumber("02/03/05", 1, true), dateToDayNumber(1905, 3, 2));
  EXPECT_EQ(textToDayNumber("12/31/1999", 0, false), 2451544u);
  // Impossible dates are not rejected: 31 February is 3 March.
  EXPECT_EQ(textToDayNumber("02/31/2001", 0, false), dateToDayNumber(2001, 3, 3));
  // The converted date is left for the month name.
  CalendarDate c;
  dayNumberToText(2451606, 10, 0, &c);
  EXPECT_EQ(c.month, 3);
  EXPECT_EQ(c.day, 2);
  EXPECT_EQ(c.year, 2000);
}

TEST(DateNames, WeekdaysAndMonths) {
  EXPECT_EQ(dayOfWeek(dayNumberToDate(2451545)), 6);  // 1 January 2000 was a Saturday
  EXPECT_EQ(dayName(dayOfWeek(dayNumberToDate(2451545)) + 1), "Saturday");
  // The expected values show that dayOfWeek counts from 0 for Sunday, while dayName is 1-based,
  // hence the + 1.
  EXPECT_EQ(dayOfWeek({2024, 6, 9}), 0);  // a Sunday
  EXPECT_EQ(dayOfWeek({1900, 3, 1}), 4);  // a Thursday
  // The day of week agrees with the day number for every day of a leap cycle.
  int64_t base = 2451545;
  // 1461 days is four years including one leap day. Each day must be (6 + k) mod 7, counting on
  // from Saturday.
  for (int64_t k = 0; k < 1461; ++k)
    ASSERT_EQ(dayOfWeek(dayNumberToDate(base + k)), static_cast<int>((6 + k) % 7)) << k;
  EXPECT_EQ(dayName(1), "Sunday");
  EXPECT_EQ(monthName(1), "January");
  EXPECT_EQ(monthName(12), "December");
  EXPECT_EQ(monthName(13), "");
}

TEST(TimeText, ShowsAndReads) {
  EXPECT_EQ(secondsToText(3661), "01:01:01");
  // Hours are not reduced modulo 24, so 90000 seconds shows as 25 hours.
  EXPECT_EQ(secondsToText(90000), "25:00:00");
  EXPECT_EQ(secondsToText(0), "00:00:00");
  EXPECT_EQ(textToSeconds("23:59:59"), 86399u);
  EXPECT_EQ(textToSeconds("01:01:01"), 3661u);
}

TEST(StoredForms, PackedBytes) {
  std::vector<uint8_t> d(4), t(3);
  // Writes a day number into four bytes and reads it back.
  writeDateBytes(d, 2451545);
  EXPECT_EQ(d, (std::vector<uint8_t>{0x02, 0x45, 0x15, 0x45}));
  EXPECT_EQ(readDateBytes(d), 2451545u);
  writeTimeBytes(t, 3661);
  EXPECT_EQ(t, (std::vector<uint8_t>{0x00, 0x36, 0x61}));
  EXPECT_EQ(readTimeBytes(t), 3661u);
}

}  // namespace
}  // namespace kwx
