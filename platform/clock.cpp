/*
 * Shows the date and time as the real time plus a stored offset in microseconds. setDate and
 * setTime work out a new offset, so that the shown clock reads the requested value now and runs on
 * from it. Both check their ranges, build the wanted local time through mktime, and leave the
 * offset unchanged when they refuse.
 */
#include "platform/clock.h"

#include <sys/time.h>

#include <ctime>

namespace kwx {
namespace {

constexpr int64_t kMicros = 1000000;

std::tm toLocal(int64_t micros) {
  // Whole seconds only; now() takes the fraction from the microseconds.
  time_t secs = static_cast<time_t>(micros / kMicros);
  std::tm tm{};
  localtime_r(&secs, &tm);
  return tm;
}

}  // namespace

int64_t Clock::realMicros() const {
  timeval tv{};
  gettimeofday(&tv, nullptr);
  return static_cast<int64_t>(tv.tv_sec) * kMicros + tv.tv_usec;
}

DateTime Clock::now() const {
  int64_t t = realMicros() + offset_;
  std::tm tm = toLocal(t);
  DateTime d;
  d.year = tm.tm_year + 1900;
  d.month = tm.tm_mon + 1;
  d.day = tm.tm_mday;
  d.hour = tm.tm_hour;
  d.minute = tm.tm_min;
  d.second = tm.tm_sec;
  // Remaining microseconds over 10000: 123456 µs give 12 hundredths.
  d.hundredths = static_cast<int>((t % kMicros) / 10000);
  d.weekday = tm.tm_wday;
  return d;
}

bool Clock::setDate(int year, int month, int day) {
  if (year < 1980 || year > 2099 || month < 1 || month > 12 || day < 1 || day > 31) return false;
  int64_t real = realMicros();
  int64_t shown = real + offset_;
  std::tm tm = toLocal(shown);
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  // -1 lets mktime decide whether daylight saving applies.
  tm.tm_isdst = -1;
  std::tm check = tm;
  time_t target = mktime(&check);
  // mktime normalises a day that does not exist, e.g. 31 April becomes 1 May, so a changed day or
  // month means the date is refused.
  if (target == static_cast<time_t>(-1) || check.tm_mday != day || check.tm_mon != month - 1) return false;
  // Keeps the shown sub-second part; subtracting the real time makes now() read the target plus
  // the time elapsed since.
  offset_ = static_cast<int64_t>(target) * kMicros + shown % kMicros - real;
  return true;
}

bool Clock::setTime(int hour, int minute, int second, int hundredths) {
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 || hundredths < 0 ||
      hundredths > 99)
    return false;
  int64_t real = realMicros();
  std::tm tm = toLocal(real + offset_);
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  tm.tm_isdst = -1;
  time_t target = mktime(&tm);
  if (target == static_cast<time_t>(-1)) return false;
  // Each hundredth is 10000 µs.
  offset_ = static_cast<int64_t>(target) * kMicros + hundredths * 10000 - real;
  return true;
}

}  // namespace kwx
