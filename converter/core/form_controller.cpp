#include "converter/core/form_controller.h"

#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "converter/core/GLB.h"
#include "converter/core/conversion_run.h"
#include "platform/files.h"
#include "platform/text_encoding.h"
#include "platform/user_folders.h"

namespace migratus {
namespace {

// Where the file dialog opens: the suite's working folder, else the user's documents.
std::string DialogFolder() {
  return WorkingFolder.empty() ? platform::DocumentsFolder() : WorkingFolder;
}

// The warnings or notes of a run, one a line, for "Show Details...".
std::string Lines(std::string_view head, const std::vector<std::string>& messages) {
  std::string lines;
  for (const std::string& message : messages) {
    if (!lines.empty()) lines += '\n';
    lines += head;
    lines += message;
  }
  return lines;
}

// The folder of a path: up to its last separator (without it); empty for a bare name.
std::string_view FolderOf(std::string_view path) {
  const std::size_t end = path.find_last_of(platform::kPathSeparators);
  return end == std::string_view::npos ? std::string_view() : path.substr(0, end);
}

// Where the export files went, as the success message says it: their folder, the folder that
// holds all of their folders ("FOLDER and the folders in it"), or how many folders.
std::string WhereExported(const std::vector<std::string>& exports) {
  std::string_view common = FolderOf(exports.front());
  bool one_folder = true;
  std::set<std::string_view> folders;
  for (const std::string& path : exports) {
    const std::string_view folder = FolderOf(path);
    folders.insert(folder);
    if (folder == common) continue;
    one_folder = false;
    // The longest common start that ends at a separator (or is a whole folder).
    std::size_t same = 0;
    while (same < common.size() && same < folder.size() && common[same] == folder[same])
      ++same;
    auto ends_folder = [](std::string_view a, std::size_t at) {
      return at == a.size() || platform::kPathSeparators.find(a[at]) != std::string_view::npos;
    };
    while (same > 0 && !(ends_folder(common, same) && ends_folder(folder, same)))
      --same;
    common = common.substr(0, same);
  }
  if (one_folder) return common.empty() ? "the current folder" : std::string(common);
  if (common.empty()) return fmt::format("{} folders", folders.size());
  return std::string(common) + " and the folders in it";
}

// A file's name within its folder (see FolderOf).
std::string NameIn(std::string_view folder, const std::string& path) {
  return folder.empty() ? path : path.substr(folder.size() + 1);
}

// A file's outcome as "Show Details..." lists it under its folder, by its name there.
std::string OutcomeLine(const std::string& path, const FileOutcome& outcome) {
  const std::string_view folder = FolderOf(path);
  const std::string name = NameIn(folder, path);
  switch (outcome.status) {
    case FileOutcome::Status::Converted:
      return "Exported: " + name + " -> " + ExportPathOf(name);
    case FileOutcome::Status::NothingWritten:
      return "Nothing to export: " + name + std::string(kNothingToExportReason);
    case FileOutcome::Status::Failed:
      return "Failed: " + outcome.failure;
    case FileOutcome::Status::UpToDate:
    case FileOutcome::Status::ExportMissing:
    case FileOutcome::Status::ExportDiffers:
      // The window converts; it never checks.
      break;
    case FileOutcome::Status::Skipped:
      break;
  }
  return "Skipped: " + name + SkippedReason();
}

}  // namespace

// Passes the run's reports to the form.
class FormController::Observer final : public RunObserver {
 public:
  explicit Observer(FormController& form) : form_(form) {}
  void Started(int count) override {
    form_.file_count_ = count;
    form_.bar_maximum_ = count;
    form_.view_.SetBarMaximum(count);
  }
  void FileDone(int, const std::string& path, const FileOutcome& outcome) override {
    form_.outcomes_.push_back({std::string(FolderOf(path)), OutcomeLine(path, outcome)});
    if (outcome.status == FileOutcome::Status::Converted) {
      ++form_.exported_;
      form_.exported_paths_.push_back(outcome.export_path);
    }
  }
  void Progress(int position) override { form_.ShowProgress(position); }
  void Warning(const std::string& message) override { form_.warnings_.push_back(message); }
  void Note(const std::string& message) override { form_.notes_.push_back(message); }
  bool StopRequested() override { return form_.close_requested_; }

 private:
  FormController& form_;
};

const std::vector<std::string>& FormController::FilterPatterns() {
  static const std::vector<std::string> patterns = [] {
    std::vector<std::string> list;
    for (const InputKind& kind : InputKinds())
      list.push_back(std::string(1, '*').append(kind.extension));
    return list;
  }();
  return patterns;
}

const std::string& FormController::FilterDescription() {
  static const std::string description = [] {
    std::string text = "Config files (";
    for (const std::string& pattern : FilterPatterns()) {
      if (text.back() != '(') text += ", ";
      text += pattern;
    }
    text += ')';
    return text;
  }();
  return description;
}

FormController::FormController(FormView& view, FormDialogs& dialogs)
    : view_(view), dialogs_(dialogs) {}

void FormController::ShowProgress(int position) {
  view_.SetBarPosition(position);
  view_.ProcessEvents();
  if (position == bar_maximum_) {
    dialogs_.Information(
        "Information", MessageText(kSuccessText), Details(),
        exported_ == 0 ? FormDialogs::Icon::Warning : FormDialogs::Icon::Information);
    view_.SetBarPosition(0);
  }
}

std::string FormController::MessageText(std::string_view text) const {
  std::string notes;
  if (exported_ < file_count_) {
    notes += fmt::format("{} of {} {} exported: see Show Details.", exported_, file_count_,
                         file_count_ == 1 ? "file" : "files");
  } else if (exported_ > 0) {
    notes += fmt::format("{} {} exported to {}.", exported_, exported_ == 1 ? "file" : "files",
                         WhereExported(exported_paths_));
  }
  if (!warnings_.empty()) notes += (notes.empty() ? "" : "\n") + std::string(kWarningsNote);
  return platform::ReadableUtf8(notes.empty() ? std::string(text)
                                              : std::string(text) + "\n\n" + notes);
}

std::string FormController::Details() const {
  std::string details;
  // Folder by folder, in the order the run met them; the lines of a folder indented under it. A
  // failure before any file stands alone.
  std::vector<std::string> folders;
  for (const Outcome& outcome : outcomes_)
    if (outcome.folder &&
        std::find(folders.begin(), folders.end(), *outcome.folder) == folders.end())
      folders.push_back(*outcome.folder);
  for (const std::string& folder : folders) {
    details += (details.empty() ? "" : "\n") + (folder.empty() ? std::string(".") : folder) + ":";
    for (const Outcome& outcome : outcomes_)
      if (outcome.folder == folder) details += "\n  " + outcome.line;
  }
  for (const Outcome& outcome : outcomes_)
    if (!outcome.folder) details += (details.empty() ? "" : "\n") + outcome.line;
  if (!warnings_.empty())
    details += (details.empty() ? "" : "\n\n") + Lines("Warning: ", warnings_);
  if (!notes_.empty()) details += (details.empty() ? "" : "\n\n") + Lines("Note: ", notes_);
  return platform::ReadableUtf8(details);
}

void FormController::ChooseFileClicked() {
  Run(std::nullopt);
}

void FormController::ConvertFiles(const std::vector<std::string>& files) {
  if (files.empty()) return;
  Run(files);
}

bool FormController::CloseRequested() {
  if (!running_) return true;
  close_requested_ = true;
  return false;
}

void FormController::Run(const std::optional<std::vector<std::string>>& files) {
  if (running_) return;
  running_ = true;
  warnings_.clear();
  notes_.clear();
  exported_paths_.clear();
  outcomes_.clear();
  file_count_ = 0;
  exported_ = 0;
  view_.SetChooseFileEnabled(false);
  view_.FocusClose();

  Observer observer(*this);
  RunResult result = RunConversion(
      [&]() -> std::optional<std::vector<std::string>> {
        if (files) return files;
        auto chosen = dialogs_.ChooseFiles(DialogFolder(), FilterDescription(), FilterPatterns());
        if (!chosen || chosen->empty()) return std::nullopt;
        return chosen;
      },
      observer);
  if (result.status == RunResult::Status::Failed) {
    // The failure takes its place in the list: the file in hand failed, the rest was left alone.
    if (result.failed_path.empty()) {
      outcomes_.push_back({std::nullopt, FailureText(result)});
    } else {
      outcomes_.push_back(
          {std::string(FolderOf(result.failed_path)), "Failed: " + FailureText(result)});
    }
    for (const std::string& path : result.not_processed) {
      const std::string_view folder = FolderOf(path);
      outcomes_.push_back({std::string(folder), "Not converted: " + NameIn(folder, path)});
    }
    dialogs_.Error("Error", MessageText(kErrorText), Details());
    view_.SetBarPosition(0);
  }

  running_ = false;
  view_.SetChooseFileEnabled(true);
  if (close_requested_) {
    view_.CloseWindow();
  } else {
    view_.FocusChooseFile();
  }
}

}  // namespace migratus
