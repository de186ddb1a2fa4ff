// The PC's wall-clock time in its local time zone.
#pragma once

#include <cstdint>

struct LocalTime {
  int Year;       // e.g. 2026
  int Month;      // 1 to 12
  int DayOfWeek;  // 0 Sunday to 6 Saturday
  int Day;        // 1 to 31
  int Hour;
  int Minute;
  int Second;
};

LocalTime ReadLocalTime();
// Tests fix the time the program reads; nullptr goes back to the real clock.
void SetLocalTimeForTest(const LocalTime* fixed);
