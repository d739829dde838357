#include "converter/core/form_controller.h"

#include "converter/core/GLB.h"
#include "converter/core/conversion_run.h"
#include "platform/user_folders.h"

namespace migratus {
namespace {

// Where the file dialog opens: the suite's working folder, else the user's documents.
std::string DialogFolder() {
  return WorkingFolder.empty() ? platform::DocumentsFolder() : WorkingFolder;
}

// The warnings of a run, one a line, for "Show Details...".
std::string WarningLines(const std::vector<std::string>& warnings) {
  std::string lines;
  for (const std::string& warning : warnings) {
    if (!lines.empty()) lines += '\n';
    lines += "Warning: " + warning;
  }
  return lines;
}

}  // namespace

// Passes the run's reports to the form.
class FormController::Observer final : public RunObserver {
 public:
  explicit Observer(FormController& form) : form_(form) {}
  void Started(int count) override {
    form_.bar_maximum_ = count;
    form_.view_.SetBarMaximum(count);
  }
  void Progress(int position) override { form_.ShowProgress(position); }
  void Warning(const std::string& message) override { form_.warnings_.push_back(message); }
  bool StopRequested() override { return form_.close_requested_; }

 private:
  FormController& form_;
};

const std::vector<std::string>& FormController::FilterPatterns() {
  static const std::vector<std::string> patterns = {"*.fgd", "*.fgs", "*.vts", "*.vta"};
  return patterns;
}

FormController::FormController(FormView& view, FormDialogs& dialogs)
    : view_(view), dialogs_(dialogs) {}

void FormController::ShowProgress(int position) {
  view_.SetBarPosition(position);
  view_.ProcessEvents();
  if (position == bar_maximum_) {
    std::string text(kSuccessText);
    if (!warnings_.empty()) text += "\n\n" + std::string(kWarningsNote);
    dialogs_.Information("Information", text, WarningLines(warnings_));
    view_.SetBarPosition(0);
  }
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
  view_.SetChooseFileEnabled(false);

  Observer observer(*this);
  RunResult result = RunConversion(
      [&]() -> std::optional<std::vector<std::string>> {
        if (files) return files;
        auto chosen =
            dialogs_.ChooseFiles(DialogFolder(), std::string(kFilterDescription), FilterPatterns());
        if (!chosen || chosen->empty()) return std::nullopt;
        return chosen;
      },
      observer);
  if (result.status == RunResult::Status::Failed) {
    std::string details = result.message;
    if (!result.detail.empty()) details += " (" + result.detail + ")";
    if (!result.failed_path.empty()) details = result.failed_path + ":\n" + details;
    if (!warnings_.empty()) details += "\n\n" + WarningLines(warnings_);
    dialogs_.Error("Error", std::string(kErrorText), details);
    view_.SetBarPosition(0);
  }

  running_ = false;
  view_.SetChooseFileEnabled(true);
  if (close_requested_) view_.CloseWindow();
}

}  // namespace migratus
