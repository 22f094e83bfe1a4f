// The system clock. Setting the date or time never touches the machine clock: it sets an
// offset that every later reading of this clock applies.
#pragma once
#include <cstdint>

namespace kwx {

struct DateTime {
  int year = 1980, month = 1, day = 1;
  int hour = 0, minute = 0, second = 0, hundredths = 0;
  int weekday = 0;  // 0 Sunday .. 6 Saturday
};

class Clock {
 public:
  virtual ~Clock() = default;
  DateTime now() const;
  // Returns false for a date or time that does not exist.
  bool setDate(int year, int month, int day);
  bool setTime(int hour, int minute, int second, int hundredths);
  int64_t offsetMicros() const { return offset_; }

 protected:
  // Microseconds since the epoch; tests replace it.
  virtual int64_t realMicros() const;

 private:
  int64_t offset_ = 0;
};

}  // namespace kwx
