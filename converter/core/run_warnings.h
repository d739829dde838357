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

}  // namespace migratus
