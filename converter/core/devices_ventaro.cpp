// The climate controller's loaders and exports.
#include <fmt/format.h>

#include <algorithm>

#include "converter/core/devices.h"
#include "converter/core/devices_writers.h"
#include "converter/core/export_file.h"
#include "converter/core/value_text.h"
#include "platform/error.h"
#include "platform/files.h"

namespace migratus {

// Replaces the schedule with the whole records of the file; the division drops a partial record at
// the end, so 45 bytes with 20-byte entries give 2. The old schedule is cleared only once the file
// has been opened and measured. A file without a full record leaves the schedule empty but still
// counts as loaded.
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
  // The last chunk is cut to what remains: 5000 entries are read as 4096 and then 904.
  for (std::uint64_t done = 0; done < count;) {
    chunk.resize(static_cast<std::size_t>(std::min(kChunk, count - done)));
    file.Read(chunk.data(), chunk.size() * sizeof(TVentaroScheduleEntry));
    schedule.insert(schedule.end(), chunk.begin(), chunk.end());
    done += chunk.size();
  }
  LocalSettings.ScheduleLoaded = true;
}

namespace {

// The seven word fields of a schedule entry, in export order.
struct ScheduleWord {
  std::string_view name;
  // A pointer to member lets one row serve every entry of the schedule.
  LEWord TVentaroScheduleEntry::*field;
  std::string_view kind;
};
constexpr ScheduleWord kScheduleWords[] = {
    {"DayTempSP", &TVentaroScheduleEntry::DayTempSP, "TEMP"},
    {"LightONTODSP", &TVentaroScheduleEntry::LightONTODSP, "DATE"},
    {"LightONDurationSP", &TVentaroScheduleEntry::LightONDurationSP, "DATE"},
    {"NightDropSP", &TVentaroScheduleEntry::NightDropSP, "TEMP"},
    {"VPDorRHDaySP", &TVentaroScheduleEntry::VPDorRHDaySP, "RH"},
    {"VPDorRHNightSP", &TVentaroScheduleEntry::VPDorRHNightSP, "RH"},
    {"CO2SP", &TVentaroScheduleEntry::CO2SP, "CO2"},
};

}  // namespace

// Sections are numbered by position, not by day, so entries with equal days do not overwrite each
// other. An empty schedule returns false before Close(), so no file is written.
bool TVentaro::ExportSchedule(const std::string& export_file_name) {
  const auto& schedule = LocalSettings.Schedule;
  ExportFile file(export_file_name);
  if (schedule.empty()) return false;
  for (std::size_t i = 0; i < schedule.size(); ++i) {
    const TVentaroScheduleEntry& entry = schedule[i];
    std::string section = "ClimateSchedule_" + VariantToText(static_cast<std::int32_t>(i));
    file.WriteInteger(section, "Day", entry.Day.Value());
    file.WriteString(section, "LightBankSP", NumberText(entry.LightBankSP));
    file.WriteString(section, "RHMaxSP", NumberText(entry.RHMaxSP));
    for (const ScheduleWord& word : kScheduleWords)
      WriteWordField(file, section, word.name, entry.*word.field, word.kind);
  }
  file.Close();
  return true;
}

}  // namespace migratus
