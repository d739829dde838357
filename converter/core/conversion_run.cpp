/*
 * Runs a conversion over the chosen files, one at a time and in order, and gathers the result.
 * RunConversion routes warnings to the observer, finds the working folder unless it only checks,
 * asks for the files, expands folders and then hands each recognised file to its kind's converter.
 * An ExportWatch around each conversion supplies the summary from which a check derives its
 * status. Exceptions end up in one RunResult, whose fields FailureText and CountsLine turn into
 * the texts a front end shows. The handlers, the file in hand and the processed count must stay in
 * step, since the list of files left over is worked out from them.
 */
#include "converter/core/conversion_run.h"

#include <new>

#include <fmt/format.h>

#include "converter/core/GLB.h"
#include "converter/core/folder_walk.h"
#include "converter/core/run_warnings.h"
#include "platform/error.h"
#include "platform/files.h"
#include "platform/quoted_name.h"
#include "platform/text_encoding.h"

namespace migratus {
namespace {

// Routes warnings raised during the run to its observer.
class WarningRoute {
 public:
  // Both handlers keep a reference to the observer, so it has to outlive this object.
  explicit WarningRoute(RunObserver& observer) {
    SetWarningHandler([&observer](const std::string& message) { observer.Warning(message); });
    SetNoteHandler([&observer](const std::string& message) { observer.Note(message); });
  }
  // Runs on each way out of the run, early returns included, so no handler is left holding a dead
  // reference. The handlers are cleared, not set back to what was there before.
  ~WarningRoute() {
    SetWarningHandler(nullptr);
    SetNoteHandler(nullptr);
  }
  // A copy's destructor would clear the handlers while the first object still needs them.
  WarningRoute(const WarningRoute&) = delete;
  WarningRoute& operator=(const WarningRoute&) = delete;
};

// The failure of the file at `path` as a run reports it.
RunResult FailureOf(const std::string& path, const Error& error) {
  RunResult failed;
  failed.status = RunResult::Status::Failed;
  failed.failed_path = path;
  failed.message = error.what();
  failed.detail = error.detail();
  failed.message_path = error.path();
  return failed;
}

// What a check found of an export file.
FileOutcome::Status CheckedStatus(const ExportSummary& summary) {
  // Tested before the count of differing keys, so that a missing file is reported as missing
  // whatever that count holds.
  if (!summary.existed) return FileOutcome::Status::ExportMissing;
  return summary.differing == 0 ? FileOutcome::Status::UpToDate
                                : FileOutcome::Status::ExportDiffers;
}

}  // namespace

std::string_view ExtensionOf(std::string_view path) {
  auto dot = path.find_last_of('.');
  if (dot == std::string_view::npos) return {};
  // Searching from the dot on rejects a dot in a folder name: in "/data.d/noext" the last dot is
  // followed by a separator, so the extension is empty.
  if (path.find_first_of(platform::kPathSeparators, dot) != std::string_view::npos) return {};
  return path.substr(dot);
}

const std::string& SkippedReason() {
  static const std::string reason = " (not a " + ExtensionList("or") + " file)";
  return reason;
}

std::string ExportPathOf(const std::string& input) {
  return input + ".ini";
}

std::string FailureText(const RunResult& result) {
  // An empty failed_path counts as named, because there is no file to put in front.
  const bool named = result.failed_path.empty() || result.message_path == result.failed_path ||
                     result.message_path == ExportPathOf(result.failed_path);
  std::string text =
      named ? result.message : platform::QuotedFileName(result.failed_path) + ": " + result.message;
  if (!result.detail.empty()) text += " (" + result.detail + ")";
  return text;
}

std::string CountsLine(const RunResult& result) {
  const std::string done = result.checked
                               ? fmt::format("{} up to date, {} missing, {} differ",
                                             result.up_to_date, result.missing, result.differing)
                               : fmt::format("{} exported", result.exported);
  // `failures` holds the files the run went on after, failed_path the one that ended it, so no
  // file is counted twice.
  const std::size_t failed = result.failures.size() + (result.failed_path.empty() ? 0 : 1);
  return fmt::format(
      "{}, {} nothing to export, {} failed, {} not converted, {} other files passed over", done,
      result.nothing_to_export, failed, result.not_processed.size(), result.passed_over);
}

RunResult RunConversion(const FileChooser& choose, RunObserver& observer, RunOptions options) {
  RunResult result;
  result.checked = options.check;
  // Set up before FindWorkingFolder, whose warnings would otherwise not reach the observer.
  WarningRoute warnings(observer);
  // Declared outside the try block, with in_hand, because the code after the handlers needs both
  // to tell which files were left.
  std::optional<std::vector<std::string>> files;
  std::string in_hand;
  try {
    observer.Progress(0);
    if (!options.check) FindWorkingFolder();
    files = choose();
    if (!files) {
      result.status = RunResult::Status::Cancelled;
      return result;
    }
    RunFiles run = ExpandFolders(*files);
    *files = std::move(run.files);
    result.passed_over = run.passed_over;
    result.folders = run.folders;
    const int count = static_cast<int>(files->size());
    observer.Started(count);
    for (int i = 0; i < count; ++i) {
      const std::string& path = (*files)[static_cast<std::size_t>(i)];
      if (observer.StopRequested()) {
        result.status = RunResult::Status::Stopped;
        result.not_processed.assign(files->begin() + i, files->end());
        return result;
      }
      FileOutcome outcome;
      // With an unrecognised extension the outcome keeps its default status, Skipped, and the file
      // is never in hand.
      if (const InputKind* kind = KindOfExtension(ExtensionOf(path))) {
        in_hand = path;
        outcome.export_path = ExportPathOf(path);
        try {
          ExportWatch watch(options.check ? ExportWatch::Mode::Check : ExportWatch::Mode::Write);
          const bool written = kind->convert(path, outcome.export_path);
          bool closed = false;  // the export's writer was closed with keys to write
          for (const ExportSummary& summary : watch.Summaries()) {
            // Summaries of other files are ignored. Without a match `closed` stays false, which a
            // check reports as NothingWritten.
            if (summary.file_name != outcome.export_path) continue;
            outcome.summary = summary;
            closed = true;
          }
          if (options.check)
            outcome.status =
                closed ? CheckedStatus(outcome.summary) : FileOutcome::Status::NothingWritten;
          else
            outcome.status =
                written ? FileOutcome::Status::Converted : FileOutcome::Status::NothingWritten;
        } catch (const Error& error) {
          // The rethrown error reaches the outer handler with in_hand still set, which names the
          // file. Only Error is caught here: running out of memory ends the run even with
          // keep_going.
          if (!options.keep_going) throw;
          outcome.status = FileOutcome::Status::Failed;
          outcome.failure = FailureText(FailureOf(path, error));
          result.failures.emplace_back(path, outcome.failure);
        }
        // From here on an exception, for instance from the observer, is no longer blamed on this
        // file.
        in_hand.clear();
        if (outcome.status == FileOutcome::Status::Converted) ++result.exported;
        if (outcome.status == FileOutcome::Status::NothingWritten) ++result.nothing_to_export;
        if (outcome.status == FileOutcome::Status::UpToDate) ++result.up_to_date;
        if (outcome.status == FileOutcome::Status::ExportMissing) ++result.missing;
        if (outcome.status == FileOutcome::Status::ExportDiffers) ++result.differing;
      }
      // Skipped and failed files count too, so that this number is also the index of the next
      // file.
      ++result.processed;
      observer.FileDone(i, path, outcome);
      observer.Progress(i);
    }
    // Catches a stop asked for during the last file; not_processed is then empty. It comes before
    // the test for failures, so such a run ends Stopped even if files failed.
    if (observer.StopRequested()) {
      result.status = RunResult::Status::Stopped;
      return result;
    }
    // Returns with failed_path and message empty; the failures are told by the list alone.
    if (!result.failures.empty()) {
      result.status = RunResult::Status::Failed;
      return result;
    }
    observer.Progress(count);
  } catch (const Error& error) {
    result.status = RunResult::Status::Failed;
    result.message = error.what();
    result.detail = error.detail();
    result.message_path = error.path();
  } catch (const std::bad_alloc&) {
    // This handler must stand before the one for std::exception, the base class of bad_alloc, to
    // give its own text.
    result.status = RunResult::Status::Failed;
    result.message = "Out of memory";
  } catch (const std::exception& error) {
    result.status = RunResult::Status::Failed;
    result.message = error.what();
  }
  if (result.status == RunResult::Status::Failed) {
    result.failed_path = in_hand;
    // The files after the one in hand, or after the last one processed.
    if (files) {
      // With three files of which the second fails, processed is 1 and in_hand is set, so the
      // files left over start at index 2. A failure between files leaves in_hand empty and adds
      // nothing.
      const std::size_t first =
          static_cast<std::size_t>(result.processed) + (in_hand.empty() ? 0 : 1);
      if (first < files->size())
        result.not_processed.assign(files->begin() + static_cast<std::ptrdiff_t>(first),
                                    files->end());
    }
  }
  return result;
}

}  // namespace migratus
