// The window, offscreen: its controls, and conversion runs with the dialogs answered by the test.
#include <QApplication>
#include <QDesktopServices>
#include <QFileSystemModel>
#include <QFontInfo>
#include <QMimeData>
#include <QSortFilterProxyModel>
#include <QTemporaryDir>
#include <QtTest>
#include <filesystem>
#include <fstream>
#include <optional>
#include <vector>

#include "converter/core/GLB.h"
#include "converter/core/value_text.h"
#include "converter/gui/Migratus.h"
#include "platform/testing/memory_settings_store.h"
#include "platform/testing/process_runner.h"

#include <signal.h>
#include <sys/wait.h>

namespace migratus {

// Answers the dialogs as told and records what the window asked.
class FakeDialogs final : public FormDialogs {
 public:
  std::optional<std::vector<std::string>> ChooseFiles(const std::string&, const std::string&,
                                                      const std::vector<std::string>&) override {
    ++dialogs_shown;
    return next_files;
  }
  void Information(const std::string& title, const std::string& text, const std::string&,
                   Icon) override {
    messages << QString::fromStdString(title + "|" + text);
    window_visible_at_message = form->isVisible();
  }
  void Error(const std::string& title, const std::string& text, const std::string&) override {
    messages << QString::fromStdString(title + "|" + text);
  }

  TForm1* form = nullptr;
  std::optional<std::vector<std::string>> next_files;
  int dialogs_shown = 0;
  QStringList messages;
  bool window_visible_at_message = false;
};

// The Qt dialogs, with the file dialog looked at instead of shown.
class InspectedDialogs final : public QtFormDialogs {
 public:
  int dialogs_shown = 0;
  QFileDialog::FileMode file_mode = QFileDialog::AnyFile;
  QString directory;
  QStringList name_filters, model_filters;

 protected:
  std::optional<QStringList> ExecuteOpenDialog(QFileDialog& dialog) override {
    ++dialogs_shown;
    file_mode = dialog.fileMode();
    directory = dialog.directory().absolutePath();
    name_filters = dialog.nameFilters();
    if (auto* model = dialog.findChild<QFileSystemModel*>()) model_filters = model->nameFilters();
    return std::nullopt;
  }
};

// Takes the file URLs the window hands to the desktop.
class UrlRecorder : public QObject {
  Q_OBJECT

 public:
  QList<QUrl> urls;

 public slots:
  void Open(const QUrl& url) { urls << url; }
};

class MigratusTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<QTemporaryDir> dir_holder_;
  QTemporaryDir* dir_ptr_ = nullptr;
  std::unique_ptr<platform::testing::MemorySettingsStore> store_;

  // The success message of a run that exported `count` files into the test's folder.
  QString Success(const char* count) {
    return "Information|  Verdano settings successfully exported  \n\n" + QString(count) +
           " exported to " + dir_ptr_->path() + ".";
  }

  QString File(const QString& name, int size) {
    QString path = dir_ptr_->filePath(name);
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(QByteArray(size, '\0'));
    return path;
  }
  // A file of `size` bytes named "Gewächs" and `extension` in Latin-1; its path, as bytes.
  std::string Latin1File(const std::string& extension, std::size_t size) {
    const std::string path = dir_ptr_->path().toStdString() +
                             "/Gew\xe4"
                             "chs" +
                             extension;
    std::ofstream(path, std::ios::binary) << std::string(size, '\x01');
    return path;
  }
  static std::vector<int> Positions(QSignalSpy& spy) {
    std::vector<int> positions;
    for (const auto& call : spy)
      positions.push_back(call.at(0).toInt());
    return positions;
  }

 private slots:
  void init() {
    dir_holder_ = std::make_unique<QTemporaryDir>();
    dir_ptr_ = dir_holder_.get();
    QVERIFY(dir_ptr_->isValid());
    store_ = std::make_unique<platform::testing::MemorySettingsStore>();
    // The working folder ends with a separator, so the options file lands inside it.
    store_->Set(platform::Hive::CurrentUser, kSuiteKey, "WorkingDir",
                dir_ptr_->path().toStdString() + "/");
    ResetOptionsForTesting();
  }
  void cleanup() {
    // By the bytes of the names: QTemporaryDir cannot remove a file whose name is not UTF-8.
    for (const auto& entry : std::filesystem::directory_iterator(dir_ptr_->path().toStdString()))
      std::filesystem::remove_all(entry.path());
    store_.reset();
    dir_holder_.reset();
  }

  // Whatever font stands in for Arial, the instruction shows all its lines above the group box,
  // and the buttons stay inside the window below it. The test command runs this once more with
  // DejaVu Sans alone (MIGRATUS_TEST_FONT), whose text takes four lines.
  void theTextFitsWhateverTheFont() {
    TForm1 form;
    const QByteArray expected = qgetenv("MIGRATUS_TEST_FONT");
    if (!expected.isEmpty()) {
      QCOMPARE(QFontInfo(form.lbl1->font()).family(), QString::fromUtf8(expected));
      QVERIFY(form.lbl1->heightForWidth(608) > 64);  // more than three lines
    }
    const QRect text = QFontMetrics(form.lbl1->font())
                           .boundingRect(QRect(0, 0, 608, 1000),
                                         Qt::TextWordWrap | Qt::AlignHCenter, form.lbl1->text());
    QVERIFY(text.height() <= form.lbl1->height());
    QVERIFY(form.lbl1->geometry().bottom() < form.grp1->geometry().top());
    for (QWidget* button : {form.btn1, form.btn2}) {
      QVERIFY(form.grp1->geometry().bottom() < button->geometry().top());
      QVERIFY(button->geometry().bottom() < form.height());
    }
    QCOMPARE(form.width(), 623);
    // The margin under the buttons stays as it is with Arial.
    QCOMPARE(form.height() - form.btn1->geometry().bottom(), 4);
  }

  void controls() {
    TForm1 form;
    QCOMPARE(form.windowTitle(), QString("Converter"));
    QCOMPARE(form.size(), QSize(623, 180));
    QCOMPARE(form.minimumSize(), form.maximumSize());
    QVERIFY(!(form.windowFlags() & Qt::WindowMinimizeButtonHint));
    QVERIFY(!(form.windowFlags() & Qt::WindowMaximizeButtonHint));
    QCOMPARE(form.font().pixelSize(), 16);
    QCOMPARE(QFontInfo(form.font()).family(), QString("Liberation Sans"));  // Arial's metrics
    QCOMPARE(form.palette().color(QPalette::Window), form.palette().color(QPalette::Button));

    struct Control {
      QWidget* widget;
      QRect geometry;
    } controls[] = {
        {form.btn1, QRect(8, 152, 121, 25)},
        {form.grp1, QRect(8, 72, 610, 73)},
        {form.pb1, QRect(8, 24, 590, 33)},
        {form.btn2, QRect(496, 150, 121, 25)},
    };
    for (const auto& c : controls)
      QCOMPARE(c.widget->geometry(), c.geometry);
    // The label holds all its lines, descenders included, above the group box.
    QCOMPARE(form.lbl1->geometry().topLeft(), QPoint(8, 7));
    QCOMPARE(form.lbl1->width(), 608);
    QVERIFY(form.lbl1->height() >= 57);
    QVERIFY(form.lbl1->geometry().bottom() < form.grp1->geometry().top());
    const QRect text = QFontMetrics(form.lbl1->font())
                           .boundingRect(QRect(0, 0, 608, 1000),
                                         Qt::TextWordWrap | Qt::AlignHCenter, form.lbl1->text());
    QVERIFY2(
        text.height() <= form.lbl1->height(),
        qPrintable(QString("text %1 px, label %2 px").arg(text.height()).arg(form.lbl1->height())));
    QVERIFY(!form.windowIcon().isNull());
    QCOMPARE(form.pb1->parentWidget(), form.grp1);

    QCOMPARE(form.lbl1->text(),
             QString("Please press button below to choose Verdano classic settings file. System "
                     "will put converted file to the same folder as original file. Converted file "
                     "can be uploaded to Verdano using web  site. Please read user's manual for "
                     "details"));
    QCOMPARE(form.lbl1->font().pixelSize(), 17);
    QCOMPARE(form.lbl1->font().family(), QString("Arial"));
    QVERIFY(form.lbl1->wordWrap());
    QVERIFY(form.lbl1->alignment() & Qt::AlignHCenter);
    QCOMPARE(form.btn1->text(), QString("Choose file"));
    QCOMPARE(form.grp1->title(), QString("Progress"));
    QCOMPARE(form.btn2->text(), QString("Close"));
    QCOMPARE(form.btn1->font().pixelSize(), 16);
    QCOMPARE(form.pb1->minimum(), 0);
    QCOMPARE(form.pb1->maximum(), 100);
    QCOMPARE(form.pb1->value(), 0);
    QVERIFY(!form.dlgOpen1->isVisible());

    // Tab order: btn1, grp1, btn2.
    QWidget* after_btn1 = form.btn1->nextInFocusChain();
    QCOMPARE(after_btn1, static_cast<QWidget*>(form.grp1));
    QWidget* w = form.grp1->nextInFocusChain();
    while (w != form.btn2 && w != form.btn1)
      w = w->nextInFocusChain();
    QCOMPARE(w, static_cast<QWidget*>(form.btn2));
  }

  // By keyboard: Enter presses the focused button; during the run the focus is on Close (the
  // disabled "Choose file" cannot hold it), and after it back on "Choose file", so that the next
  // key starts another run instead of closing the window.
  void keyboard() {
    FakeDialogs dialogs;
    TForm1 form(&dialogs);
    dialogs.form = &form;
    form.show();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    dialogs.next_files = std::vector<std::string>{File("a.vta", 20).toStdString()};
    QList<QWidget*> focus_during_run;
    connect(&form, &TForm1::BarPositionSet, &form,
            [&](int) { focus_during_run << QApplication::focusWidget(); });
    form.btn1->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(form.btn1));
    QTest::keyClick(form.btn1, Qt::Key_Return);
    QCOMPARE(dialogs.dialogs_shown, 1);
    QCOMPARE(dialogs.messages, QStringList{Success("1 file")});
    QVERIFY(focus_during_run.size() >= 2);
    QCOMPARE(focus_during_run[1], static_cast<QWidget*>(form.btn2));
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(form.btn1));

    QTest::keyClick(form.btn1, Qt::Key_Enter);  // the keypad's
    QCOMPARE(dialogs.dialogs_shown, 2);

    form.btn2->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(form.btn2));
    QTest::keyClick(form.btn2, Qt::Key_Return);
    QTRY_VERIFY(!form.isVisible());
  }

  void showsCentred() {
    TForm1 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QRect screen = form.screen()->availableGeometry();
    QVERIFY(qAbs(form.frameGeometry().center().x() - screen.center().x()) <= 1);
    QVERIFY(qAbs(form.frameGeometry().center().y() - screen.center().y()) <= 1);
  }

  // F1 opens the manual where the package installs it, relative to the program
  // (PREFIX/bin -> PREFIX/share/doc/migratus), whichever control has the focus, and adds no
  // control to the window.
  void f1OpensTheManual() {
    UrlRecorder recorder;
    QDesktopServices::setUrlHandler("file", &recorder, "Open");
    TForm1 form;
    const auto children = form.findChildren<QWidget*>().size();
    form.show();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    const QUrl manual = QUrl::fromLocalFile(QDir::cleanPath(QCoreApplication::applicationDirPath() +
                                                            "/../share/doc/migratus/manual.html"));
    for (QPushButton* button : {form.btn1, form.btn2}) {
      button->setFocus();
      recorder.urls.clear();
      QTest::keyClick(button, Qt::Key_F1);
      QCOMPARE(recorder.urls, QList<QUrl>{manual});
    }
    QVERIFY(form.isVisible());
    QCOMPARE(form.findChildren<QWidget*>().size(), children);
    QDesktopServices::unsetUrlHandler("file");
  }

  void dialogFiltersByTheFourPatterns() {
    InspectedDialogs dialogs;
    TForm1 form(&dialogs);
    dialogs.Attach(&form, form.dlgOpen1);
    form.btn1Click();
    QCOMPARE(dialogs.dialogs_shown, 1);
    QCOMPARE(dialogs.file_mode, QFileDialog::ExistingFiles);
    QCOMPARE(dialogs.directory, QDir(dir_ptr_->path()).absolutePath());
    QCOMPARE(dialogs.name_filters, QStringList{"Config files (*.fgd, *.fgs, *.vts, *.vta)"});
    const QStringList patterns = {"*.fgd", "*.fgs", "*.vts", "*.vta"};
    QCOMPARE(dialogs.model_filters, patterns);

    // The real dialog's list shows exactly the four kinds, in any letter case. Its model lists
    // the folder in batches from a worker thread: wait for the whole expected list.
    for (const char* name : {"a.fgd", "b.FGS", "c.vts", "d.Vta", "e.txt", "f.fgs,", "g"})
      File(name, 1);
    QFileDialog& dialog = *form.dlgOpen1;
    dialog.show();
    auto* model = dialog.findChild<QFileSystemModel*>();
    QVERIFY(model != nullptr);
    auto shown = [&] {
      QModelIndex root = model->index(dir_ptr_->path());
      QStringList names;
      for (int i = 0; i < model->rowCount(root); ++i) {
        QModelIndex index = model->index(i, 0, root);
        if (!model->isDir(index)) names << model->fileName(index);
      }
      names.sort();
      return names;
    };
    QTRY_COMPARE_WITH_TIMEOUT(shown(), (QStringList{"a.fgd", "b.FGS", "c.vts", "d.Vta"}), 20000);
    QCOMPARE(model->nameFilters(), patterns);
    dialog.reject();
  }

  // One run through the window: the bar follows the files, Choose file is disabled meanwhile.
  void aRunMovesTheBar() {
    FakeDialogs dialogs;
    TForm1 form(&dialogs);
    dialogs.form = &form;
    QSignalSpy bar(&form, &TForm1::BarPositionSet);
    bool enabled_during_run = true;
    connect(&form, &TForm1::BarPositionSet, &form,
            [&](int) { enabled_during_run = enabled_during_run && form.btn1->isEnabled(); });
    dialogs.next_files =
        std::vector<std::string>{File("a.vta", 20).toStdString(), File("b.vta", 20).toStdString()};
    form.btn1Click();
    QCOMPARE(form.pb1->maximum(), 2);
    QCOMPARE(Positions(bar), (std::vector<int>{0, 0, 1, 2, 0}));
    QCOMPARE(form.pb1->value(), 0);
    QVERIFY(!enabled_during_run);
    QVERIFY(form.btn1->isEnabled());
    QCOMPARE(dialogs.messages, QStringList{Success("2 files")});
  }

  // Files dropped onto the window are converted by the same run, without the dialog.
  void droppedFilesConvertWithoutTheDialog() {
    FakeDialogs dialogs;
    TForm1 form(&dialogs);
    dialogs.form = &form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QString file = File("dropped.vta", 20);
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(file), QUrl("https://example.invalid/x.vta")});
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&form, &enter);
    QVERIFY(enter.isAccepted());
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&form, &drop);
    QTRY_COMPARE(dialogs.messages.size(), 1);
    QCOMPARE(dialogs.dialogs_shown, 0);
    QVERIFY(QFile::exists(file + ".ini"));
  }

  // Files given on the command line ("Open with"): converted once the window is shown, which
  // then stays open with its result.
  void commandLineFilesConvertWhenShown() {
    FakeDialogs dialogs;
    TForm1 form(&dialogs);
    dialogs.form = &form;
    QString file = File("Unit 1.vta", 20);
    form.ConvertWhenShown(ToPaths({file}));
    // Every event already posted is handled: nothing is converted before the window is shown.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    QVERIFY(!QFile::exists(file + ".ini"));
    form.show();
    QTRY_COMPARE(dialogs.messages, QStringList{Success("1 file")});
    QVERIFY(dialogs.window_visible_at_message);
    QVERIFY(QFile::exists(file + ".ini"));
    QCOMPARE(dialogs.dialogs_shown, 0);
    QVERIFY(form.isVisible());
  }

  // A file whose name is not UTF-8 (Latin-1, from an old Windows share) and dropped onto the
  // window is converted by the bytes of its name.
  void droppedFileNamedInLatin1Converts() {
    FakeDialogs dialogs;
    TForm1 form(&dialogs);
    dialogs.form = &form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    const std::string file = Latin1File(".vta", 20);
    QMimeData data;
    data.setUrls(
        {QUrl::fromEncoded("file://" + QByteArray::fromStdString(file).toPercentEncoding("/"))});
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&form, &enter);
    QVERIFY(enter.isAccepted());
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&form, &drop);
    QTRY_COMPARE(dialogs.messages.size(), 1);
    QCOMPARE(dialogs.messages[0], Success("1 file"));
    QVERIFY(std::filesystem::exists(file + ".ini"));
  }

  // The real window, given a file whose name is not UTF-8 on its command line ("Open with"),
  // converts it as migratus-cli does. Its message box then waits for the user: the test waits for
  // the export file and ends the program.
  void realWindowConvertsALatin1NameGivenOnItsCommandLine() {
    const std::string file = Latin1File(".fgs", 118);
    const std::string folder = dir_ptr_->path().toStdString();
    {
      std::ofstream hive(folder + "/user.reg", std::ios::binary);
      hive << "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\Zelvar Systems\\Verdano]\r\n"
           << "\"WorkingDir\"=\"" << folder << "/\"\r\n";
    }
    std::vector<std::string> env = platform::testing::EnvironmentWithout({"MIGRATUS_", "QT_QPA_"});
    env.insert(env.end(),
               {"QT_QPA_PLATFORM=offscreen", "MIGRATUS_USER_REGISTRY=" + folder + "/user.reg",
                "MIGRATUS_MACHINE_REGISTRY=" + folder + "/machine.reg"});
    struct Program {
      pid_t pid;
      ~Program() {
        if (pid <= 0) return;
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
      }
    } program{platform::testing::StartProcess({MIGRATUS_WINDOW_PATH, file}, env, folder + "/out",
                                              folder + "/err")};
    QVERIFY(program.pid > 0);
    QTRY_VERIFY_WITH_TIMEOUT(std::filesystem::exists(file + ".ini"), 20000);
  }

  // "Close" during a run: the file in hand finishes, then the run stops and the window closes.
  void closeDuringARunStopsAfterTheFileInHand() {
    FakeDialogs dialogs;
    TForm1 form(&dialogs);
    dialogs.form = &form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    bool closed_during_run = false;
    connect(&form, &TForm1::BarPositionSet, &form, [&](int) {
      if (form.RunInProgress() && form.isVisible()) {
        form.btn2->click();
        closed_during_run = closed_during_run || !form.isVisible();
      }
    });
    dialogs.next_files =
        std::vector<std::string>{File("a.vta", 20).toStdString(), File("b.vta", 20).toStdString()};
    form.btn1Click();
    QVERIFY(!closed_during_run);
    QVERIFY(!QFile::exists(dir_ptr_->filePath("a.vta.ini")));  // Close came before the first
    QVERIFY(!QFile::exists(dir_ptr_->filePath("b.vta.ini")));
    QVERIFY(dialogs.messages.isEmpty());
    QVERIFY(!form.isVisible());
  }
};

}  // namespace migratus

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  migratus::SetFormatSettings({'.', '/', ':'});
  migratus::MigratusTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "Migratus_test.moc"
