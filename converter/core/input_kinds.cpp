/*
 * Holds one constant table that ties a file extension to its descriptions, its record size and the
 * function that converts such a file. A caller looks up the row for an extension and calls its
 * convert, which loads the input into a controller object made for that call and returns the
 * result of the export. The lookup and the list of extensions both walk the same table, so a new
 * row reaches them without other changes here.
 */
#include "converter/core/input_kinds.h"

#include "converter/core/devices.h"
#include "platform/text_encoding.h"

namespace migratus {
namespace {

// The system and device names the converter gives every controller object.
constexpr const char* kSystemName = "1";
constexpr const char* kDeviceName = "2";

// The build reads the rows' extension, description and MIME type from this file for the files
// that cannot include it (cmake/MigratusInputKinds.cmake): keep each "name = value" on one line.
constexpr InputKind kInputKinds[] = {
    {
        .extension = ".fgd",
        .content = InputKind::Content::Schedule,
        .controller = "doser",
        .description = "doser schedule",
        .mime_type = "application/x-verdano-doser-schedule",
        .record_size = sizeof(TFertigoScheduleEntry),
        .convert =
            [](const std::string& input, const std::string& export_path) {
              // The lambda captures nothing, which lets it become the plain function pointer the
              // row holds; a capture would not compile.
              TFertigo doser(kSystemName, kDeviceName);
              doser.LoadSchedule(input, false);
              return doser.ExportSchedule(export_path);
            },
    },
    {
        .extension = ".fgs",
        .content = InputKind::Content::Settings,
        .controller = "doser",
        .description = "doser settings",
        .mime_type = "application/x-verdano-doser-settings",
        .record_size = sizeof(TFertigoSettingsBlock),
        .convert =
            [](const std::string& input, const std::string& export_path) {
              // The same class serves the schedule row above, so the load and export calls must
              // both be the settings ones to match this row's content.
              TFertigo doser(kSystemName, kDeviceName);
              doser.LoadSettings(input);
              return doser.ExportSettings(export_path);
            },
    },
    {
        .extension = ".vts",
        .content = InputKind::Content::Settings,
        .controller = "climate",
        .description = "climate settings",
        .mime_type = "application/x-verdano-climate-settings",
        .record_size = sizeof(TVentaroSettingsBlock),
        .convert =
            [](const std::string& input, const std::string& export_path) {
              TVentaro climate(kSystemName, kDeviceName);
              climate.LoadSettings(input);
              return climate.ExportSettings(export_path);
            },
    },
    {
        .extension = ".vta",
        .content = InputKind::Content::Schedule,
        .controller = "climate",
        .description = "climate schedule",
        .mime_type = "application/x-verdano-climate-schedule",
        .record_size = sizeof(TVentaroScheduleEntry),
        .convert =
            [](const std::string& input, const std::string& export_path) {
              TVentaro climate(kSystemName, kDeviceName);
              climate.LoadSchedule(input);
              return climate.ExportSchedule(export_path);
            },
    },
};

}  // namespace

// The span points into the static table, so it stays valid for the whole run, and its length
// follows the number of rows.
std::span<const InputKind> InputKinds() {
  return kInputKinds;
}

// The extension must come with its dot: ".FGD" finds the first row, "fgd" finds none. The loop
// variable has to stay a reference, because the returned address must be that of the table's row
// and not of a local copy.
const InputKind* KindOfExtension(std::string_view extension) {
  for (const InputKind& kind : kInputKinds)
    if (platform::EqualsIgnoringAsciiCase(extension, kind.extension)) return &kind;
  return nullptr;
}

// With "or" as the joiner, the second and third extensions follow a comma and the fourth follows "
// or ". The blanks around the joiner are added here, so it is passed without them.
std::string ExtensionList(std::string_view last_joiner) {
  std::string list;
  const std::size_t count = std::size(kInputKinds);
  for (std::size_t i = 0; i < count; ++i) {
    // The test for i > 0 keeps a table of one row from starting with the joiner.
    if (i + 1 == count && i > 0) {
      list += ' ';
      list += last_joiner;
      list += ' ';
    } else if (i > 0) {
      list += ", ";
    }
    list += kInputKinds[i].extension;
  }
  return list;
}

}  // namespace migratus
