// The climate controller's schedule: loading a ".vta" file and the "ClimateSchedule_N" export.
#include <string>

#include "converter/core/devices.h"
#include "converter/core/export_file.h"
#include "converter/core/key_table.h"
#include "converter/core/record_file.h"
#include "platform/files.h"

namespace migratus {

void TVentaro::LoadSchedule(const std::string& file_name) {
  platform::InputFile file(file_name);
  // A failure part-way leaves the entries read before it in the schedule.
  ReadRecords(file, LocalSettings.Schedule);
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
