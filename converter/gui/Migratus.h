// The converter's window: one instruction label, "Choose file", a progress bar in a group box,
// and "Close". A click on "Choose file" (or files dropped onto the window) runs one conversion.
#pragma once

#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStringList>
#include <QWidget>
#include <memory>
#include <optional>
#include <vector>

namespace migratus {

// The window's modal dialogs, behind a seam so that tests can answer them.
class FormDialogs {
 public:
  virtual ~FormDialogs() = default;
  // Shows the configured file dialog; the chosen files, or nullopt when cancelled.
  virtual std::optional<QStringList> ExecuteOpenDialog(QFileDialog& dialog);
  virtual void Information(QWidget* parent, const QString& title, const QString& text);
  // An error box; `details` goes under the box's "Show Details...".
  virtual void Error(QWidget* parent, const QString& title, const QString& text,
                     const QString& details);
};

class TForm1 : public QWidget {
  Q_OBJECT

 public:
  // `dialogs` answers the modal dialogs; nullptr uses the real ones.
  explicit TForm1(FormDialogs* dialogs = nullptr, QWidget* parent = nullptr);
  ~TForm1() override;

  // The progress routine: sets the bar, processes pending events and, when the bar is full,
  // shows the success message and empties the bar.
  void ShowProgress(int position);

  // Converts the given files by the same run as "Choose file", without the dialog.
  void ConvertFiles(const QStringList& files);

  bool RunInProgress() const { return running_; }

  QLabel* lbl1;
  QPushButton* btn1;
  QGroupBox* grp1;
  QProgressBar* pb1;
  QPushButton* btn2;
  QFileDialog* dlgOpen1;

  // The instruction text of lbl1.
  static const char* const kInstruction;
  // The one filter entry of the file dialog: its description and its patterns.
  static const char* const kFilterDescription;
  static const QStringList& FilterPatterns();

 signals:
  // Emitted whenever the bar's position is set, resets included (for tests and diagnostics).
  void BarPositionSet(int position);

 public slots:
  void btn1Click();
  void btn2Click();

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  // One conversion run; `files` replaces the dialog when given.
  void Run(const std::optional<QStringList>& files);
  void SetBarPosition(int position);
  std::optional<QStringList> ChooseFiles();

  std::unique_ptr<FormDialogs> own_dialogs_;
  FormDialogs* dialogs_;
  bool running_ = false;
  bool close_requested_ = false;
  bool centred_ = false;
};

}  // namespace migratus
