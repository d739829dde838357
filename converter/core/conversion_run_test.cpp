/*
 * Tests the conversion run from the choice of files to its result, using real files in a temporary
 * folder and settings held in memory. The RunTest fixture stores a working folder, makes small
 * input files and calls RunConversion with a chooser that returns a fixed list. A Recorder stands
 * in for the front end, so the tests can compare the order of progress calls, the outcome of each
 * file and the warnings. ExtensionOf and FailureText are tested apart, from tables of cases.
 */
#include "converter/core/conversion_run.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "converter/core/GLB.h"
#include "converter/core/test_util.h"
#include "platform/testing/memory_settings_store.h"

namespace migratus {
namespace {

using testing::TempDir;
using testing::WriteBytes;
namespace fs = std::filesystem;

// The cases cover a dot in a folder name, a name that is nothing but an extension, a trailing dot,
// which counts as the extension ".", and capitals, which are kept as they are.
TEST(ExtensionOf, LastDotWithNoSeparatorAfterIt) {
  struct Case {
    const char* path;
    const char* extension;
  } cases[] = {
      {"/data/Unit 1.fgs", ".fgs"}, {"/data/a.b.vta", ".vta"},
      {"/data/noext", ""},          {"/data.d/noext", ""},
      {"/data/.fgs", ".fgs"},       {"/data/a.", "."},
      {"UNIT1.FGS", ".FGS"},        {"", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ExtensionOf(c.path), c.extension) << c.path;
}

// Records everything the run reports.
class Recorder : public RunObserver {
 public:
  void Progress(int position) override { positions.push_back(position); }
  void Started(int count) override { started = count; }
  void FileDone(int, const std::string& path, const FileOutcome& outcome) override {
    done.emplace_back(path, outcome.status);
  }
  void Warning(const std::string& message) override { warnings.push_back(message); }
  std::vector<int> positions;
  std::vector<std::string> warnings;
  // Stays -1 until Started is called, which tells a run that never got that far from one with no
  // files.
  int started = -1;
  std::vector<std::pair<std::string, FileOutcome::Status>> done;
};

// No store is passed to RunConversion; the run reads the working folder from the `store` that
// lives in this fixture.
class RunTest : public ::testing::Test {
 protected:
  RunTest() {
    store.Set(platform::Hive::CurrentUser, kSuiteKey, "WorkingDir", dir.path().string());
  }
  // Passing nullopt plays the user who cancels. The options are the defaults, so files are written
  // and the first failure ends the run.
  RunResult Run(std::optional<std::vector<std::string>> files) {
    return RunConversion([&] { return files; }, recorder);
  }
  // Writes 20 zero bytes for each entry and returns the path; with 0 entries the file exists but
  // is empty.
  std::string Vta(const std::string& name, int entries) {
    std::string path = dir.File(name);
    WriteBytes(path, std::string(static_cast<std::size_t>(20 * entries), '\0'));
    return path;
  }
  TempDir dir;
  platform::testing::MemorySettingsStore store;
  Recorder recorder;
};

// The one position is the Progress(0) sent before the chooser is called. The working folder is set
// all the same, because it is looked up before the files are chosen.
TEST_F(RunTest, CancelEndsSilently) {
  auto result = Run(std::nullopt);
  EXPECT_EQ(result.status, RunResult::Status::Cancelled);
  EXPECT_EQ(recorder.positions, std::vector<int>({0}));
  EXPECT_EQ(WorkingFolder, dir.path().string());
}

TEST_F(RunTest, ConvertsSkipsAndReportsProgress) {
  std::vector<std::string> files = {Vta("a.vta", 2), dir.File("notes.txt"), Vta("B.VTA", 1),
                                    Vta("empty.vta", 0)};
  auto result = Run(files);
  EXPECT_EQ(result.status, RunResult::Status::Succeeded);
  EXPECT_EQ(recorder.started, 4);
  // The first 0 marks the start, 0 to 3 follow the four files, skipped ones included, and 4 is the
  // final count.
  EXPECT_EQ(recorder.positions, std::vector<int>({0, 0, 1, 2, 3, 4}));
  using S = FileOutcome::Status;
  ASSERT_EQ(recorder.done.size(), 4u);
  EXPECT_EQ(recorder.done[0].second, S::Converted);
  // notes.txt was never created: the extension alone decides that it is skipped.
  EXPECT_EQ(recorder.done[1].second, S::Skipped);
  EXPECT_EQ(recorder.done[2].second, S::Converted);
  EXPECT_EQ(recorder.done[3].second, S::NothingWritten);
  EXPECT_TRUE(fs::exists(dir.File("a.vta.ini")));
  EXPECT_TRUE(fs::exists(dir.File("B.VTA.ini")));
  EXPECT_FALSE(fs::exists(dir.File("notes.txt.ini")));
  EXPECT_FALSE(fs::exists(dir.File("empty.vta.ini")));
}

// Neither file exists, and neither has a recognised extension, so nothing is opened that could
// fail.
TEST_F(RunTest, AllSkippedStillSucceeds) {
  auto result = Run(std::vector<std::string>{dir.File("x"), dir.File("y.txt")});
  EXPECT_EQ(result.status, RunResult::Status::Succeeded);
  EXPECT_EQ(recorder.positions, std::vector<int>({0, 0, 1, 2}));
}

TEST_F(RunTest, TheFirstFailureStopsTheRunAndKeepsEarlierExports) {
  std::vector<std::string> files = {Vta("a.vta", 1), dir.File("missing.vta"), Vta("c.vta", 1)};
  auto result = Run(files);
  EXPECT_EQ(result.status, RunResult::Status::Failed);
  EXPECT_EQ(result.failed_path, dir.File("missing.vta"));
  EXPECT_NE(result.message.find("missing.vta"), std::string::npos);
  // Only a.vta was finished. The failed file is not counted as processed, nor is it listed in
  // not_processed, which starts with the file after it.
  EXPECT_EQ(result.processed, 1);
  EXPECT_EQ(result.not_processed, std::vector<std::string>{dir.File("c.vta")});
  // The start and the end of the first file; neither the failed file nor the run as a whole
  // reports a position.
  EXPECT_EQ(recorder.positions, std::vector<int>({0, 0}));
  EXPECT_TRUE(fs::exists(dir.File("a.vta.ini")));
  EXPECT_FALSE(fs::exists(dir.File("c.vta.ini")));
}

// A working folder that cannot be read is a warning: the files are still chosen and converted.
TEST_F(RunTest, AnUnreadableWorkingFolderIsAWarningAndTheFilesConvert) {
  // Replaces the fixture's folder with a number, which cannot be read as text.
  store.Set(platform::Hive::CurrentUser, kSuiteKey, "WorkingDir", 5);
  auto result = Run(std::vector<std::string>{Vta("a.vta", 1)});
  EXPECT_EQ(result.status, RunResult::Status::Succeeded);
  // Comparing the whole list also proves that there was no second warning.
  EXPECT_EQ(recorder.warnings,
            std::vector<std::string>{"The desktop suite's working folder cannot be read from the "
                                     "settings: Invalid data type for 'WorkingDir'. The program "
                                     "options file is not used in this run"});
  EXPECT_EQ(WorkingFolder, "");
  EXPECT_TRUE(fs::exists(dir.File("a.vta.ini")));
}

// The failure in one text names the file in hand only when the message names neither it nor its
// export file.
TEST(FailureText, NamesTheFileInHandOnce) {
  // In order: the message names the input, then its export file with a detail added in brackets,
  // then no file, then some other file, and last there is no file in hand. Only the third and
  // fourth get the path in front.
  struct Case {
    const char* failed_path;
    const char* message;
    const char* message_path;
    const char* detail;
    const char* text;
  } cases[] = {
      {"/d/a.fgs", "Cannot open /d/a.fgs: gone", "/d/a.fgs", "", "Cannot open /d/a.fgs: gone"},
      {"/d/a.fgs", "Unable to write to /d/a.fgs.ini", "/d/a.fgs.ini", "Permission denied",
       "Unable to write to /d/a.fgs.ini (Permission denied)"},
      {"/d/a.fgs", "Out of memory", "", "", "/d/a.fgs: Out of memory"},
      {"/d/a.fgs", "Cannot read /w/_VD.ini", "/w/_VD.ini", "", "/d/a.fgs: Cannot read /w/_VD.ini"},
      {"", "Invalid data type for 'WorkingDir'", "", "", "Invalid data type for 'WorkingDir'"},
  };
  for (const auto& c : cases) {
    RunResult result;
    result.status = RunResult::Status::Failed;
    result.failed_path = c.failed_path;
    result.message = c.message;
    result.message_path = c.message_path;
    result.detail = c.detail;
    EXPECT_EQ(FailureText(result), c.text);
  }
}

}  // namespace
}  // namespace migratus
