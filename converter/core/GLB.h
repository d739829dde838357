// Shared settings of the process: the working folder and system table of the desktop suite,
// and the flag and time rules used in export text.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>

namespace migratus {

// The desktop suite's registry key, in both hives.
inline constexpr const char* kSuiteKey = "Software\\Zelvar Systems\\Verdano\\";

// The working folder found by the last FindWorkingFolder(); empty before. Taken from the
// program's own folder it ends with a path separator; from the registry it is used as stored.
extern std::string WorkingFolder;

// Finds the working folder: "WorkingDir" of the user hive, else of the machine hive, else the
// program's own folder; a value not found in the user hive is written there. Raises
// SettingsStoreError ("Invalid data type for '%s'", "Failed to get data for '%s'", "Failed to
// set data for '%s'").
void FindWorkingFolder();

// The suite's table of named systems, entries 1 to 32; nothing in the converter fills it.
struct TSystemEntry {
  std::string Name;
};
inline constexpr int kSystemCount = 32;
extern std::array<TSystemEntry, kSystemCount> SystemTable;  // entry n at index n - 1

// The lowest entry number whose name equals `name` exactly; 0 when none does.
std::int32_t FindSystem(const std::string& name);

// Problems that do not stop a conversion are reported here; the run routes them to its front
// end. Without a handler they are dropped.
using WarningHandler = std::function<void(const std::string&)>;
void SetWarningHandler(WarningHandler handler);
void ReportWarning(const std::string& message);

// Flag and time rules.
bool IsFlagSet(std::uint8_t flags, std::uint8_t mask);
std::string FlagText(std::uint8_t flags, std::uint8_t mask);  // "True" or "False"

struct TimeOfDay {
  int Hour = 0;
  int Minute = 0;
};
// A count of minutes since midnight as a time of day; 1440 or more gives midnight.
TimeOfDay MinutesToTime(std::uint16_t minutes);
// "hh:mm" with the regional time separator in place of ":".
std::string TimeText(TimeOfDay time);

}  // namespace migratus
