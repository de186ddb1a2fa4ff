// The PC's local time through clock_gettime and localtime_r; tests may fix it.
#include "platform/localtime.h"

#include <ctime>

namespace {
bool fixedSet = false;
LocalTime fixedTime{};
}  // namespace

LocalTime ReadLocalTime() {
  if (fixedSet) return fixedTime;
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  tm parts{};
  time_t seconds = ts.tv_sec;
  localtime_r(&seconds, &parts);
  return LocalTime{parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_wday, parts.tm_mday,
                   parts.tm_hour,        parts.tm_min,     parts.tm_sec};
}

void SetLocalTimeForTest(const LocalTime* fixed) {
  fixedSet = fixed != nullptr;
  if (fixed) fixedTime = *fixed;
}
