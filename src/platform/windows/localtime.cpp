// The PC's local time on Windows through GetLocalTime; tests may fix it.
#include "platform/localtime.h"

#include <windows.h>

namespace {
bool fixedSet = false;
LocalTime fixedTime{};
}  // namespace

LocalTime ReadLocalTime() {
  if (fixedSet) return fixedTime;
  SYSTEMTIME t{};
  GetLocalTime(&t);
  // wDayOfWeek counts from 0 for Sunday, as the hub's clock does.
  return LocalTime{t.wYear, t.wMonth, t.wDayOfWeek, t.wDay, t.wHour, t.wMinute, t.wSecond};
}

void SetLocalTimeForTest(const LocalTime* fixed) {
  fixedSet = fixed != nullptr;
  if (fixed) fixedTime = *fixed;
}
