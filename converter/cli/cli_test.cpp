// migratus-cli end to end: the real program on real files, on every system (the settings
// store is a pair of hive files on POSIX and the real registry on Windows).
#include <gtest/gtest.h>
#ifndef _WIN32
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#else
#include <windows.h>
#endif

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "converter/cli/cli_runner.h"
#include "converter/core/test_util.h"
#include "platform/files.h"
#include "platform/regional_settings.h"
#include "platform/testing/system_facts.h"
#include "platform/text_encoding.h"
#ifndef _WIN32
#include "platform/testing/stopped_writer_posix.h"
#endif

namespace migratus {
namespace {

using testing::LittleEndian;
using testing::ReadBytes;
using testing::TempDir;
using testing::WriteBytes;
namespace fs = std::filesystem;

class CliTest : public ::testing::Test {
 protected:
  // Runs migratus-cli with settings stores of the test's own.
  testing::CliOutcome Run(const std::vector<std::string>& args, std::vector<std::string> env = {}) {
#ifndef _WIN32
    env.push_back("MIGRATUS_USER_REGISTRY=" + dir.File("user.reg"));
    env.push_back("MIGRATUS_MACHINE_REGISTRY=" + dir.File("machine.reg"));
#endif
    return testing::RunCli(args, std::move(env), dir.File(""));
  }

  std::string Vta(const std::string& name, int day_temp) {
    std::string record = LittleEndian(1, 4) + LittleEndian(1, 1) + LittleEndian(90, 2) +
                         LittleEndian(0, 2) + LittleEndian(day_temp, 2) + std::string(11, '\0');
    WriteBytes(dir.File(name), record);
    return dir.File(name);
  }

  TempDir dir;
};

// What every run says on a machine without the desktop suite.
const std::string kNoWorkingFolderWarning =
    "migratus-cli: warning: The desktop suite's working folder is not set for this user (the "
    "suite is not set up here): the program options file is not used\n";

TEST_F(CliTest, ConvertsAndReportsEachFile) {
  std::string a = Vta("a.vta", 2345);
  std::string b = dir.File("readme.txt");
  std::string c = Vta("C.VTA", 100);
  auto r = Run({a, b, c});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, testing::Printed("converted: " + a + " -> " + a + ".ini\n" + "skipped: " + b +
                                    " (not a .fgd, .fgs, .vts or .vta file)\n" + "converted: " + c +
                                    " -> " + c + ".ini\n"));
  // Without the desktop suite's working folder there is no options file to share: said once,
  // and nothing is stored in the settings.
  EXPECT_EQ(r.err, testing::Printed(kNoWorkingFolderWarning));
  EXPECT_TRUE(fs::exists(platform::FileSystemPath(c + ".ini")));
#ifndef _WIN32  // on Windows it is the suite's own registry key, which tests leave alone
  EXPECT_FALSE(fs::exists(dir.File("user.reg")));
#endif
}

TEST_F(CliTest, SeparatorsFromTheLocaleAndFromOptions) {
  std::string a = Vta("a.vta", 2345);
#ifdef _WIN32
  // Those of the user's locale, as the regional settings say.
  const platform::RegionalSeparators user = platform::ReadUserSeparators();
  ASSERT_EQ(Run({a}).status, 0);
  std::string text = ReadBytes(a + ".ini");
  EXPECT_NE(text.find(std::string("DayTempSP=23") + user.decimal + "4500007629395\r\n"),
            std::string::npos);
  EXPECT_NE(text.find(std::string("LightONTODSP=01") + user.time + "30\r\n"), std::string::npos);
#else
  ASSERT_EQ(Run({a}, {"LC_ALL=C"}).status, 0);
  std::string text = ReadBytes(a + ".ini");
  EXPECT_NE(text.find("DayTempSP=23.4500007629395\r\n"), std::string::npos);
  EXPECT_NE(text.find("LightONTODSP=01:30\r\n"), std::string::npos);

  // A real comma locale (the setup script generates de_DE.UTF-8); updated in place.
  ASSERT_EQ(Run({a}, {"LANG=de_DE.UTF-8"}).status, 0);
  text = ReadBytes(a + ".ini");
  EXPECT_NE(text.find("DayTempSP=23,4500007629395\r\n"), std::string::npos);
  EXPECT_EQ(text.find("DayTempSP=23.45"), std::string::npos);
#endif

  ASSERT_EQ(Run({"--decimal-separator", "'", "--time-separator=.", a}, {"LANG=de_DE.UTF-8"}).status,
            0);
  text = ReadBytes(a + ".ini");
  EXPECT_NE(text.find("DayTempSP=23'4500007629395\r\n"), std::string::npos);
  EXPECT_NE(text.find("LightONTODSP=01.30\r\n"), std::string::npos);
}

TEST_F(CliTest, AFailureStopsTheRunWithStatusOne) {
  std::string a = Vta("a.vta", 1);
  std::string missing = dir.File("missing.vta");
  std::string c = Vta("c.vta", 1);
  auto r = Run({a, missing, c});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, testing::Printed("converted: " + a + " -> " + a + ".ini\n"));
  EXPECT_NE(r.err.find(missing), std::string::npos);
  EXPECT_NE(r.err.find(platform::testing::MissingFileText()), std::string::npos) << r.err;
  // The failure is one line; the files after it are listed as after Ctrl+C.
  EXPECT_EQ(r.err, testing::Printed(kNoWorkingFolderWarning + "migratus-cli: Cannot open " +
                                    missing + ": " + platform::testing::MissingFileText() +
                                    "\nnot converted: " + c + "\n"));
  EXPECT_FALSE(fs::exists(platform::FileSystemPath(c + ".ini")));
}

// A folder's files of the input kinds, folder by folder in name order, mixed with a file given
// as it is; hidden ones, exports, links to folders and other files left alone; a line of counts.
TEST_F(CliTest, AFolderConvertsItsFilesFolderByFolderAndEndsWithCounts) {
  const std::string grow = dir.File("grow");
  auto in = [](const std::string& folder, const std::string& name) {
#ifdef _WIN32
    return folder + "\\" + name;
#else
    return folder + "/" + name;
#endif
  };
  for (const char* folder : {"grow", "grow/sub", "grow/sub/deeper", "grow/.hidden", "grow/a"})
    fs::create_directory(platform::FileSystemPath(dir.File(folder)));
  for (const char* name :
       {"grow/u10.vta", "grow/u2.vta", "grow/B.vta", "grow/sub/x.vta", "grow/sub/deeper/y.vta",
        "grow/a/z.vta", "grow/.hidden/h.vta", "grow/.h.vta", "single.vta"})
    Vta(name, 1);
  WriteBytes(dir.File("grow/notes.txt"), "notes");
  WriteBytes(dir.File("grow/u2.vta.ini"), "");  // an earlier export: neither input nor other
#ifdef _WIN32
  // Hidden as Explorer hides: by the attribute.
  for (const char* name : {"grow/.hidden", "grow/.h.vta"})
    ASSERT_TRUE(::SetFileAttributesW(platform::FileSystemPath(dir.File(name)).c_str(),
                                     FILE_ATTRIBUTE_HIDDEN));
#else
  fs::create_directory_symlink(dir.File("grow/sub"), dir.File("grow/linked"));
#endif
  auto r = Run({grow, dir.File("single.vta")});
  EXPECT_EQ(r.status, 0) << r.err;
  std::string expected;
  for (const std::string& file :
       {in(grow, "B.vta"), in(grow, "u2.vta"), in(grow, "u10.vta"), in(in(grow, "a"), "z.vta"),
        in(in(grow, "sub"), "x.vta"), in(in(in(grow, "sub"), "deeper"), "y.vta"),
        dir.File("single.vta")})
    expected += "converted: " + file + " -> " + file + ".ini\n";
  expected +=
      "7 exported, 0 nothing to export, 0 failed, 0 not converted, 1 other files passed over\n";
  EXPECT_EQ(r.out, testing::Printed(expected));
  EXPECT_FALSE(fs::exists(platform::FileSystemPath(dir.File("grow/.hidden/h.vta.ini"))));
  EXPECT_FALSE(fs::exists(platform::FileSystemPath(dir.File("grow/.h.vta.ini"))));
}

// With --keep-going a failed file does not end the run: the files after it are converted, the
// failures are listed again at the end, and the status is 1.
TEST_F(CliTest, KeepGoingConvertsTheRestAndListsTheFailures) {
  std::string a = Vta("a.vta", 1);
  std::string missing = dir.File("missing.vta");
  std::string c = Vta("c.vta", 1);
  auto r = Run({"--keep-going", a, missing, c});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, testing::Printed("converted: " + a + " -> " + a + ".ini\nconverted: " + c +
                                    " -> " + c + ".ini\n"));
  const std::string failure =
      "Cannot open " + missing + ": " + platform::testing::MissingFileText();
  EXPECT_EQ(r.err,
            testing::Printed(kNoWorkingFolderWarning + "migratus-cli: " + failure +
                             "\nmigratus-cli: 1 of the files failed:\nfailed: " + failure + "\n"));
  EXPECT_TRUE(fs::exists(platform::FileSystemPath(c + ".ini")));
}

// --check writes nothing and says of each export file whether a conversion would leave it as it
// is: up to date, missing, or differing (a hand-edited value); status 0 only when all are up to
// date.
TEST_F(CliTest, CheckComparesEachExportWithAConversionAndWritesNothing) {
  std::string a = Vta("a.vta", 100);
  std::string b = Vta("b.vta", 100);
  std::string c = Vta("c.vta", 100);
  ASSERT_EQ(Run({a, c}).status, 0);
  // c's export edited by hand, and a key of its own added (which a conversion keeps).
  std::string edited = ReadBytes(c + ".ini");
  const std::string old_value = "DayTempSP=1\r\n";
  ASSERT_NE(edited.find(old_value), std::string::npos) << edited;
  edited.replace(edited.find(old_value), old_value.size(), "DayTempSP=7\r\nNote=mine\r\n");
  WriteBytes(c + ".ini", edited);
  const std::string a_export = ReadBytes(a + ".ini");

  auto r = Run({"--check", a, b, c});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, testing::Printed("up to date: " + a + " -> " + a + ".ini\nmissing: " + b +
                                    " -> " + b + ".ini (no export file)\ndiffers: " + c + " -> " +
                                    c + ".ini (1 keys differ, the first [ClimateSchedule_0] " +
                                    "DayTempSP)\n"));
  EXPECT_FALSE(fs::exists(platform::FileSystemPath(b + ".ini")));
  EXPECT_EQ(ReadBytes(c + ".ini"), edited);
  EXPECT_EQ(ReadBytes(a + ".ini"), a_export);

  ASSERT_EQ(Run({a, b, c}).status, 0);
  r = Run({"--check", a, b, c});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(ReadBytes(c + ".ini").find("Note=mine\r\n"), std::string::npos);
}

// --report writes a table of every file's outcome, also of a run that failed; a report that
// cannot be written is an error of its own.
TEST_F(CliTest, ReportTablesEveryFile) {
  std::string a = Vta("a.vta", 100);
  std::string missing = dir.File("missing.vta");
  std::string c = Vta("c.vta", 100);
  const std::string report = dir.File("day.csv");
  auto r = Run({"--report", report, a, missing, c});
  EXPECT_EQ(r.status, 1);
  const std::string text = ReadBytes(report);
  ASSERT_GE(text.size(), 2u);
  EXPECT_EQ(text.substr(0, 2), "\xFF\xFE");
  for (const std::string& row :
       {std::string("Input\tKind\tExport\tKeys written\tOutcome\tReason\tController\r\n"),
        a + "\tclimate schedule\t" + a + ".ini\t24\texported\t\tno settings file\r\n",
        c + "\tclimate schedule\t" + c + ".ini\t\tnot converted\t"})
    EXPECT_NE(text.find(platform::Utf8ToUtf16Le(row)), std::string::npos) << row;

  r = Run({"--report=" + dir.File("no such folder/day.csv"), a});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Unable to write to"), std::string::npos) << r.err;
  EXPECT_TRUE(fs::exists(platform::FileSystemPath(a + ".ini")));
}

TEST_F(CliTest, NothingToExport) {
  WriteBytes(dir.File("empty.vta"), "");
  auto r = Run({dir.File("empty.vta")});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("no export file written"), std::string::npos);
  EXPECT_FALSE(fs::exists(platform::FileSystemPath(dir.File("empty.vta.ini"))));
}

TEST_F(CliTest, UsageErrorsHelpAndVersion) {
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* in_out;
    const char* in_err;
  } cases[] = {
      {{}, 2, "", "no input file"},
      {{"--frobnicate", "x.vta"}, 2, "", "unknown option '--frobnicate'"},
      {{"--decimal-separator"}, 2, "", "needs a value"},
      {{"--decimal-separator", "ab", "x.vta"}, 2, "", "takes one ASCII character, not 'ab'"},
      {{"--decimal-separator", "\u00e9", "x.vta"}, 2, "", "takes one ASCII character"},
      // A separator that would be read as part of the number, or as INI syntax, or not at all.
      {{"--decimal-separator", "5", "x.vta"}, 2, "", "cannot be '5': a separator may not be"},
      {{"--decimal-separator=-", "x.vta"}, 2, "", "cannot be '-'"},
      {{"--date-separator==", "x.vta"}, 2, "", "cannot be '='"},
      {{"--time-separator", "[", "x.vta"}, 2, "", "cannot be '['"},
      {{"--time-separator", ";", "x.vta"}, 2, "", "cannot be ';'"},
      {{"--date-separator", " ", "x.vta"}, 2, "", "cannot be ' '"},
      {{"--date-separator", "\t", "x.vta"}, 2, "", "cannot be '\\t'"},
      // The usage the man page gives: files and folders, and the options of a day's work.
      {{"--help"}, 0, "Usage: migratus-cli [OPTION]... FILE|FOLDER...\n", ""},
      {{"--help"}, 0, "\n  --keep-going ", ""},
      {{"--help"}, 0, "\n  --check ", ""},
      {{"--help"}, 0, "\n  --report FILE ", ""},
      {{"--report"}, 2, "", "option '--report' needs a file name"},
      {{"-h"}, 0, "  -h, --help ", ""},
      {{"--version"}, 0, "migratus-cli ", ""},
  };
  for (const auto& c : cases) {
    auto r = Run(c.args);
    EXPECT_EQ(r.status, c.status) << c.in_err;
    EXPECT_NE(r.out.find(testing::Printed(c.in_out)), std::string::npos) << r.out;
    EXPECT_NE(r.err.find(c.in_err), std::string::npos) << r.err;
  }
  // "--" ends the options: a file named like an option is converted, not parsed.
  Vta("--x.vta", 1);
  {
    platform::testing::ScopedCurrentFolder in_folder(dir.path());
    EXPECT_EQ(Run({"--", "--x.vta"}).status, 0);
  }
  EXPECT_TRUE(fs::exists(platform::FileSystemPath(dir.File("--x.vta.ini"))));
}

#ifndef _WIN32
// The program's own output never ends it: a full or closed standard error changes nothing, and
// standard output that cannot be written is reported on standard error once the run is over and
// makes the exit status 1 (the conversion itself has happened).
TEST_F(CliTest, OutputThatCannotBeWritten) {
  const std::string a = Vta("a.vta", 1), missing = dir.File("missing.vta");
  struct Case {
    const char* redirect;  // of the shell that starts the program
    std::vector<std::string> args;
    int status;
    std::string err;  // all of standard error, where it can be read
  } cases[] = {
      {"2>/dev/full", {missing}, 1, ""},
      {"2>&-", {missing}, 1, ""},
      {">/dev/full",
       {a},
       1,
       kNoWorkingFolderWarning +
           "migratus-cli: cannot write to standard output: No space left on device\n"},
      {">&-",
       {a},
       1,
       kNoWorkingFolderWarning +
           "migratus-cli: cannot write to standard output: Bad file descriptor\n"},
      {">/dev/full",
       {"--help"},
       1,
       "migratus-cli: cannot write to standard output: No space left on device\n"},
      {">/dev/full",
       {a, missing},
       1,
       kNoWorkingFolderWarning + "migratus-cli: Cannot open " + missing +
           ": No such file or directory\nmigratus-cli: cannot write to standard output: No space "
           "left on device\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.redirect) + " " + c.args.front());
    fs::remove(a + ".ini");
    std::vector<std::string> argv = {
        "/bin/sh", "-c", std::string("exec \"$0\" \"$@\" ") + c.redirect, testing::CliProgram()};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    auto r = platform::testing::RunProcess(
        argv,
        testing::CliEnvironment({"LC_ALL=C", "MIGRATUS_USER_REGISTRY=" + dir.File("user.reg"),
                                 "MIGRATUS_MACHINE_REGISTRY=" + dir.File("machine.reg")}),
        dir.File(""));
    EXPECT_EQ(r.status, c.status) << r.err;
    if (std::string(c.redirect).starts_with(">")) {
      EXPECT_EQ(r.err, c.err);
    }
    if (c.args.front() == a) {
      EXPECT_TRUE(fs::exists(a + ".ini"));
    }
  }
}
#endif

// The program's name in its messages is its own, without folder or ".exe", whatever path it was
// started by; a file name that is not ASCII converts (on Windows it comes through the UTF-16
// command line).
TEST_F(CliTest, ProgramNameAndNonAsciiFileNames) {
  auto r = Run({"--frobnicate"});
  EXPECT_EQ(r.err.find("migratus-cli: "), 0u) << r.err;
  std::string a = Vta("Gew\u00e4chshaus 1.vta", 1);
  r = Run({a});
  EXPECT_EQ(r.status, 0) << r.err;
#ifdef _WIN32
  EXPECT_EQ(r.out, testing::Printed("converted: " + a + " -> " + a + ".ini\n"));
#else
  // A name with a blank is shown between single quotes, as the manual shows it.
  EXPECT_EQ(r.out, "converted: '" + a + "' -> '" + a + ".ini'\n");
#endif
  EXPECT_TRUE(fs::exists(platform::FileSystemPath(a + ".ini")));
}

#ifdef _WIN32  // a Windows program expands the patterns of its command line itself
// As the README says: a * or ? outside double quotes makes a pattern, which stands for the files
// it matches, sorted by name; one that matches no file is a usage error, and nothing is
// converted; a quoted one is a file name as it is; an option's value is never expanded.
TEST_F(CliTest, PatternsOnTheWindowsCommandLine) {
  for (const char* name : {"Unit 2.vta", "Unit 10.vta", "Unit 1.vta"})
    Vta(name, 1);
  platform::testing::ScopedCurrentFolder in_folder(dir.path());
  auto run = [&](const std::string& args) {
    return testing::RunCliCommandLine(args, {}, dir.File(""));
  };

  auto r = run(R"(--time-separator * Unit" "?.vta)");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, testing::Printed("converted: Unit 1.vta -> Unit 1.vta.ini\n"
                                    "converted: Unit 2.vta -> Unit 2.vta.ini\n"));
  EXPECT_NE(ReadBytes(dir.File("Unit 2.vta.ini")).find("LightONTODSP=01*30\r\n"),
            std::string::npos);
  EXPECT_FALSE(fs::exists(dir.path() / "Unit 10.vta.ini"));

  // In a folder given as it was written, numbers by their value.
  r = run("\"" + platform::Utf8Of(dir.path()) + "\"\\U*.vta");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, testing::Printed("converted: " + dir.File("Unit 1.vta") + " -> " +
                                    dir.File("Unit 1.vta.ini") + "\nconverted: " +
                                    dir.File("Unit 2.vta") + " -> " + dir.File("Unit 2.vta.ini") +
                                    "\nconverted: " + dir.File("Unit 10.vta") + " -> " +
                                    dir.File("Unit 10.vta.ini") + "\n"));

  fs::remove(dir.path() / "Unit 1.vta.ini");
  r = run(R"("Unit 1.vta" *.fgs)");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, testing::Printed("migratus-cli: no file matches '*.fgs'\n"
                                    "Try 'migratus-cli --help' for more information.\n"));
  EXPECT_FALSE(fs::exists(dir.path() / "Unit 1.vta.ini"));

  // Quoted, it is a name as it is, although a file would match it.
  WriteBytes(dir.File("a.fgs"), "x");
  r = run(R"("*.fgs")");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("*.fgs"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(dir.path() / "a.fgs.ini"));
}
#endif

#ifndef _WIN32  // POSIX file names only: Windows names hold no control characters

// A file name with a line break, a tab, an ESC byte and other control bytes is printed quoted
// as GNU tools quote it, wherever it appears, as the manual page says: each file is one line and
// pastes back into a shell. So is the working folder named in a warning.
TEST_F(CliTest, FileNamesArePrintedQuoted) {
  const std::string odd = std::string("a\nb\tc\x1b") + "d\\e\r\x7f\xc3\xa9";
  const auto shown = [&](const std::string& ending) {
    return "'" + dir.path().string() + "/a'$'\\n''b'$'\\t''c'$'\\033''d\\e'$'\\r\\177''\xc3\xa9" +
           ending + "'";
  };
  const std::string converted = Vta(odd + ".vta", 1);
  WriteBytes(dir.File(odd + ".txt"), "x");
  WriteBytes(dir.File(odd + ".fgd"), "");
  WriteBytes(dir.File("user.reg"),
             "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\Zelvar Systems\\Verdano]\r\n"
             "\"WorkingDir\"=\"w\tx\x1b"
             "\\\\y\"\r\n");
  auto r = Run({converted, dir.File(odd + ".txt"), dir.File(odd + ".fgd"),
                dir.File(odd + "-missing.vts"), converted});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "converted: " + shown(".vta") + " -> " + shown(".vta.ini") + "\n" +  //
                       "skipped: " + shown(".txt") + " (not a .fgd, .fgs, .vts or .vta file)\n" +
                       "nothing to export: " + shown(".fgd") +
                       " holds no complete record; no export file written\n");
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 3)
      << "a warning, a failure and the file after it: " << r.err;
  EXPECT_TRUE(r.err.ends_with("\nnot converted: " + shown(".vta") + "\n")) << r.err;
  EXPECT_NE(r.err.find("migratus-cli: warning: The working folder 'w'$'\\t''x'$'\\033''\\y' "),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find(shown("-missing.vts")), std::string::npos) << r.err;
  EXPECT_TRUE(fs::exists(converted + ".ini"));
}

#endif

#ifndef _WIN32  // POSIX signals
// Whether process `pid` is blocked in a write to its standard output (/proc/PID/syscall: the
// number of write(2) and the descriptor 1).
bool BlockedWritingStandardOutput(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
  long number = -1;
  std::string descriptor;
  return in >> number >> descriptor && number == SYS_write && descriptor == "0x1";
}

// Ctrl+C: the file in hand finishes, the files after it are listed as not converted, exit 130.
// The program's standard output is a pipe that the test has filled, so that the program stops
// in the report of its first file, a state the test can see; the interrupt comes then, and the
// pipe is drained afterwards.
TEST_F(CliTest, AnInterruptStopsAfterTheFileInHand) {
  const std::string first = Vta("first.vta", 100), after1 = Vta("c.vta", 100),
                    after2 = Vta("d\n.vta", 100);
  const std::string out_path = dir.File("stdout"), err_path = dir.File("stderr");
  ASSERT_EQ(::mkfifo(out_path.c_str(), 0600), 0);
  const int reader = ::open(out_path.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  const int filler = ::open(out_path.c_str(), O_WRONLY | O_NONBLOCK);
  ASSERT_GE(filler, 0);
  const std::string block(4096, '#');
  std::size_t filled = 0;
  for (ssize_t n; (n = ::write(filler, block.data(), block.size())) > 0;)
    filled += static_cast<std::size_t>(n);
  ASSERT_EQ(errno, EAGAIN);

  pid_t pid = testing::StartCli({first, after1, after2},
                                {"LC_ALL=C", "MIGRATUS_USER_REGISTRY=" + dir.File("user.reg"),
                                 "MIGRATUS_MACHINE_REGISTRY=" + dir.File("machine.reg")},
                                out_path, err_path);
  ASSERT_GT(pid, 0);
  bool blocked = false;
  for (int wait = 0; wait < 3000 && !(blocked = BlockedWritingStandardOutput(pid)); ++wait)
    usleep(10000);
  EXPECT_TRUE(blocked) << "the program never wrote its first report";
  kill(pid, SIGINT);
  ::close(filler);

  // Everything the program writes, after the test's own bytes, until it closes the pipe.
  std::string out;
  pollfd readable{reader, POLLIN, 0};
  char buffer[4096];
  while (::poll(&readable, 1, 30000) > 0) {
    const ssize_t n = ::read(reader, buffer, sizeof buffer);
    if (n <= 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(reader);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by a signal";
  EXPECT_EQ(WEXITSTATUS(status), 130);
  ASSERT_GE(out.size(), filled);
  EXPECT_EQ(out.substr(filled), "converted: " + first + " -> " + first + ".ini\n");
  EXPECT_EQ(ReadBytes(err_path), kNoWorkingFolderWarning +
                                     "migratus-cli: interrupted\nnot converted: " + after1 +
                                     "\nnot converted: '" + dir.File("d'$'\\n''.vta'") + "\n");
  EXPECT_NE(ReadBytes(first + ".ini").find("[ClimateSchedule_0]"), std::string::npos);
  EXPECT_FALSE(fs::exists(after1 + ".ini"));
  EXPECT_FALSE(fs::exists(after2 + ".ini"));
}
#endif

#ifndef _WIN32
// An export file with a further hard link is updated in place; a kill that cannot be held off
// (SIGKILL) in the middle leaves it part-written beside its rollback record. The next run puts
// the old content back, says so, and converts.
TEST_F(CliTest, AnExportLeftPartWrittenByAKillIsPutBackAndConverted) {
  std::string a = Vta("a.vta", 2345);
  std::string export_file = a + ".ini";
  std::string old_content = "[Stale]\nkey=old\n";
  for (int i = 0; old_content.size() < 100000; ++i)
    old_content += "stale" + std::to_string(i) + "=1\n";
  WriteBytes(export_file, old_content);
  ASSERT_EQ(::link(export_file.c_str(), dir.File("upload.ini").c_str()), 0);
  {
    // Half of the new content written, then SIGKILL.
    platform::testing::StoppedWriter writer(export_file, std::string(100000, '#'), false);
    ASSERT_TRUE(writer.Stopped());
    ::kill(writer.pid(), SIGKILL);
    writer.Wait();
  }
  ASSERT_TRUE(ReadBytes(export_file).starts_with("#####"));

  auto r = Run({a});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err,
            testing::Printed(kNoWorkingFolderWarning + "migratus-cli: warning: " + export_file +
                             " was left part-written by an interrupted run; its earlier "
                             "content was put back from " +
                             export_file + "~\n"));
  std::string text = ReadBytes(dir.File("upload.ini"));
  EXPECT_TRUE(text.starts_with("[Stale]\nkey=old\nstale0=1\n")) << text.substr(0, 40);
  EXPECT_NE(text.find("DayTempSP=23"), std::string::npos);
  EXPECT_FALSE(fs::exists(export_file + "~"));
}
#endif

}  // namespace
}  // namespace migratus
