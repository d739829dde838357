// What the converter's window does, apart from drawing it: its texts, the file dialog's filter,
// the run with its progress, the success, error and warning messages, Close during a run, and
// files dropped or given on the command line. Any toolkit draws the window and forwards its
// events here, through the two small interfaces below.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace migratus {

// The window's controls as the form logic uses them.
class FormView {
 public:
  virtual ~FormView() = default;
  virtual void SetBarMaximum(int maximum) = 0;
  virtual void SetBarPosition(int position) = 0;
  virtual void SetChooseFileEnabled(bool enabled) = 0;
  // Puts the keyboard focus on "Choose file", as after a run, so that the next Space or Enter
  // starts another run rather than closing the window.
  virtual void FocusChooseFile() = 0;
  // Puts the keyboard focus on "Close", as when a run starts: "Choose file" is disabled then,
  // and Close stays within reach of the keyboard.
  virtual void FocusClose() = 0;
  // Handles the events that are waiting (clicks, repaints), so the window stays live in a run.
  virtual void ProcessEvents() = 0;
  // Closes the window for good.
  virtual void CloseWindow() = 0;
};

// The window's modal dialogs.
class FormDialogs {
 public:
  // The icon of an information box: a warning sign for a run that exported no file, so that its
  // success text is not read as success at a glance.
  enum class Icon { Information, Warning };

  virtual ~FormDialogs() = default;
  // The file dialog, opened in `folder`, for several existing files, with one filter entry
  // (`description`, listing files that match one of `patterns` in any letter case). The chosen
  // files, or nullopt when the user cancelled.
  virtual std::optional<std::vector<std::string>> ChooseFiles(
      const std::string& folder, const std::string& description,
      const std::vector<std::string>& patterns) = 0;
  // The texts of the boxes below are well-formed UTF-8 (file names that are not are shown with
  // each stray byte read as Windows-1252).
  // An information box; `details`, when not empty, goes under its "Show Details...".
  virtual void Information(const std::string& title, const std::string& text,
                           const std::string& details, Icon icon) = 0;
  // An error box; `details`, when not empty, goes under its "Show Details...".
  virtual void Error(const std::string& title, const std::string& text,
                     const std::string& details) = 0;
};

class FormController {
 public:
  static constexpr std::string_view kTitle = "Converter";
  static constexpr std::string_view kInstruction =
      "Please press button below to choose Verdano classic settings file. System will put "
      "converted file to the same folder as original file. Converted file can be uploaded to "
      "Verdano using web  site. Please read user's manual for details";
  static constexpr std::string_view kChooseFileCaption = "Choose file";
  static constexpr std::string_view kProgressCaption = "Progress";
  static constexpr std::string_view kCloseCaption = "Close";
  // The file dialog's one filter, of the input kinds' extensions in table order:
  // "Config files (*.fgd, *.fgs, *.vts, *.vta)" with the patterns "*.fgd" to "*.vta".
  static const std::string& FilterDescription();
  static const std::vector<std::string>& FilterPatterns();
  static constexpr std::string_view kSuccessText = "  Verdano settings successfully exported  ";
  static constexpr std::string_view kErrorText = "  Cannot read file  ";
  // Added to the message of a run that had warnings, which go under "Show Details...".
  static constexpr std::string_view kWarningsNote = "There were warnings: see Show Details.";
  // A run that did not export every file adds a line before that note ("2 of 4 files exported:
  // see Show Details."), one that did says how many and where ("30 files exported to FOLDER.");
  // "Show Details..." lists each file's outcome, then the warnings, then the notes (such as that
  // the desktop suite is not set up here, which is no warning).

  FormController(FormView& view, FormDialogs& dialogs);

  // "Choose file": finds the working folder, opens the file dialog and converts the chosen files.
  void ChooseFileClicked();
  // Converts files dropped onto the window or given on the command line, without the dialog.
  // Ignored while a run is in progress or when there are none.
  void ConvertFiles(const std::vector<std::string>& files);

  // The window is asked to close ("Close", or the window's own close button). Returns whether it
  // may close now; during a run it may not: the run stops after the file in hand, and then the
  // window is closed.
  bool CloseRequested();

  // Whether dropped files would be taken now.
  bool AcceptsDrops() const { return !running_; }
  bool RunInProgress() const { return running_; }

  // The progress routine of a run: sets the bar, lets events through and, when the bar is full,
  // shows the success message and empties the bar.
  void ShowProgress(int position);

 private:
  class Observer;

  void Run(const std::optional<std::vector<std::string>>& files);
  // The text of the run's message: `text` and the notes of the run.
  std::string MessageText(std::string_view text) const;
  // "Show Details..." of the run's message: each file's outcome, one a line, then the warnings.
  std::string Details() const;

  FormView& view_;
  FormDialogs& dialogs_;
  bool running_ = false;
  bool close_requested_ = false;
  int bar_maximum_ = 100;
  // Of the run in progress: its warnings, each file's outcome as shown, how many files it has
  // and how many of them were exported.
  std::vector<std::string> warnings_;
  std::vector<std::string> notes_;
  std::vector<std::string> exported_paths_;  // the export files written
  // A file's line of the details, under its folder; a failure before any file has none.
  struct Outcome {
    std::optional<std::string> folder;
    std::string line;
  };
  std::vector<Outcome> outcomes_;
  int file_count_ = 0;
  int exported_ = 0;
};

}  // namespace migratus
