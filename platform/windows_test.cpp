// The Windows backends: whole-file reads and replacement through the W functions, the registry
// as the settings store, and the separators of the user's locale.
// First: it takes windows.h's ReplaceFile macro back.
#include "platform/windows_support.h"

#include <aclapi.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <string>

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
  ~Folder() {
    std::error_code error;
    const fs::path root(L"\\\\?\\" + fs::absolute(path_).wstring());
    for (fs::recursive_directory_iterator it(root, error), end; !error && it != end;
         it.increment(error))
      ::SetFileAttributesW(it->path().c_str(), FILE_ATTRIBUTE_NORMAL);
    fs::remove_all(root, error);
  }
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
