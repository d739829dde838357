// The local clock, behind an interface so that tests can fix the date.
#pragma once

#include <chrono>

namespace migratus::platform {

class Clock {
 public:
  virtual ~Clock() = default;
  // Today's date in the local time zone.
  virtual std::chrono::year_month_day LocalToday() const = 0;
};

// The system clock; the default until SetClock replaces it.
const Clock& GetClock();
void SetClock(const Clock* clock);  // nullptr restores the system clock

}  // namespace migratus::platform
