#include "converter/core/run_warnings.h"

#include <utility>

namespace migratus {
namespace {

WarningHandler& CurrentWarningHandler() {
  static WarningHandler handler;
  return handler;
}

}  // namespace

void SetWarningHandler(WarningHandler handler) {
  CurrentWarningHandler() = std::move(handler);
}

void ReportWarning(const std::string& message) {
  if (auto& handler = CurrentWarningHandler()) handler(message);
}

}  // namespace migratus
