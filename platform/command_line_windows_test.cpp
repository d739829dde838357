// The Windows command line: its split, against the system's own (CommandLineToArgvW), with the
// patterns noted; and the files a pattern matches.
#include <windows.h>
// After windows.h.
#include <gtest/gtest.h>
#include <shellapi.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/command_line.h"
#include "platform/error.h"
#include "platform/files.h"
#include "platform/testing/temp_folder.h"
#include "platform/windows_support.h"

namespace migratus::platform {
namespace {

namespace fs = std::filesystem;

// Gives the tests their reference answer, the system's own split of `line`. The result starts at
// index 1 because SplitCommandLine drops the program's name as well.
std::vector<std::string> SystemSplit(const std::wstring& line) {
  std::vector<std::string> args;
  int count = 0;
  // The array and the strings it points to are one block, so the single LocalFree releases both;
  // each text has been converted into `args` before that.
  wchar_t** wide = ::CommandLineToArgvW(line.c_str(), &count);
  if (wide == nullptr) return args;
  for (int i = 1; i < count; ++i)
    args.push_back(windows::Utf8(wide[i]));
  ::LocalFree(wide);
  return args;
}

TEST(WindowsCommandLine, SplitsAsTheSystemAndNotesUnquotedWildcards) {
  struct Case {
    const wchar_t* line;
    std::vector<bool> patterns;  // one per argument
  } cases[] = {
      {L"prog", {}},
      {L"prog   ", {}},
      {LR"(prog *.fgs "*.fgs" Unit" "?.vta "Unit ?.vta")", {true, false, true, false}},
      {LR"("C:\Program Files\prog.exe" a\b "c d" e"f"g)", {false, false, false}},
      {LR"("C:\x y\prog.exe"*.fgs)", {true}},  // the name ends at its closing quote
      {LR"(prog.exe"*.fgs")", {}},             // and only there when it starts with one
      {LR"(prog "" "" x)", {false, false, false}},
      {LR"(prog a\\\"b a\\"b c" a\\\\"d e" "f\" g")", {false, false, false, false}},
      {LR"(prog "a""b" """c""" d""e"" "x"*)", {false, true}},
      {LR"(prog "*"*?"?" ab"c*")", {true, false}},
      {L"prog\tD:\\data\\*.vts\t\t--decimal-separator=,", {true, false}},
      {L"prog Gew\u00e4chshaus\\Unit?.fgs \"\u00e4*\"", {true, false}},
      {LR"(prog a\ b\\ "c\\")", {false, false, false}},
  };
  for (const auto& c : cases) {
    const std::vector<CommandLineArgument> split = SplitCommandLine(c.line);
    std::vector<std::string> texts;
    std::vector<bool> patterns;
    for (const auto& arg : split) {
      texts.push_back(arg.text);
      patterns.push_back(arg.pattern);
    }
    const std::string line = windows::Utf8(c.line);
    EXPECT_EQ(texts, SystemSplit(c.line)) << line;
    EXPECT_EQ(patterns, c.patterns) << line;
  }
}

// On Windows ProgramArguments ignores its parameters and reads the process's command line from the
// system, which is why 0 and nullptr will do here.
TEST(WindowsCommandLine, TheProgramsArgumentsAreItsCommandLines) {
  const std::vector<CommandLineArgument> args = ProgramArguments(0, nullptr);
  std::vector<std::string> texts;
  for (const auto& arg : args)
    texts.push_back(arg.text);
  EXPECT_EQ(texts, SystemSplit(::GetCommandLineW()));
  EXPECT_EQ(texts, windows::CommandLineArguments());
}

// Gives each test a folder of its own with five files and a subfolder, removed again afterwards.
// The names mix upper and lower case and one has a letter outside ASCII, so that matching without
// regard to case has something to prove.
class FilesMatchingTest : public ::testing::Test {
 protected:
  FilesMatchingTest() : folder_(testing::MakeTemporaryFolder("patterns-")) {
    for (const char* name :
         {"Unit 1.vta", "Unit 2.VTA", "Unit 10.vta", "unit 3.fgs", "Gew\u00e4chshaus 1.fgs"})
      std::ofstream(folder_ / FileSystemPath(name)) << "x";
    // A folder whose name fits "Unit ?.vta": only the check of its attributes can keep it out of
    // the result.
    fs::create_directory(folder_ / "Unit 4.vta");
  }
  ~FilesMatchingTest() override { testing::RemoveFolderTree(folder_); }
  std::string In(const std::string& pattern) const { return Utf8Of(folder_) + "\\" + pattern; }
  // FilesMatching returns names in the order the file system lists them, so they are sorted by
  // bytes before comparing: "Unit 10.vta" comes before "Unit 2.VTA", and capitals before small
  // letters.
  static std::vector<std::string> Sorted(std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path folder_;
};

// A ? takes exactly one character, so "Unit ?.vta" does not find "Unit 10.vta". A pattern without
// a match and one in a missing folder both give an empty list, not an Error.
TEST_F(FilesMatchingTest, MatchesFileNamesLetterCaseAside) {
  struct Case {
    std::string pattern;
    std::vector<std::string> names;  // sorted
  } cases[] = {
      {"Unit ?.vta", {"Unit 1.vta", "Unit 2.VTA"}},  // not the folder "Unit 4.vta"
      {"*.vta", {"Unit 1.vta", "Unit 10.vta", "Unit 2.VTA"}},
      {"UNIT*.FGS", {"unit 3.fgs"}},
      {"gew\u00e4chshaus *", {"Gew\u00e4chshaus 1.fgs"}},
      {"*.vts", {}},
      {"missing\\*.vta", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Sorted(FilesMatching(In(c.pattern))), c.names) << c.pattern;
  }
  // Slashes separate folders as well.
  EXPECT_EQ(Sorted(FilesMatching(Utf8Of(folder_) + "/unit ?.fgs")),
            std::vector<std::string>{"unit 3.fgs"});
}

// As "dir" lists them: a pattern matches long names only, never a short 8.3 name ("UNIT~1.FGS"
// of "Unit.fgsx"), and leaves hidden and system files out.
TEST_F(FilesMatchingTest, LongNamesOnlyAndNoHiddenOrSystemFiles) {
  for (const char* name :
       {"Unit.fgsx", "long name here.fgs1", "shown.fgs", "hidden.fgs", "system.fgs"})
    std::ofstream(folder_ / FileSystemPath(name)) << "x";
  // Asserted, not just expected: with the attribute unset the file would rightly be listed, and
  // the comparison below would fail for a misleading reason.
  ASSERT_TRUE(::SetFileAttributesW((folder_ / "hidden.fgs").c_str(), FILE_ATTRIBUTE_HIDDEN));
  ASSERT_TRUE(::SetFileAttributesW((folder_ / "system.fgs").c_str(), FILE_ATTRIBUTE_SYSTEM));
  EXPECT_EQ(Sorted(FilesMatching(In("*.fgs"))),
            (std::vector<std::string>{"Gew\u00e4chshaus 1.fgs", "shown.fgs", "unit 3.fgs"}));
  // The last ? must stand for a character: at the end of "shown.fgs" it is still unmatched, so
  // LongNameMatches turns the name down.
  EXPECT_EQ(Sorted(FilesMatching(In("*.fgs?"))),
            (std::vector<std::string>{"Unit.fgsx", "long name here.fgs1"}));
}

}  // namespace
}  // namespace migratus::platform
