// The climate controller's schedule: loading a ".vta" file and the "ClimateSchedule_N" export.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "converter/core/devices.h"
#include "converter/core/export_file.h"
#include "converter/core/key_table.h"
#include "platform/files.h"

namespace migratus {

void TVentaro::LoadSchedule(const std::string& file_name) {
  platform::InputFile file(file_name);
  std::uint64_t count = file.Size() / sizeof(TVentaroScheduleEntry);
  auto& schedule = LocalSettings.Schedule;
  schedule.clear();
  schedule.reserve(static_cast<std::size_t>(count));
  // Read in chunks; entries stay in the schedule as they are read, so a failure part-way keeps
  // those before it.
  constexpr std::uint64_t kChunk = 4096;
  std::vector<TVentaroScheduleEntry> chunk;
  for (std::uint64_t done = 0; done < count;) {
    chunk.resize(static_cast<std::size_t>(std::min(kChunk, count - done)));
    file.Read(chunk.data(), chunk.size() * sizeof(TVentaroScheduleEntry));
    schedule.insert(schedule.end(), chunk.begin(), chunk.end());
    done += chunk.size();
  }
  LocalSettings.ScheduleLoaded = true;
}

namespace {

#define AT(member) KEY_TABLE_FIELD(TVentaroScheduleEntry, member)

// The keys of one section "ClimateSchedule_N".
constexpr KeyRow kScheduleKeys[] = {
    IntegerKey("Day", AT(Day)),
    NumberKey("LightBankSP", AT(LightBankSP)),
    NumberKey("RHMaxSP", AT(RHMaxSP)),
    WordKey("DayTempSP", AT(DayTempSP), ValueKind::Temp),
    WordKey("LightONTODSP", AT(LightONTODSP), ValueKind::Date),
    WordKey("LightONDurationSP", AT(LightONDurationSP), ValueKind::Date),
    WordKey("NightDropSP", AT(NightDropSP), ValueKind::Temp),
    WordKey("VPDorRHDaySP", AT(VPDorRHDaySP), ValueKind::Rh),
    WordKey("VPDorRHNightSP", AT(VPDorRHNightSP), ValueKind::Rh),
    WordKey("CO2SP", AT(CO2SP), ValueKind::Co2),
};

#undef AT

static_assert(KeyCount(kScheduleKeys) == 24);

}  // namespace

bool TVentaro::ExportSchedule(const std::string& export_file_name) {
  return ExportRecordSections(export_file_name, "ClimateSchedule_", LocalSettings.Schedule,
                              kScheduleKeys);
}

}  // namespace migratus
