/*
 * Applies writes to small INI texts through IniDocument and compares the whole result byte for
 * byte, so a moved comment or a changed line break fails just as a wrong value does. Two tables of
 * cases go through one shared checker, which builds a new document for each case and makes its
 * writes in order. The first table takes the update rules one by one, the second puts writes
 * beside text that is copied from the original. The remaining tests read values back directly, and
 * fill a large document, parse its text again and write to the copy.
 */
#include "converter/core/ini_document.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace migratus {
namespace {

using namespace std::string_literals;

// The arguments of one call of Set. Each pointer becomes a string view that ends at the first NUL,
// so a value with a NUL byte inside cannot be written this way.
struct Write {
  const char* section;
  const char* key;
  const char* value;
};

// The two texts are std::string rather than pointers so that a case can hold NUL bytes: with the s
// suffix a literal keeps its full length, without it the text would be cut at the first NUL.
struct UpdateCase {
  const char* name;
  std::string before;
  std::vector<Write> writes;
  std::string after;
};

// Takes the table by reference to an array, so the number of cases is deduced and a new row is run
// without further changes. It must return void because ASSERT_TRUE leaves the function with a
// plain return.
template <std::size_t N>
void ExpectUpdates(const UpdateCase (&cases)[N]) {
  for (const auto& c : cases) {
    IniDocument document(c.before);
    // A refused write ends the run of the whole table, while a wrong text below is reported and
    // the next case still runs.
    for (const auto& w : c.writes)
      ASSERT_TRUE(document.Set(w.section, w.key, w.value)) << c.name;
    EXPECT_EQ(document.Text(), c.after) << c.name;
  }
}

TEST(IniDocument, UpdateRules) {
  // Added lines end in CR LF even where the text uses LF, hence the mixed breaks in the expected
  // texts. In the case of duplicates, the first [S] holds A=1 and A=2 but no B, so B=y is added
  // after A=2 and the B=4 of the second [S] stays as it was. The case that writes the same value
  // again passes " 1 " with its blanks, since everything after "=" belongs to the value.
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
  ExpectUpdates(cases);
}

// The document keeps only some lines apart (headers, keys, the last key line of each section, the
// last line); every other line is copied from the original text. These cases put writes next to
// lines that are only copied: repeated keys and sections, comments and blank lines after the
// place where keys or sections are added, and long stretches of untouched text.
TEST(IniDocument, UpdatesNextToUntouchedLines) {
  const std::string blanks(70000, '\n');  // more than one write chunk
  // A changed key line is replaced by a new record, and later keys must follow that record. In the
  // case that writes B, C, B and T, C=3 goes after the changed B line, the second write of B finds
  // that line again and makes it B=4, and [T] goes after "; c". A text holding just a byte order
  // mark counts as a last line without a break, so CR LF comes before the new header.
  const UpdateCase cases[] = {
      {"a repeated key is the last key line: new keys follow it, comments stay below",
       "[S]\nA=1\nA=2\n; c\n\n[T]\nX=1\n",
       {{"S", "B", "3"}, {"S", "A", "4"}},
       "[S]\nA=4\nA=2\nB=3\r\n; c\n\n[T]\nX=1\n"},
      {"a repeated key followed by comments up to the end",
       "[S]\nA=1\nA=2\n; c\n; d",
       {{"S", "B", "3"}, {"T", "C", "4"}},
       "[S]\nA=1\nA=2\nB=3\r\n; c\n; d\r\n[T]\r\nC=4\r\n"},
      {"a repeated key as the last line, without a line break",
       "[S]\nA=1\nA=2",
       {{"S", "B", "3"}},
       "[S]\nA=1\nA=2\r\nB=3\r\n"},
      {"a key repeated before a new key: the new key is the last key line",
       "[S]\nA=1\nA=2\nC=1\n; c\n",
       {{"S", "B", "3"}},
       "[S]\nA=1\nA=2\nC=1\nB=3\r\n; c\n"},
      {"keys of a repeated section are not the last key line",
       "[S]\nA=1\n; c\n[s]\nB=2\n",
       {{"S", "B", "3"}, {"S", "C", "4"}},
       "[S]\nA=1\nB=3\r\nC=4\r\n; c\n[s]\nB=2\n"},
      {"changed value of the last key line, then a new key and a new section",
       "[S]\nA=1\nB=1\n; c\n",
       {{"S", "B", "2"}, {"S", "C", "3"}, {"S", "B", "4"}, {"T", "D", "5"}},
       "[S]\nA=1\nB=4\nC=3\r\n; c\n[T]\r\nD=5\r\n"},
      {"changed value of a last line without a line break, then a new key",
       "[S]\r\nA=1",
       {{"S", "A", "2"}, {"S", "B", "3"}},
       "[S]\r\nA=2\r\nB=3\r\n"},
      {"changed value of the same original line twice, and back",
       "[S]\nA=1\nB=1\n",
       {{"S", "A", "2"}, {"S", "A", "3"}, {"S", "A", "1"}},
       "[S]\nA=1\nB=1\n"},
      {"new section after trailing blank lines",
       "[S]\nA=1\n\n\n",
       {{"T", "B", "2"}, {"S", "C", "3"}},
       "[S]\nA=1\nC=3\r\n\n\n[T]\r\nB=2\r\n"},
      {"no section at all, blanks without a final line break",
       "\n\n  ",
       {{"S", "A", "1"}},
       "\n\n  \r\n[S]\r\nA=1\r\n"},
      {"only a byte order mark",
       "\xEF\xBB\xBF",
       {{"S", "A", "1"}},
       "\xEF\xBB\xBF\r\n[S]\r\nA=1\r\n"},
      {"byte order mark before a header without keys or line break",
       "\xEF\xBB\xBF[S]",
       {{"s", "A", "1"}},
       "\xEF\xBB\xBF[S]\r\nA=1\r\n"},
      {"an added section is found again by its name as written",
       "",
       {{"a]b", "K", "1"}, {"A]B", "K", "2"}},
       "[a]b]\r\nK=2\r\n"},
      {"long untouched stretches before, between and after the written lines",
       blanks + "[S]\nA=1\n" + blanks + "; end",
       {{"S", "A", "2"}, {"T", "B", "3"}},
       blanks + "[S]\nA=2\n" + blanks + "; end\r\n[T]\r\nB=3\r\n"},
  };
  ExpectUpdates(cases);
}

TEST(IniDocument, GetFindsValuesByTheSameRules) {
  // Both headers name Options, the first one with blanks inside its brackets, so D=2 stands in a
  // duplicate section. The line "C" has no "=" and is therefore no key.
  IniDocument document("x=0\n[ Options ]\n PagerDelay = 5 \n;B=1\nC\n[Options]\nD=2\n");
  // Blanks around the key are dropped but those of the value are kept. If the key were not found,
  // value() would throw and fail the test.
  EXPECT_EQ(document.Get("options", "pagerDelay").value(), " 5 ");
  EXPECT_FALSE(document.Get("Options", "B"));
  EXPECT_FALSE(document.Get("Options", "C"));
  EXPECT_FALSE(document.Get("Options", "D"));  // only the first of duplicate sections counts
  // An empty section name does not reach the lines before the first header, so x=0 cannot be read.
  EXPECT_FALSE(document.Get("", "x"));
  EXPECT_FALSE(document.Get("Missing", "x"));
}

// Puts 2,000 sections of 24 keys each, 50,000 names in all, into an index that starts empty, so it
// has to grow many times without losing an entry.
TEST(IniDocument, ManySectionsAndKeysStayIndexed) {
  IniDocument document;
  for (int s = 0; s < 2000; ++s)
    for (int k = 0; k < 24; ++k)
      document.Set(fmt::format("ClimateSchedule_{}", s), fmt::format("K{}", k), "1");
  std::string text = document.Text();
  // Here the index is built by parsing the text, where the first document built its own from calls
  // of Set.
  IniDocument reread(text);
  // Samples 21 sections (0, 97, up to 1940) and 5 keys in each (0, 5, 10, 15, 20), which makes 105
  // writes. The names are in lower case, so they match only if letter case is ignored.
  for (int s = 0; s < 2000; s += 97)
    for (int k = 0; k < 24; k += 5)
      reread.Set(fmt::format("climateschedule_{}", s), fmt::format("k{}", k), "2");
  std::string updated = reread.Text();
  // Each write swaps the one character "1" for "2". A lookup that missed would add a key line or a
  // section instead, and the text would grow.
  EXPECT_EQ(updated.size(), text.size());
  // Checks a section from the middle of the text: K0 was sampled and changed, K1 was not, and the
  // header keeps its capitals although the write named it in lower case.
  EXPECT_NE(updated.find("[ClimateSchedule_97]\r\nK0=2\r\nK1=1\r\n"), std::string::npos);
}

}  // namespace
}  // namespace migratus
