#include "platform/clock.h"

#include <ctime>

namespace migratus::platform {
namespace {

// Today's date stays right after January 2038 (the 32-bit Windows build asks for a 64-bit time_t
// in CMakeLists.txt).
static_assert(sizeof(std::time_t) >= 8, "time_t must have 64 bits");

class SystemClock final : public Clock {
 public:
  std::chrono::year_month_day LocalToday() const override {
    std::time_t now = std::time(nullptr);
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &now);
#else
    localtime_r(&now, &local);
#endif
    return std::chrono::year_month_day{std::chrono::year{local.tm_year + 1900},
                                       std::chrono::month{static_cast<unsigned>(local.tm_mon + 1)},
                                       std::chrono::day{static_cast<unsigned>(local.tm_mday)}};
  }
};

const SystemClock kSystemClock;
const Clock* current = &kSystemClock;

}  // namespace

const Clock& GetClock() {
  return *current;
}
void SetClock(const Clock* clock) {
  current = clock != nullptr ? clock : &kSystemClock;
}

}  // namespace migratus::platform
