/*
 * Converts Julian day numbers to proleptic Gregorian dates and back, using floor division so that
 * days before the epoch and negative years still land on the right date. It also reads and writes
 * date and time texts digit by digit, and stores day numbers and seconds as packed digits through
 * the decimal layer. The text readers never validate: a non-digit reads as 0, and a day number of
 * 0 is the empty date both ways.
 */
#include "values/datetime.h"

#include "values/decimal.h"

namespace kwx {
namespace {

// Rounds toward negative infinity where C++ truncates: -7/2 gives -3, and since the remainder is
// nonzero and the signs differ, the result becomes -4.
int64_t floorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// The result takes the sign of b, so floorMod(-1, 100) is 99.
int64_t floorMod(int64_t a, int64_t b) { return a - floorDiv(a, b) * b; }

// Digit of a text character as the number conversions read it: low four bits below 10,
// anything else (blank included) 0; positions past the end read as blanks.
int textDigit(std::string_view text, size_t index) {
  if (index >= text.size()) return 0;
  int low = static_cast<unsigned char>(text[index]) & 0x0F;
  return low < 10 ? low : 0;
}

// "12/05" at index 0 gives 1*10+2 = 12; a leading blank reads as 0, so " 5" gives 5.
int twoDigits(std::string_view text, size_t index) { return textDigit(text, index) * 10 + textDigit(text, index + 1); }

// Writes only the last two digits, kept within 0..99 even for negative values: 1999 gives "99".
void putTwo(std::string& s, int64_t v) {
  v = floorMod(v, 100);
  s += static_cast<char>('0' + v / 10);
  s += static_cast<char>('0' + v % 10);
}

constexpr std::string_view kDayNames[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
constexpr std::string_view kMonthNames[] = {"January", "February", "March",     "April",   "May",      "June",
                                            "July",    "August",   "September", "October", "November", "December"};

}  // namespace

// Counts years from March so the leap day comes last; day 2451545 traces to p=19, j=99, m=10, d=1,
// which gives 2000-01-01.
CalendarDate dayNumberToDate(int64_t n) {
  int64_t j = n - 1721119;
  int64_t p = floorDiv(4 * j - 1, 146097);
  j = 4 * j - 1 - 146097 * p;
  int64_t d = floorDiv(j, 4);
  j = floorDiv(4 * d + 3, 1461);
  d = 4 * d + 3 - 1461 * j;
  d = floorDiv(d + 4, 4);
  int64_t m = floorDiv(5 * d - 3, 153);
  d = 5 * d - 3 - 153 * m;
  d = floorDiv(d + 5, 5);
  int64_t y = 100 * p + j;
  // m is 0..9 for March..December of y, and 10..11 for January and February of y+1.
  if (m < 10) {
    m += 3;
  } else {
    m -= 9;
    y += 1;
  }
  return {y, static_cast<int>(m), static_cast<int>(d)};
}

// Treats January and February as months 10 and 11 of the previous year. For 2000-01-01 the sum is
// 693960 + 36159 + 306 + 1 + 1721119 = 2451545.
int64_t dateToDayNumber(int64_t y, int month, int day) {
  int64_t m = month;
  if (m > 2) {
    m -= 3;
  } else {
    m += 9;
    y -= 1;
  }
  int64_t p = floorDiv(y, 100);
  int64_t a = y - 100 * p;
  return floorDiv(146097 * p, 4) + floorDiv(1461 * a, 4) + floorDiv(153 * m + 2, 5) + day + 1721119;
}

// Months again count from March. 77 is a multiple of 7, so it does not change the remainder.
// 2000-01-01 gives w = 195, which is 6 (Saturday).
int dayOfWeek(const CalendarDate& date) {
  int64_t m = date.month, y = date.year;
  if (m > 2) {
    m -= 2;
  } else {
    m += 10;
    y -= 1;
  }
  int64_t p = floorDiv(y, 100);
  int64_t k = y - 100 * p;
  int64_t w = floorDiv(13 * m - 1, 5) + date.day + k + floorDiv(k, 4) + floorDiv(p, 4) - 2 * p + 77;
  return static_cast<int>(floorMod(w, 7));
}

// This is 1-based while dayOfWeek is 0-based, so the name of a date is dayName(dayOfWeek(d) + 1);
// an out-of-range number gives an empty view.
std::string_view dayName(int number) { return (number >= 1 && number <= 7) ? kDayNames[number - 1] : ""; }
std::string_view monthName(int number) { return (number >= 1 && number <= 12) ? kMonthNames[number - 1] : ""; }

std::string dayNumberToText(uint32_t dayNumber, int length, uint8_t dateOrder, CalendarDate* converted) {
  if (dayNumber == 0) return std::string(static_cast<size_t>(length), ' ');
  CalendarDate c = dayNumberToDate(dayNumber);
  if (converted) *converted = c;
  std::string s;
  if (dateOrder == 1) {
    putTwo(s, c.day);
    s += '/';
    putTwo(s, c.month);
  } else {
    putTwo(s, c.month);
    s += '/';
    putTwo(s, c.day);
  }
  s += '/';
  // Length 10 adds the century, as in "01/01/2000"; length 8 gives "01/01/00". The resize below
  // pads a longer length with blanks and cuts a shorter one.
  if (length >= 10) putTwo(s, floorDiv(c.year, 100));
  putTwo(s, c.year);
  s.resize(static_cast<size_t>(length), ' ');
  return s;
}

uint32_t textToDayNumber(std::string_view text, uint8_t dateOrder, bool shortYear) {
  if (text.size() < 2 || (text[0] == ' ' && text[1] == ' ')) return 0;
  // Reads positions 0-1 and 3-4; the separators at 2 and 5 are never checked.
  int first = twoDigits(text, 0), second = twoDigits(text, 3);
  int month = dateOrder == 1 ? second : first;
  int day = dateOrder == 1 ? first : second;
  // A short year is always taken as 19xx, so "01/01/00" reads as 1900.
  int64_t year = shortYear ? 1900 + twoDigits(text, 6) : twoDigits(text, 6) * 100 + twoDigits(text, 8);
  int64_t n = dateToDayNumber(year, month, day);
  // Stored as eight unsigned digits: what an impossible date yields is kept in that range.
  if (n < 0) n = -n;
  return static_cast<uint32_t>(n % 100000000);
}

std::string secondsToText(uint32_t t) {
  // Hours are not capped: 90000 gives "25:00:00". At 100 hours or more, putTwo drops the hundreds
  // digit.
  uint32_t h = t / 3600, m = (t - 3600 * h) / 60, s = t - 3600 * h - 60 * m;
  std::string out;
  putTwo(out, h);
  out += ':';
  putTwo(out, m);
  out += ':';
  putTwo(out, s);
  return out;
}

uint32_t textToSeconds(std::string_view text) {
  // "12:34:56" gives 3600*12 + 60*34 + 56 = 45296.
  return static_cast<uint32_t>(3600 * twoDigits(text, 0) + 60 * twoDigits(text, 3) + twoDigits(text, 6));
}

uint32_t readDateBytes(std::span<const uint8_t> bytes) {
  // Eight packed digits with no decimals; the modulo keeps the day number within eight digits.
  return static_cast<uint32_t>(loadPacked(bytes, 8, 0).integerPart() % 100000000);
}

void writeDateBytes(std::span<uint8_t> bytes, uint32_t dayNumber) {
  storePacked(WorkRegister::fromInteger(dayNumber), bytes, 8, 0);
}

uint32_t readTimeBytes(std::span<const uint8_t> bytes) {
  return static_cast<uint32_t>(loadPacked(bytes, 6, 0).integerPart() % 1000000);
}

void writeTimeBytes(std::span<uint8_t> bytes, uint32_t seconds) {
  storePacked(WorkRegister::fromInteger(seconds), bytes, 6, 0);
}

}  // namespace kwx
