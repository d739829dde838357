// Bad input, end to end through migratus-cli: for each case the message, the exit status, the
// input left unchanged, and any earlier export file left byte for byte as it was unless the
// conversion succeeded. Permission cases run the program as an unprivileged user, since root
// is not bound by file permissions.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "converter/cli/cli_runner.h"
#include "converter/core/ini_document.h"
#include "converter/core/test_util.h"
#include "platform/quoted_name.h"

namespace migratus {
namespace {

using testing::LittleEndian;
using testing::ReadBytes;
using testing::TempDir;
using testing::WriteBytes;
namespace fs = std::filesystem;

// Byte i is (i * 7 + 3) modulo 256, so byte 0 is 3, byte 1 is 10 and byte 2 is 17. The conversion
// cases rely on this: SetBool0 is expected as "3" and SetBool1 as "10". A change to the formula
// changes those expectations too.
std::string Pattern(std::size_t size) {
  std::string bytes(size, '\0');
  // Seven is odd, so the 256 byte values each appear once before the sequence repeats. A shifted
  // read of the first bytes therefore gives a different number rather than the same one.
  for (std::size_t i = 0; i < size; ++i)
    bytes[i] = static_cast<char>((i * 7 + 3) & 0xFF);
  return bytes;
}

// One climate schedule entry whose day is `day`.
std::string VtaEntry(int day) {
  // An entry is 20 bytes: the day as four little-endian bytes, then 16 filler bytes of 1.
  // VtaEntry(5) thus starts 05 00 00 00. The size cases depend on this length: 19 bytes hold no
  // whole entry, and 21 bytes hold one entry and a stray byte.
  return LittleEndian(day, 4) + std::string(16, '\x01');
}

// The place a case runs in: its own folder, settings stores naming that folder as the working
// folder, and a copy of the program that an unprivileged user may run.
class Lab {
 public:
  // The folder and the default user hive are made by the test's own process, so they belong to the
  // user running the tests until Own() hands them over. The hive names the case's folder as
  // WorkingDir, which gives a run a valid working folder unless a setup overwrites the hive.
  Lab(const std::string& root, const std::string& program, bool unprivileged)
      : dir_(root), program_(program), unprivileged_(unprivileged) {
    fs::create_directories(dir_);
    WriteBytes(UserHive(),
               "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\Zelvar Systems\\Verdano]\r\n"
               "\"WorkingDir\"=\"" +
                   dir_ + "/\"\r\n");
  }
  std::string File(const std::string& name) const { return dir_ + "/" + name; }
  std::string UserHive() const { return user_hive_.empty() ? File("user.reg") : user_hive_; }
  // Changes just the path that later runs are given. It creates no file there, and the hive
  // written by the constructor stays at user.reg.
  void SetUserHive(const std::string& path) { user_hive_ = path; }
  // Writes a machine hive that names the case's folder, which a run then copies to the user
  // hive.
  void NameFolderInMachineHive() const {
    WriteBytes(MachineHive(),
               "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\Zelvar Systems\\Verdano]\r\n"
               "\"WorkingDir\"=\"" +
                   dir_ + "/\"\r\n");
  }
  std::string MachineHive() const { return File("machine.reg"); }
  const std::string& dir() const { return dir_; }

  // Hands the folder to the unprivileged user when the case runs as one.
  void Own() const {
    // Call this after the case's files are written and before its setup. Files made later keep the
    // test process as their owner, which some setups need.
    if (!unprivileged_) return;
    // lchown changes a symbolic link itself, where chown would change the owner of the link's
    // target.
    for (const auto& entry : fs::recursive_directory_iterator(dir_))
      lchown(entry.path().c_str(), testing::kUnprivilegedId, testing::kUnprivilegedId);
    // The recursive iterator visits what is inside the folder but not the folder itself, so the
    // folder needs its own call. Without it the unprivileged user could not create an export or a
    // temporary file there.
    chown(dir_.c_str(), testing::kUnprivilegedId, testing::kUnprivilegedId);
  }
  testing::CliOutcome Run(const std::vector<std::string>& args) const {
    // The unprivileged flag wins over a user set with SetRunAs(). With neither, the optional stays
    // empty and is passed on as it is.
    std::optional<testing::RunAs> run_as = run_as_;
    if (unprivileged_)
      run_as = testing::RunAs{testing::kUnprivilegedId, testing::kUnprivilegedId, ""};
    // The hive paths are worked out at the time of the run, so a SetUserHive() made by a setup
    // takes effect. The fixed C locale keeps system error texts such as "No such file or
    // directory" in the English that the cases look for.
    return testing::RunCliAs(run_as, args,
                             {"LC_ALL=C", "MIGRATUS_USER_REGISTRY=" + UserHive(),
                              "MIGRATUS_MACHINE_REGISTRY=" + MachineHive()},
                             out_dir_, program_);
  }
  void SetOutputDir(const std::string& dir) { out_dir_ = dir; }
  void SetRunAs(const std::optional<testing::RunAs>& run_as) { run_as_ = run_as; }

 private:
  std::string dir_;
  std::string program_;
  bool unprivileged_;
  std::optional<testing::RunAs> run_as_;
  std::string out_dir_;
  std::string user_hive_;
};

// One row of a table run by RunCases(). The rows are filled in by position, so a new field belongs
// at the end, with a default, or the existing rows shift.
struct Case {
  const char* name;
  std::string input;                       // file name within the case's folder
  std::optional<std::string> input_bytes;  // nullopt: the setup makes the input (or none)
  std::optional<std::string> old_export;   // an export file that exists before the run
  // The Lab is passed as non-const because a setup may redirect the user hive; setups that just
  // touch files can take it as const.
  std::function<void(Lab&)> setup;         // runs after the files above are made
  bool unprivileged = false;
  int status = 0;
  std::string message;                                        // expected in the program's output
  // RunCases() calls this after a failed run too: the case of a link that is not followed expects
  // status 1 and uses it to look at the file behind the link.
  std::function<void(const Lab&, const std::string&)> check;  // more checks on success
  std::optional<testing::RunAs> run_as;                       // another user to run as (needs root)
};

// The snapshot of a path: nullopt when it is not a regular file.
std::optional<std::string> Snapshot(const std::string& path) {
  // symlink_status does not follow links, so a link gives nullopt even when it leads to a regular
  // file. A missing path, a folder and a FIFO give nullopt as well, and the FIFO is not opened,
  // which could block the test.
  std::error_code ec;
  if (!fs::is_regular_file(fs::symlink_status(path, ec))) return std::nullopt;
  return ReadBytes(path);
}

// No temporary file, and no copy of an old content, is ever left behind.
void ExpectNoTemporaryFiles(const std::string& dir) {
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    // An export such as "a.vta.ini" passes because nothing follows its ".ini"; a name such as
    // "a.vta.ini.Ab12" is caught by the dot after it. The search covers subfolders, since a linked
    // export's temporary file could be made beside the target.
    std::string name = entry.path().filename().string();
    EXPECT_TRUE(name.find(".ini.") == std::string::npos && !name.starts_with(".migratus-") &&
                !name.ends_with("~"))
        << entry.path();
  }
}

// The fixture makes a folder tree and a runnable copy of the program for each test, and finds out
// once per test whether cases can run as another user. An empty unprivileged_reason_ means they
// can; otherwise it holds the text printed for each skipped case.
class BadInput : public ::testing::Test {
 protected:
  void SetUp() override {
    // The two calls together give mode 0755: first 0777 whatever the folder had before, then
    // without write permission for group and others. Another user must be able to pass through
    // this folder to reach the program and the case folders.
    fs::permissions(root_.path(), fs::perms::all, fs::perm_options::replace);
    fs::permissions(root_.path(), fs::perms::others_write | fs::perms::group_write,
                    fs::perm_options::remove);
    // A copy of the program in a folder everyone may enter: the build tree may not be.
    program_ = root_.File("migratus-cli");
    fs::copy_file(MIGRATUS_CLI_PATH, program_);
    fs::permissions(program_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
    fs::create_directory(root_.File("out"));
    // The checks go from cheap to costly. The last one really starts the program as the
    // unprivileged user, which also reveals obstacles that the first two cannot see, such as a
    // parent folder that this user may not enter.
    if (geteuid() != 0) {
      unprivileged_reason_ = "these cases need root to run the program as another user";
    } else if (access("/usr/bin/setpriv", X_OK) != 0) {
      unprivileged_reason_ = "setpriv is not installed";
    } else {
      Lab probe(root_.File("probe"), program_, true);
      probe.SetOutputDir(root_.File("out"));
      // The probe folder is handed over first, so the trial run has the same ownership as a real
      // unprivileged case.
      probe.Own();
      auto r = probe.Run({"--version"});
      if (r.status != 0) unprivileged_reason_ = "the unprivileged user cannot run the program";
    }
  }

  // Each case goes through the same steps: write the files, hand them over, run the setup, take
  // snapshots, run the program, compare. A failed expectation does not stop the loop, and
  // SCOPED_TRACE adds the case's name to the failure message.
  void RunCases(const std::vector<Case>& cases) {
    int index = 0;
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      // Only the case is skipped, not the test, so the rows that need no other user still run on
      // an ordinary account.
      if ((c.unprivileged || c.run_as) && !unprivileged_reason_.empty()) {
        std::printf("[ SKIPPED  ] %s: %s\n", c.name, unprivileged_reason_.c_str());
        continue;
      }
      // The index gives each case a folder of its own, so links, modes and exports left by one
      // case cannot affect the next.
      Lab lab(root_.File("case" + std::to_string(index++)), program_, c.unprivileged);
      lab.SetOutputDir(root_.File("out"));
      lab.SetRunAs(c.run_as);
      std::string input = lab.File(c.input);
      // The export's name is the whole input name plus ".ini": "a.vta" gives "a.vta.ini", with the
      // input's extension kept.
      std::string output = input + ".ini";
      if (c.input_bytes) {
        // An input name may contain a folder, as "dir.fgs/Unit" does, and that folder must exist
        // before the file can be written.
        fs::create_directories(fs::path(input).parent_path());
        WriteBytes(input, *c.input_bytes);
      }
      if (c.old_export) WriteBytes(output, *c.old_export);
      // Handing over comes before the setup so that it cannot undo an owner chosen there, and so
      // that what the setup creates stays with the test's own user.
      lab.Own();
      if (c.setup) c.setup(lab);
      // The snapshots come after the setup, because the setup may create, replace or remove the
      // very files being compared.
      auto input_before = Snapshot(input);
      auto export_before = Snapshot(output);

      auto r = lab.Run({input});
      EXPECT_EQ(r.status, c.status) << r.out << r.err;
      // Both streams are searched together, so a case need not say whether its text is a result on
      // standard output or an error on standard error.
      EXPECT_NE((r.out + r.err).find(c.message), std::string::npos)
          << "expected \"" << c.message << "\" in: " << r.out << r.err;
      EXPECT_EQ(Snapshot(input), input_before) << "the input changed";
      // A successful run is expected to change the export, so the old content is compared only
      // after a failure. When there was no export before, both snapshots are nullopt, which also
      // proves that the failed run left no regular file behind.
      if (r.status != 0) {
        EXPECT_EQ(Snapshot(output), export_before) << "the old export file changed";
      }
      if (c.check) c.check(lab, output);
      ExpectNoTemporaryFiles(lab.dir());
    }
  }

  TempDir root_;
  std::string program_;
  std::string unprivileged_reason_;
};

// A successful conversion whose export holds `key` = `value` in `section`.
auto Holds(std::string section, std::string key, std::string value) {
  // The strings are captured by value because the returned function is kept in a Case and called
  // long after Holds() has returned.
  return [=](const Lab&, const std::string& output) {
    ASSERT_TRUE(fs::exists(output));
    IniDocument document(ReadBytes(output));
    auto got = document.Get(section, key);
    // The ASSERT leaves this function when the key is missing, which keeps the next line from
    // reading an empty optional. It does not end the surrounding test.
    ASSERT_TRUE(got.has_value()) << section << "/" << key;
    EXPECT_EQ(std::string(*got), value);
  };
}

// Covers what the input itself can be: missing, not a regular file, unreadable, empty, one byte
// off its proper size, very large, or oddly named.
TEST_F(BadInput, Inputs) {
  auto no_export = [](const Lab&, const std::string& output) { EXPECT_FALSE(fs::exists(output)); };
  // The sizes sit on both sides of a limit. Doser settings need 118 bytes: 117 fail, while 119
  // convert with the extra byte ignored. Climate settings need 177, so 176 fail and 178 convert. A
  // schedule shorter than one entry is no error: status 0, "nothing to export" and no export file.
  // The rows with "old" as their export check that a refused input leaves it alone.
  std::vector<Case> cases = {
      {"missing settings file", "a.fgs", std::nullopt, "[S]\r\nA=1\r\n", nullptr, false, 1,
       "No such file or directory"},
      {"missing schedule file", "a.vta", std::nullopt, std::nullopt, nullptr, false, 1,
       "No such file or directory"},
      // A folder, even one named as an input, is walked for its files: here none.
      {"input is a folder", "a.vts", std::nullopt, "old",
       [](const Lab& lab) { fs::create_directory(lab.File("a.vts")); }, false, 0,
       "0 exported, 0 nothing to export, 0 failed"},
      {"input is a FIFO", "a.fgs", std::nullopt, "old",
       [](const Lab& lab) { mkfifo(lab.File("a.fgs").c_str(), 0644); }, false, 1,
       "not a regular file"},
      {"unreadable input", "a.fgs", Pattern(118), "old",
       [](const Lab& lab) { chmod(lab.File("a.fgs").c_str(), 0); }, true, 1, "Permission denied"},
      {"empty doser settings", "a.fgs", "", "old", nullptr, false, 1, "holds 0 bytes"},
      {"empty climate settings", "a.vts", "", "old", nullptr, false, 1, "a.vts"},
      {"empty doser schedule", "a.fgd", "", std::nullopt, nullptr, false, 0, "nothing to export",
       no_export},
      {"empty climate schedule", "a.vta", "", std::nullopt, nullptr, false, 0, "nothing to export",
       no_export},
      {"doser settings one byte short", "a.fgs", Pattern(117), "old", nullptr, false, 1,
       "holds 117 bytes"},
      {"climate settings one byte short", "a.vts", Pattern(176), "old", nullptr, false, 1,
       "ended early"},
      {"climate schedule one byte short", "a.vta", Pattern(19), std::nullopt, nullptr, false, 0,
       "nothing to export", no_export},
      {"doser schedule one byte short", "a.fgd", Pattern(15), std::nullopt, nullptr, false, 0,
       "nothing to export", no_export},
      {"doser settings one byte long", "a.fgs", Pattern(119), std::nullopt, nullptr, false, 0,
       "converted", Holds("Settings", "SetBool0", "3")},
      {"climate settings one byte long", "a.vts", Pattern(178), std::nullopt, nullptr, false, 0,
       "converted", Holds("Climate", "SetBool0", "3")},
      {"climate schedule one byte long", "a.vta", VtaEntry(5) + "x", std::nullopt, nullptr, false,
       0, "converted", Holds("ClimateSchedule_0", "Day", "5")},
      {"10 MB doser settings", "a.fgs", Pattern(10 << 20), std::nullopt, nullptr, false, 0,
       "converted", Holds("Settings", "SetBool1", "10")},
      {"10 MB climate settings", "a.vts", Pattern(10 << 20), std::nullopt, nullptr, false, 0,
       "converted", Holds("Climate", "SetBool1", "10")},
      {"no extension", "Unit", Pattern(118), std::nullopt, nullptr, false, 0, "skipped", no_export},
      {"a dot only in a folder name", "dir.fgs/Unit", Pattern(118), std::nullopt, nullptr, false, 0,
       "skipped", no_export},
      {"extension in capitals", "UNIT.FGS", Pattern(118), std::nullopt, nullptr, false, 0,
       "converted", Holds("Settings", "SetBool0", "3")},
      {"a file named only .fgs", ".fgs", Pattern(118), std::nullopt, nullptr, false, 0, "converted",
       Holds("Settings", "SetBool0", "3")},
  };
  RunCases(cases);
}

// Covers what can stand at the export's path. The permission rows run unprivileged because root
// could write regardless of the modes. A rename needs write permission on the folder, not on the
// file it replaces, so the read-only row passes only if the program respects the file's own mode.
TEST_F(BadInput, ExportFiles) {
  std::vector<Case> cases = {
      {"export path is a folder", "a.vta", VtaEntry(1), std::nullopt,
       [](const Lab& lab) { fs::create_directory(lab.File("a.vta.ini")); }, false, 1,
       "Unable to write to"},
      {"export file is read-only", "a.vta", VtaEntry(1), "[ClimateSchedule_0]\r\nDay=9\r\n",
       [](const Lab& lab) { chmod(lab.File("a.vta.ini").c_str(), 0444); }, true, 1,
       "Unable to write to"},
      {"folder is not writable", "a.vta", VtaEntry(1), std::nullopt,
       [](const Lab& lab) { chmod(lab.dir().c_str(), 0555); }, true, 1,
       "cannot create files in the folder"},
      {"folder is not writable, old export present", "a.vts", Pattern(177), "[Climate]\r\n",
       [](const Lab& lab) { chmod(lab.dir().c_str(), 0555); }, true, 1,
       "cannot create files in the folder"},
      {"export file is a symbolic link: its target is updated", "a.vta", VtaEntry(4), std::nullopt,
       [](const Lab& lab) {
         // The target lies in a different folder from the link, so the case also covers writing
         // somewhere other than beside the input.
         fs::create_directory(lab.File("real"));
         WriteBytes(lab.File("real/target.ini"), "; kept\r\n[ClimateSchedule_0]\r\nDay=1\r\n");
         fs::create_symlink(lab.File("real/target.ini"), lab.File("a.vta.ini"));
       },
       false, 0, "converted",
       [](const Lab& lab, const std::string& output) {
         // Renaming a new file over the export's path would have replaced the link by a regular
         // file; the link must survive and its target must change.
         EXPECT_TRUE(fs::is_symlink(output));
         std::string text = ReadBytes(lab.File("real/target.ini"));
         // Only the start is compared, since the entry's other keys are added after Day. The
         // comment line proves that the old file was updated and not written anew.
         EXPECT_TRUE(text.starts_with("; kept\r\n[ClimateSchedule_0]\r\nDay=4\r\n")) << text;
       }},
      {"export file is a dangling symbolic link", "a.vta", VtaEntry(4), std::nullopt,
       [](const Lab& lab) { fs::create_symlink(lab.File("nowhere/x.ini"), lab.File("a.vta.ini")); },
       false, 1, "nowhere/x.ini, which does not exist"},
  };
  RunCases(cases);
}

// Each row puts an entry for day 7 over an unusual old export and names a piece of text that must
// still be there afterwards, so what the converter does not own is kept byte for byte.
TEST_F(BadInput, ExistingExportContent) {
  const std::string input = VtaEntry(7);
  // Builds the check for one row. It looks at the raw bytes for the kept text, then parses the
  // file to see that the new Day is found and that CO2SP, which most of the old files lack, is
  // present.
  auto keeps = [](std::string kept) {
    return [kept](const Lab&, const std::string& output) {
      std::string text = ReadBytes(output);
      // The message is cut to 80 characters because one of the kept texts is more than a megabyte
      // long.
      EXPECT_NE(text.find(kept), std::string::npos) << "lost: " << kept.substr(0, 80);
      IniDocument document(text);
      ASSERT_TRUE(document.Get("ClimateSchedule_0", "Day").has_value());
      EXPECT_EQ(std::string(*document.Get("ClimateSchedule_0", "Day")), "7");
      EXPECT_TRUE(document.Get("ClimateSchedule_0", "CO2SP").has_value());
    };
  };
  const std::string long_line = "; " + std::string(1 << 20, 'x');
  // The kept text shows the exact edit expected. With duplicates, the first Day becomes 7 and the
  // second stays 2. In "  Day = 1" only what follows the equals sign is replaced, giving "  Day
  // =7". A last line without a break gains one before new sections follow. The row with NUL bytes
  // passes explicit lengths, 18 and 7, because a plain C string would end at the NUL.
  struct Content {
    const char* name;
    std::string text;
    std::string kept;
  } contents[] = {
      {"LF-only line endings", "[ClimateSchedule_0]\nDay=1\nOther=x\n", "Day=7\nOther=x\n"},
      {"no final line break", "[Foreign]\r\nK=v", "[Foreign]\r\nK=v\r\n"},
      {"UTF-8 byte order mark", "\xEF\xBB\xBF[ClimateSchedule_0]\r\nDay=1\r\n",
       "\xEF\xBB\xBF[ClimateSchedule_0]\r\nDay=7\r\n"},
      {"NUL bytes", std::string("[Foreign]\r\nK=a\0b\r\n", 18), std::string("K=a\0b\r\n", 7)},
      {"a 1 MB line", "[Foreign]\r\n" + long_line + "\r\n", long_line + "\r\n"},
      {"duplicate sections and keys",
       "[ClimateSchedule_0]\r\nDay=1\r\nDay=2\r\n[ClimateSchedule_0]\r\nDay=3\r\n",
       "Day=7\r\nDay=2\r\n"},
      {"keys before any section", "Day=1\r\n[Foreign]\r\n", "Day=1\r\n[Foreign]\r\n"},
      {"comments", "; header comment\r\n[ClimateSchedule_0]\r\n; about Day\r\nDay=1\r\n",
       "; header comment\r\n[ClimateSchedule_0]\r\n; about Day\r\nDay=7\r\n"},
      {"blanks around keys and section names", "[ ClimateSchedule_0 ]\r\n  Day = 1\r\n",
       "[ ClimateSchedule_0 ]\r\n  Day =7\r\n"},
      {"the converted section split in two",
       "[ClimateSchedule_0]\r\nDay=1\r\n[Foreign]\r\nK=v\r\n[ClimateSchedule_0]\r\nCO2SP=5\r\n",
       "[Foreign]\r\nK=v\r\n[ClimateSchedule_0]\r\nCO2SP=5\r\n"},
  };
  std::vector<Case> cases;
  for (const auto& c : contents)
    cases.push_back(
        {c.name, "a.vta", input, c.text, nullptr, false, 0, "converted", keeps(c.kept)});
  RunCases(cases);
}

// A settings store that cannot be read or written does not stop a conversion: the problem is a
// warning, the file converts, and the hive file is never rewritten.
TEST_F(BadInput, SettingsStore) {
  const std::string hive_head =
      "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\Zelvar Systems\\Verdano]\r\n";
  // Makes a setup that overwrites the valid hive written by the Lab constructor.
  auto hive = [](std::string text) {
    return [text](const Lab& lab) { WriteBytes(lab.UserHive(), text); };
  };
  // An empty argument skips the comparison of the hive and checks the conversion alone; the
  // unreadable hive uses it.
  auto converted_and_hive_kept = [](std::string hive_text) {
    return [=](const Lab& lab, const std::string& output) {
      Holds("ClimateSchedule_0", "Day", "1")(lab, output);
      if (!hive_text.empty()) {
        EXPECT_EQ(ReadBytes(lab.UserHive()), hive_text);
      }
    };
  };
  // The value has no closing quote, so the file cannot be parsed. The next text parses but holds a
  // number where a string is wanted, which leads to a different warning.
  const std::string malformed = hive_head + "\"WorkingDir\"=\"unterminated\r\n";
  const std::string dword = hive_head + "\"WorkingDir\"=dword:00000001\r\n";
  std::vector<Case> cases = {
      {"malformed hive file", "a.vta", VtaEntry(1), "old", hive(malformed), false, 0,
       "warning: The desktop suite's working folder cannot be read from the settings: Malformed "
       "settings file",
       converted_and_hive_kept(malformed)},
      {"WorkingDir stored as a number", "a.vta", VtaEntry(1), "old", hive(dword), false, 0,
       "warning: The desktop suite's working folder cannot be read from the settings: Invalid "
       "data type for 'WorkingDir'",
       converted_and_hive_kept(dword)},
      {"unreadable hive file", "a.vta", VtaEntry(1), "old",
       [](const Lab& lab) { chmod(lab.UserHive().c_str(), 0); }, true, 0, "Permission denied",
       converted_and_hive_kept("")},
      {"hive folder that cannot be written", "a.vta", VtaEntry(1), "old",
       [=](Lab& lab) {
         // The new hive path does not exist yet, and the machine hive names the folder, so the run
         // has a value to copy and has to create the file. The config folder is made after Own(),
         // so it stays root's; with mode 0555 the unprivileged user can neither create a file in
         // it nor change its mode.
         lab.SetUserHive(lab.File("config/user.reg"));
         lab.NameFolderInMachineHive();
         fs::create_directory(lab.File("config"));
         chmod(lab.File("config").c_str(), 0555);
       },
       true, 0, "warning: The working folder ",
       [](const Lab& lab, const std::string& output) {
         Holds("ClimateSchedule_0", "Day", "1")(lab, output);
         EXPECT_FALSE(fs::exists(lab.File("config/user.reg")));
       }},
  };
  RunCases(cases);
}

// What a user relies on besides the content: the owner, group and permission bits of the file, its
// other hard links, and where its symbolic links may lead.
TEST_F(BadInput, OwnersAndLinks) {
  // Plain numeric ids are enough, since files can be given to ids that have no account. Changing
  // owners like this needs root.
  constexpr uid_t kUser = 1000, kGroupMate = 2000;
  constexpr gid_t kSharedGroup = 3000;
  const std::string old_export = "; kept\r\n[ClimateSchedule_0]\r\nDay=1\r\n";
  auto stat_of = [](const std::string& path) {
    struct stat st {};
    // lstat reports on the path itself, so a link put in place of the file would show up with its
    // own owner and mode.
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return st;
  };
  auto owned = [=](const std::string& name, uid_t uid, gid_t gid, mode_t mode) {
    return [=](const Lab& lab, const std::string&) {
      struct stat st = stat_of(lab.File(name));
      EXPECT_EQ(st.st_uid, uid);
      EXPECT_EQ(st.st_gid, gid);
      // The mask 07777 includes the set-ID and sticky bits, so a file that kept them would fail a
      // row that expects 0777.
      EXPECT_EQ(st.st_mode & 07777, mode) << std::oct << (st.st_mode & 07777);
    };
  };
  auto both = [](auto first, auto second) {
    return [=](const Lab& lab, const std::string& output) {
      first(lab, output);
      second(lab, output);
    };
  };
  auto converted = Holds("ClimateSchedule_0", "Day", "4");
  // The owner is set before the mode because changing the owner can clear the set-ID bits, which
  // the row with mode 07777 needs in place.
  auto set = [](std::string name, uid_t uid, gid_t gid, mode_t mode) {
    return [=](const Lab& lab) {
      ASSERT_EQ(lchown(lab.File(name).c_str(), uid, gid), 0);
      // Mode 0 stands for "leave the mode alone". It is meant for symbolic links: chmod follows
      // them and would change the target's mode.
      if (mode != 0) {
        ASSERT_EQ(chmod(lab.File(name).c_str(), mode), 0);
      }
    };
  };
  // Runs the setups in the order listed, which matters where a later one changes the owner of a
  // file that an earlier one creates.
  auto steps = [](std::vector<std::function<void(Lab&)>> all) {
    return [=](Lab& lab) {
      for (const auto& step : all)
        step(lab);
    };
  };
  // The key is there but WorkingDir is not, so the run takes the folder from the machine hive and
  // writes it into this file.
  const std::string hive_without_folder =
      "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\Zelvar Systems\\Verdano]\r\n";
  auto machine_names_the_folder = [](const Lab& lab) { lab.NameFolderInMachineHive(); };
  auto root_secret = [](const Lab& lab) { WriteBytes(lab.File("secret.conf"), "secret\n"); };
  auto secret_kept = [](const Lab& lab, const std::string&) {
    EXPECT_EQ(ReadBytes(lab.File("secret.conf")), "secret\n");
  };

  // An unprivileged process cannot give a file to someone else. When user 2000, admitted through
  // group 3000, updates user 1000's export, the owner can therefore stay 1000 only if the existing
  // file is written instead of being replaced. The two rows about links to root's file differ in
  // outcome: a refused export link fails the conversion with status 1, while a refused hive link
  // is reported and the conversion still succeeds.
  std::vector<Case> cases = {
      {"a member of the file's group updates it: owner, group and mode stay", "a.vta", VtaEntry(4),
       old_export,
       steps({set(".", kUser, kSharedGroup, 0775), set("a.vta.ini", kUser, kSharedGroup, 0664)}),
       false, 0, "converted", both(converted, owned("a.vta.ini", kUser, kSharedGroup, 0664)),
       testing::RunAs{kGroupMate, kGroupMate, std::to_string(kSharedGroup)}},
      {"root updates a user's owner-only export: it stays the user's", "a.vta", VtaEntry(4),
       old_export, set("a.vta.ini", kUser, kUser, 0600), false, 0, "converted",
       both(converted, owned("a.vta.ini", kUser, kUser, 0600))},
      {"set-ID and sticky bits are dropped", "a.vta", VtaEntry(4), old_export,
       set("a.vta.ini", 0, 0, 07777), false, 0, "converted",
       both(converted, owned("a.vta.ini", 0, 0, 0777))},
      {"a hard link sees the new content", "a.vta", VtaEntry(4), old_export,
       [](const Lab& lab) {
         ASSERT_EQ(link(lab.File("a.vta.ini").c_str(), lab.File("upload.ini").c_str()), 0);
       },
       false, 0, "converted",
       both(converted,
            [](const Lab& lab, const std::string& output) {
              // Both names can show the new content only if the shared file was rewritten; a
              // rename would leave upload.ini with the old text.
              EXPECT_EQ(ReadBytes(lab.File("upload.ini")), ReadBytes(output));
            })},
      {"root writing the working folder into a user's hive keeps it the user's", "a.vta",
       VtaEntry(4), std::nullopt,
       steps({[=](const Lab& lab) { WriteBytes(lab.UserHive(), hive_without_folder); },
              machine_names_the_folder, set("user.reg", kUser, kUser, 0600)}),
       false, 0, "converted",
       both(owned("user.reg", kUser, kUser, 0600),
            [](const Lab& lab, const std::string&) {
              // Shows that the hive really was written, without which unchanged ownership would
              // prove nothing.
              EXPECT_NE(ReadBytes(lab.UserHive()).find("WorkingDir"), std::string::npos);
            })},
      {"another user's link to root's file is not followed", "a.vta", VtaEntry(4), std::nullopt,
       steps({root_secret,
              [](const Lab& lab) {
                fs::create_symlink(lab.File("secret.conf"), lab.File("a.vta.ini"));
              },
              set("a.vta.ini", kUser, kUser, 0)}),
       false, 1, "is not followed", secret_kept},
      {"a user's link to the user's own file is followed", "a.vta", VtaEntry(4), std::nullopt,
       steps(
           {[&](const Lab& lab) { WriteBytes(lab.File("mine.ini"), old_export); },
            set("mine.ini", kUser, kUser, 0644),
            [](const Lab& lab) { fs::create_symlink(lab.File("mine.ini"), lab.File("a.vta.ini")); },
            set("a.vta.ini", kUser, kUser, 0)}),
       false, 0, "converted", both(converted, owned("mine.ini", kUser, kUser, 0644))},
      {"a user hive that is another user's link to root's file is not followed", "a.vta",
       VtaEntry(4), std::nullopt,
       steps({[=](const Lab& lab) {
                WriteBytes(lab.File("secret.conf"), hive_without_folder);
                // The constructor already made user.reg, and a link cannot be created where a file
                // exists.
                fs::remove(lab.UserHive());
                fs::create_symlink(lab.File("secret.conf"), lab.UserHive());
              },
              machine_names_the_folder, set("user.reg", kUser, kUser, 0)}),
       false, 0, "is not followed",
       [=](const Lab& lab, const std::string&) {
         EXPECT_EQ(ReadBytes(lab.File("secret.conf")), hive_without_folder);
       }},
  };
  RunCases(cases);
}

// An export saved as UTF-16LE (what Windows editors call "Unicode") is updated in UTF-16LE: the
// result is the 8-bit result, re-encoded.
TEST_F(BadInput, Utf16ExportIsUpdatedAsTheEightBitOne) {
  // Starts with the byte order mark FF FE and writes the low byte of each unit first. Byte E4
  // becomes E4 00, its value being the same in Unicode, while 80 is the euro sign in Windows-1252
  // and becomes AC 20.
  auto utf16 = [](std::string_view eight_bit) {
    std::string bytes = "\xFF\xFE";
    for (char c : eight_bit) {
      auto b = static_cast<unsigned char>(c);
      char16_t unit = b == 0x80 ? u'\u20AC' : b;  // the only byte of 0x80-0x9F used here
      bytes += {static_cast<char>(unit & 0xFF), static_cast<char>(unit >> 8)};
    }
    return bytes;
  };
  // The literal is split after \xE4 because the following "c" is a hexadecimal digit and would be
  // read as part of the escape. The text ends without a line break, so adding a section also has
  // to complete the last line.
  const std::string old_export =
      "; Gew\xE4"
      "chshaus 1\r\n[Foreign]\r\nPrice=5 \x80\r\n[ClimateSchedule_0]\r\nDay=1\r\n"
      "; stays below Day\r\n[ClimateSchedule_1]\r\nDay=2";
  Lab lab(root_.File("utf16"), program_, false);
  lab.SetOutputDir(root_.File("out"));
  // Three entries meet an export with sections 0 and 1, so the run must both update existing
  // sections and append a third.
  std::string schedule = VtaEntry(4) + VtaEntry(9) + VtaEntry(12);
  WriteBytes(lab.File("eight.vta"), schedule);
  WriteBytes(lab.File("eight.vta.ini"), old_export);
  WriteBytes(lab.File("wide.vta"), schedule);
  WriteBytes(lab.File("wide.vta.ini"), utf16(old_export));
  auto r = lab.Run({lab.File("eight.vta"), lab.File("wide.vta")});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  std::string eight = ReadBytes(lab.File("eight.vta.ini"));
  EXPECT_NE(eight.find("[ClimateSchedule_2]"), std::string::npos);
  EXPECT_EQ(ReadBytes(lab.File("wide.vta.ini")), utf16(eight));
}

// A full disk: a tiny file system, filled up, holding the input and its old export.
TEST_F(BadInput, DiskFull) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
  std::string mount_point = root_.File("tiny");
  fs::create_directory(mount_point);
  if (mount("tmpfs", mount_point.c_str(), "tmpfs", 0, "size=64k,mode=0755") != 0)
    GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
  // Being declared before the Lab, this is destroyed after it and also when an ASSERT returns
  // early. The unmount has to come before the fixture removes its folder, because a mount point
  // cannot be deleted; MNT_DETACH lets it succeed even while something is still in use.
  struct Unmount {
    std::string path;
    ~Unmount() { umount2(path.c_str(), MNT_DETACH); }
  } unmount{mount_point};

  Lab lab(mount_point + "/lab", program_, false);
  // The output folder lies outside the small file system, so it still has space once that one is
  // full.
  lab.SetOutputDir(root_.File("out"));
  std::string input = lab.File("a.vts");
  WriteBytes(input, Pattern(177));
  std::string old_export = "[Climate]\r\nSetBool0=old\r\n";
  WriteBytes(input + ".ini", old_export);
  {
    // Fill the file system to the last byte.
    FILE* filler = std::fopen((mount_point + "/filler").c_str(), "wb");
    ASSERT_NE(filler, nullptr);
    std::string block(4096, 'f');
    // Whole blocks are written until one comes up short, then single bytes. Each byte is flushed
    // at once, since otherwise it would sit in the stream's buffer and the full disk would go
    // unnoticed.
    while (std::fwrite(block.data(), 1, block.size(), filler) == block.size()) {
    }
    while (std::fputc('f', filler) != EOF && std::fflush(filler) == 0) {
    }
    std::fclose(filler);
  }
  auto r = lab.Run({input});
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_NE(r.err.find("Unable to write to " + input + ".ini"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("No space left on device"), std::string::npos) << r.err;
  // Together with the check that follows, this shows that the failed write neither cut the old
  // export short nor left a partial temporary file.
  EXPECT_EQ(ReadBytes(input + ".ini"), old_export);
  ExpectNoTemporaryFiles(lab.dir());
}

// A working folder that cannot be one on this machine: the doser files are converted, one
// warning on standard error names the value, no options file appears anywhere (the machine hive
// holds a mail password that it would carry) and neither hive changes. The program runs in the
// case's folder, where a relative path would lead.
TEST_F(BadInput, UnusableWorkingFolder) {
  struct WorkingDirCase {
    const char* name;
    bool in_user_hive;  // else in the machine hive, the user hive holding the key without it
    // A function instead of a string, because some values contain the case's own path or need a
    // file or folder to be created first.
    std::function<std::string(const Lab&)> value;
  } cases[] = {
      {"Windows path in the user hive", true, [](const Lab&) { return "C:\\Data\\"; }},
      {"Windows path in the machine hive", false, [](const Lab&) { return "C:\\Data\\"; }},
      {"relative path of an existing folder", true,
       [](const Lab& lab) {
         // The folder really exists under the folder the program runs in, so the path would
         // resolve there; it is to be refused for being relative, not for being missing.
         fs::create_directory(lab.File("data"));
         return "data/";
       }},
      {"a regular file", true,
       [](const Lab& lab) {
         WriteBytes(lab.File("plain"), "x");
         return lab.File("plain");
       }},
      {"a missing folder", true, [](const Lab& lab) { return lab.File("missing") + "/"; }},
  };
  // A backslash is written "\\" both in a hive file and in the program's messages.
  auto doubled = [](const std::string& text) {
    std::string out;
    for (char c : text)
      out += c == '\\' ? std::string("\\\\") : std::string(1, c);
    return out;
  };
  const std::string key = "[HKEY_CURRENT_USER\\Software\\Zelvar Systems\\Verdano]\r\n";
  const std::string machine_key = "[HKEY_LOCAL_MACHINE\\Software\\Zelvar Systems\\Verdano]\r\n";
  int index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Lab lab(root_.File("workdir" + std::to_string(index++)), program_, false);
    lab.SetOutputDir(root_.File("out"));
    const std::string value = c.value(lab);
    const std::string stored = "\"WorkingDir\"=\"" + doubled(value) + "\"\r\n";
    // Replaces the constructor's hive. When the value belongs to the machine hive, the user hive
    // gets an unrelated entry, so that its key exists but has no WorkingDir.
    WriteBytes(lab.UserHive(),
               "REGEDIT4\r\n\r\n" + key + (c.in_user_hive ? stored : "\"Other\"=\"x\"\r\n"));
    WriteBytes(lab.MachineHive(), "REGEDIT4\r\n\r\n" + machine_key + "\"SMTPPass\"=\"secret\"\r\n" +
                                      (c.in_user_hive ? "" : stored));
    const std::string user_before = ReadBytes(lab.UserHive());
    const std::string machine_before = ReadBytes(lab.MachineHive());
    WriteBytes(lab.File("a.fgs"), Pattern(118));
    WriteBytes(lab.File("b.fgs"), Pattern(118));

    // The current folder is changed only inside this function, so it applies to the run and not to
    // the checks after it.
    auto r = [&] {
      platform::testing::ScopedCurrentFolder in_lab(lab.dir());
      return lab.Run({lab.File("a.fgs"), lab.File("b.fgs")});
    }();

    EXPECT_EQ(r.status, 0) << r.out << r.err;
    Holds("Settings", "SetBool0", "3")(lab, lab.File("a.fgs.ini"));
    Holds("Settings", "SetBool0", "3")(lab, lab.File("b.fgs.ini"));
    EXPECT_TRUE(r.err.starts_with("migratus-cli: warning: ")) << r.err;
    EXPECT_NE(r.err.find(platform::QuotedFileName(value)), std::string::npos) << r.err;
    // Two doser files are converted in the run, yet standard error must hold a single line: the
    // warning is given once per run, not once per file.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << "one warning: " << r.err;
    // The whole tree is searched, not just the case's folder, so an options file written to an
    // unexpected place below the root is found too.
    for (const auto& entry : fs::recursive_directory_iterator(root_.path()))
      EXPECT_EQ(entry.path().string().find("_VD.ini"), std::string::npos) << entry.path();
    EXPECT_EQ(ReadBytes(lab.UserHive()), user_before);
    EXPECT_EQ(ReadBytes(lab.MachineHive()), machine_before);
  }
}

}  // namespace
}  // namespace migratus
