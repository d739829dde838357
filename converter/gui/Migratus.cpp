#include "converter/gui/Migratus.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileSystemModel>
#include <QIcon>
#include <QMessageBox>
#include <QMimeData>
#include <QScreen>
#include <QShortcut>
#include <QTextEdit>
#include <QUrl>
#include <algorithm>

#include "platform/manual.h"

namespace migratus {
namespace {

QFont ArialFont(int pixels) {
  QFont font("Arial");
  font.setStyleHint(QFont::SansSerif);
  font.setPixelSize(pixels);
  return font;
}

void ShowBox(QWidget* parent, QMessageBox::Icon icon, const std::string& title,
             const std::string& text, const std::string& details) {
  QMessageBox box(icon, ToQString(title), ToQString(text), QMessageBox::Ok, parent);
  if (!details.empty()) {
    box.setDetailedText(ToQString(details));
    // Room for a file's line (the box's own details field is narrow); a longer one wraps.
    if (auto* field = box.findChild<QTextEdit*>()) {
      field->setLineWrapMode(QTextEdit::WidgetWidth);
      field->setMinimumSize(560, 160);
    }
  }
  box.exec();
}

}  // namespace

QString ToQString(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

std::vector<std::string> ToPaths(const QStringList& files) {
  std::vector<std::string> paths;
  for (const QString& file : files)
    paths.push_back(QFile::encodeName(file).toStdString());
  return paths;
}

std::string LocalPath(const QUrl& url) {
  // The URL keeps the bytes of a name that is not UTF-8 percent-encoded; a QString of it would
  // not hold them.
  if (!url.host().isEmpty()) return QFile::encodeName(url.toLocalFile()).toStdString();
  return QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1()).toStdString();
}

std::vector<std::string> CommandLineFiles(int argc, char** argv) {
  return {argv + std::min(argc, 1), argv + argc};
}

std::optional<QStringList> QtFormDialogs::ExecuteOpenDialog(QFileDialog& dialog) {
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  return dialog.selectedFiles();
}

std::optional<std::vector<std::string>> QtFormDialogs::ChooseFiles(
    const std::string& folder, const std::string& description,
    const std::vector<std::string>& patterns) {
  QFileDialog& dialog = *file_dialog_;
  // Exactly two settings: several files at once, and each must exist.
  dialog.setOptions(QFileDialog::Options());
  dialog.setFileMode(QFileDialog::ExistingFiles);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setOption(QFileDialog::DontUseNativeDialog, true);
  if (!folder.empty()) dialog.setDirectory(ToQString(folder));
  dialog.setNameFilter(ToQString(description));
  // The dialog would take the patterns from the parentheses of the description, commas
  // included; filter its file list by the patterns themselves, without regard to case.
  if (auto* model = dialog.findChild<QFileSystemModel*>()) {
    QStringList filters;
    for (const std::string& pattern : patterns)
      filters << ToQString(pattern);
    model->setNameFilterDisables(false);
    model->setNameFilters(filters);
  }
  auto files = ExecuteOpenDialog(dialog);
  if (!files) return std::nullopt;
  return ToPaths(*files);
}

void QtFormDialogs::Information(const std::string& title, const std::string& text,
                                const std::string& details, Icon icon) {
  ShowBox(parent_, icon == Icon::Warning ? QMessageBox::Warning : QMessageBox::Information, title,
          text, details);
}

void QtFormDialogs::Error(const std::string& title, const std::string& text,
                          const std::string& details) {
  ShowBox(parent_, QMessageBox::Critical, title, text, details);
}

TForm1::TForm1(FormDialogs* dialogs, QWidget* parent)
    : QWidget(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint),
      own_dialogs_(dialogs == nullptr ? std::make_unique<QtFormDialogs>() : nullptr),
      form_(*this, dialogs == nullptr ? *own_dialogs_ : *dialogs) {
  setWindowTitle(ToQString(FormController::kTitle));
  setWindowIcon(QIcon(":/migratus/migratus.ico"));
  setFont(ArialFont(16));
  QPalette face = palette();
  face.setColor(QPalette::Window, face.color(QPalette::Button));
  setPalette(face);
  setAutoFillBackground(true);
  setAcceptDrops(true);

  lbl1 = new QLabel(ToQString(FormController::kInstruction), this);
  lbl1->setObjectName("lbl1");
  lbl1->setFont(ArialFont(17));
  lbl1->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  lbl1->setWordWrap(true);
  // Tall enough for its lines with their descenders, which 57 pixels are not for three lines of
  // Arial. A font that needs more (DejaVu Sans, where no font has Arial's metrics, takes four
  // lines) moves everything below the label down by what it needs beyond 64 pixels, and the
  // window grows by as much.
  const int label_height = std::max(57, lbl1->heightForWidth(608));
  const int below = std::max(0, label_height - 64);
  lbl1->setGeometry(8, 7, 608, label_height);
  setFixedSize(623, 180 + below);

  btn1 = new QPushButton(ToQString(FormController::kChooseFileCaption), this);
  btn1->setObjectName("btn1");
  btn1->setGeometry(8, 152 + below, 121, 25);
  // Enter presses the focused button, as Space does.
  btn1->setAutoDefault(true);

  grp1 = new QGroupBox(ToQString(FormController::kProgressCaption), this);
  grp1->setObjectName("grp1");
  grp1->setGeometry(8, 72 + below, 610, 73);

  pb1 = new QProgressBar(grp1);
  pb1->setObjectName("pb1");
  pb1->setGeometry(8, 24, 590, 33);
  pb1->setRange(0, 100);
  pb1->setValue(0);
  pb1->setTextVisible(false);

  btn2 = new QPushButton(ToQString(FormController::kCloseCaption), this);
  btn2->setObjectName("btn2");
  btn2->setGeometry(496, 150 + below, 121, 25);
  btn2->setAutoDefault(true);

  dlgOpen1 = new QFileDialog(this);
  dlgOpen1->setObjectName("dlgOpen1");
  if (own_dialogs_) own_dialogs_->Attach(this, dlgOpen1);

  QWidget::setTabOrder(btn1, grp1);
  QWidget::setTabOrder(grp1, btn2);

  connect(btn1, &QPushButton::clicked, this, &TForm1::btn1Click);
  connect(btn2, &QPushButton::clicked, this, &TForm1::btn2Click);
  connect(new QShortcut(QKeySequence(Qt::Key_F1), this), &QShortcut::activated, this,
          &TForm1::OpenManual);
}

TForm1::~TForm1() = default;

void TForm1::SetBarMaximum(int maximum) {
  pb1->setMaximum(maximum);
}

void TForm1::SetBarPosition(int position) {
  pb1->setValue(position);
  emit BarPositionSet(position);
}

void TForm1::SetChooseFileEnabled(bool enabled) {
  btn1->setEnabled(enabled);
}

void TForm1::FocusChooseFile() {
  btn1->setFocus(Qt::OtherFocusReason);
}

void TForm1::FocusClose() {
  btn2->setFocus(Qt::OtherFocusReason);
}

void TForm1::ProcessEvents() {
  QCoreApplication::processEvents();
}

void TForm1::CloseWindow() {
  close();
}

void TForm1::btn1Click() {
  form_.ChooseFileClicked();
}

void TForm1::ConvertFiles(const std::vector<std::string>& files) {
  form_.ConvertFiles(files);
}

void TForm1::ConvertWhenShown(const std::vector<std::string>& files) {
  convert_when_shown_ = files;
}

void TForm1::btn2Click() {
  close();
}

void TForm1::OpenManual() {
  QDesktopServices::openUrl(QUrl::fromLocalFile(ToQString(platform::ManualFile())));
}

void TForm1::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (!centred_) {
    centred_ = true;
    if (QScreen* screen = this->screen()) {
      // Centred on the work area; a window larger than it starts at its top left corner, so
      // that the title bar and the controls there stay reachable.
      const QRect available = screen->availableGeometry();
      QRect frame = frameGeometry();
      frame.moveCenter(available.center());
      frame.moveLeft(std::max(frame.left(), available.left()));
      frame.moveTop(std::max(frame.top(), available.top()));
      move(frame.topLeft());
    }
  }
  if (!convert_when_shown_.empty()) {
    // Run once the window is on the screen, not inside the show event.
    std::vector<std::string> files = std::exchange(convert_when_shown_, {});
    QMetaObject::invokeMethod(
        this, [this, files] { ConvertFiles(files); }, Qt::QueuedConnection);
  }
}

void TForm1::closeEvent(QCloseEvent* event) {
  if (!form_.CloseRequested()) {
    // The run stops after the file in hand and then closes the window.
    event->ignore();
    return;
  }
  QWidget::closeEvent(event);
}

void TForm1::dragEnterEvent(QDragEnterEvent* event) {
  if (form_.AcceptsDrops() && event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void TForm1::dropEvent(QDropEvent* event) {
  std::vector<std::string> files;
  for (const QUrl& url : event->mimeData()->urls())
    if (url.isLocalFile()) files.push_back(LocalPath(url));
  if (files.empty() || !form_.AcceptsDrops()) return;
  event->acceptProposedAction();
  // Run after the drop has been completed, not inside the drag-and-drop handling.
  QMetaObject::invokeMethod(
      this, [this, files] { ConvertFiles(files); }, Qt::QueuedConnection);
}

}  // namespace migratus
