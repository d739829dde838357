/*
 * Turns the outcome of each input file into one line of a tab-separated table. ReportText goes
 * over the rows twice: the first pass groups them by controller, the second lays the groups out in
 * run order, and a last loop formats the lines. Groups and lines hold pointers into the caller's
 * vector, which must stay unchanged until the text is built.
 */
#include "converter/core/run_report.h"

#include <fmt/format.h>

#include <initializer_list>
#include <map>
#include <string_view>
#include <utility>

#include "platform/error.h"
#include "platform/files.h"
#include "platform/quoted_name.h"
#include "platform/text_encoding.h"

namespace migratus {
namespace {

const InputKind* KindOf(const std::string& path) {
  return KindOfExtension(ExtensionOf(path));
}

// The controller a file belongs to: its kind of controller and its path before the extension.
std::string ControllerOf(const std::string& path, const InputKind& kind) {
  // The NUL keeps the two parts of the key from running together. Paths compare byte for byte, so
  // a difference in case before the extension makes two controllers.
  return std::string(kind.controller) + '\0' +
         path.substr(0, path.size() - ExtensionOf(path).size());
}

std::string OutcomeText(const ReportRow& row) {
  // Tested before the status, since the outcome of a file left alone is no result.
  if (!row.processed) return "not converted";
  using Status = FileOutcome::Status;
  switch (row.outcome.status) {
    case Status::Converted:
      return "exported";
    case Status::NothingWritten:
      return "nothing to export";
    case Status::Skipped:
      return "skipped";
    case Status::Failed:
      return "failed";
    case Status::UpToDate:
      return "up to date";
    case Status::ExportMissing:
      return "missing";
    case Status::ExportDiffers:
      return "differs";
  }
  return {};
}

std::string ReasonText(const ReportRow& row) {
  if (!row.processed) return "an earlier file failed, or the run was stopped";
  using Status = FileOutcome::Status;
  switch (row.outcome.status) {
    case Status::NothingWritten:
      return "no complete record";
    case Status::Skipped:
      return "not a " + ExtensionList("or") + " file";
    case Status::Failed:
      return row.outcome.failure;
    case Status::ExportMissing:
      return "no export file";
    case Status::ExportDiffers:
      return fmt::format("{} keys differ, the first {}", row.outcome.summary.differing,
                         row.outcome.summary.first_differing);
    // Converted and UpToDate come here and leave the cell empty.
    default:
      return {};
  }
}

// Decides whether the key count is shown: for these statuses even a count of 0 is printed, for the
// others the cell stays empty.
bool WritesKeys(FileOutcome::Status status) {
  using Status = FileOutcome::Status;
  return status == Status::Converted || status == Status::UpToDate ||
         status == Status::ExportMissing || status == Status::ExportDiffers;
}

// One field: its text as shown (file names read as Windows-1252 where they are not UTF-8), with
// no tab or line break, and never taken for a formula.
std::string Field(std::string_view text) {
  std::string field = platform::ReadableUtf8(text);
  for (char& c : field)
    if (c == '\t' || c == '\r' || c == '\n') c = ' ';
  // Only the first character matters: "=HYPERLINK(1).vts" becomes "'=HYPERLINK(1).vts". An empty
  // field has no front() to look at.
  if (!field.empty() && std::string_view("=+-@").find(field.front()) != std::string_view::npos)
    field.insert(field.begin(), '\'');
  return field;
}

// Fields are cleaned before the separators go in, so the only tabs and line breaks are those added
// here. The line is converted as a whole because `out` already holds UTF-16LE bytes.
void AddLine(std::string& out, std::initializer_list<std::string_view> fields) {
  std::string line;
  for (auto field = fields.begin(); field != fields.end(); ++field) {
    if (field != fields.begin()) line += '\t';
    line += Field(*field);
  }
  line += "\r\n";
  out += platform::Utf8ToUtf16Le(line);
}

}  // namespace

std::string ReportText(const std::vector<ReportRow>& rows) {
  // Each controller's rows, and which kinds of file it has.
  struct Controller {
    std::vector<const ReportRow*> rows;
    bool settings = false;
    bool schedule = false;
  };
  // A std::map keeps its elements in place, so the Controller pointers held by the lines stay
  // valid.
  std::map<std::string, Controller> controllers;
  for (const ReportRow& row : rows) {
    if (const InputKind* kind = KindOf(row.input)) {
      Controller& controller = controllers[ControllerOf(row.input, *kind)];
      controller.rows.push_back(&row);
      (kind->content == InputKind::Content::Settings ? controller.settings : controller.schedule) =
          true;
    }
  }
  // Rows in run order, each controller's together where its first file stands.
  struct Line {
    const ReportRow* row;
    const Controller* controller;  // null for a file of no input kind
  };
  std::vector<Line> lines;
  for (const ReportRow& row : rows) {
    const InputKind* kind = KindOf(row.input);
    if (kind == nullptr) {
      lines.push_back({&row, nullptr});
      continue;
    }
    // The first pass entered this key, so the lookup adds nothing.
    const Controller& controller = controllers[ControllerOf(row.input, *kind)];
    // Compares addresses, not paths: a group is laid out once, at its first row. Tank A.fgs,
    // notes.txt, Tank A.fgd come out as Tank A.fgs, Tank A.fgd, notes.txt.
    if (controller.rows.front() != &row) continue;
    for (const ReportRow* member : controller.rows)
      lines.push_back({member, &controller});
  }

  std::string out = "\xFF\xFE";
  AddLine(out, {"Input", "Kind", "Export", "Keys written", "Outcome", "Reason", "Controller"});
  for (const auto& [row, controller] : lines) {
    const InputKind* kind = KindOf(row->input);
    std::string pairing;
    if (controller != nullptr) {
      // A grouped controller has at least one flag set, so the last case means a schedule alone.
      pairing = controller->settings && controller->schedule ? "settings and schedule"
                : controller->settings                       ? "no schedule file"
                                                             : "no settings file";
    }
    const bool keys = row->processed && WritesKeys(row->outcome.status);
    // The temporary strings live until this call ends, as long as the list's views need them.
    AddLine(out, {row->input, kind != nullptr ? kind->description : std::string_view(),
                  kind != nullptr ? ExportPathOf(row->input) : std::string(),
                  keys ? std::to_string(row->outcome.summary.keys) : std::string(),
                  OutcomeText(*row), ReasonText(*row), pairing});
  }
  return out;
}

void WriteReport(const std::string& path, const std::vector<ReportRow>& rows) {
  const std::string text = ReportText(rows);
  const auto error =
      platform::ReplaceFile(path, [&](const platform::ByteSink& sink) { return sink(text); });
  if (error)
    throw WriteError(fmt::format("Unable to write to {}", platform::QuotedFileName(path)), *error,
                     path);
}

}  // namespace migratus
