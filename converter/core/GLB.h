// Shared settings of the process: the working folder and system table of the desktop suite, and
// the program options.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace migratus {

// The desktop suite's registry key, in both hives.
inline constexpr const char* kSuiteKey = "Software\\Zelvar Systems\\Verdano\\";

// The working folder found by the last FindWorkingFolder(), used as stored; empty before, and
// empty when no usable folder was found.
extern std::string WorkingFolder;

// Finds the desktop suite's working folder: "WorkingDir" of the user hive, else of the machine
// hive, which is then copied to the user hive. Without one the suite is not set up for this
// user, and there is no working folder. A folder that is not an absolute path of an existing
// folder on this system is not used and not copied. Nothing here fails a run: no value, an
// unusable one, a value of the wrong type, a settings store that cannot be read, and a copy
// that cannot be stored are each reported once by ReportWarning. Without a working folder,
// WorkingFolder stays empty and no options file is read or written.
void FindWorkingFolder();

// The suite's table of named systems, entries 1 to 32; nothing in the converter fills it.
struct TSystemEntry {
  std::string Name;
};
inline constexpr int kSystemCount = 32;
extern std::array<TSystemEntry, kSystemCount> SystemTable;  // entry n at index n - 1

// The lowest entry number whose name equals `name` exactly; 0 when none does.
std::int32_t FindSystem(const std::string& name);

// ---------------------------------------------------------------------------------------------
// Program options
// ---------------------------------------------------------------------------------------------

// The suite's unit texts. TempUnitText ("C" for Celsius) is never set by the converter and stays
// empty; ECUnitText is " CF  ", "mS/cm" or "ppm" once a doser export has set it, else empty.
extern std::string TempUnitText;
extern std::string ECUnitText;

// Appended directly to the working folder to name the options file: a folder without a trailing
// separator thus gives a file beside it ("/data" gives "/data_VD.ini").
inline constexpr const char* kOptionsFileSuffix = "_VD.ini";

// The suite's alarm, paging and unit options, shared with it through the options file (section
// "Options") or, when that file is missing, read from the machine hive of its registry key. The
// file holds paging, SMS and mail credentials as the suite stores them, so it is created
// readable and writable by its owner only, and no option value is ever printed.
class ExportFile;

class TOptions {
 public:
  // Names the options file after the working folder of this moment; a later change of the
  // working folder does not move it. The fields start at zero until SetDefaults().
  TOptions();

  const std::string& FileName() const { return file_name_; }

  // Every field to its default, except TempUnit and ECUnit, which RefreshUnits() sets.
  void SetDefaults();
  // TempUnit := 0 when TempUnitText is "C", else 1; ECUnit := 4 for "ppm", 3 for " CF  ",
  // else 2.
  void RefreshUnits();
  // Reads the options file; when it does not exist, reads the machine hive and then writes the
  // file (when another program creates the file meanwhile, that file is read and kept). Raises
  // ReadError when the file exists but cannot be read, SettingsStoreError for a machine-hive value
  // of the wrong type ("Invalid data type for '%s'") or one that cannot be read ("Failed to get
  // data for '%s'"), WriteError "Unable to write to %s".
  void LoadOptions();
  // Writes all 25 option keys to the options file. Raises WriteError "Unable to write to %s".
  void SaveOptions() const;
  // PagingEnabled, EmailPaging, or pager type 3.
  bool PagingActive() const;

  // Fields in the suite's order; the option keys have the same names.
  std::int32_t AlarmStyle{};
  std::string SMSNumber;
  std::string SMSPassword;
  std::uint8_t SMSBaudrate{};  // the low 8 bits of the stored integer, as for every byte
  std::uint8_t SMSDataParityStop{};
  std::string Pager;
  std::int32_t PagerDelay{};  // read from the file and the hive as "pagerDelay"
  std::int32_t SelectedGrowRoom{};
  bool PagingEnabled{};
  std::uint8_t TempUnit{};  // 0 Celsius, 1 Fahrenheit
  std::uint8_t ECUnit{};    // 2 mS/cm, 3 CF, 4 ppm
  std::int32_t ModemPortNum{};
  std::uint8_t PagerType{};
  std::string TwilioSID;
  std::string TwilioAuth;
  std::string TwilioFrom;
  std::string TwilioTo;
  bool EmailPaging{};
  std::string SMTP;
  std::string EmailFrom;
  std::string EmailTo;
  bool SMTPAuthent{};
  std::string SMTPUser;
  std::string SMTPPass;
  bool SMTPSSL{};

 private:
  void LoadFromMachineHive();
  // Creates the options file with all 25 option keys unless it exists (another program may
  // create it meanwhile); whether it did. Raises WriteError "Unable to write to %s".
  bool CreateOptionsFile() const;
  void WriteOptions(ExportFile& file) const;

  std::string file_name_;
};

// The process's one options object. The first call creates it: SetDefaults, RefreshUnits,
// LoadOptions; it needs a working folder (WorkingFolder not empty) to name the options file.
// When creating it raises, nothing is kept and the next call starts again.
TOptions& GetOptions();

// Stores the conductivity unit text, then GetOptions() and RefreshUnits() on it; raises what
// creating the options object raises. Without a working folder and before the options object
// exists, only the text is stored: no options file is read or written (FindWorkingFolder has
// reported why) and the object is created at a later call that has one.
void SetECUnitText(const std::string& text);

// Drops the options object and clears the unit texts, as at the start of the process (tests).
void ResetOptionsForTesting();

}  // namespace migratus
