// The converter's window in Qt: one instruction label, "Choose file", a progress bar in a group
// box, and "Close". It draws the controls and passes their events to the form logic
// (FormController), which does the rest.
#pragma once

#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStringList>
#include <QUrl>
#include <QWidget>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "converter/core/form_controller.h"

namespace migratus {

// The window's modal dialogs in Qt.
class QtFormDialogs : public FormDialogs {
 public:
  // `parent` is the window the dialogs belong to; `file_dialog` is the file dialog to configure
  // and show.
  void Attach(QWidget* parent, QFileDialog* file_dialog) {
    parent_ = parent;
    file_dialog_ = file_dialog;
  }

  std::optional<std::vector<std::string>> ChooseFiles(
      const std::string& folder, const std::string& description,
      const std::vector<std::string>& patterns) override;
  void Information(const std::string& title, const std::string& text, const std::string& details,
                   Icon icon) override;
  void Error(const std::string& title, const std::string& text,
             const std::string& details) override;

 protected:
  // Shows the configured file dialog; the chosen files, or nullopt when cancelled. Tests
  // override it to look at the dialog instead.
  virtual std::optional<QStringList> ExecuteOpenDialog(QFileDialog& dialog);

 private:
  QWidget* parent_ = nullptr;
  QFileDialog* file_dialog_ = nullptr;
};

class TForm1 : public QWidget, private FormView {
  Q_OBJECT

 public:
  // `dialogs` answers the modal dialogs; nullptr uses the Qt ones.
  explicit TForm1(FormDialogs* dialogs = nullptr, QWidget* parent = nullptr);
  ~TForm1() override;

  // Converts the given files (their names as the system has them) by the same run as "Choose
  // file", without the dialog.
  void ConvertFiles(const std::vector<std::string>& files);
  // Converts the files right after the window is first shown (files given on the command line).
  void ConvertWhenShown(const std::vector<std::string>& files);

  bool RunInProgress() const { return form_.RunInProgress(); }
  FormController& Form() { return form_; }

  QLabel* lbl1;
  QPushButton* btn1;
  QGroupBox* grp1;
  QProgressBar* pb1;
  QPushButton* btn2;
  QFileDialog* dlgOpen1;

 signals:
  // Emitted whenever the bar's position is set, resets included (for tests and diagnostics).
  void BarPositionSet(int position);

 public slots:
  void btn1Click();
  void btn2Click();
  // F1: the user's manual in the browser.
  void OpenManual();

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  // FormView
  void SetBarMaximum(int maximum) override;
  void SetBarPosition(int position) override;
  void SetChooseFileEnabled(bool enabled) override;
  void FocusChooseFile() override;
  void FocusClose() override;
  void ProcessEvents() override;
  void CloseWindow() override;

  std::unique_ptr<QtFormDialogs> own_dialogs_;
  FormController form_;
  std::vector<std::string> convert_when_shown_;
  bool centred_ = false;
};

// Converts between the window's Qt texts and the form logic's UTF-8 texts, and from Qt's file
// names to the names as the system has them (the bytes of the name on Linux).
QString ToQString(std::string_view text);
std::vector<std::string> ToPaths(const QStringList& files);
// The local file a URL names (of a drop), by the bytes of its name, which need not be UTF-8.
std::string LocalPath(const QUrl& url);
// The files given on the command line, as the bytes they are: the arguments after the program's
// name, once QApplication has taken its own options out of them.
std::vector<std::string> CommandLineFiles(int argc, char** argv);

}  // namespace migratus
