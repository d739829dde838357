// The climate controller's settings: loading a ".vts" file and the "Climate" export.
#include <fmt/format.h>

#include "converter/core/devices.h"
#include "platform/error.h"

namespace migratus {

void TVentaro::LoadSettings(const std::string& file_name) {
  throw Error(fmt::format("Climate settings files are not supported yet: {}", file_name));
}

bool TVentaro::ExportSettings(const std::string& export_file_name) {
  throw Error(fmt::format("Climate settings files are not supported yet: {}", export_file_name));
}

}  // namespace migratus
