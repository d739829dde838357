// The window's form logic with a fake view and fake dialogs, converting real files.
#include "converter/core/form_controller.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "converter/core/GLB.h"
#include "converter/core/test_util.h"
#include "platform/quoted_name.h"
#include "platform/testing/memory_settings_store.h"
#include "platform/testing/system_facts.h"
#include "platform/user_folders.h"

namespace migratus {
namespace {

using testing::LittleEndian;
using testing::TempDir;
using testing::WriteBytes;
namespace fs = std::filesystem;

class FakeView final : public FormView {
 public:
  void SetBarMaximum(int maximum) override { this->maximum = maximum; }
  void SetBarPosition(int position) override { positions.push_back(position); }
  void SetChooseFileEnabled(bool enabled) override { choose_file_enabled.push_back(enabled); }
  void FocusChooseFile() override {
    ++choose_file_focused;
    focus.push_back("Choose file");
  }
  void FocusClose() override { focus.push_back("Close"); }
  void ProcessEvents() override {
    if (on_events) on_events();
  }
  void CloseWindow() override { ++closed; }

  int maximum = 100;
  std::vector<int> positions;
  std::vector<bool> choose_file_enabled;
  int choose_file_focused = 0;
  std::vector<std::string> focus;   // where the focus was put, in order
  std::function<void()> on_events;  // what the user does while events are let through
  int closed = 0;
};

struct Box {
  std::string kind, title, text, details;
};

class FakeDialogs final : public FormDialogs {
 public:
  std::optional<std::vector<std::string>> ChooseFiles(
      const std::string& folder, const std::string& description,
      const std::vector<std::string>& patterns) override {
    ++file_dialogs;
    this->folder = folder;
    this->description = description;
    this->patterns = patterns;
    return next_files;
  }
  void Information(const std::string& title, const std::string& text, const std::string& details,
                   Icon icon) override {
    boxes.push_back({icon == Icon::Warning ? "information, warning icon" : "information", title,
                     text, details});
  }
  void Error(const std::string& title, const std::string& text,
             const std::string& details) override {
    boxes.push_back({"error", title, text, details});
  }

  std::optional<std::vector<std::string>> next_files;
  int file_dialogs = 0;
  std::string folder, description;
  std::vector<std::string> patterns;
  std::vector<Box> boxes;
};

class FormControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    store_.Set(platform::Hive::CurrentUser, kSuiteKey, "WorkingDir", dir_.path().string() + "/");
    ResetOptionsForTesting();
  }
  void TearDown() override { ResetOptionsForTesting(); }

  // A climate schedule of one entry.
  std::string Schedule(const std::string& name) {
    std::string path = dir_.File(name);
    WriteBytes(path, LittleEndian(3, 4) + std::string(16, '\x01'));
    return path;
  }
  bool Exported(const std::string& input) { return fs::exists(input + ".ini"); }

  TempDir dir_;
  platform::testing::MemorySettingsStore store_;
  FakeView view_;
  FakeDialogs dialogs_;
  FormController form_{view_, dialogs_};
};

TEST_F(FormControllerTest, ARunConvertsTheChosenFilesAndSaysSo) {
  std::vector<std::string> files = {Schedule("a.vta"), dir_.File("notes.txt"), Schedule("b.VTA")};
  dialogs_.next_files = files;
  form_.ChooseFileClicked();

  EXPECT_EQ(dialogs_.file_dialogs, 1);
  EXPECT_EQ(dialogs_.folder, dir_.path().string() + "/");
  EXPECT_EQ(dialogs_.description, "Config files (*.fgd, *.fgs, *.vts, *.vta)");
  EXPECT_EQ(dialogs_.patterns, (std::vector<std::string>{"*.fgd", "*.fgs", "*.vts", "*.vta"}));
  EXPECT_TRUE(Exported(files[0]));
  EXPECT_FALSE(Exported(files[1]));
  EXPECT_TRUE(Exported(files[2]));
  EXPECT_EQ(view_.maximum, 3);
  EXPECT_EQ(view_.positions, (std::vector<int>{0, 0, 1, 2, 3, 0}));
  EXPECT_EQ(view_.choose_file_enabled, (std::vector<bool>{false, true}));
  EXPECT_EQ(view_.choose_file_focused, 1);  // after the message, ready for the next run
  ASSERT_EQ(dialogs_.boxes.size(), 1u);
  EXPECT_EQ(dialogs_.boxes[0].kind, "information");
  EXPECT_EQ(dialogs_.boxes[0].title, "Information");
  EXPECT_EQ(dialogs_.boxes[0].text,
            "  Verdano settings successfully exported  \n\n2 of 3 files exported: see Show "
            "Details.");
  // Folder by folder, each file by its name there.
  EXPECT_EQ(dialogs_.boxes[0].details,
            platform::Utf8Of(dir_.path()) +
                ":\n  Exported: a.vta -> a.vta.ini\n  Skipped: notes.txt (not a .fgd, .fgs, .vts "
                "or .vta file)\n  Exported: b.VTA -> b.VTA.ini");
  EXPECT_EQ(view_.closed, 0);
}

TEST_F(FormControllerTest, CancellingTheDialogEndsSilently) {
  for (auto answer : {std::optional<std::vector<std::string>>(),
                      std::optional<std::vector<std::string>>(std::vector<std::string>{})}) {
    view_.positions.clear();
    dialogs_.next_files = answer;
    form_.ChooseFileClicked();
    EXPECT_EQ(view_.positions, std::vector<int>{0});
    EXPECT_TRUE(dialogs_.boxes.empty());
  }
}

TEST_F(FormControllerTest, TheFirstFailureEndsTheRunWithItsDetails) {
  std::string missing = dir_.File("missing.vta");
  std::vector<std::string> files = {Schedule("a.vta"), missing, Schedule("c.vta")};
  dialogs_.next_files = files;
  form_.ChooseFileClicked();

  ASSERT_EQ(dialogs_.boxes.size(), 1u);
  const Box& box = dialogs_.boxes[0];
  EXPECT_EQ(box.kind, "error");
  EXPECT_EQ(box.title, "Error");
  EXPECT_EQ(box.text, "  Cannot read file  \n\n1 of 3 files exported: see Show Details.");
  EXPECT_EQ(box.details, platform::Utf8Of(dir_.path()) +
                             ":\n  Exported: a.vta -> a.vta.ini\n  Failed: Cannot open " + missing +
                             ": " + platform::testing::MissingFileText() +
                             "\n  Not converted: c.vta");
  EXPECT_TRUE(Exported(files[0]));
  EXPECT_FALSE(Exported(files[2]));
  EXPECT_EQ(view_.positions, (std::vector<int>{0, 0, 0}));
  EXPECT_EQ(view_.choose_file_enabled.back(), true);
}

// Close during a run: the file in hand finishes, the files after it are left alone, the exports
// already written stay, no success box, and then the window closes.
TEST_F(FormControllerTest, CloseDuringARunStopsAfterTheFileInHand) {
  std::vector<std::string> files = {Schedule("a.vta"), Schedule("b.vta"), Schedule("c.vta")};
  dialogs_.next_files = files;
  int events = 0;
  view_.on_events = [&] {
    // Events are let through at the start and after each file; Close comes after the first.
    if (++events == 2) {
      EXPECT_TRUE(form_.RunInProgress());
      EXPECT_FALSE(form_.CloseRequested());  // not now: after the file in hand
      EXPECT_EQ(view_.closed, 0);
    }
  };
  form_.ChooseFileClicked();

  EXPECT_TRUE(Exported(files[0]));
  EXPECT_FALSE(Exported(files[1]));
  EXPECT_FALSE(Exported(files[2]));
  EXPECT_TRUE(dialogs_.boxes.empty());
  EXPECT_EQ(view_.closed, 1);
  EXPECT_EQ(view_.choose_file_focused, 0);
  EXPECT_TRUE(form_.CloseRequested());
}

TEST_F(FormControllerTest, CloseDuringTheLastFileShowsNoSuccess) {
  std::vector<std::string> files = {Schedule("a.vta")};
  int events = 0;
  view_.on_events = [&] {
    if (++events == 2) form_.CloseRequested();
  };
  form_.ConvertFiles(files);
  EXPECT_TRUE(Exported(files[0]));
  EXPECT_TRUE(dialogs_.boxes.empty());
  EXPECT_EQ(view_.closed, 1);
}

TEST_F(FormControllerTest, CloseWithoutARunClosesAtOnce) {
  EXPECT_TRUE(form_.CloseRequested());
  EXPECT_EQ(view_.closed, 0);  // the window closes itself
}

// Files dropped onto the window or given on the command line: the same run, without the dialog;
// none while a run is in progress.
TEST_F(FormControllerTest, GivenFilesConvertWithoutTheDialog) {
  std::string dropped = Schedule("dropped.vta");
  std::string during_run = Schedule("during.vta");
  bool accepted_during_run = true;
  view_.on_events = [&] {
    accepted_during_run = accepted_during_run && form_.AcceptsDrops();
    form_.ConvertFiles({during_run});
  };
  form_.ConvertFiles({dropped});
  EXPECT_EQ(dialogs_.file_dialogs, 0);
  EXPECT_TRUE(Exported(dropped));
  EXPECT_FALSE(Exported(during_run));
  EXPECT_FALSE(accepted_during_run);
  EXPECT_TRUE(form_.AcceptsDrops());
  ASSERT_EQ(dialogs_.boxes.size(), 1u);
  EXPECT_EQ(dialogs_.boxes[0].kind, "information");

  view_.on_events = nullptr;
  form_.ConvertFiles({});
  EXPECT_EQ(dialogs_.boxes.size(), 1u);
}

// Warnings reach the user: the success box says there were some and lists them under its
// details; the error box adds them to its details.
TEST_F(FormControllerTest, WarningsAreShownWithTheResult) {
  store_.Set(platform::Hive::CurrentUser, kSuiteKey, "WorkingDir", "C:\\Data\\");
  std::string file = Schedule("a.vta");
  form_.ConvertFiles({file});
  ASSERT_EQ(dialogs_.boxes.size(), 1u);
  const std::string folder = platform::Utf8Of(dir_.path());
  EXPECT_EQ(dialogs_.boxes[0].text,
            "  Verdano settings successfully exported  \n\n1 file exported to " + folder +
                ".\nThere were warnings: see Show Details.");
  EXPECT_NE(dialogs_.boxes[0].details.find("C:\\Data\\"), std::string::npos)
      << dialogs_.boxes[0].details;

  // The next run starts without the old warnings; a failure shows them too.
  store_.Set(platform::Hive::CurrentUser, kSuiteKey, "WorkingDir", dir_.path().string() + "/");
  form_.ConvertFiles({file});
  ASSERT_EQ(dialogs_.boxes.size(), 2u);
  EXPECT_EQ(dialogs_.boxes[1].text,
            "  Verdano settings successfully exported  \n\n1 file exported to " + folder + ".");
  EXPECT_EQ(dialogs_.boxes[1].details, folder + ":\n  Exported: a.vta -> a.vta.ini");

  store_.Set(platform::Hive::CurrentUser, kSuiteKey, "WorkingDir", "data/");
  form_.ConvertFiles({dir_.File("missing.vta")});
  ASSERT_EQ(dialogs_.boxes.size(), 3u);
  EXPECT_EQ(dialogs_.boxes[2].kind, "error");
  EXPECT_NE(dialogs_.boxes[2].details.find(platform::testing::MissingFileText()),
            std::string::npos);
  EXPECT_NE(dialogs_.boxes[2].details.find("data/"), std::string::npos)
      << dialogs_.boxes[2].details;
}

// Without the suite's working folder the dialog opens in the user's documents, and the run says
// why the options file is not used: as a note under the details, not as a warning.
TEST_F(FormControllerTest, WithoutAWorkingFolderTheDialogOpensInTheDocuments) {
  platform::testing::MemorySettingsStore no_suite;  // replaces the fixture's store for the test
  dialogs_.next_files = std::vector<std::string>{Schedule("a.vta")};
  form_.ChooseFileClicked();

  EXPECT_EQ(dialogs_.folder, platform::DocumentsFolder());
  EXPECT_FALSE(dialogs_.folder.empty());
  EXPECT_EQ(no_suite.writes, 0);
  ASSERT_EQ(dialogs_.boxes.size(), 1u);
  EXPECT_EQ(dialogs_.boxes[0].kind, "information");
  EXPECT_EQ(dialogs_.boxes[0].text.find("warnings"), std::string::npos) << dialogs_.boxes[0].text;
  EXPECT_NE(
      dialogs_.boxes[0].details.find("\n\nNote: The desktop suite's working folder is not set"),
      std::string::npos)
      << dialogs_.boxes[0].details;
}

// The focus goes to Close while a run goes on ("Choose file" is disabled then) and back to
// "Choose file" after it.
TEST_F(FormControllerTest, TheFocusIsOnCloseDuringARun) {
  std::vector<std::string> during;
  view_.on_events = [&] { during = view_.focus; };
  form_.ConvertFiles({Schedule("a.vta")});
  EXPECT_EQ(during, std::vector<std::string>{"Close"});
  EXPECT_EQ(view_.focus, (std::vector<std::string>{"Close", "Choose file"}));
}

// Exports in several folders: the message names the folder that holds them all, and the details
// list the files folder by folder, in the order the run met the folders.
TEST_F(FormControllerTest, ExportsInSeveralFoldersAreSaidByTheFolderThatHoldsThem) {
  fs::create_directory(dir_.path() / "sub");
  const std::string b = Schedule("sub/b.vta");
  form_.ConvertFiles({Schedule("a.vta"), b, Schedule("c.vta")});
  ASSERT_EQ(dialogs_.boxes.size(), 1u);
  EXPECT_EQ(dialogs_.boxes[0].details,
            platform::Utf8Of(dir_.path()) +
                ":\n  Exported: a.vta -> a.vta.ini\n  Exported: c.vta -> c.vta.ini\n" +
                b.substr(0, b.size() - 6) + ":\n  Exported: b.vta -> b.vta.ini");
  EXPECT_EQ(dialogs_.boxes[0].text,
            "  Verdano settings successfully exported  \n\n3 files exported to " +
                platform::Utf8Of(dir_.path()) + " and the folders in it.");
}

// Every file of a run is listed with its outcome under "Show Details..." of either message, one
// line each; when not every file was exported, the message says how many were, on a line before
// the note about warnings.
TEST_F(FormControllerTest, EveryFilesOutcomeIsTold) {
  const std::string usable = dir_.path().string() + "/";
  const std::string note = "  Verdano settings successfully exported  ";
  const std::string folder = platform::Utf8Of(dir_.path());
  auto exported_to = [&](const char* count) {
    return note + "\n\n" + count + " exported to " + folder + ".";
  };
  const std::string warned = "There were warnings: see Show Details.";
  // The warning of a working folder brought over from Windows, up to the folder's name.
  const std::string data_warning =
      "Warning: The working folder " + platform::QuotedFileName("C:\\Data\\") + "...";
  auto settings = [&](const std::string& name, std::size_t size) {
    WriteBytes(dir_.File(name), std::string(size, '\0'));
    return dir_.File(name);
  };
  // A file's line under its folder, by its name there.
  auto exported = [](const std::string& file) {
    const std::string name = file.substr(file.find_last_of("/\\") + 1);
    return "  Exported: " + name + " -> " + name + ".ini";
  };
  const std::string header = folder + ":";
  const std::string a = settings("a.vts", 177), b = settings("b.vts", 50),
                    c = settings("c.vts", 177), d = settings("d.vts", 177);
  const std::string notes = dir_.File("notes.txt"), empty = settings("empty.fgd", 0);
  const std::string x = Schedule("x.vta"), y = Schedule("y.vta");

  struct Run {
    const char* name;
    std::string working_dir;
    std::vector<std::string> files;
    std::string kind, text;
    std::vector<std::string> lines;  // of the details; a line ending in "..." is a beginning
    std::vector<std::string> exported, not_exported;
  };
  std::vector<Run> runs = {
      {"all exported",
       usable,
       {x, y},
       "information",
       exported_to("2 files"),
       {header, exported(x), exported(y)},
       {x, y},
       {}},
      {"short second file of four",
       usable,
       {a, b, c, d},
       "error",
       "  Cannot read file  \n\n1 of 4 files exported: see Show Details.",
       {header, exported(a),
        "  Failed: Cannot read " + b +
            ": the file ended early (it holds 50 bytes; a climate settings "
            "file holds 177)",
        "  Not converted: c.vts", "  Not converted: d.vts"},
       {a},
       {b, c, d}},
      // Nothing exported: the success text stays, under a warning sign.
      {"skipped and nothing to export",
       usable,
       {notes, empty},
       "information, warning icon",
       note + "\n\n0 of 2 files exported: see Show Details.",
       {header, "  Skipped: notes.txt (not a .fgd, .fgs, .vts or .vta file)",
        "  Nothing to export: empty.fgd holds no complete record; no export file written"},
       {},
       {notes, empty}},
      {"with warnings, one of one exported",
       "C:\\Data\\",
       {x},
       "information",
       exported_to("1 file") + "\n" + warned,
       {header, exported(x), "", data_warning},
       {x},
       {}},
      {"with warnings, skipped",
       "C:\\Data\\",
       {x, notes},
       "information",
       note + "\n\n1 of 2 files exported: see Show Details.\n" + warned,
       {header, exported(x), "  Skipped: notes.txt (not a .fgd, .fgs, .vts or .vta file)", "",
        data_warning},
       {x},
       {notes}},
      {"with warnings, failed",
       "C:\\Data\\",
       {x, dir_.File("missing.vta"), y},
       "error",
       "  Cannot read file  \n\n1 of 3 files exported: see Show Details.\n" + warned,
       {header, exported(x), "  Failed: Cannot open " + dir_.File("missing.vta") + ": ...",
        "  Not converted: y.vta", "", data_warning},
       {x},
       {y}},
  };
#ifndef _WIN32  // a POSIX name is bytes; a Windows name is always UTF-16, so UTF-8 here
  // A name that is not UTF-8 (Latin-1) is converted by its bytes and shown readably.
  const std::string latin1 = Schedule(
      "Gew\xe4"
      "chs.vta");
  runs.push_back({"a Latin-1 file name",
                  usable,
                  {latin1},
                  "information",
                  exported_to("1 file"),
                  {header, "  Exported: Gew\u00e4chs.vta -> Gew\u00e4chs.vta.ini"},
                  {latin1},
                  {}});
#endif
  for (const Run& run : runs) {
    SCOPED_TRACE(run.name);
    for (const auto& entry : fs::directory_iterator(dir_.path()))
      if (entry.path().extension() == ".ini") fs::remove(entry.path());
    store_.Set(platform::Hive::CurrentUser, kSuiteKey, "WorkingDir", run.working_dir);
    dialogs_.boxes.clear();
    form_.ConvertFiles(run.files);

    ASSERT_EQ(dialogs_.boxes.size(), 1u);
    const Box& box = dialogs_.boxes[0];
    EXPECT_EQ(box.kind, run.kind);
    EXPECT_EQ(box.title, run.kind == "error" ? "Error" : "Information");
    EXPECT_EQ(box.text, run.text);
    std::vector<std::string> lines;
    for (std::size_t start = 0;;) {
      std::size_t end = box.details.find('\n', start);
      lines.push_back(box.details.substr(start, end - start));
      if (end == std::string::npos) break;
      start = end + 1;
    }
    ASSERT_EQ(lines.size(), run.lines.size()) << box.details;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const std::string& expected = run.lines[i];
      if (expected.ends_with("..."))
        EXPECT_TRUE(lines[i].starts_with(expected.substr(0, expected.size() - 3))) << lines[i];
      else
        EXPECT_EQ(lines[i], expected);
    }
    for (const std::string& file : run.exported)
      EXPECT_TRUE(Exported(file)) << file;
    for (const std::string& file : run.not_exported)
      EXPECT_FALSE(Exported(file)) << file;
  }
}

}  // namespace
}  // namespace migratus
