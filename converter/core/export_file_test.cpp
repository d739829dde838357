#include "converter/core/export_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "converter/core/test_util.h"
#include "platform/error.h"
#include "platform/testing/identity_check_hook.h"
#include "platform/testing/system_facts.h"

namespace migratus {
namespace {

using testing::ReadBytes;
using testing::TempDir;
using testing::Utf16Le;
using testing::WriteBytes;
namespace fs = std::filesystem;

TEST(ExportFile, OpeningAndWritingNothingTouchesNothing) {
  TempDir dir;
  {
    ExportFile file(dir.File("a.ini"));
    file.Close();
    EXPECT_FALSE(file.Written());
  }
  EXPECT_FALSE(fs::exists(dir.File("a.ini")));
}

TEST(ExportFile, CloseWritesTheFileAndNothingElse) {
  TempDir dir;
  ExportFile file(dir.File("a.ini"));
  file.WriteString("Settings", "A", "1");
  file.WriteInteger("Settings", "Day", -1);
  EXPECT_FALSE(fs::exists(dir.File("a.ini")));  // nothing on disk before Close
  file.Close();
  EXPECT_EQ(ReadBytes(dir.File("a.ini")), "[Settings]\r\nA=1\r\nDay=-1\r\n");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(ExportFile, AWriterLeftWithoutCloseLeavesTheOldFile) {
  TempDir dir;
  WriteBytes(dir.File("a.ini"), "[S]\nA=old\n");
  {
    ExportFile file(dir.File("a.ini"));
    file.WriteString("S", "A", "new");
  }
  EXPECT_EQ(ReadBytes(dir.File("a.ini")), "[S]\nA=old\n");
}

TEST(ExportFile, UpdatesInPlaceAndKeepsPermissionBits) {
  TempDir dir;
  std::string path = dir.File("a.ini");
  WriteBytes(path, "[Other]\nX=1\n[S]\nA=old\n");
  const auto bits = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read;
  fs::permissions(platform::FileSystemPath(path), bits);
  ExportFile file(path);
  file.WriteString("S", "A", "new");
  file.WriteString("S", "B", "2");
  file.Close();
  EXPECT_EQ(ReadBytes(path), "[Other]\nX=1\n[S]\nA=new\nB=2\r\n");
#ifndef _WIN32  // Windows has no permission bits (its access list is kept: platform tests)
  EXPECT_EQ(fs::status(path).permissions(), bits);
#endif
}

TEST(ExportFile, NewFileAccessIsApplied) {
  TempDir dir;
  ExportFile file(dir.File("secret.ini"), platform::FileAccess::OwnerOnly);
  file.WriteString("Options", "A", "1");
  file.Close();
  EXPECT_TRUE(platform::testing::IsOwnerOnly(dir.File("secret.ini")));
}

TEST(ExportFile, FailuresRaiseUnableToWriteAndChangeNothing) {
  TempDir dir;
  // The export path is a folder: the first write cannot read it.
  fs::create_directory(dir.File("folder.ini"));
  ExportFile folder(dir.File("folder.ini"));
  try {
    folder.WriteString("S", "A", "1");
    FAIL() << "no error";
  } catch (const WriteError& error) {
    EXPECT_EQ(std::string(error.what()), "Unable to write to " + dir.File("folder.ini"));
    EXPECT_FALSE(error.detail().empty());
  }
  EXPECT_TRUE(fs::is_directory(dir.File("folder.ini")));

  // The folder does not exist: Close fails, nothing is created.
  ExportFile missing(dir.File("no/such/a.ini"));
  missing.WriteString("S", "A", "1");
  EXPECT_THROW(missing.Close(), WriteError);
  EXPECT_FALSE(fs::exists(dir.File("no")));
}

TEST(ExportFile, LineBreaksInAValueBecomeBlanks) {
  // Raw, they would end the key's line early: the value would not read back and every later
  // update would leave another line behind.
  TempDir dir;
  for (int run = 0; run < 2; ++run) {
    ExportFile file(dir.File("a.ini"));
    file.WriteString("S", "DevName_0", "\n");
    file.WriteString("S", "DevName_1", "a\r\nb");
    file.Close();
  }
  EXPECT_EQ(ReadBytes(dir.File("a.ini")), "[S]\r\nDevName_0= \r\nDevName_1=a  b\r\n");
}

TEST(ExportFile, ASymbolicLinkIsFollowed) {
#ifdef _WIN32  // links need a privilege there, and the C++ library of mingw cannot make them
  GTEST_SKIP() << "symbolic links are a POSIX case";
#endif
  TempDir dir;
  fs::create_directory(dir.File("real"));
  WriteBytes(dir.File("real/a.ini"), "[S]\nA=1\n");
  fs::create_symlink(dir.File("real/a.ini"), dir.File("link.ini"));
  ExportFile file(dir.File("link.ini"));
  file.WriteString("S", "A", "2");
  file.Close();
  EXPECT_TRUE(fs::is_symlink(dir.File("link.ini")));
  EXPECT_EQ(ReadBytes(dir.File("real/a.ini")), "[S]\nA=2\n");
}

// A file that begins with the UTF-16LE byte order mark is updated in UTF-16LE: every unit it held
// stays (characters outside the 8-bit code page and lone surrogates too), new lines are UTF-16LE.
TEST(ExportFile, UpdatesAUtf16FileInUtf16) {
  TempDir dir;
  std::string path = dir.File("a.ini");
  const std::u16string foreign =
      u"\uFEFF; Gew\u00E4chshaus \U0001F331 \xD800\r\n[Foreign]\r\nK=\u4E2D\r\n";
  WriteBytes(path, Utf16Le(foreign + u"[S]\r\nA=old\r\nZ=1"));
  ExportFile file(path);
  file.WriteString("S", "A", "new");
  file.WriteString("S", "B", "\x80\xE4");
  file.WriteString("T", "C", "3");
  file.Close();
  EXPECT_EQ(ReadBytes(path),
            Utf16Le(foreign + u"[S]\r\nA=new\r\nZ=1\r\nB=\u20AC\u00E4\r\n[T]\r\nC=3\r\n"));
}

// Without an even number of bytes a file cannot be UTF-16LE: it is taken byte by byte.
// A file that begins with the UTF-16LE mark but has an odd number of bytes is neither: written to
// as 8-bit text it could become even and read as UTF-16LE the next time. It is refused as it is.
TEST(ExportFile, AnOddLengthFileWithTheUtf16MarkIsRefused) {
  TempDir dir;
  std::string path = dir.File("a.ini");
  WriteBytes(path, "\xFF\xFE\r\n[S]\r\n");
  ExportFile file(path);
  try {
    file.WriteString("S", "A", "1");
    file.Close();
    ADD_FAILURE() << "no error";
  } catch (const WriteError& error) {
    EXPECT_EQ(std::string(error.what()), "Unable to write to " + path);
    EXPECT_NE(error.detail().find("odd number of bytes"), std::string::npos) << error.detail();
  }
  EXPECT_EQ(ReadBytes(path), "\xFF\xFE\r\n[S]\r\n");
}

// An editor's save: the new text written to a copy, which is renamed over the file.
void SaveAsAnEditorDoes(const std::string& path, const std::string& bytes) {
  WriteBytes(path + ".new", bytes);
  fs::rename(platform::FileSystemPath(path + ".new"), platform::FileSystemPath(path));
}

std::vector<std::string> NamesIn(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    names.push_back(platform::Utf8Of(entry.path().filename()));
  return names;
}

// Another program saved the file after the export read it: Close() makes the export's writes on
// what that program saved, so that both its changes and the export's stay. A key the export set
// to the value it already had (E) is set again too.
TEST(ExportFile, WritesAgainOnWhatAnotherProgramSavedMeanwhile) {
  struct Case {
    const char* name;
    std::string saved;     // by the other program, between the read and Close()
    std::string expected;  // the file after Close()
  } cases[] = {
      {"8-bit", "; saved by an editor\r\n[S]\r\nA=stale\r\nB=edited\r\nE=stale\r\nD=4\r\n",
       "; saved by an editor\r\n[S]\r\nA=new\r\nB=edited\r\nE=5\r\nD=4\r\nC=3\r\n[T]\r\nX=1\r\n"},
      {"UTF-16LE", Utf16Le(u"\uFEFF[S]\r\nA=stale\r\nB=\u4E2D\r\n"),
       Utf16Le(u"\uFEFF[S]\r\nA=new\r\nB=\u4E2D\r\nE=5\r\nC=3\r\n[T]\r\nX=1\r\n")},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const std::string path = dir.File("a.ini");
    WriteBytes(path, "[S]\r\nA=old\r\nB=kept\r\nE=5\r\n");
    ExportFile file(path);
    file.WriteString("S", "A", "new");
    file.WriteString("S", "E", "5");
    file.WriteString("S", "C", "3");
    file.WriteString("T", "X", "1");
    SaveAsAnEditorDoes(path, c.saved);
    file.Close();
    EXPECT_TRUE(file.Written()) << c.name;
    EXPECT_EQ(ReadBytes(path), c.expected) << c.name;
    EXPECT_EQ(NamesIn(dir.path()), std::vector<std::string>{"a.ini"}) << c.name;
  }
}

// When the other program saves again while the export writes a second time, Close() fails with
// a message that names the file and leaves the file as that program saved it.
TEST(ExportFile, ASecondSaveByAnotherProgramFailsAndKeepsItsText) {
  TempDir dir;
  const std::string path = dir.File("a.ini");
  WriteBytes(path, "[S]\r\nA=old\r\n");
  ExportFile file(path);
  file.WriteString("S", "A", "new");
  int saves = 0;
  platform::testing::ScopedBeforeIdentityCheck editor(
      [&] { SaveAsAnEditorDoes(path, "[S]\r\nA=save " + std::to_string(++saves) + "\r\n"); });
  try {
    file.Close();
    ADD_FAILURE() << "no error";
  } catch (const WriteError& error) {
    EXPECT_EQ(std::string(error.what()), "Unable to write to " + path);
    EXPECT_NE(error.detail().find("another program saved the file"), std::string::npos)
        << error.detail();
  }
  EXPECT_EQ(saves, 2);
  EXPECT_FALSE(file.Written());
  EXPECT_EQ(ReadBytes(path), "[S]\r\nA=save 2\r\n");
  EXPECT_EQ(NamesIn(dir.path()), std::vector<std::string>{"a.ini"});
}

}  // namespace
}  // namespace migratus
