// The doser's schedule: loading a ".fgd" file in either record form, and the "Schedule N" export.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "converter/core/devices.h"
#include "converter/core/export_file.h"
#include "converter/core/key_table.h"
#include "converter/core/record_file.h"
#include "platform/files.h"

namespace migratus {
namespace {

constexpr std::size_t kCurrentSize = sizeof(TFertigoScheduleEntry);       // 16
constexpr std::size_t kLegacySize = sizeof(TFertigoLegacyScheduleEntry);  // 12

// The older records carry no shares of parts 4 to 8: they become zero.
std::vector<TFertigoScheduleEntry> FromLegacyForm(std::span<const std::uint8_t> bytes) {
  std::vector<TFertigoScheduleEntry> entries(bytes.size() / kLegacySize);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    TFertigoLegacyScheduleEntry legacy;
    CopyRecord(legacy, bytes.data() + i * kLegacySize);
    TFertigoScheduleEntry& entry = entries[i];
    entry.Day = legacy.Day;
    entry.PartA = legacy.PartA;
    entry.PartB = legacy.PartB;
    entry.PartC = legacy.PartC;
    entry.EC_Day_SP = legacy.EC_Day_SP;
    entry.EC_Night_SP = legacy.EC_Night_SP;
  }
  return entries;
}

// What the suite writes: days counted from 1, each later than the one before, and shares of at
// most 100 percent.
bool IsPlausible(const std::vector<TFertigoScheduleEntry>& entries) {
  std::int32_t previous_day = 0;
  for (const TFertigoScheduleEntry& entry : entries) {
    if (entry.Day.Value() <= previous_day) return false;
    previous_day = entry.Day.Value();
    for (std::uint8_t share : {entry.PartA, entry.PartB, entry.PartC})
      if (share > 100) return false;
    for (std::uint8_t share : entry.ECPerc)
      if (share > 100) return false;
  }
  return true;
}

}  // namespace

// The file names no record form, so the form is told by the size, and by the content where the
// size fits both:
//   - a multiple of 16 bytes and not of 12: the current 16-byte form;
//   - a multiple of 12 and not of 16: the older 12-byte form;
//   - a multiple of both (48, 96, ...; also an empty file): the form whose reading is a plausible
//     schedule (days positive and strictly rising, shares at most 100); the current form when
//     both readings are, or neither is;
//   - a multiple of neither: the current form, the trailing partial record ignored.
void TFertigo::LoadSchedule(const std::string& file_name, bool after_load) {
  try {
    platform::InputFile file(file_name);
    const bool current_fits = file.Size() % kCurrentSize == 0;
    const bool legacy_fits = file.Size() % kLegacySize == 0;
    std::vector<TFertigoScheduleEntry> entries;
    if (legacy_fits && !current_fits) {
      std::vector<TFertigoLegacyScheduleEntry> legacy;
      ReadRecords(file, legacy);
      entries = FromLegacyForm(RecordBytes(legacy));
    } else {
      ReadRecords(file, entries);
      // Where the size fits both forms, the current records hold every byte of the file.
      if (legacy_fits && !IsPlausible(entries)) {
        auto legacy = FromLegacyForm(RecordBytes(entries));
        if (IsPlausible(legacy)) entries = std::move(legacy);
      }
    }
    LocalSettings.Schedule = std::move(entries);
    LocalSettings.ScheduleLoaded = true;
  } catch (...) {
    // The hook runs whether or not the load succeeded; the failure still goes to the caller.
    if (after_load) AfterScheduleLoad();
    throw;
  }
  if (after_load) AfterScheduleLoad();
}

namespace {

#define AT(member) KEY_TABLE_FIELD(TFertigoScheduleEntry, member)

// The keys of one section "Schedule N". The set points are the signed value / 100 at full
// precision, not through a 32-bit float as the word fields of the settings.
constexpr KeyRow kScheduleKeys[] = {
    IntegerKey("Day", AT(Day)),
    NumberKey("PartA", AT(PartA)),
    NumberKey("PartB", AT(PartB)),
    NumberKey("PartC", AT(PartC)),
    WordKey("EC_Day_SP", AT(EC_Day_SP), ValueKind::SetPoint),
    WordKey("EC_Night_SP", AT(EC_Night_SP), ValueKind::SetPoint),
    // "ECPerc4" to "ECPerc8", without an underscore before the part number.
    BytesKeys("ECPerc", AT(ECPerc), 4, 8, ""),
};

#undef AT

static_assert(KeyCount(kScheduleKeys) == 15);

}  // namespace

bool TFertigo::ExportSchedule(const std::string& export_file_name) {
  return ExportRecordSections(export_file_name, "Schedule ", LocalSettings.Schedule, kScheduleKeys);
}

}  // namespace migratus
