// Program start of the converter's window. Files given on the command line (as the desktop's
// "Open with" passes them) are converted as soon as the window is shown.
#include <QApplication>

#include "converter/gui/Migratus.h"

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  QApplication::setApplicationName("Migratus");
  QApplication::setApplicationDisplayName("Converter");
  QApplication::setApplicationVersion(MIGRATUS_VERSION);
  migratus::TForm1 form;
  // The arguments as the bytes they are: QApplication::arguments() holds them as texts, which
  // cannot hold a file name that is not UTF-8.
  form.ConvertWhenShown(migratus::CommandLineFiles(argc, argv));
  form.show();
  return QApplication::exec();
}
