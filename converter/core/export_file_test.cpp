#include "converter/core/export_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "converter/core/test_util.h"
#include "platform/error.h"

namespace migratus {
namespace {

using testing::ReadBytes;
using testing::TempDir;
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
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  ExportFile file(path);
  file.WriteString("S", "A", "new");
  file.WriteString("S", "B", "2");
  file.Close();
  EXPECT_EQ(ReadBytes(path), "[Other]\nX=1\n[S]\nA=new\nB=2\r\n");
  EXPECT_EQ(fs::status(path).permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

TEST(ExportFile, NewFileAccessIsApplied) {
  TempDir dir;
  ExportFile file(dir.File("secret.ini"), platform::FileAccess::OwnerOnly);
  file.WriteString("Options", "A", "1");
  file.Close();
  EXPECT_EQ(fs::status(dir.File("secret.ini")).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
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

// UTF-16LE bytes of an 8-bit text in which the only byte from 0x80 to 0x9F is the euro sign.
std::string Utf16Le(std::string_view eight_bit) {
  std::u16string units;
  for (char c : eight_bit) {
    auto b = static_cast<unsigned char>(c);
    units += b == 0x80 ? u'\u20AC' : static_cast<char16_t>(b);
  }
  std::string bytes;
  for (char16_t u : units)
    bytes += {static_cast<char>(u & 0xFF), static_cast<char>(u >> 8)};
  return bytes;
}
std::string Utf16Le(std::u16string_view units) {
  std::string bytes;
  for (char16_t u : units)
    bytes += {static_cast<char>(u & 0xFF), static_cast<char>(u >> 8)};
  return bytes;
}

TEST(ProfileReader, ReadsByTheProfileRulesInEitherEncoding) {
  const std::string text =
      "[Options]\r\n"
      "AlarmStyle=0x1F\r\n"
      "Letters=abc\r\n"
      "Negative= -12 \r\n"
      "HexMax=0xFFFFFFFF\r\n"
      "TooBig=2147483648\r\n"
      "Quoted=\"a b\"\r\n"
      "PagerDelay=7\r\n"
      "Gew\xE4"
      "chshaus= \x80 5 \r\n"
      "Long=" +
      std::string(3000, 'x') + "\r\n";
  for (const std::string& bytes : {text, "\xFF\xFE" + Utf16Le(text)}) {
    ProfileReader reader(DecodeProfileFile(bytes));
    EXPECT_EQ(reader.ReadInteger("Options", "AlarmStyle", 0), 31);
    EXPECT_EQ(reader.ReadInteger("Options", "Letters", 5), 5);
    EXPECT_EQ(reader.ReadInteger("Options", "Negative", 0), -12);
    EXPECT_EQ(reader.ReadInteger("Options", "HexMax", 0), -1);
    EXPECT_EQ(reader.ReadInteger("Options", "TooBig", 3), 3);
    EXPECT_EQ(reader.ReadInteger("options", "pagerDelay", 0), 7);
    EXPECT_EQ(reader.ReadInteger("Options", "Missing", -1), -1);
    EXPECT_EQ(reader.ReadString("Options", "Quoted", ""), "a b");
    EXPECT_EQ(reader.ReadString("Options",
                                "gew\xE4"
                                "chshaus",
                                ""),
              "\x80 5");
    EXPECT_EQ(reader.ReadString("Options", "Missing", "dflt"), "dflt");
    EXPECT_EQ(reader.ReadString("Options", "Long", "").size(), 2047u);
    EXPECT_TRUE(reader.ReadBool("Options", "PagerDelay", false));
    EXPECT_FALSE(reader.ReadBool("Options", "Letters", false));
  }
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
TEST(ExportFile, AnOddLengthFileIsEightBit) {
  TempDir dir;
  std::string path = dir.File("a.ini");
  WriteBytes(path, "\xFF\xFE\r\n[S]\r\n");
  ExportFile file(path);
  file.WriteString("S", "A", "1");
  file.Close();
  EXPECT_EQ(ReadBytes(path), "\xFF\xFE\r\n[S]\r\nA=1\r\n");
}

TEST(ProfileReader, IntegerSyntax) {
  struct Case {
    const char* text;
    std::optional<std::int32_t> value;
  } cases[] = {{"0", 0},   {"42", 42},   {"+7", 7},           {"-2147483648", -2147483647 - 1},
               {"0x", {}}, {"0X1f", 31}, {"0x1G", {}},        {"12abc", {}},
               {"", {}},   {" 9 ", 9},   {"0x100000000", {}}, {"1.5", {}}};
  for (const auto& c : cases)
    EXPECT_EQ(ParseProfileInteger(c.text), c.value) << c.text;
}

}  // namespace
}  // namespace migratus
