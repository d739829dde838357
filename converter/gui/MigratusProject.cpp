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
  form.ConvertWhenShown(QApplication::arguments().mid(1));
  form.show();
  return QApplication::exec();
}
