/*
 * Tests a settings store that keeps registry hives in .reg text files, both through the store with
 * its key objects and directly on the parsed document. The store tests share a fixture that gives
 * each test a fresh folder and one path per hive; typically raw bytes go to such a path, a store
 * is built on it, and an opened key is checked for values, error texts and the bytes left on disk.
 * The document tests work in memory: parse, change, serialize, compare. Text that is not changed
 * must come back byte for byte in whatever encoding it had, and a refused operation must leave the
 * file as it was.
 */
#include "platform/settings_store_regfile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/error.h"
#include "platform/settings_store.h"
#include "platform/testing/environment_guard.h"
#include "platform/testing/identity_check_hook.h"
#include "platform/testing/temp_folder.h"

namespace migratus::platform {
namespace {

namespace fs = std::filesystem;

// Ends in a backslash while the key lines in the files do not, so looking it up relies on empty
// path components being dropped.
constexpr const char* kSuiteKey = "Software\\Zelvar Systems\\Verdano\\";

// The bytes of a UTF-16LE file with its byte order mark.
std::string Utf16File(std::u16string_view text) {
  // Each unit follows low byte first: U+00E9 becomes E9 00. A character beyond U+FFFF arrives as
  // two surrogate units and so takes four bytes.
  std::string bytes = "\xFF\xFE";
  for (char16_t unit : text) {
    bytes += static_cast<char>(unit & 0xFF);
    bytes += static_cast<char>(unit >> 8);
  }
  return bytes;
}

// Overwrites the file in place. ASSERT_TRUE returns only from this helper, so after a failed write
// the calling test is marked as failed but runs on.
void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  ASSERT_TRUE(out.good()) << path;
}

// The type of a value as the hive file holds it; nullopt when the value does not exist.
std::optional<ValueType> TypeInFile(const std::string& path, Hive hive, const std::string& key,
                                    const std::string& name) {
  std::ifstream in(path, std::ios::binary);
  // The parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  RegFileDocument document = RegFileDocument::Parse(bytes, path, hive);
  // The result is used only while document is alive; the type is returned by value, not the
  // pointer.
  const RegFileValue* value = document.FindValue(SplitKeyPath(key), name);
  if (value == nullptr) return std::nullopt;
  return value->Type();
}

// A file that cannot be opened gives an empty string, not an error, so a comparison with expected
// text still fails visibly.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

bool Contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// A fresh folder for each test, removed afterwards.
class RegFileStoreTest : public ::testing::Test {
 protected:
  // mkdtemp replaces the X characters in the buffer it is given, so pattern has to be writable and
  // is copied to folder_ only after the call. No hive file is created here: a test that writes
  // none starts with two missing files.
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "regfile-test-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
    user_ = folder_ + "/user.reg";
    machine_ = folder_ + "/machine.reg";
  }
  void TearDown() override { testing::RemoveFolderTree(folder_); }

  // Builds a new store on each call. Several tests open a key from the temporary that this returns
  // and go on using it, so a key has to work after its store is gone.
  RegFileSettingsStore Store() const { return RegFileSettingsStore(user_, machine_); }
  const std::string& PathOf(Hive hive) const {
    return hive == Hive::CurrentUser ? user_ : machine_;
  }

  std::string folder_;
  std::string user_;
  std::string machine_;
};

// ---------------------------------------------------------------------------------------------
// Reading

const std::string kUserKey = R"([HKEY_CURRENT_USER\Software\Zelvar Systems\Verdano])";
const std::string kV5 = "Windows Registry Editor Version 5.00\r\n\r\n" + kUserKey + "\r\n";
const std::string kV4 = "REGEDIT4\n\n" + kUserKey + "\n";

// Marks a case where only the presence and the type of the value are checked, because neither a
// string nor an integer is expected from it.
struct TypeOnly {};
using Expected = std::variant<std::string, std::int32_t, TypeOnly>;

// The last two members have defaults, so a row names a hive or key only when it differs from the
// usual user key.
struct ReadCase {
  const char* label;
  std::string file;
  const char* name;
  ValueType type;
  Expected expected;
  Hive hive = Hive::CurrentUser;
  const char* key = kSuiteKey;
};

// Integers are read as signed 32-bit numbers: dword:0000001f is 31, FFFFFFFF is -1, and the bytes
// 02,01,00,00 of hex(4) are 0x00000102. String data in hex depends on the header: version 5 holds
// UTF-16LE, so 43,00 is one character, while REGEDIT4 holds one byte per character, so e9 alone is
// U+00E9. Without a terminator the data simply ends the string. Names and key paths match without
// regard to case, and of two values with one name the later counts, even across letter case.
const ReadCase kReadCases[] = {
    {"escapes, CRLF",
     kV5 + R"("WorkingDir"="C:\\Data\\ \"x\"")"
           "\r\n",
     "WorkingDir", ValueType::String, std::string(R"(C:\Data\ "x")")},
    {"REGEDIT4, LF, dword", kV4 + "\"AlarmStyle\"=dword:0000001f\n", "AlarmStyle", ValueType::DWord,
     31},
    {"dword in capitals, all bits set", kV4 + "\"SelectedGrowRoom\"=DWORD:FFFFFFFF\n",
     "SelectedGrowRoom", ValueType::DWord, -1},
    {"UTF-16LE with a byte order mark",
     Utf16File(u"Windows Registry Editor Version 5.00\r\n\r\n"
               u"[HKEY_CURRENT_USER\\Software\\Zelvar Systems\\Verdano]\r\n"
               u"\"WorkingDir\"=\"C:\\\\Donn\u00e9es \U0001F600\\\\\"\r\n"),
     "WorkingDir", ValueType::String, std::string("C:\\Donn\u00e9es \U0001F600\\")},
    {"UTF-8 with a byte order mark", "\xEF\xBB\xBF" + kV5 + "\"Pager\"=\"\xC3\xA4\"\r\n", "Pager",
     ValueType::String, std::string("\xC3\xA4")},
    {"8-bit Windows-1252", kV4 + "\"WorkingDir\"=\"C:\\\\Donn\xE9\x80\"\n", "WorkingDir",
     ValueType::String, std::string("C:\\Donn\u00e9\u20ac")},
    {"hex(2) over continuation lines, UTF-16LE data",
     kV5 + "\"Path\"=hex(2):43,00,3a,00,5c,00,\\\r\n  44,00,00,00\r\n", "Path",
     ValueType::ExpandString, std::string("C:\\D")},
    {"hex(2) in a REGEDIT4 file, 8-bit data", kV4 + "\"Path\"=hex(2):43,3a,5c,e9,00\n", "Path",
     ValueType::ExpandString, std::string("C:\\\u00e9")},
    {"hex(1) without terminator", kV5 + "\"SMTP\"=hex(1):61,00,62,00\r\n", "SMTP",
     ValueType::String, std::string("ab")},
    {"hex(4), little-endian", kV5 + "\"PagerType\"=hex(4):02,01,00,00\r\n", "PagerType",
     ValueType::DWord, 0x102},
    {"hex: is binary", kV5 + "\"Blob\"=hex:01,ff\r\n", "Blob", ValueType::Binary, TypeOnly{}},
    {"hex(7) is a multi-string", kV5 + "\"List\"=hex(7):41,00,00,00,00,00\r\n", "List",
     ValueType::MultiString, TypeOnly{}},
    {"hex(b) is a qword", kV5 + "\"Big\"=hex(b):01,00,00,00,00,00,00,00\r\n", "Big",
     ValueType::QWord, TypeOnly{}},
    {"hex(5) is another type", kV5 + "\"Be\"=hex(5):00,00,00,01\r\n", "Be", ValueType::Other,
     TypeOnly{}},
    {"empty hex data", kV5 + "\"Empty\"=hex:\r\n", "Empty", ValueType::Binary, TypeOnly{}},
    {"comments, blank lines, blanks around =",
     "Windows Registry Editor Version 5.00\r\n; a comment\r\n\r\n  " + kUserKey +
         "  \r\n  ; \"WorkingDir\"=\"no\"\r\n\t\"WorkingDir\" = \"yes\"  \r\n",
     "WorkingDir", ValueType::String, std::string("yes")},
    {"names without regard to letter case", kV5 + "\"WorkingDir\"=\"x\"\r\n", "wORKINGdIR",
     ValueType::String, std::string("x"), Hive::CurrentUser, "SOFTWARE\\zelvar SYSTEMS\\verdano"},
    {"HKCU and empty path components",
     "REGEDIT4\n[hkcu\\Software\\Zelvar Systems\\Verdano]\n\"Pager\"=\"p\"\n", "Pager",
     ValueType::String, std::string("p"), Hive::CurrentUser,
     "\\Software\\\\Zelvar Systems\\Verdano\\\\"},
    {"HKLM in the machine hive",
     "REGEDIT4\n[HKLM\\Software\\Zelvar Systems\\Verdano]\n\"AlarmStyle\"=dword:7\n", "AlarmStyle",
     ValueType::DWord, 7, Hive::LocalMachine},
    {"HKEY_LOCAL_MACHINE in the machine hive",
     "REGEDIT4\n[HKEY_LOCAL_MACHINE\\Software\\Zelvar Systems\\Verdano]\n\"Pager\"=\"m\"\n",
     "Pager", ValueType::String, std::string("m"), Hive::LocalMachine},
    {"the default value", kV5 + "@=\"default\"\r\n\"@\"=\"at\"\r\n", "", ValueType::String,
     std::string("default")},
    {"a quoted @ is a name", kV5 + "@=\"default\"\r\n\"@\"=\"at\"\r\n", "@", ValueType::String,
     std::string("at")},
    {"the last of a value named twice counts", kV5 + "\"Pager\"=\"1\"\r\n\"PAGER\"=\"2\"\r\n",
     "pager", ValueType::String, std::string("2")},
    {"a key in two blocks",
     kV5 + "\"A\"=\"1\"\r\n\r\n[HKEY_CURRENT_USER\\Other]\r\n\"B\"=\"x\"\r\n" + kUserKey +
         "\r\n\"B\"=\"2\"\r\n",
     "B", ValueType::String, std::string("2")},
    {"no line break at the end", kV5 + "\"Pager\"=\"end\"", "Pager", ValueType::String,
     std::string("end")},
};

TEST_F(RegFileStoreTest, ReadsEveryForm) {
  for (const ReadCase& c : kReadCases) {
    SCOPED_TRACE(c.label);
    std::error_code ignored;
    // Both hives are removed first, so a row cannot pass on a file left by the row before. The
    // error code is ignored because usually at least one of them does not exist.
    fs::remove(user_, ignored);
    fs::remove(machine_, ignored);
    WriteFile(PathOf(c.hive), c.file);
    RegFileSettingsStore store = Store();
    ASSERT_TRUE(store.KeyExists(c.hive, c.key));
    auto key = store.OpenKey(c.hive, c.key, false);
    // A failed ASSERT leaves the whole test, so the remaining rows are not run; going on would use
    // a null key.
    ASSERT_NE(key, nullptr);
    EXPECT_TRUE(key->ValueExists(c.name));
    // The type is looked up in a separate parse of the file, independent of the key object that
    // reads the value.
    EXPECT_EQ(TypeInFile(PathOf(c.hive), c.hive, c.key, c.name), c.type);
    // For TypeOnly both get_if calls return null and no value is read.
    if (auto* text = std::get_if<std::string>(&c.expected)) {
      EXPECT_EQ(key->ReadString(c.name), *text);
    } else if (auto* number = std::get_if<std::int32_t>(&c.expected)) {
      EXPECT_EQ(key->ReadInteger(c.name), *number);
    }
    // Nothing read is changed: the file writes back as it was.
    EXPECT_EQ(RegFileDocument::Parse(c.file, "x.reg", c.hive).Serialize(), c.file);
  }
}

// A key under a root that does not belong to the hive must not make the file invalid; it is parsed
// and merely not found.
TEST_F(RegFileStoreTest, KeysOfOtherRootsAreNotVisible) {
  struct Case {
    const char* label;
    std::string file;
    Hive hive;
    const char* key;
    bool exists;
  };
  // Starts right after the root name, so each row can put its own root in front.
  const std::string kSuiteLines = "\\Software\\Zelvar Systems\\Verdano]\n\"WorkingDir\"=\"x\"\n";
  // Paths are compared component by component. The parent is found although it has no line of its
  // own, because its child's line implies it, while the sibling is not, although its path is a
  // textual prefix of the existing one.
  const Case cases[] = {
      {"another root", "REGEDIT4\n[HKEY_CLASSES_ROOT" + kSuiteLines, Hive::CurrentUser, kSuiteKey,
       false},
      {"machine key in the user hive", "REGEDIT4\n[HKEY_LOCAL_MACHINE" + kSuiteLines,
       Hive::CurrentUser, kSuiteKey, false},
      {"user key in the machine hive", "REGEDIT4\n[HKCU" + kSuiteLines, Hive::LocalMachine,
       kSuiteKey, false},
      {"a parent exists through its child", "REGEDIT4\n[HKCU" + kSuiteLines, Hive::CurrentUser,
       "software\\zelvar systems", true},
      {"a sibling does not", "REGEDIT4\n[HKCU" + kSuiteLines, Hive::CurrentUser, "Software\\Zelvar",
       false},
      {"a child does not", "REGEDIT4\n[HKCU" + kSuiteLines, Hive::CurrentUser,
       "Software\\Zelvar Systems\\Verdano\\Sub", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    WriteFile(PathOf(c.hive), c.file);
    RegFileSettingsStore store = Store();
    EXPECT_EQ(store.KeyExists(c.hive, c.key), c.exists);
    // With create false, opening has to agree with KeyExists: null exactly when the key is absent.
    EXPECT_EQ(store.OpenKey(c.hive, c.key, false) != nullptr, c.exists);
    // The rows use different hives, so each one clears the file it wrote.
    fs::remove(PathOf(c.hive));
  }
}

// Two texts tell the cases apart: one for a value of the wrong type, the other for a value that is
// missing or whose data cannot be decoded.
TEST_F(RegFileStoreTest, TypeErrorsAndMissingValuesRaiseTheirTexts) {
  // The last two values have a readable type but unusable data: hex(4) needs four bytes and gets
  // three, and three bytes of hex(2) cannot be split into 16-bit units.
  WriteFile(user_, kV5 +
                       "\"WorkingDir\"=\"C:\\\\\"\r\n"
                       "\"AlarmStyle\"=dword:00000001\r\n"
                       "\"Blob\"=hex:01\r\n"
                       "\"Short\"=hex(4):01,02,03\r\n"
                       "\"Odd\"=hex(2):41,00,42\r\n");
  // The store is a temporary that ends with this statement; the key is used long after it.
  auto key = Store().OpenKey(Hive::CurrentUser, kSuiteKey, false);
  ASSERT_NE(key, nullptr);
  enum class Read { String, Integer };
  struct Case {
    Read read;
    const char* name;
    const char* message;
  };
  // The message repeats the name as the caller spelled it, not as the file does, hence the row in
  // lower case.
  const Case cases[] = {
      {Read::String, "AlarmStyle", "Invalid data type for 'AlarmStyle'"},
      {Read::String, "alarmstyle", "Invalid data type for 'alarmstyle'"},
      {Read::String, "Blob", "Invalid data type for 'Blob'"},
      {Read::Integer, "WorkingDir", "Invalid data type for 'WorkingDir'"},
      {Read::Integer, "Blob", "Invalid data type for 'Blob'"},
      {Read::String, "Missing", "Failed to get data for 'Missing'"},
      {Read::Integer, "Missing", "Failed to get data for 'Missing'"},
      {Read::Integer, "Short", "Failed to get data for 'Short'"},
      {Read::String, "Odd", "Failed to get data for 'Odd'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      if (c.read == Read::String) {
        key->ReadString(c.name);
      } else {
        key->ReadInteger(c.name);
      }
      // Reached only when the read returned instead of throwing.
      ADD_FAILURE() << "no error";
    } catch (const SettingsStoreError& error) {
      EXPECT_STREQ(error.what(), c.message);
    }
  }
  EXPECT_FALSE(key->ValueExists("Missing"));
  EXPECT_EQ(TypeInFile(user_, Hive::CurrentUser, kSuiteKey, "Missing"), std::nullopt);
}

// ---------------------------------------------------------------------------------------------
// Malformed files

struct MalformedCase {
  const char* label;
  std::string file;
  // Counted from 1 in lines of the file, continuation lines included.
  int line;
  const char* reason;  // a part of the message
};

const MalformedCase kMalformedCases[] = {
    {"no header", "Windows Registry Editor Version 4.00\r\n" + kUserKey + "\r\n", 1, "first line"},
    {"blank first line", "\r\n" + kV5, 1, "first line"},
    {"unterminated string", kV5 + "\"WorkingDir\"=\"C:\\\\Data\r\n", 4, "unterminated string"},
    {"unterminated name", kV5 + "\"WorkingDir=\"x\r\n", 4, "=\" expected"},
    {"escape at the end of the line", kV5 + "\"WorkingDir\"=\"C:\\\"\r\n", 4, "unterminated"},
    {"unknown escape", kV5 + "\"WorkingDir\"=\"a\\nb\"\r\n", 4, "unknown escape"},
    {"text after the string", kV5 + "\"WorkingDir\"=\"a\" b\r\n", 4, "after the closing quote"},
    {"bad dword", kV5 + "\"AlarmStyle\"=dword:1g\r\n", 4, "dword"},
    {"dword too long", kV5 + "\"AlarmStyle\"=dword:000000001\r\n", 4, "dword"},
    {"empty dword", kV5 + "\"AlarmStyle\"=dword:\r\n", 4, "dword"},
    {"value before any key", "REGEDIT4\n\n\"WorkingDir\"=\"x\"\n" + kUserKey + "\n", 3,
     "before the first key"},
    {"garbage line", kV5 + "\"A\"=\"1\"\r\nWorkingDir=C:\\\r\n", 5, "not a key line"},
    {"key line without ]", kV5 + "[HKEY_CURRENT_USER\\Software\r\n", 4, "closing"},
    {"empty key line", kV5 + "[]\r\n", 4, "empty key name"},
    {"key deletion", kV5 + "[-HKEY_CURRENT_USER\\Software]\r\n", 4, "deletions"},
    {"value deletion", kV5 + "\"Pager\"=-\r\n", 4, "deletions"},
    {"unknown data", kV5 + "\"Pager\"=qword:1\r\n", 4, "not a quoted string"},
    {"bad hex byte", kV5 + "\"Blob\"=hex:01,0g\r\n", 4, "hex data"},
    {"three hex digits", kV5 + "\"Blob\"=hex:012\r\n", 4, "hex data"},
    {"missing hex byte", kV5 + "\"Blob\"=hex:01,,02\r\n", 4, "missing byte"},
    {"bad hex type", kV5 + "\"Blob\"=hex(x):01\r\n", 4, "hex type"},
    {"bad byte on a continuation line", kV5 + "\"Blob\"=hex:01,\\\r\n  02,zz\r\n", 5, "hex data"},
    {"hex continues past the end", kV5 + "\"Blob\"=hex:01,\\\r\n", 4, "past the end"},
    {"truncated UTF-16",
     Utf16File(u"Windows Registry Editor Version 5.00\r\n\r\n[HKCU\\Software]\r\n\"A\"=\"1") + "\"",
     4, "middle of a UTF-16 character"},
    {"unpaired surrogate",
     Utf16File(u"Windows Registry Editor Version 5.00\r\n\r\n[HKCU\\Software]\r\n\"A\"=\"\xD800\""),
     4, "UTF-16"},
    {"invalid UTF-8 after a UTF-8 byte order mark", "\xEF\xBB\xBF" + kV5 + "\"A\"=\"\xE9\"\r\n", 4,
     "UTF-8"},
};

TEST_F(RegFileStoreTest, MalformedFilesNameFileAndLineAndAreNeverWritten) {
  const std::string good = kV5 + "\"WorkingDir\"=\"C:\\\\\"\r\n";
  for (const MalformedCase& c : kMalformedCases) {
    SCOPED_TRACE(c.label);
    const std::string where = user_ + ", line " + std::to_string(c.line) + ":";
    // Used for both what() and detail(), since reading puts the position in the message and
    // writing puts it in the detail.
    auto expect_names_line = [&](const std::string& text) {
      EXPECT_TRUE(Contains(text, where)) << text;
      EXPECT_TRUE(Contains(text, c.reason)) << text;
    };

    // A key opened while the file was sound, then the file goes bad.
    WriteFile(user_, good);
    RegFileSettingsStore store = Store();
    auto key = store.OpenKey(Hive::CurrentUser, kSuiteKey, false);
    ASSERT_NE(key, nullptr);
    WriteFile(user_, c.file);

    try {
      store.KeyExists(Hive::CurrentUser, kSuiteKey);
      ADD_FAILURE() << "no error";
    } catch (const SettingsStoreError& error) {
      expect_names_line(error.what());
    }
    // Creating a key would rewrite the file, so it has to fail here too and not start afresh from
    // an empty hive.
    EXPECT_THROW(store.OpenKey(Hive::CurrentUser, "Software\\New", true), SettingsStoreError);
    EXPECT_THROW(key->ReadString("WorkingDir"), SettingsStoreError);
    // A failed write keeps its fixed text with the value name in what(); the file, line and reason
    // are in detail().
    try {
      key->WriteString("WorkingDir", "D:\\");
      ADD_FAILURE() << "no error";
    } catch (const SettingsStoreError& error) {
      EXPECT_STREQ(error.what(), "Failed to set data for 'WorkingDir'");
      expect_names_line(error.detail());
    }
    // Compared after the failed create and the failed write, so neither may have touched the file.
    EXPECT_EQ(ReadFile(user_), c.file);
    // Only the user hive itself may be in the folder; the machine hive was not written in this
    // test.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder_), fs::directory_iterator()), 1)
        << "a temporary file was left behind";
  }
}

// Every prefix of a sound file either parses, and then writes back unchanged, or is refused
// with a message; none crashes.
TEST(RegFileDocumentTest, EveryTruncationParsesOrIsRefused) {
  // The first text has escapes, a continued hex value and a default value. The second is UTF-16
  // with a surrogate pair, so that cuts also fall inside a unit and between the two halves of a
  // character.
  const std::string files[] = {
      kV5 + "\"WorkingDir\"=\"C:\\\\D \\\"x\\\"\"\r\n\"Flags\"=hex(7):41,00,\\\r\n  00,00\r\n" +
          "\"AlarmStyle\"=dword:0000001f\r\n@=\"d\"\r\n",
      Utf16File(u"Windows Registry Editor Version 5.00\r\n\r\n[HKCU\\S]\r\n\"A\"=\"\U0001F600\"\r\n"
                u"\"B\"=hex:01,\\\r\n  02\r\n"),
  };
  for (const std::string& file : files) {
    // Runs up to and including the full size, so both the empty text and the whole file are tried.
    for (std::size_t length = 0; length <= file.size(); ++length) {
      std::string prefix = file.substr(0, length);
      try {
        EXPECT_EQ(RegFileDocument::Parse(prefix, "t.reg", Hive::CurrentUser).Serialize(), prefix);
      } catch (const SettingsStoreError& error) {
        // A refusal has to name a line for each prefix, the empty one included. An exception of
        // another type is not caught here and fails the test.
        EXPECT_TRUE(Contains(error.what(), "t.reg, line ")) << error.what();
      }
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Writing

TEST_F(RegFileStoreTest, CreateMakesTheKeyWithItsParentsInANewFile) {
  // Neither of the two folders exists yet, so the store has to create both.
  const std::string path = folder_ + "/config/migratus/user.reg";
  RegFileSettingsStore store(path, machine_);
  // A fixed mask makes the permission checks below independent of whoever runs the test. Under 022
  // a folder made with default permissions would be 0755 and fail the check for 0700. The old mask
  // is put back as soon as the files exist.
  mode_t old_mask = ::umask(022);
  auto key = store.OpenKey(Hive::CurrentUser, kSuiteKey, true);
  ::umask(old_mask);
  ASSERT_NE(key, nullptr);
  // A single key line is written, with LF breaks and the root's full name. The parents get no
  // lines of their own and exist through it.
  EXPECT_EQ(ReadFile(path),
            "Windows Registry Editor Version 5.00\n\n"
            "[HKEY_CURRENT_USER\\Software\\Zelvar Systems\\Verdano]\n");
  // The empty path stands for the root of the hive, which exists here as well.
  for (const char* parent : {"", "Software", "software\\zelvar systems", kSuiteKey})
    EXPECT_TRUE(store.KeyExists(Hive::CurrentUser, parent)) << parent;

  key->WriteString("WorkingDir", "C:\\Data\\");
  EXPECT_EQ(ReadFile(path),
            "Windows Registry Editor Version 5.00\n\n"
            "[HKEY_CURRENT_USER\\Software\\Zelvar Systems\\Verdano]\n"
            "\"WorkingDir\"=\"C:\\\\Data\\\\\"\n");
  EXPECT_EQ(fs::status(folder_ + "/config").permissions(), fs::perms::owner_all);
  EXPECT_EQ(fs::status(folder_ + "/config/migratus").permissions(), fs::perms::owner_all);
  // The file is readable and writable by its owner alone; the write above must not have widened
  // that.
  EXPECT_EQ(fs::status(path).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_FALSE(fs::exists(machine_));
  // Opening an existing key with create writes nothing.
  auto before = fs::last_write_time(path);
  // This parent has no line in the file and is spelled in another letter case. It still counts as
  // existing, so the file is neither changed nor rewritten with the same content.
  ASSERT_NE(store.OpenKey(Hive::CurrentUser, "SOFTWARE\\Zelvar Systems", true), nullptr);
  EXPECT_EQ(fs::last_write_time(path), before);
}

// The same changes on one file in each encoding: only the changed and added lines differ.
TEST_F(RegFileStoreTest, WritesBackEveryOtherByteUnchanged) {
  // Holds what a careless edit would hit: the same value name under another root, a name in lower
  // case with blanks around the equals sign, a value over two lines, and a subkey after the block
  // being changed.
  const std::u16string before =
      u"Windows Registry Editor Version 5.00\r\n"
      u"\r\n"
      u"; exported for the test \u00e9\r\n"
      u"[HKEY_LOCAL_MACHINE\\Software\\Zelvar Systems\\Verdano]\r\n"
      u"\"WorkingDir\"=\"not this one\"\r\n"
      u"\r\n"
      u"[HKEY_CURRENT_USER\\Software\\Zelvar Systems\\Verdano]\r\n"
      u"\"workingdir\" = \"C:\\\\Old\\\\\"\r\n"
      u"\"Flags\"=hex(7):41,00,00,00,\\\r\n"
      u"  00,00\r\n"
      u"\"AlarmStyle\"=dword:0000001f\r\n"
      u"\r\n"
      u"[HKEY_CURRENT_USER\\Software\\Zelvar Systems\\Verdano\\Sub]\r\n"
      u"@=\"default\"\r\n";
  // The changed line keeps its spelling of the name and its blanks. The added value follows the
  // last value of its block, before the blank line, and the new key goes to the end with a blank
  // line in front.
  const std::u16string after =
      u"Windows Registry Editor Version 5.00\r\n"
      u"\r\n"
      u"; exported for the test \u00e9\r\n"
      u"[HKEY_LOCAL_MACHINE\\Software\\Zelvar Systems\\Verdano]\r\n"
      u"\"WorkingDir\"=\"not this one\"\r\n"
      u"\r\n"
      u"[HKEY_CURRENT_USER\\Software\\Zelvar Systems\\Verdano]\r\n"
      u"\"workingdir\" = \"D:\\\\Neu \\\"\u00e4\\\"\\\\\"\r\n"
      u"\"Flags\"=hex(7):41,00,00,00,\\\r\n"
      u"  00,00\r\n"
      u"\"AlarmStyle\"=dword:0000001f\r\n"
      u"\"Pager\"=\"12345\"\r\n"
      u"\r\n"
      u"[HKEY_CURRENT_USER\\Software\\Zelvar Systems\\Verdano\\Sub]\r\n"
      u"@=\"default\"\r\n"
      u"\r\n"
      u"[HKEY_CURRENT_USER\\Software\\Zelvar Systems\\Verdano\\New]\r\n"
      u"\"X\"=\"y\"\r\n";
  // These texts hold only Latin-1 characters, so each encoding is a simple map of the units.
  auto utf8 = [](std::u16string_view text) {
    // Two-byte sequences suffice because the characters stay below U+0800: U+00E9 gives 0xC0 | 3 =
    // C3 and 0x80 | 0x29 = A9.
    std::string out;
    for (char16_t c : text) {
      if (c < 0x80) {
        out += static_cast<char>(c);
      } else {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
      }
    }
    return out;
  };
  // Windows-1252 agrees with Latin-1 for the two accented letters used, so the low byte of each
  // unit is already the encoded character.
  auto latin1 = [](std::u16string_view text) {
    std::string out;
    for (char16_t c : text)
      out += static_cast<char>(c);
    return out;
  };
  struct Encoding {
    const char* label;
    std::function<std::string(std::u16string_view)> encode;
  };
  // Two of the four have no byte order mark, so their bytes must decide: U+00E9 is C3 A9 in the
  // first and a lone E9, which is not valid UTF-8 in that place, in the other.
  const Encoding encodings[] = {
      {"UTF-8", utf8},
      {"UTF-8 with a byte order mark",
       [&](std::u16string_view t) { return "\xEF\xBB\xBF" + utf8(t); }},
      {"Windows-1252", latin1},
      {"UTF-16LE", Utf16File},
  };
  for (const Encoding& encoding : encodings) {
    SCOPED_TRACE(encoding.label);
    WriteFile(user_, encoding.encode(before));
    {
      // The changes go through one store, partly by an open key and partly by a second key, so
      // each write has to build on the one before it. The block ends before the file is compared
      // and read by a new store.
      RegFileSettingsStore store = Store();
      auto key = store.OpenKey(Hive::CurrentUser, kSuiteKey, false);
      ASSERT_NE(key, nullptr);
      key->WriteString("WorkingDir", "D:\\Neu \"\u00e4\"\\");
      key->WriteString("Pager", "12345");
      store.OpenKey(Hive::CurrentUser, "Software\\Zelvar Systems\\Verdano\\New", true)
          ->WriteString("X", "y");
    }
    // The expected text is encoded the same way as the input, so a file that was converted to
    // another encoding, or lost its mark, fails here.
    EXPECT_EQ(ReadFile(user_), encoding.encode(after));

    RegFileSettingsStore store = Store();
    auto key = store.OpenKey(Hive::CurrentUser, kSuiteKey, false);
    EXPECT_EQ(key->ReadString("WorkingDir"), "D:\\Neu \"\u00e4\"\\");
    EXPECT_EQ(key->ReadInteger("AlarmStyle"), 31);
    EXPECT_EQ(TypeInFile(user_, Hive::CurrentUser, kSuiteKey, "Flags"), ValueType::MultiString);
  }
}

// A quoted string ends with its line, so text with a line break has to go into hex form. It
// remains an ordinary string by type, as hex(1) says.
TEST_F(RegFileStoreTest, TextWithLineBreaksIsStoredAsHexString) {
  // The two headers store the same text differently in hex: two bytes per unit in version 5 and
  // one byte per character in REGEDIT4.
  for (const std::string& file : {kV5, kV4}) {
    // The first eight characters are enough to tell the two headers apart in a failure message.
    SCOPED_TRACE(file.substr(0, 8));
    WriteFile(user_, file);
    auto key = Store().OpenKey(Hive::CurrentUser, kSuiteKey, false);
    const std::string text =
        "line one\r\nline \"two\" \u00e9 is long enough to need more than one line";
    key->WriteString("Pager", text);
    EXPECT_TRUE(Contains(ReadFile(user_), "\"Pager\"=hex(1):"));
    // Reading back covers joining the continuation lines as well as decoding the bytes.
    EXPECT_EQ(key->ReadString("Pager"), text);
    EXPECT_EQ(TypeInFile(user_, Hive::CurrentUser, kSuiteKey, "Pager"), ValueType::String);
  }
}

// Changes at the places where the text is spliced: next to a last line without a line break,
// over continuation lines, after blank and comment lines, and several changes in a row.
TEST(RegFileDocumentTest, ChangesKeepTheLinesAroundThem) {
  // One edit to the document. With a null name only the key is created and value is not used.
  struct Change {
    const char* key;
    const char* name;  // nullptr: create the key
    std::string value;
  };
  struct Case {
    const char* label;
    std::string before;
    std::vector<Change> changes;
    std::string after;
  };
  // Added lines use the first line break found in the file, or LF when there is none, and a new
  // key line copies the root's short name when the file uses it. In the hex row, 17 characters and
  // the terminator make 36 bytes: 22 fit on the first line, which comes to 80 characters with its
  // backslash, and 14 follow. A changed value stays in the block that holds it, while a new one
  // goes to the key's last block, ahead of a trailing comment.
  const Case cases[] = {
      {"a value on a last line without a line break: the new value follows on a line of its own",
       "REGEDIT4\r\n\r\n[HKCU\\S]\r\n\"A\"=\"1\"",
       {{"S", "B", "2"}},
       "REGEDIT4\r\n\r\n[HKCU\\S]\r\n\"A\"=\"1\"\r\n\"B\"=\"2\"\r\n"},
      {"a changed value on a last line keeps the missing line break",
       "REGEDIT4\r\n\r\n[HKCU\\S]\r\n\"A\"=\"1\"",
       {{"S", "A", "22"}},
       "REGEDIT4\r\n\r\n[HKCU\\S]\r\n\"A\"=\"22\""},
      {"a key line as the last line without a line break",
       "REGEDIT4\n[HKCU\\S]",
       {{"S", "A", "1"}},
       "REGEDIT4\n[HKCU\\S]\n\"A\"=\"1\"\n"},
      {"continuation lines replaced by one line, then a value added after the next one",
       "REGEDIT4\r\n[HKCU\\S]\r\n\"A\"=hex(1):41,00,\\\r\n  42,00\r\n\"B\"=\"b\"\r\n; end\r\n",
       {{"S", "A", "x"}, {"S", "C", "c"}},
       "REGEDIT4\r\n[HKCU\\S]\r\n\"A\"=\"x\"\r\n\"B\"=\"b\"\r\n\"C\"=\"c\"\r\n; end\r\n"},
      {"one line replaced by continuation lines, then the value after it changed",
       "Windows Registry Editor Version 5.00\n[HKCU\\S]\n\"A\" = \"1\"\n\"B\"=\"b\"\n",
       {{"S", "A", "line one\nline two"}, {"S", "B", "c"}},
       "Windows Registry Editor Version 5.00\n[HKCU\\S]\n"
       "\"A\" = hex(1):6c,00,69,00,6e,00,65,00,20,00,6f,00,6e,00,65,00,0a,00,6c,00,69,00,\\\n"
       "  6e,00,65,00,20,00,74,00,77,00,6f,00,00,00\n\"B\"=\"c\"\n"},
      {"a new key after blanks without a line break: no blank line is added",
       "REGEDIT4\n[HKCU\\S]\n  ",
       {{"T", nullptr, ""}},
       "REGEDIT4\n[HKCU\\S]\n  \n[HKCU\\T]\n"},
      {"a new key after a comment is set apart; the first line break is the one used",
       "REGEDIT4\r\n[HKCU\\S]\n; c\n",
       {{"T", nullptr, ""}, {"T", "A", "1"}},
       "REGEDIT4\r\n[HKCU\\S]\n; c\n\r\n[HKCU\\T]\r\n\"A\"=\"1\"\r\n"},
      {"only a header without a line break",
       "REGEDIT4",
       {{"S", "A", "1"}},
       "REGEDIT4\n\n[HKEY_CURRENT_USER\\S]\n\"A\"=\"1\"\n"},
      {"a new value goes to the key's last block",
       "REGEDIT4\n[HKCU\\S]\n\"A\"=\"1\"\n[HKCU\\T]\n[hkcu\\s]\n; c\n",
       {{"S", "B", "2"}, {"S", "A", "3"}},
       "REGEDIT4\n[HKCU\\S]\n\"A\"=\"3\"\n[HKCU\\T]\n[hkcu\\s]\n\"B\"=\"2\"\n; c\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    RegFileDocument document = RegFileDocument::Parse(c.before, "t.reg", Hive::CurrentUser);
    // The changes are applied to one document in turn, so positions noted at parsing have to
    // follow when an earlier change adds or removes lines.
    for (const Change& change : c.changes) {
      if (change.name == nullptr) {
        EXPECT_TRUE(document.CreateKey(SplitKeyPath(change.key)));
      } else {
        // The key need not exist: in the row with only a header, setting the value also creates
        // its key line.
        EXPECT_TRUE(document.SetString(SplitKeyPath(change.key), change.name, change.value));
      }
    }
    EXPECT_EQ(document.Serialize(), c.after);
    // What was written reads back.
    const RegFileDocument reread = RegFileDocument::Parse(c.after, "t.reg", Hive::CurrentUser);
    // A case must set each value only once, because the text read back is the final one and an
    // earlier change to the same value would not match it.
    for (const Change& change : c.changes) {
      if (change.name == nullptr) continue;
      const RegFileValue* value = reread.FindValue(SplitKeyPath(change.key), change.name);
      ASSERT_NE(value, nullptr);
      EXPECT_EQ(reread.StringOf(*value), change.value);
    }
  }
}

TEST_F(RegFileStoreTest, FailedWritesRaiseTheirTextAndLeaveTheFile) {
  struct Case {
    const char* label;
    std::string file;
    std::string text;
    const char* detail;
  };
  // The lone E9 byte in the comment is what makes the first file Windows-1252; without it the file
  // would be plain ASCII. The NUL text is built with an explicit length of 3, since a plain
  // literal would end at the NUL.
  const Case cases[] = {
      {"character a Windows-1252 file cannot hold", kV4 + "; \xE9\n", "\xE6\x97\xA5",
       "Windows-1252"},
      {"text that is not UTF-8", kV5, "\xFF", "UTF-8"},
      {"text with a NUL character", kV5, std::string("a\0b", 3), "NUL"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    WriteFile(user_, c.file);
    auto key = Store().OpenKey(Hive::CurrentUser, kSuiteKey, false);
    try {
      key->WriteString("WorkingDir", c.text);
      ADD_FAILURE() << "no error";
    } catch (const SettingsStoreError& error) {
      EXPECT_STREQ(error.what(), "Failed to set data for 'WorkingDir'");
      EXPECT_TRUE(Contains(error.detail(), c.detail)) << error.detail();
    }
    // The text is refused before anything is saved, so the file must be the same to the last byte.
    EXPECT_EQ(ReadFile(user_), c.file);
  }
}

// A hive that cannot be written at all: creating the key cannot fail visibly on its own, the
// write of the value reports the failure with the value's name and the system's reason.
TEST_F(RegFileStoreTest, UnwritableHiveFailsTheWriteOfTheValue) {
  // Folders cannot be created under /proc even by root, so there is a path to test for any user.
  std::vector<std::string> paths = {"/proc/migratus-test/user.reg"};
  // Root is not held back by permission bits, so the locked folder would be writable for it and is
  // left out.
  if (::geteuid() != 0) {
    fs::create_directory(folder_ + "/locked");
    // Read and search permission without write: the missing file can be looked up but not created.
    fs::permissions(folder_ + "/locked", fs::perms::owner_read | fs::perms::owner_exec);
    paths.push_back(folder_ + "/locked/user.reg");
  }
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    RegFileSettingsStore store(path, machine_);
    // Even with create the failure is not reported here: the key is returned, although the check
    // below shows that nothing was saved.
    auto key = store.OpenKey(Hive::CurrentUser, kSuiteKey, true);
    ASSERT_NE(key, nullptr);
    EXPECT_FALSE(store.KeyExists(Hive::CurrentUser, kSuiteKey));
    try {
      key->WriteString("WorkingDir", "C:\\");
      ADD_FAILURE() << "no error";
    } catch (const SettingsStoreError& error) {
      EXPECT_STREQ(error.what(), "Failed to set data for 'WorkingDir'");
      EXPECT_TRUE(Contains(error.detail(), path)) << error.detail();
    }
    EXPECT_FALSE(fs::exists(path));
  }
}

TEST_F(RegFileStoreTest, UnreadableHiveNamesFileAndReason) {
  struct Case {
    std::string path;
    const char* reason;
  };
  // Works for root too, because reading a folder as a file fails whatever the permissions are.
  std::vector<Case> cases = {{folder_, "Is a directory"}};
  if (::geteuid() != 0) {
    WriteFile(user_, kV5);
    fs::permissions(user_, fs::perms::none);
    cases.push_back({user_, "Permission denied"});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    RegFileSettingsStore store(c.path, machine_);
    try {
      store.KeyExists(Hive::CurrentUser, kSuiteKey);
      ADD_FAILURE() << "no error";
    } catch (const SettingsStoreError& error) {
      // The whole message is compared: path first, then the system's reason.
      EXPECT_EQ(std::string(error.what()),
                "Cannot read the settings file " + c.path + ": " + c.reason);
      // The run shows the message with its detail: the reason is said once.
      const std::string shown = error.what() + (" " + error.detail());
      // Equal first and last positions mean that the reason occurs once. That it occurs at all was
      // settled by the comparison of the message above.
      EXPECT_EQ(shown.find(c.reason), shown.rfind(c.reason)) << shown;
    }
  }
}

// A file that does not exist is not an error, unlike one that cannot be read. Looking for keys in
// it must not create the file or its folder.
TEST_F(RegFileStoreTest, MissingFileIsAnEmptyHive) {
  RegFileSettingsStore store(folder_ + "/none/user.reg", machine_);
  EXPECT_FALSE(store.KeyExists(Hive::CurrentUser, kSuiteKey));
  EXPECT_EQ(store.OpenKey(Hive::CurrentUser, kSuiteKey, false), nullptr);
  EXPECT_FALSE(store.KeyExists(Hive::LocalMachine, kSuiteKey));
  EXPECT_FALSE(fs::exists(folder_ + "/none"));
  EXPECT_FALSE(fs::exists(machine_));
}

TEST_F(RegFileStoreTest, SeesChangesMadeByOtherPrograms) {
  WriteFile(user_, kV5 + "\"WorkingDir\"=\"C:\\\\A\\\\\"\r\n");
  RegFileSettingsStore store = Store();
  auto key = store.OpenKey(Hive::CurrentUser, kSuiteKey, false);
  EXPECT_EQ(key->ReadString("WorkingDir"), "C:\\A\\");
  // Same size, possibly the same modification time: the content decides.
  WriteFile(user_, kV5 + "\"WorkingDir\"=\"C:\\\\B\\\\\"\r\n");
  // The same key object has to return the new text. Only one letter differs, so neither a cached
  // value nor a check of size and time would be enough.
  EXPECT_EQ(key->ReadString("WorkingDir"), "C:\\B\\");
  fs::remove(user_);
  // With the file gone the open key behaves as on an empty hive: it answers false and does not
  // throw.
  EXPECT_FALSE(key->ValueExists("WorkingDir"));
  EXPECT_FALSE(store.KeyExists(Hive::CurrentUser, kSuiteKey));
}

// Another program saves the hive after a write read it: the write is made again on what that
// program saved; when it saves once more, the write fails and its file stays as it saved it.
TEST_F(RegFileStoreTest, AWriteIsMadeAgainOnWhatAnotherProgramSavedMeanwhile) {
  struct Case {
    int saves;  // by the other program, one right before each replacement up to this many
    // With one save the second attempt finds a quiet file and succeeds. With two, both attempts
    // are disturbed; a third would meet no further save and succeed, so the expected failure
    // limits a write to two attempts.
    bool written;
  } cases[] = {{1, true}, {2, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.saves);
    WriteFile(user_, kV5 + "\"WorkingDir\"=\"C:\\\\A\\\\\"\r\n");
    RegFileSettingsStore store = Store();
    auto key = store.OpenKey(Hive::CurrentUser, kSuiteKey, false);
    int saves = 0;
    std::string saved;
    // Stays in place until the end of the iteration, but does nothing once the planned number of
    // saves is reached, so the checks below are not disturbed.
    testing::ScopedBeforeIdentityCheck other_program([&] {
      if (saves == c.saves) return;
      saved = kV5 + "\"Other\"=\"" + std::to_string(++saves) + "\"\r\n";
      // Written beside the hive and renamed over it, so the path then leads to a different file,
      // not to the old one with new content. The rename also leaves no second file for the count
      // at the end.
      WriteFile(user_ + ".new", saved);
      fs::rename(user_ + ".new", user_);
    });
    try {
      key->WriteString("WorkingDir", "C:\\B\\");
      EXPECT_TRUE(c.written);
    } catch (const SettingsStoreError& error) {
      EXPECT_FALSE(c.written);
      EXPECT_STREQ(error.what(), "Failed to set data for 'WorkingDir'");
      EXPECT_TRUE(Contains(error.detail(), user_)) << error.detail();
      EXPECT_TRUE(Contains(error.detail(), "another program")) << error.detail();
    }
    EXPECT_EQ(saves, c.saves);
    if (c.written) {
      // The other program's value has to survive next to ours. Saving the text read before its
      // change would have lost it.
      EXPECT_EQ(key->ReadString("Other"), "1");
      EXPECT_EQ(key->ReadString("WorkingDir"), "C:\\B\\");
    } else {
      // The last content saved by the other program stands, without any part of the failed write.
      EXPECT_EQ(ReadFile(user_), saved);
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(folder_), fs::directory_iterator()), 1);
  }
}

// ---------------------------------------------------------------------------------------------
// The default store

TEST_F(RegFileStoreTest, DefaultStoreFollowsTheEnvironment) {
  testing::EnvironmentGuard guard(
      {"MIGRATUS_USER_REGISTRY", "MIGRATUS_MACHINE_REGISTRY", "XDG_CONFIG_HOME", "HOME"});
  struct Case {
    const char* label;
    std::optional<std::string> user_registry;
    std::optional<std::string> xdg_config_home;
    std::optional<std::string> home;
    std::string expected_path;
  };
  // The explicit path wins over XDG_CONFIG_HOME, which wins over HOME. An empty
  // MIGRATUS_USER_REGISTRY counts as not given, and a relative XDG_CONFIG_HOME is passed over. The
  // last row uses another home folder, so it cannot find the file written by the row before.
  const Case cases[] = {
      {"MIGRATUS_USER_REGISTRY", folder_ + "/named.reg", folder_ + "/xdg", folder_ + "/home",
       folder_ + "/named.reg"},
      {"XDG_CONFIG_HOME", std::nullopt, folder_ + "/xdg", folder_ + "/home",
       folder_ + "/xdg/migratus/user.reg"},
      {"HOME", "", std::nullopt, folder_ + "/home", folder_ + "/home/.config/migratus/user.reg"},
      {"relative XDG_CONFIG_HOME", std::nullopt, "relative", folder_ + "/home2",
       folder_ + "/home2/.config/migratus/user.reg"},
  };
  testing::EnvironmentGuard::Set("MIGRATUS_MACHINE_REGISTRY", machine_);
  WriteFile(machine_,
            "REGEDIT4\n[HKLM\\Software\\Zelvar Systems\\Verdano]\n\"AlarmStyle\"=dword:2a\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    testing::EnvironmentGuard::Set("MIGRATUS_USER_REGISTRY", c.user_registry);
    testing::EnvironmentGuard::Set("XDG_CONFIG_HOME", c.xdg_config_home);
    testing::EnvironmentGuard::Set("HOME", c.home);
    SettingsStore& store = DefaultSettingsStore();
    // Each row leads to a path not used before; finding the key here would mean that the store
    // still looked at an earlier row's file.
    EXPECT_FALSE(store.KeyExists(Hive::CurrentUser, kSuiteKey));
    // The label is the stored value, so the file found at the expected path shows which row wrote
    // it. The labels need no escaping and appear in the file as they are.
    store.OpenKey(Hive::CurrentUser, kSuiteKey, true)->WriteString("WorkingDir", c.label);
    EXPECT_TRUE(Contains(ReadFile(c.expected_path), c.label));
    // dword:2a is 2 * 16 + 10 = 42; fewer than eight digits are accepted.
    EXPECT_EQ(store.OpenKey(Hive::LocalMachine, kSuiteKey, false)->ReadInteger("AlarmStyle"), 42);
  }
  // The machine hive follows its variable too.
  testing::EnvironmentGuard::Set("MIGRATUS_MACHINE_REGISTRY", folder_ + "/other-machine.reg");
  EXPECT_FALSE(DefaultSettingsStore().KeyExists(Hive::LocalMachine, kSuiteKey));
}

TEST(DefaultSettingsStoreTest, CanBeReplacedAndRestored) {
  // A store without any keys, enough here because only its address is compared.
  class NoStore final : public SettingsStore {
   public:
    bool KeyExists(Hive, const std::string&) override { return false; }
    std::unique_ptr<SettingsKey> OpenKey(Hive, const std::string&, bool) override {
      return nullptr;
    }
  } replacement;
  // Taken before the replacement, so the last check can show that the very same object comes back.
  SettingsStore& real = DefaultSettingsStore();
  SetDefaultSettingsStore(&replacement);
  EXPECT_EQ(&DefaultSettingsStore(), &replacement);
  // The replacement is a local object, so it has to be taken out before the test ends, or later
  // users of the default store would hold a dangling pointer. The check in between is an EXPECT
  // and does not return early.
  SetDefaultSettingsStore(nullptr);
  EXPECT_EQ(&DefaultSettingsStore(), &real);
}

}  // namespace
}  // namespace migratus::platform
