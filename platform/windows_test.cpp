// The Windows backends: whole-file reads and replacement through the W functions, the registry
// as the settings store, and the separators of the user's locale.
// First: it takes windows.h's ReplaceFile macro back.
#include "platform/windows_support.h"

#include <aclapi.h>
#include <gtest/gtest.h>
#include <sddl.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/regional_settings.h"
#include "platform/settings_store.h"
#include "platform/testing/system_facts.h"
#include "platform/testing/temp_folder.h"

namespace migratus::platform {
namespace {

namespace fs = std::filesystem;
using windows::SystemMessage;
using windows::Wide;

class Folder {
 public:
  Folder() : path_(testing::MakeTemporaryFolder("platform-test-")) {}
  // Removes everything, read-only files and paths beyond the classic length limit too.
  ~Folder() { testing::RemoveFolderTree(L"\\\\?\\" + fs::absolute(path_).wstring()); }
  std::string File(const std::string& name) const { return Utf8Of(path_ / FileSystemPath(name)); }
  std::set<std::string> Names() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(path_))
      names.insert(Utf8Of(entry.path().filename()));
    return names;
  }

 private:
  fs::path path_;
};

void Write(const std::string& path, const std::string& bytes) {
  std::ofstream(FileSystemPath(path), std::ios::binary | std::ios::trunc) << bytes;
}
std::string Read(const std::string& path) {
  std::ifstream in(FileSystemPath(path), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
auto Produces(std::string text) {
  return [text](const ByteSink& sink) { return sink(text); };
}

TEST(WindowsFiles, ReplacesAFileWithANonAsciiNameAndLeavesOnlyIt) {
  Folder dir;
  const std::string path = dir.File("Gew\u00e4chshaus 1.fgs.ini");
  Write(path, "old content that is longer");
  EXPECT_EQ(ReplaceFile(path, Produces("new")), std::nullopt);
  EXPECT_EQ(Read(path), "new");
  EXPECT_EQ(ReadWholeFile(path).bytes, "new");
  EXPECT_EQ(dir.Names(), std::set<std::string>{"Gew\u00e4chshaus 1.fgs.ini"});
}

// A replaced file keeps what the old one had besides its content: its attributes (here
// "hidden") and an access list of its own (here: its owner's alone).
TEST(WindowsFiles, AReplacedFileKeepsItsAttributesAndAccessList) {
  Folder dir;
  const std::string path = dir.File("a.ini");
  Write(path, "old");
  ASSERT_TRUE(::SetFileAttributesW(Wide(path).c_str(), FILE_ATTRIBUTE_HIDDEN));
  EXPECT_EQ(ReplaceFile(path, Produces("new")), std::nullopt);
  EXPECT_EQ(Read(path), "new");
  EXPECT_NE(::GetFileAttributesW(Wide(path).c_str()) & FILE_ATTRIBUTE_HIDDEN, 0u);

  const std::string secret = dir.File("_VD.ini");
  ASSERT_EQ(ReplaceFile(secret, Produces("first"), FileAccess::OwnerOnly), std::nullopt);
  ASSERT_TRUE(testing::IsOwnerOnly(secret));
  EXPECT_EQ(ReplaceFile(secret, Produces("second")), std::nullopt);
  EXPECT_EQ(Read(secret), "second");
  EXPECT_TRUE(testing::IsOwnerOnly(secret)) << "the access list was lost";
  // A normal new file is open to others, so the check above tells the two apart.
  ASSERT_EQ(ReplaceFile(dir.File("open.ini"), Produces("x")), std::nullopt);
  EXPECT_FALSE(testing::IsOwnerOnly(dir.File("open.ini")));
}

FILETIME CreationTime(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  ::GetFileAttributesExW(Wide(path).c_str(), GetFileExInfoStandard, &data);
  return data.ftCreationTime;
}

// The owner of a file as "S-1-5-32-544"; empty when it cannot be read.
std::string OwnerOf(const std::string& path) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (::GetNamedSecurityInfoW(Wide(path).c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION,
                              &owner, nullptr, nullptr, nullptr, &descriptor) != ERROR_SUCCESS)
    return {};
  wchar_t* text = nullptr;
  std::string sid;
  if (::ConvertSidToStringSidW(owner, &text)) sid = windows::Utf8(text);
  ::LocalFree(text);
  ::LocalFree(descriptor);
  return sid;
}

// A replaced file keeps its creation time and its owner (here the Administrators group, which an
// administrator may give a file), as the system's own replacement (ReplaceFileW) does. Wine keeps
// neither for any file; whatever this system cannot keep for a file it makes is skipped.
TEST(WindowsFiles, AReplacedFileKeepsItsCreationTimeAndOwner) {
  Folder dir;
  const std::string path = dir.File("a.ini");
  Write(path, "old");
  FILETIME created{};
  created.dwHighDateTime = 0x01D00000;  // in 2014
  {
    windows::Handle file(::CreateFileW(Wide(path).c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ,
                                       nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(::SetFileTime(file.get(), &created, nullptr, nullptr));
  }
  const FILETIME set = CreationTime(path);
  const bool time_kept = ::CompareFileTime(&created, &set) == 0;
  PSID administrators = nullptr;
  ASSERT_TRUE(::ConvertStringSidToSidW(L"S-1-5-32-544", &administrators));
  ::SetNamedSecurityInfoW(Wide(path).data(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION,
                          administrators, nullptr, nullptr, nullptr);
  ::LocalFree(administrators);
  const bool owner_kept = OwnerOf(path) == "S-1-5-32-544";
  if (!time_kept && !owner_kept) GTEST_SKIP() << "this system keeps no creation time or owner";

  ASSERT_EQ(ReplaceFile(path, Produces("new")), std::nullopt);
  EXPECT_EQ(Read(path), "new");
  if (time_kept) {
    const FILETIME now = CreationTime(path);
    EXPECT_EQ(::CompareFileTime(&created, &now), 0) << "a new creation time";
  }
  if (owner_kept) {
    EXPECT_EQ(OwnerOf(path), "S-1-5-32-544");
  }
  EXPECT_EQ(dir.Names(), std::set<std::string>{"a.ini"});
}

// Every failure leaves the old file as it was and no temporary file behind.
TEST(WindowsFiles, FailuresLeaveTheOldFileAndNothingElse) {
  Folder dir;
  const std::string path = dir.File("a.ini");
  {
    SCOPED_TRACE("the writer fails");
    Write(path, "old");
    auto fails = [](const ByteSink& sink) { return sink("partial") && false; };
    EXPECT_NE(ReplaceFile(path, fails), std::nullopt);
    EXPECT_EQ(Read(path), "old");
    EXPECT_EQ(dir.Names(), std::set<std::string>{"a.ini"});
  }
  {
    SCOPED_TRACE("a read-only file");
    ASSERT_TRUE(::SetFileAttributesW(Wide(path).c_str(), FILE_ATTRIBUTE_READONLY));
    auto error = ReplaceFile(path, Produces("new"));
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(*error, SystemMessage(ERROR_ACCESS_DENIED));
    ::SetFileAttributesW(Wide(path).c_str(), FILE_ATTRIBUTE_NORMAL);
    EXPECT_EQ(Read(path), "old");
    EXPECT_EQ(dir.Names(), std::set<std::string>{"a.ini"});
  }
  {
    SCOPED_TRACE("held open without delete sharing");
    HANDLE held = ::CreateFileW(Wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    EXPECT_NE(ReplaceFile(path, Produces("new")), std::nullopt);
    ::CloseHandle(held);
    EXPECT_EQ(Read(path), "old");
    EXPECT_EQ(dir.Names(), std::set<std::string>{"a.ini"});
  }
  {
    SCOPED_TRACE("a missing folder");
    auto error = ReplaceFile(dir.File("missing\\a.ini"), Produces("x"));
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->find("cannot create files in the folder " + dir.File("missing")), 0u)
        << *error;
  }
}

// An environment variable; empty when it is not set.
std::wstring Variable(const wchar_t* name) {
  std::wstring value(32768, L'\0');
  DWORD n = ::GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size()));
  value.resize(n < value.size() ? n : 0);
  return value;
}

// Whether a temporary file of ReplaceFile's is in `dir`, and its attributes.
bool HasTemporaryFile(const Folder& dir, DWORD* attributes = nullptr) {
  WIN32_FIND_DATAW found{};
  HANDLE find = ::FindFirstFileW(Wide(dir.File(".migratus-*")).c_str(), &found);
  if (find == INVALID_HANDLE_VALUE) return false;
  ::FindClose(find);
  if (attributes != nullptr) *attributes = found.dwFileAttributes;
  return true;
}

// A file with a further hard link is updated through its own handle, so that every name sees
// the new content; the copy of its old content beside it (NAME~, or NAME.~N~ when an earlier
// one is there, which is never overwritten) is removed after, and a failure puts the old
// content back.
TEST(WindowsFiles, AHardLinkedFileIsUpdatedInPlace) {
  struct {
    const char* name;
    bool earlier_copy;
    bool writer_fails;
  } cases[] = {
      {"updated", false, false},
      {"beside an earlier copy", true, false},
      {"the writer fails", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Folder dir;
    const std::string path = dir.File("a.ini");
    Write(path, "old content");
    ASSERT_TRUE(::SetFileAttributesW(Wide(path).c_str(), FILE_ATTRIBUTE_HIDDEN));
    ASSERT_TRUE(
        ::CreateHardLinkW(Wide(dir.File("upload.ini")).c_str(), Wide(path).c_str(), nullptr));
    std::set<std::string> names = {"a.ini", "upload.ini"};
    if (c.earlier_copy) {
      Write(path + "~", "the copy an interrupted run left");
      names.insert("a.ini~");
    }
    auto fails = [](const ByteSink& sink) { return sink("partial new content") && false; };
    auto error = c.writer_fails ? ReplaceFile(path, fails) : ReplaceFile(path, Produces("new"));
    EXPECT_EQ(error.has_value(), c.writer_fails);
    const std::string expected = c.writer_fails ? "old content" : "new";
    EXPECT_EQ(Read(path), expected);
    EXPECT_EQ(Read(dir.File("upload.ini")), expected);
    EXPECT_NE(::GetFileAttributesW(Wide(path).c_str()) & FILE_ATTRIBUTE_HIDDEN, 0u);
    if (c.earlier_copy) {
      EXPECT_EQ(Read(path + "~"), "the copy an interrupted run left");
    }
    EXPECT_EQ(dir.Names(), names);
  }
}

// A drive-relative path ("C:a.ini", the current folder being on another drive) names the file
// in that drive's own current folder, where the temporary file must go too.
TEST(WindowsFiles, ADriveRelativePathIsReplacedInItsFolder) {
  Folder dir;
  const std::string path = dir.File("a.ini");
  Write(path, "old");
  const std::wstring folder = Wide(path.substr(0, path.find_last_of('\\')));
  ASSERT_EQ(folder[1], L':');
  const std::wstring drive = folder.substr(0, 2);
  const std::wstring other = towupper(drive[0]) == L'Z' ? L"C:\\" : L"Z:\\";
  std::wstring saved(MAX_PATH, L'\0');
  saved.resize(::GetCurrentDirectoryW(MAX_PATH, saved.data()));
  if (!::SetCurrentDirectoryW(other.c_str()))
    GTEST_SKIP() << "no drive besides " << windows::Utf8(drive) << " to start from";
  // The drive's own current folder, as the command prompt keeps it.
  const std::wstring drive_variable = L"=" + drive;
  const std::wstring saved_drive_folder = Variable(drive_variable.c_str());
  ::SetEnvironmentVariableW(drive_variable.c_str(), folder.c_str());
  bool temporary_beside = false;
  auto error = ReplaceFile(windows::Utf8(drive) + "a.ini", [&](const ByteSink& sink) {
    temporary_beside = HasTemporaryFile(dir);
    return sink("new");
  });
  ::SetEnvironmentVariableW(drive_variable.c_str(),
                            saved_drive_folder.empty() ? nullptr : saved_drive_folder.c_str());
  ::SetCurrentDirectoryW(saved.c_str());
  EXPECT_EQ(error, std::nullopt);
  EXPECT_TRUE(temporary_beside) << "the temporary file was not made in the file's folder";
  EXPECT_EQ(Read(path), "new");
  EXPECT_EQ(dir.Names(), std::set<std::string>{"a.ini"});
}

// ---------------------------------------------------------------------------------------------
// Ending a replacement midway. The test program starts itself as the writer: with the variable
// below set, it replaces the file named there, writes a megabyte of it, signals the event named
// there, and waits to be ended.

constexpr wchar_t kWriterFile[] = L"MIGRATUS_TEST_WRITER_FILE";
constexpr wchar_t kWriterEvent[] = L"MIGRATUS_TEST_WRITER_EVENT";

// Runs before the tests, in the writer only.
const bool kIsWriter = [] {
  const std::wstring file = Variable(kWriterFile);
  if (file.empty()) return false;
  HANDLE ready = ::OpenEventW(EVENT_MODIFY_STATE, FALSE, Variable(kWriterEvent).c_str());
  ReplaceFile(windows::Utf8(file), [&](const ByteSink& sink) {
    sink(std::string(1 << 20, 'x'));
    ::SetEvent(ready);
    ::Sleep(INFINITE);
    return true;
  });
  ::ExitProcess(1);  // not reached: the test ends the writer
  return true;
}();

// Starts the writer on `path`, waits until it is in the middle of writing, lets `check` look,
// and ends the writer as the task manager would (TerminateProcess).
void EndAWriterMidway(const std::string& path, const std::function<void()>& check) {
  static int count = 0;
  const std::wstring event_name = L"Local\\migratus-writer-" +
                                  std::to_wstring(::GetCurrentProcessId()) + L"-" +
                                  std::to_wstring(++count);
  windows::Handle ready(::CreateEventW(nullptr, TRUE, FALSE, event_name.c_str()));
  ASSERT_TRUE(ready.valid());
  wchar_t program[MAX_PATH];
  ASSERT_NE(::GetModuleFileNameW(nullptr, program, MAX_PATH), 0u);
  ::SetEnvironmentVariableW(kWriterFile, Wide(path).c_str());
  ::SetEnvironmentVariableW(kWriterEvent, event_name.c_str());
  std::wstring command_line = L"\"" + std::wstring(program) + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  const BOOL started = ::CreateProcessW(program, command_line.data(), nullptr, nullptr, FALSE, 0,
                                        nullptr, nullptr, &startup, &process);
  ::SetEnvironmentVariableW(kWriterFile, nullptr);
  ::SetEnvironmentVariableW(kWriterEvent, nullptr);
  ASSERT_TRUE(started) << SystemMessage(::GetLastError());
  windows::Handle child(process.hProcess);
  ::CloseHandle(process.hThread);
  HANDLE waits[] = {ready.get(), child.get()};
  const DWORD woke = ::WaitForMultipleObjects(2, waits, FALSE, INFINITE);
  if (woke != WAIT_OBJECT_0) {
    DWORD code = 0;
    ::GetExitCodeProcess(child.get(), &code);
    FAIL() << "the writer ended before it was midway, with " << code;
  }
  check();
  ASSERT_TRUE(::TerminateProcess(child.get(), 9));
  ASSERT_EQ(::WaitForSingleObject(child.get(), INFINITE), WAIT_OBJECT_0);
}

// The temporary file is hidden while it is written, and goes with the process that writes it:
// the old file is as it was and nothing else is left. A file with a further hard link, updated
// through its own handle, keeps the whole record of its old content beside it (NAME~), which
// the next read or replacement of the file puts back.
TEST(WindowsFiles, AWriterEndedMidwayLeavesTheOldFileAndNothingElse) {
  {
    SCOPED_TRACE("replaced as a whole");
    Folder dir;
    const std::string path = dir.File("big.vta.ini");
    Write(path, "old");
    EndAWriterMidway(path, [&] {
      // The writer's temporary file, while it writes.
      DWORD attributes = 0;
      ASSERT_TRUE(HasTemporaryFile(dir, &attributes));
      EXPECT_NE(attributes & FILE_ATTRIBUTE_HIDDEN, 0u);
    });
    EXPECT_EQ(Read(path), "old");
    EXPECT_EQ(dir.Names(), std::set<std::string>{"big.vta.ini"});
  }
  {
    SCOPED_TRACE("updated in place");
    Folder dir;
    const std::string path = dir.File("big.vta.ini");
    Write(path, "old");
    ASSERT_TRUE(
        ::CreateHardLinkW(Wide(dir.File("upload.ini")).c_str(), Wide(path).c_str(), nullptr));
    EndAWriterMidway(path, [] {});
    EXPECT_EQ(Read(path + "~").substr(0, 3), "old");
    EXPECT_EQ(dir.Names(), (std::set<std::string>{"big.vta.ini", "big.vta.ini~", "upload.ini"}));
    // The next run that reads the file puts the old content back, through every link, and says so.
    std::vector<std::string> notices;
    SetFileNoticeHandler([&](const std::string& notice) { notices.push_back(notice); });
    const ReadResult read = ReadWholeFile(path);
    SetFileNoticeHandler(nullptr);
    EXPECT_EQ(read.bytes, "old");
    EXPECT_EQ(Read(dir.File("upload.ini")), "old");
    EXPECT_EQ(notices,
              std::vector<std::string>{path +
                                       " was left part-written by an interrupted run; its earlier "
                                       "content was put back from " +
                                       path + "~"});
    EXPECT_EQ(dir.Names(), (std::set<std::string>{"big.vta.ini", "upload.ini"}));
  }
}

// A file the desktop suite holds open (sharing reads and writes) can still be read.
TEST(WindowsFiles, AFileHeldOpenByAnotherProgramIsRead) {
  Folder dir;
  const std::string path = dir.File("unit.fgs");
  Write(path, "bytes");
  HANDLE held = ::CreateFileW(Wide(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  EXPECT_EQ(ReadWholeFile(path).bytes, "bytes");
  InputFile input(path);
  EXPECT_EQ(input.Size(), 5u);
  ::CloseHandle(held);
}

TEST(WindowsFiles, APathLongerThan260CharactersIsReadAndReplaced) {
  Folder dir;
  std::string folder = dir.File(std::string(120, 'a'));
  ASSERT_EQ(CreateFolder(folder, FileAccess::Normal), std::nullopt);
  folder += "\\" + std::string(120, 'b');
  ASSERT_EQ(CreateFolder(folder, FileAccess::Normal), std::nullopt);
  const std::string path = folder + "\\" + std::string(40, 'c') + ".fgs.ini";
  ASSERT_GT(path.size(), 260u);
  EXPECT_EQ(ReplaceFile(path, Produces("first")), std::nullopt);
  EXPECT_EQ(ReplaceFile(path, Produces("second")), std::nullopt);
  EXPECT_EQ(ReadWholeFile(path).bytes, "second");
}

TEST(WindowsFiles, ReadFailuresSayWhy) {
  Folder dir;
  auto missing = ReadWholeFile(dir.File("none.fgs"));
  EXPECT_EQ(missing.status, ReadStatus::NotFound);
  EXPECT_EQ(missing.error, SystemMessage(ERROR_FILE_NOT_FOUND));
  auto folder = ReadWholeFile(dir.File(""));
  EXPECT_EQ(folder.status, ReadStatus::Failed);
  EXPECT_EQ(folder.error, "is a folder");
}

TEST(WindowsFiles, ProgramFolderHoldsThisProgram) {
  const std::string folder = ProgramFolder();
  ASSERT_TRUE(folder.ends_with("\\"));
  EXPECT_TRUE(fs::exists(FileSystemPath(folder + "platform_windows_tests.exe")));
}

// ---------------------------------------------------------------------------------------------
// The registry: each test has a key of its own under HKEY_CURRENT_USER\Software, removed after.

class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    key_ = "Software\\Migratus tests\\" + std::to_string(std::random_device{}());
  }
  void TearDown() override {
    ::RegDeleteTreeW(HKEY_CURRENT_USER, Wide(key_).c_str());
    for (REGSAM view : {KEY_WOW64_32KEY, KEY_WOW64_64KEY}) {
      HKEY software = nullptr;
      if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software", 0, KEY_ALL_ACCESS | view, &software) ==
          ERROR_SUCCESS) {
        ::RegDeleteTreeW(software, Wide(key_.substr(9)).c_str());
        ::RegCloseKey(software);
      }
    }
  }
  // Stores a raw value, as another program would.
  void SetRaw(HKEY root, REGSAM view, const std::string& name, DWORD type, const void* data,
              DWORD size) {
    HKEY key = nullptr;
    ASSERT_EQ(::RegCreateKeyExW(root, Wide(key_).c_str(), 0, nullptr, 0, KEY_WRITE | view, nullptr,
                                &key, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(
        ::RegSetValueExW(key, Wide(name).c_str(), 0, type, static_cast<const BYTE*>(data), size),
        ERROR_SUCCESS);
    ::RegCloseKey(key);
  }
  void SetText(HKEY root, REGSAM view, const std::string& name, DWORD type,
               const std::wstring& text) {
    SetRaw(root, view, name, type, text.c_str(),
           static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
  }

  std::string key_;
};

TEST_F(RegistryTest, ReadsAndWritesTheCurrentUsersValues) {
  SettingsStore& store = SystemSettingsStore();
  EXPECT_FALSE(store.KeyExists(Hive::CurrentUser, key_));
  EXPECT_EQ(store.OpenKey(Hive::CurrentUser, key_, false), nullptr);
  auto key = store.OpenKey(Hive::CurrentUser, key_ + "\\", true);
  ASSERT_NE(key, nullptr);
  EXPECT_TRUE(store.KeyExists(Hive::CurrentUser, key_));
  key->WriteString("WorkingDir", "C:\\Gew\u00e4chshaus\\");
  EXPECT_TRUE(key->ValueExists("workingdir"));
  EXPECT_EQ(store.OpenKey(Hive::CurrentUser, key_, false)->ReadString("WORKINGDIR"),
            "C:\\Gew\u00e4chshaus\\");

  DWORD number = 0xFFFFFFFE;
  SetRaw(HKEY_CURRENT_USER, 0, "Number", REG_DWORD, &number, sizeof number);
  SetText(HKEY_CURRENT_USER, 0, "Expand", REG_EXPAND_SZ, L"%SystemRoot%\\x");
  SetRaw(HKEY_CURRENT_USER, 0, "Binary", REG_BINARY, "ab", 2);
  EXPECT_EQ(key->ReadInteger("Number"), -2);
  EXPECT_EQ(key->ReadString("Expand"), "%SystemRoot%\\x") << "not expanded";

  struct Case {
    const char* name;
    bool integer;
    const char* message;
  } cases[] = {
      {"Number", false, "Invalid data type for 'Number'"},
      {"Binary", false, "Invalid data type for 'Binary'"},
      {"WorkingDir", true, "Invalid data type for 'WorkingDir'"},
      {"Missing", false, "Failed to get data for 'Missing'"},
      {"Missing", true, "Failed to get data for 'Missing'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      if (c.integer) {
        key->ReadInteger(c.name);
      } else {
        key->ReadString(c.name);
      }
      ADD_FAILURE() << "no error";
    } catch (const SettingsStoreError& error) {
      EXPECT_STREQ(error.what(), c.message);
    }
  }
}

// The machine key is read from the 32-bit view, where the suite's 32-bit installer wrote it, and
// from the 64-bit view only when the 32-bit view has no such key; it is never written.
TEST_F(RegistryTest, TheMachineKeyIsReadFromThe32BitViewFirst) {
  HKEY probe = nullptr;
  if (::RegCreateKeyExW(HKEY_LOCAL_MACHINE, Wide(key_).c_str(), 0, nullptr, 0,
                        KEY_WRITE | KEY_WOW64_64KEY, nullptr, &probe, nullptr) != ERROR_SUCCESS)
    GTEST_SKIP() << "this user may not write the machine's keys to set the test up";
  ::RegCloseKey(probe);
  SetText(HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY, "WorkingDir", REG_SZ, L"C:\\64\\");
  SettingsStore& store = SystemSettingsStore();
  EXPECT_EQ(store.OpenKey(Hive::LocalMachine, key_, false)->ReadString("WorkingDir"), "C:\\64\\");
  SetText(HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY, "WorkingDir", REG_SZ, L"C:\\32\\");
  EXPECT_EQ(store.OpenKey(Hive::LocalMachine, key_, false)->ReadString("WorkingDir"), "C:\\32\\");

  auto key = store.OpenKey(Hive::LocalMachine, key_, true);
  try {
    key->WriteString("WorkingDir", "C:\\new\\");
    ADD_FAILURE() << "the machine key was written";
  } catch (const SettingsStoreError& error) {
    EXPECT_STREQ(error.what(), "Failed to set data for 'WorkingDir'");
  }
  EXPECT_EQ(store.OpenKey(Hive::LocalMachine, key_, false)->ReadString("WorkingDir"), "C:\\32\\");
}

// ---------------------------------------------------------------------------------------------
// Separators: those of the user's locale (Wine's follows LANG, so only the separators are
// checked, against what the locale itself says).

TEST(WindowsSeparators, AreTheLocalesOwn) {
  wchar_t decimal[8] = {};
  ASSERT_GT(::GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, LOCALE_SDECIMAL, decimal, 8), 0);
  RegionalSeparators separators = ReadUserSeparators();
  if (decimal[1] == L'\0' && decimal[0] < 0x80) {
    EXPECT_EQ(separators.decimal, static_cast<char>(decimal[0]));
  }
  for (char c : {separators.decimal, separators.date, separators.time}) {
    EXPECT_FALSE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) << c;
  }
}

}  // namespace
}  // namespace migratus::platform
