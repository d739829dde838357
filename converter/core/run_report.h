// The report of a run, a table for a spreadsheet: one row per input file, a controller's settings
// file and schedule file on adjacent rows, each controller with one but not the other flagged.
#pragma once

#include <string>
#include <vector>

#include "converter/core/conversion_run.h"

namespace migratus {

struct ReportRow {
  std::string input;
  FileOutcome outcome;
  bool processed = true;  // false: left alone after a failure or a stop ("not converted")
};

// The report's bytes: UTF-16LE with a byte order mark, fields separated by tabs, lines ended by
// CR LF: the one form that spreadsheet programs open into columns on every system and in every
// locale (Excel splits only such a file by itself wherever the list separator is not a comma).
// The columns: Input, Kind, Export, Keys written, Outcome, Reason, Controller. A field that a
// spreadsheet would take for a formula (it begins with =, +, - or @) begins with a ' instead.
std::string ReportText(const std::vector<ReportRow>& rows);

// Writes the report as every other file is written (see platform::ReplaceFile). Raises
// WriteError "Unable to write to FILE".
void WriteReport(const std::string& path, const std::vector<ReportRow>& rows);

}  // namespace migratus
