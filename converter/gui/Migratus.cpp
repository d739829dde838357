#include "converter/gui/Migratus.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileSystemModel>
#include <QMessageBox>
#include <QMimeData>
#include <QScreen>
#include <QUrl>
#include <cstdio>

#include "converter/core/GLB.h"
#include "converter/core/conversion_run.h"

namespace migratus {

const char* const TForm1::kInstruction =
    "Please press button below to choose Verdano classic settings file. System will put "
    "converted file to the same folder as original file. Converted file can be uploaded to "
    "Verdano using web  site. Please read user's manual for details";

const char* const TForm1::kFilterDescription = "Config files (*.fgd, *.fgs, *.vts, *.vta)";

const QStringList& TForm1::FilterPatterns() {
  static const QStringList patterns = {"*.fgd", "*.fgs", "*.vts", "*.vta"};
  return patterns;
}

namespace {

constexpr const char* kSuccessText = "  Verdano settings successfully exported  ";
constexpr const char* kErrorText = "  Cannot read file  ";

QFont ArialFont(int pixels) {
  QFont font("Arial");
  font.setStyleHint(QFont::SansSerif);
  font.setPixelSize(pixels);
  return font;
}

// Passes the run's reports to the window.
class WindowObserver final : public RunObserver {
 public:
  explicit WindowObserver(TForm1& form) : form_(form) {}
  void Started(int count) override { form_.pb1->setMaximum(count); }
  void Progress(int position) override { form_.ShowProgress(position); }
  void Warning(const std::string& message) override {
    std::fprintf(stderr, "Migratus: warning: %s\n", message.c_str());
  }

 private:
  TForm1& form_;
};

}  // namespace

std::optional<QStringList> FormDialogs::ExecuteOpenDialog(QFileDialog& dialog) {
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  return dialog.selectedFiles();
}

void FormDialogs::Information(QWidget* parent, const QString& title, const QString& text) {
  QMessageBox box(QMessageBox::Information, title, text, QMessageBox::Ok, parent);
  box.exec();
}

void FormDialogs::Error(QWidget* parent, const QString& title, const QString& text,
                        const QString& details) {
  QMessageBox box(QMessageBox::Critical, title, text, QMessageBox::Ok, parent);
  if (!details.isEmpty()) box.setDetailedText(details);
  box.exec();
}

TForm1::TForm1(FormDialogs* dialogs, QWidget* parent)
    : QWidget(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint),
      dialogs_(dialogs) {
  if (dialogs_ == nullptr) {
    own_dialogs_ = std::make_unique<FormDialogs>();
    dialogs_ = own_dialogs_.get();
  }
  setWindowTitle("Converter");
  setFixedSize(623, 180);
  setFont(ArialFont(16));
  QPalette face = palette();
  face.setColor(QPalette::Window, face.color(QPalette::Button));
  setPalette(face);
  setAutoFillBackground(true);
  setAcceptDrops(true);

  lbl1 = new QLabel(kInstruction, this);
  lbl1->setObjectName("lbl1");
  lbl1->setGeometry(8, 7, 608, 57);
  lbl1->setFont(ArialFont(17));
  lbl1->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  lbl1->setWordWrap(true);

  btn1 = new QPushButton("Choose file", this);
  btn1->setObjectName("btn1");
  btn1->setGeometry(8, 152, 121, 25);

  grp1 = new QGroupBox("Progress", this);
  grp1->setObjectName("grp1");
  grp1->setGeometry(8, 72, 610, 73);

  pb1 = new QProgressBar(grp1);
  pb1->setObjectName("pb1");
  pb1->setGeometry(8, 24, 590, 33);
  pb1->setRange(0, 100);
  pb1->setValue(0);
  pb1->setTextVisible(false);

  btn2 = new QPushButton("Close", this);
  btn2->setObjectName("btn2");
  btn2->setGeometry(496, 150, 121, 25);

  dlgOpen1 = new QFileDialog(this);
  dlgOpen1->setObjectName("dlgOpen1");

  QWidget::setTabOrder(btn1, grp1);
  QWidget::setTabOrder(grp1, btn2);

  connect(btn1, &QPushButton::clicked, this, &TForm1::btn1Click);
  connect(btn2, &QPushButton::clicked, this, &TForm1::btn2Click);
}

TForm1::~TForm1() = default;

void TForm1::SetBarPosition(int position) {
  pb1->setValue(position);
  emit BarPositionSet(position);
}

void TForm1::ShowProgress(int position) {
  SetBarPosition(position);
  QCoreApplication::processEvents();
  if (position == pb1->maximum()) {
    dialogs_->Information(this, "Information", kSuccessText);
    SetBarPosition(0);
  }
}

std::optional<QStringList> TForm1::ChooseFiles() {
  QFileDialog& dialog = *dlgOpen1;
  // Exactly two settings: several files at once, and each must exist.
  dialog.setOptions(QFileDialog::Options());
  dialog.setFileMode(QFileDialog::ExistingFiles);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setOption(QFileDialog::DontUseNativeDialog, true);
  dialog.setDirectory(QString::fromStdString(WorkingFolder));
  dialog.setNameFilter(kFilterDescription);
  // The dialog would take the patterns from the parentheses of the description, commas
  // included; filter its file list by the four patterns themselves, without regard to case.
  if (auto* model = dialog.findChild<QFileSystemModel*>()) {
    model->setNameFilterDisables(false);
    model->setNameFilters(FilterPatterns());
  }
  return dialogs_->ExecuteOpenDialog(dialog);
}

void TForm1::Run(const std::optional<QStringList>& dropped) {
  if (running_) return;
  running_ = true;
  btn1->setEnabled(false);

  WindowObserver observer(*this);
  auto result = RunConversion(
      [&]() -> std::optional<std::vector<std::string>> {
        auto files = dropped ? dropped : ChooseFiles();
        if (!files || files->isEmpty()) return std::nullopt;
        std::vector<std::string> paths;
        for (const QString& file : *files)
          paths.push_back(file.toStdString());
        return paths;
      },
      observer);
  if (result.status == RunResult::Status::Failed) {
    QString details = QString::fromStdString(result.message);
    if (!result.detail.empty()) details += " (" + QString::fromStdString(result.detail) + ")";
    if (!result.failed_path.empty())
      details = QString::fromStdString(result.failed_path) + ":\n" + details;
    dialogs_->Error(this, "Error", kErrorText, details);
    SetBarPosition(0);
  }

  running_ = false;
  btn1->setEnabled(true);
  if (close_requested_) close();
}

void TForm1::btn1Click() {
  Run(std::nullopt);
}

void TForm1::ConvertFiles(const QStringList& files) {
  Run(files);
}

void TForm1::btn2Click() {
  close();
}

void TForm1::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (!centred_) {
    centred_ = true;
    if (QScreen* screen = this->screen()) {
      QRect frame = frameGeometry();
      frame.moveCenter(screen->availableGeometry().center());
      move(frame.topLeft());
    }
  }
}

void TForm1::closeEvent(QCloseEvent* event) {
  if (running_) {
    // Let the file in hand finish; the run closes the window when it ends.
    close_requested_ = true;
    event->ignore();
    return;
  }
  QWidget::closeEvent(event);
}

void TForm1::dragEnterEvent(QDragEnterEvent* event) {
  if (!running_ && event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void TForm1::dropEvent(QDropEvent* event) {
  QStringList files;
  for (const QUrl& url : event->mimeData()->urls())
    if (url.isLocalFile()) files << url.toLocalFile();
  if (files.isEmpty() || running_) return;
  event->acceptProposedAction();
  // Run after the drop has been completed, not inside the drag-and-drop handling.
  QMetaObject::invokeMethod(
      this, [this, files] { ConvertFiles(files); }, Qt::QueuedConnection);
}

}  // namespace migratus
