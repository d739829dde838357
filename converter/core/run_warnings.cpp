/*
 * Keeps the run's two message handlers in function-local statics, created on first use, and routes
 * each message to one of them. Setting a handler replaces the earlier one.
 */
#include "converter/core/run_warnings.h"

#include <utility>

#include "platform/files.h"

namespace migratus {
namespace {

WarningHandler& CurrentWarningHandler() {
  static WarningHandler handler;
  return handler;
}

WarningHandler& CurrentNoteHandler() {
  static WarningHandler handler;
  return handler;
}

}  // namespace

void SetWarningHandler(WarningHandler handler) {
  // The platform's notices about files (an interrupted update undone) are the run's warnings.
  platform::SetFileNoticeHandler(handler);
  // Moved only after the platform has received its handler, which would otherwise be a moved-from
  // one.
  CurrentWarningHandler() = std::move(handler);
}

void ReportWarning(const std::string& message) {
  if (auto& handler = CurrentWarningHandler()) handler(message);
}

void SetNoteHandler(WarningHandler handler) {
  CurrentNoteHandler() = std::move(handler);
}

void ReportNote(const std::string& message) {
  if (auto& handler = CurrentNoteHandler()) {
    handler(message);
  } else {
    ReportWarning(message);
  }
}

}  // namespace migratus
