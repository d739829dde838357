// The conversion run, shared by the window and the command line: find the working folder, have
// the files chosen, and convert each recognised file into its export file beside it.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "converter/core/export_file.h"
#include "converter/core/input_kinds.h"

namespace migratus {

// The extension of a path: from its last "." to the end, provided no path separator follows
// that "."; otherwise empty. (Unlike std::filesystem, a file named ".fgs" has the extension
// ".fgs".)
std::string_view ExtensionOf(std::string_view path);

// The export file of an input: the input path with ".ini" appended.
std::string ExportPathOf(const std::string& input);

// What follows the name of a file that gave no export file, as both front ends report it:
// " (not a .fgd, .fgs, .vts or .vta file)" for a file of no input kind.
const std::string& SkippedReason();
inline constexpr std::string_view kNothingToExportReason =
    " holds no complete record; no export file written";

struct FileOutcome {
  enum class Status {
    Converted,       // the export file was written
    NothingWritten,  // the input holds nothing to export (an empty schedule): no export file
    Skipped,         // the extension is not one of an input kind's
    Failed,          // the conversion failed and the run went on (RunOptions::keep_going)
    // RunOptions::check: the export file holds what a conversion would write, is missing, or
    // differs in summary.differing keys.
    UpToDate,
    ExportMissing,
    ExportDiffers,
  };
  Status status = Status::Skipped;
  std::string export_path;
  std::string failure;    // of a failed file: its FailureText
  ExportSummary summary;  // of a converted or checked file: what its export's writer did
};

// What a run tells its front end as it goes. Every call comes from the thread of the run.
class RunObserver {
 public:
  virtual ~RunObserver() = default;
  // The progress position: 0 at the start, i after file i (counted from 0), and the number of
  // files once all were converted without a failure.
  virtual void Progress(int /*position*/) {}
  // The files were chosen; `count` of them will be processed.
  virtual void Started(int /*count*/) {}
  virtual void FileDone(int /*index*/, const std::string& /*path*/, const FileOutcome&) {}
  // A problem that did not stop the conversion (for instance the working folder cannot be used
  // or the program options could not be saved).
  virtual void Warning(const std::string& /*message*/) {}
  // What the user should know but is no problem (the desktop suite is not set up here); told as
  // a warning unless the front end shows notes apart.
  virtual void Note(const std::string& message) { Warning(message); }
  // Asked before each file and before the run ends: true stops the run there (the user wants
  // out), after the file in hand.
  virtual bool StopRequested() { return false; }
};

struct RunResult {
  enum class Status {
    Succeeded,
    Cancelled,  // no file was chosen
    Stopped,    // the observer asked to stop; `not_processed` lists the files left alone
    Failed,     // `not_processed` lists the files after the one that failed
  };
  Status status = Status::Succeeded;
  int processed = 0;                       // files processed before the run ended
  std::vector<std::string> not_processed;  // of a stopped or failed run
  std::string failed_path;   // the file in hand at the failure; empty when it came before
  std::string message;       // the failure's message text
  std::string message_path;  // the file the message names, if it names one
  std::string detail;        // the system's description of its cause, if known
  // What the run did with the files it processed, and whether a folder was among them (see
  // ExpandFolders).
  int exported = 0;
  int nothing_to_export = 0;
  // RunOptions::check: the exports found up to date, missing and differing.
  bool checked = false;
  int up_to_date = 0;
  int missing = 0;
  int differing = 0;
  int passed_over = 0;
  bool folders = false;
  // With RunOptions::keep_going: each failed file and its FailureText, in run order.
  std::vector<std::pair<std::string, std::string>> failures;
};

struct RunOptions {
  // After a file fails, go on with the next one; the run then ends Failed with every failure
  // in `failures`. Without it the first failure ends the run.
  bool keep_going = false;
  // Write nothing: compare each export file with what a conversion would write now. Neither
  // the working folder nor the options file is looked for.
  bool check = false;
};

// The failure of a run in one text: its message and the cause's description, with the file in
// hand named first unless the message already names it or its export file.
std::string FailureText(const RunResult& result);

// Chooses the files once the working folder is known; nullopt means the user cancelled.
using FileChooser = std::function<std::optional<std::vector<std::string>>()>;

// Runs one conversion: Progress(0); FindWorkingFolder(); choose the files, each folder among
// them replaced by its files (ExpandFolders); then for each file in order, convert it if its
// extension is recognised (a new controller object per file) and report Progress(i); finally
// Progress(count). The first failure ends the run (unless options.keep_going); the files after
// it are not touched and the export files already written stay. A stop requested by the
// observer ends the run the same way, without a failure and without the final Progress(count).
RunResult RunConversion(const FileChooser& choose, RunObserver& observer, RunOptions options = {});

// The counts of a run over folders, as both front ends end it: "12 exported, 1 nothing to
// export, 1 failed, 0 not converted, 3 other files passed over"; of a check, "10 up to date,
// 1 missing, 1 differ, 1 nothing to export, ...".
std::string CountsLine(const RunResult& result);

}  // namespace migratus
