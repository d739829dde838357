// The run's warning hook: problems that do not stop a conversion (an options file that could not
// be written, a working folder that cannot be used) are reported here, and the run routes them
// to its front end.
#pragma once

#include <functional>
#include <string>

namespace migratus {

// Without a handler, warnings are dropped.
using WarningHandler = std::function<void(const std::string&)>;
void SetWarningHandler(WarningHandler handler);
void ReportWarning(const std::string& message);

// What the user should know of a run but that is no problem (the desktop suite is not set up
// here): to its own handler, or without one to the warning handler.
void SetNoteHandler(WarningHandler handler);
void ReportNote(const std::string& message);

}  // namespace migratus
