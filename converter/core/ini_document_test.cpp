#include "converter/core/ini_document.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace migratus {
namespace {

using namespace std::string_literals;

struct Write {
  const char* section;
  const char* key;
  const char* value;
};

struct UpdateCase {
  const char* name;
  std::string before;
  std::vector<Write> writes;
  std::string after;
};

TEST(IniDocument, UpdateRules) {
  const UpdateCase cases[] = {
      {"new file",
       "",
       {{"Settings", "A", "1"}, {"Settings", "B", "2"}, {"Other", "C", "3"}},
       "[Settings]\r\nA=1\r\nB=2\r\n[Other]\r\nC=3\r\n"},
      {"second write replaces in place",
       "",
       {{"S", "A", "1"}, {"S", "B", "2"}, {"S", "a", "3"}},
       "[S]\r\nA=3\r\nB=2\r\n"},
      {"value replaced where it stands, other lines untouched",
       "; comment\n[S]\nA=1\n\n  odd line\nB = 2\n[T]\nC=3\n",
       {{"S", "A", "9"}},
       "; comment\n[S]\nA=9\n\n  odd line\nB = 2\n[T]\nC=3\n"},
      {"blanks around names; the file's spelling and spacing before the value stay",
       "[ settings ]\r\n SetBool0 = 5\r\n",
       {{"Settings", "SETBOOL0", "7"}},
       "[ settings ]\r\n SetBool0 =7\r\n"},
      {"new key after the last key line, comments after it stay below",
       "[S]\r\nA=1\r\n; trailing comment\r\n\r\n[T]\r\nX=1\r\n",
       {{"S", "B", "2"}},
       "[S]\r\nA=1\r\nB=2\r\n; trailing comment\r\n\r\n[T]\r\nX=1\r\n"},
      {"new key in a section without keys goes after its header",
       "[S]\n; only a comment\n",
       {{"s", "A", "1"}},
       "[S]\nA=1\r\n; only a comment\n"},
      {"new section after everything",
       "[S]\nA=1\n; end\n",
       {{"T", "B", "2"}},
       "[S]\nA=1\n; end\n[T]\r\nB=2\r\n"},
      {"no final line break: CR LF added before appending",
       "[S]\nA=1",
       {{"T", "B", "2"}},
       "[S]\nA=1\r\n[T]\r\nB=2\r\n"},
      {"no final line break, key added to the last section",
       "[S]\r\nA=1",
       {{"S", "B", "2"}},
       "[S]\r\nA=1\r\nB=2\r\n"},
      {"replacing the last value keeps the missing line break",
       "[S]\r\nA=1",
       {{"S", "A", "2"}},
       "[S]\r\nA=2"},
      {"first of duplicate sections and keys is used",
       "[S]\nA=1\nA=2\n[S]\nA=3\nB=4\n",
       {{"S", "A", "x"}, {"S", "B", "y"}},
       "[S]\nA=x\nA=2\nB=y\r\n[S]\nA=3\nB=4\n"},
      {"lines before the first header belong to no section",
       "A=1\n[S]\n",
       {{"S", "A", "2"}},
       "A=1\n[S]\nA=2\r\n"},
      {"a comment line is never a key", "[S]\n;A=1\n", {{"S", "A", "2"}}, "[S]\nA=2\r\n;A=1\n"},
      {"a header without its closing bracket", "[S\nA=1\n", {{"S", "A", "2"}}, "[S\nA=2\n"},
      {"values are verbatim",
       "",
       {{"S", "A", " spaced \"quoted\" "}},
       "[S]\r\nA= spaced \"quoted\" \r\n"},
      {"names lose their blanks", "", {{" S ", " A ", "1"}}, "[S]\r\nA=1\r\n"},
      {"empty value", "", {{"S", "DevName_0", ""}}, "[S]\r\nDevName_0=\r\n"},
      {"UTF-8 byte order mark before the first header",
       "\xEF\xBB\xBF[S]\nA=1\n",
       {{"S", "A", "2"}},
       "\xEF\xBB\xBF[S]\nA=2\n"},
      {"NUL bytes and a lone CR are kept",
       "[S]\nX=a\0b\rc\nA=1\n"s,
       {{"S", "A", "2"}},
       "[S]\nX=a\0b\rc\nA=2\n"s},
      {"the converted section split in two",
       "[S]\nA=1\n[T]\nX=1\n[S]\nB=1\n",
       {{"S", "B", "2"}, {"S", "A", "3"}},
       "[S]\nA=3\nB=2\r\n[T]\nX=1\n[S]\nB=1\n"},
      {"same value again changes nothing", "[S]\n A = 1 \n", {{"S", "A", " 1 "}}, "[S]\n A = 1 \n"},
  };
  for (const auto& c : cases) {
    IniDocument document(c.before);
    for (const auto& w : c.writes)
      ASSERT_TRUE(document.Set(w.section, w.key, w.value));
    EXPECT_EQ(document.Text(), c.after) << c.name;
  }
}

TEST(IniDocument, GetFindsValuesByTheSameRules) {
  IniDocument document("x=0\n[ Options ]\n PagerDelay = 5 \n;B=1\nC\n[Options]\nD=2\n");
  EXPECT_EQ(document.Get("options", "pagerDelay").value(), " 5 ");
  EXPECT_FALSE(document.Get("Options", "B"));
  EXPECT_FALSE(document.Get("Options", "C"));
  EXPECT_FALSE(document.Get("Options", "D"));  // only the first of duplicate sections counts
  EXPECT_FALSE(document.Get("", "x"));
  EXPECT_FALSE(document.Get("Missing", "x"));
}

TEST(IniDocument, ManySectionsAndKeysStayIndexed) {
  IniDocument document;
  for (int s = 0; s < 2000; ++s)
    for (int k = 0; k < 24; ++k)
      document.Set(fmt::format("ClimateSchedule_{}", s), fmt::format("K{}", k), "1");
  std::string text = document.Text();
  IniDocument reread(text);
  for (int s = 0; s < 2000; s += 97)
    for (int k = 0; k < 24; k += 5)
      reread.Set(fmt::format("climateschedule_{}", s), fmt::format("k{}", k), "2");
  std::string updated = reread.Text();
  EXPECT_EQ(updated.size(), text.size());
  EXPECT_NE(updated.find("[ClimateSchedule_97]\r\nK0=2\r\nK1=1\r\n"), std::string::npos);
}

}  // namespace
}  // namespace migratus
