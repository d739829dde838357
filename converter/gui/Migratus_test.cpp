// The window, offscreen: its controls, and conversion runs with the dialogs answered by the test.
#include <QApplication>
#include <QFileSystemModel>
#include <QFontInfo>
#include <QSortFilterProxyModel>
#include <QTemporaryDir>
#include <QtTest>
#include <optional>
#include <vector>

#include "converter/core/GLB.h"
#include "converter/core/value_text.h"
#include "converter/gui/Migratus.h"
#include "platform/testing/memory_settings_store.h"

namespace migratus {

// Answers the dialogs as told and records what the window asked.
class FakeDialogs final : public FormDialogs {
 public:
  std::optional<QStringList> ExecuteOpenDialog(QFileDialog& dialog) override {
    ++dialogs_shown;
    file_mode = dialog.fileMode();
    directory = dialog.directory().absolutePath();
    name_filters = dialog.nameFilters();
    if (auto* model = dialog.findChild<QFileSystemModel*>()) model_filters = model->nameFilters();
    return next_files;
  }
  void Information(QWidget*, const QString& title, const QString& text) override {
    messages << title + "|" + text;
    bar_at_message = form->pb1->value();
  }
  void Error(QWidget*, const QString& title, const QString& text, const QString& details) override {
    messages << title + "|" + text;
    error_details = details;
    bar_at_message = form->pb1->value();
  }

  TForm1* form = nullptr;
  std::optional<QStringList> next_files;
  int dialogs_shown = 0;
  QFileDialog::FileMode file_mode = QFileDialog::AnyFile;
  QString directory;
  QStringList name_filters, model_filters, messages;
  QString error_details;
  int bar_at_message = -1;
};

class MigratusTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<QTemporaryDir> dir_holder_;
  QTemporaryDir* dir_ptr_ = nullptr;
  std::unique_ptr<platform::testing::MemorySettingsStore> store_;

  QString File(const QString& name, int size) {
    QString path = dir_ptr_->filePath(name);
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(QByteArray(size, '\0'));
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
    store_.reset();
    dir_holder_.reset();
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
        {form.lbl1, QRect(8, 7, 608, 57)},     {form.btn1, QRect(8, 152, 121, 25)},
        {form.grp1, QRect(8, 72, 610, 73)},    {form.pb1, QRect(8, 24, 590, 33)},
        {form.btn2, QRect(496, 150, 121, 25)},
    };
    for (const auto& c : controls)
      QCOMPARE(c.widget->geometry(), c.geometry);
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

  void showsCentred() {
    TForm1 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QRect screen = form.screen()->availableGeometry();
    QVERIFY(qAbs(form.frameGeometry().center().x() - screen.center().x()) <= 1);
    QVERIFY(qAbs(form.frameGeometry().center().y() - screen.center().y()) <= 1);
  }

  void dialogFiltersByTheFourPatterns() {
    FakeDialogs dialogs;
    TForm1 form(&dialogs);
    dialogs.form = &form;
    dialogs.next_files = std::nullopt;
    form.btn1Click();
    QCOMPARE(dialogs.dialogs_shown, 1);
    QCOMPARE(dialogs.file_mode, QFileDialog::ExistingFiles);
    QCOMPARE(dialogs.directory, QDir(dir_ptr_->path()).absolutePath());
    QCOMPARE(dialogs.name_filters, QStringList{"Config files (*.fgd, *.fgs, *.vts, *.vta)"});
    QCOMPARE(dialogs.model_filters, TForm1::FilterPatterns());

    // The real dialog's list shows exactly the four kinds, in any letter case.
    for (const char* name : {"a.fgd", "b.FGS", "c.vts", "d.Vta", "e.txt", "f.fgs,", "g"})
      File(name, 1);
    QFileDialog& dialog = *form.dlgOpen1;
    dialog.show();
    auto* model = dialog.findChild<QFileSystemModel*>();
    QVERIFY(model != nullptr);
    QModelIndex root = model->index(dir_ptr_->path());
    QTRY_VERIFY(model->rowCount(root) > 0);
    QStringList shown;
    for (int i = 0; i < model->rowCount(root); ++i) {
      QModelIndex index = model->index(i, 0, root);
      if (!model->isDir(index)) shown << model->fileName(index);
    }
    shown.sort();
    QCOMPARE(shown, (QStringList{"a.fgd", "b.FGS", "c.vts", "d.Vta"}));
    QCOMPARE(model->nameFilters(), TForm1::FilterPatterns());
    dialog.reject();
  }

  void cancelEndsSilently() {
    FakeDialogs dialogs;
    TForm1 form(&dialogs);
    dialogs.form = &form;
    QSignalSpy bar(&form, &TForm1::BarPositionSet);
    form.btn1Click();
    QCOMPARE(Positions(bar), std::vector<int>{0});
    QVERIFY(dialogs.messages.isEmpty());
    QCOMPARE(QDir(dir_ptr_->path()).entryList(QDir::Files), QStringList());
  }

  void oneFileThenAnotherRun() {
    FakeDialogs dialogs;
    TForm1 form(&dialogs);
    dialogs.form = &form;
    QSignalSpy bar(&form, &TForm1::BarPositionSet);
    dialogs.next_files = QStringList{File("Unit 1.vta", 20)};
    form.btn1Click();
    QCOMPARE(Positions(bar), (std::vector<int>{0, 0, 1, 0}));
    QCOMPARE(dialogs.messages,
             QStringList{"Information|  Verdano settings successfully exported  "});
    QCOMPARE(dialogs.bar_at_message, 1);
    QVERIFY(QFile::exists(dir_ptr_->filePath("Unit 1.vta.ini")));
    QCOMPARE(form.pb1->value(), 0);

    // A second run sets its own maximum; nothing of the first triggers a message.
    bar.clear();
    dialogs.messages.clear();
    dialogs.next_files = QStringList{File("a.vta", 20), File("b.txt", 3), File("C.VTA", 40)};
    form.btn1Click();
    QCOMPARE(form.pb1->maximum(), 3);
    QCOMPARE(Positions(bar), (std::vector<int>{0, 0, 1, 2, 3, 0}));
    QCOMPARE(dialogs.messages.size(), 1);
    QVERIFY(QFile::exists(dir_ptr_->filePath("a.vta.ini")));
    QVERIFY(QFile::exists(dir_ptr_->filePath("C.VTA.ini")));
    QVERIFY(!QFile::exists(dir_ptr_->filePath("b.txt.ini")));
  }

  void threeKindsAndAnExtensionInCapitals() {
    FakeDialogs dialogs;
    TForm1 form(&dialogs);
    dialogs.form = &form;
    QSignalSpy bar(&form, &TForm1::BarPositionSet);
    dialogs.next_files =
        QStringList{File("Unit 1.fgs", 118), File("Room.VTS", 177), File("plan.fgd", 32)};
    form.btn1Click();
    QCOMPARE(Positions(bar), (std::vector<int>{0, 0, 1, 2, 3, 0}));
    QCOMPARE(dialogs.messages,
             QStringList{"Information|  Verdano settings successfully exported  "});
    for (const char* name : {"Unit 1.fgs.ini", "Room.VTS.ini", "plan.fgd.ini"})
      QVERIFY2(QFile::exists(dir_ptr_->filePath(name)), name);
    QFile settings(dir_ptr_->filePath("Unit 1.fgs.ini"));
    QVERIFY(settings.open(QIODevice::ReadOnly));
    QVERIFY(settings.readAll().startsWith("[Settings]\r\nSetBool0=0\r\n"));
    QVERIFY(QFile::exists(dir_ptr_->filePath("_VD.ini")));  // the doser recorded its EC unit
  }

  void skippedFilesStillEndInSuccess() {
    FakeDialogs dialogs;
    TForm1 form(&dialogs);
    dialogs.form = &form;
    dialogs.next_files = QStringList{File("notes", 3), File("x.ini", 3)};
    form.btn1Click();
    QCOMPARE(dialogs.messages.size(), 1);
    QVERIFY(dialogs.messages[0].startsWith("Information|"));
  }

  void aFailureStopsTheRun() {
    FakeDialogs dialogs;
    TForm1 form(&dialogs);
    dialogs.form = &form;
    QSignalSpy bar(&form, &TForm1::BarPositionSet);
    QString missing = dir_ptr_->filePath("missing.vta");
    dialogs.next_files = QStringList{File("a.vta", 20), missing, File("c.vta", 20)};
    form.btn1Click();
    QCOMPARE(dialogs.messages, QStringList{"Error|  Cannot read file  "});
    QVERIFY(dialogs.error_details.contains(missing));
    QVERIFY(dialogs.error_details.contains("No such file or directory"));
    QCOMPARE(Positions(bar), (std::vector<int>{0, 0, 0}));
    QVERIFY(QFile::exists(dir_ptr_->filePath("a.vta.ini")));
    QVERIFY(!QFile::exists(dir_ptr_->filePath("c.vta.ini")));
    QVERIFY(form.btn1->isEnabled());
  }

  void droppedFilesConvertWithoutTheDialog() {
    FakeDialogs dialogs;
    TForm1 form(&dialogs);
    dialogs.form = &form;
    form.ConvertFiles(QStringList{File("dropped.vta", 20)});
    QCOMPARE(dialogs.dialogs_shown, 0);
    QVERIFY(QFile::exists(dir_ptr_->filePath("dropped.vta.ini")));
    QCOMPARE(dialogs.messages.size(), 1);
  }

  void closeDuringARunWaitsForTheRun() {
    FakeDialogs dialogs;
    TForm1 form(&dialogs);
    dialogs.form = &form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    bool closed_during_run = false;
    connect(&form, &TForm1::BarPositionSet, &form, [&](int) {
      if (form.RunInProgress() && form.isVisible()) {
        QVERIFY(!form.btn1->isEnabled());
        form.btn2->click();
        closed_during_run = !form.isVisible();
      }
    });
    dialogs.next_files = QStringList{File("a.vta", 20), File("b.vta", 20)};
    form.btn1Click();
    QVERIFY(!closed_during_run);
    QVERIFY(QFile::exists(dir_ptr_->filePath("b.vta.ini")));  // the run went on to its end
    QVERIFY(!form.isVisible());                               // and then the window closed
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
