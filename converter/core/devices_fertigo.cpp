// The doser's loaders and exports.
#include <fmt/format.h>

#include "converter/core/devices.h"
#include "platform/error.h"

namespace migratus {

void TFertigo::LoadSettings(const std::string& file_name) {
  throw Error(fmt::format("Doser settings files are not supported yet: {}", file_name));
}

bool TFertigo::ExportSettings(const std::string& export_file_name) {
  throw Error(fmt::format("Doser settings files are not supported yet: {}", export_file_name));
}

void TFertigo::LoadSchedule(const std::string& file_name, bool /*after_load*/) {
  throw Error(fmt::format("Doser schedule files are not supported yet: {}", file_name));
}

bool TFertigo::ExportSchedule(const std::string& export_file_name) {
  throw Error(fmt::format("Doser schedule files are not supported yet: {}", export_file_name));
}

}  // namespace migratus
