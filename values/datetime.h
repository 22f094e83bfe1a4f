// Dates as Julian day numbers and times as seconds since midnight, and their texts.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace kwx {

struct CalendarDate {
  int64_t year = 0;
  int month = 0;
  int day = 0;
};

// Day number 2451545 is 1 January 2000; the proleptic Gregorian calendar throughout.
CalendarDate dayNumberToDate(int64_t dayNumber);
int64_t dateToDayNumber(int64_t year, int month, int day);
// 0 Sunday .. 6 Saturday.
int dayOfWeek(const CalendarDate& date);

// Names with 1-based numbers: day 1 Sunday .. 7 Saturday, month 1 January .. 12 December.
std::string_view dayName(int number);
std::string_view monthName(int number);

// Date text of a day number (0 = the empty date, shown as blanks): month, day and year
// separated by "/", day first when dateOrder is 1. Length 10 writes the year with four
// digits, length 8 with its last two. `converted`, when given, receives the date used.
std::string dayNumberToText(uint32_t dayNumber, int length, uint8_t dateOrder,
                            CalendarDate* converted = nullptr);
// Reads a date text digit by digit without validity checks. A text whose first two
// characters are blanks is the empty date (0). With shortYear the year is 19 and the two
// digits at positions 7-8, otherwise the four digits at positions 7-10.
uint32_t textToDayNumber(std::string_view text, uint8_t dateOrder, bool shortYear);

// "HH:MM:SS" of a number of seconds (hours may pass 23).
std::string secondsToText(uint32_t seconds);
// Reads the digits at positions 1, 4 and 7 as hours, minutes and seconds.
uint32_t textToSeconds(std::string_view text);

// Stored forms: dates and short dates are 4 bytes holding 8 packed digits, times 3 bytes
// holding 6.
inline constexpr int kDateBytes = 4;
inline constexpr int kTimeBytes = 3;
uint32_t readDateBytes(std::span<const uint8_t> bytes);
void writeDateBytes(std::span<uint8_t> bytes, uint32_t dayNumber);
uint32_t readTimeBytes(std::span<const uint8_t> bytes);
void writeTimeBytes(std::span<uint8_t> bytes, uint32_t seconds);

}  // namespace kwx
