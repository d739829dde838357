// Program start of the converter's window.
#include <QApplication>

#include "converter/gui/Migratus.h"

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  QApplication::setApplicationName("Migratus");
  QApplication::setApplicationDisplayName("Converter");
  QApplication::setApplicationVersion(MIGRATUS_VERSION);
  migratus::TForm1 form;
  form.show();
  return QApplication::exec();
}
