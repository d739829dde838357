// The file dialog's filter, and both forms of its multi-selection result.
#include "converter/gui/win32/open_file_names.h"

#include <gtest/gtest.h>

#include "converter/core/form_controller.h"

namespace migratus::win32 {
namespace {

using namespace std::string_literals;

TEST(OpenFileFilter, OneEntryOfTheFourPatterns) {
  EXPECT_EQ(OpenFileFilter(FormController::FilterDescription(), FormController::FilterPatterns()),
            L"Config files (*.fgd, *.fgs, *.vts, *.vta)\0*.fgd;*.fgs;*.vts;*.vta\0\0"s);
}

TEST(OpenFileNames, BothResultForms) {
  struct Case {
    std::wstring buffer;
    std::vector<std::string> files;
  };
  const Case cases[] = {
      // One file: its full path.
      {L"C:\\Data\\Unit 1.fgs\0\0"s, {"C:\\Data\\Unit 1.fgs"}},
      // Several: the folder, then the names in the dialog's order.
      {L"C:\\Data\0Unit 1.fgs\0b.VTA\0a.fgd\0\0"s,
       {"C:\\Data\\Unit 1.fgs", "C:\\Data\\b.VTA", "C:\\Data\\a.fgd"}},
      // A drive's root folder already ends with its separator.
      {L"D:\\\0a.fgs\0b.vts\0\0"s, {"D:\\a.fgs", "D:\\b.vts"}},
      // A network share, and names outside the ANSI code page, in UTF-8.
      {L"\\\\server\\Gew\u00e4chshaus\0\u6e29\u5ba4.vts\0Ra\u0308um.fgd\0\0"s,
       {"\\\\server\\Gew\xc3\xa4"
        "chshaus\\\xe6\xb8\xa9\xe5\xae\xa4.vts",
        "\\\\server\\Gew\xc3\xa4"
        "chshaus\\Ra\xcc\x88um.fgd"}},
      // Whatever follows the empty entry is not part of the result.
      {L"C:\\x.fgs\0\0C:\\old.fgd\0\0"s, {"C:\\x.fgs"}},
      {L"\0\0"s, {}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(OpenFileNames(c.buffer), c.files);
}

}  // namespace
}  // namespace migratus::win32
