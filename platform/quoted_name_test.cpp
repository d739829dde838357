/*
 * Runs QuotedFileName over a table of names and compares each result with the exact text expected.
 * The rows take in the plain, double-quoted and single-quoted forms, and names that switch between
 * quoted text and escapes. The expectations are the POSIX backend's, since the Windows one returns
 * every name unchanged.
 */
#include "platform/quoted_name.h"

#include <gtest/gtest.h>

namespace migratus::platform {
namespace {

// What GNU ls --quoting-style=shell-escape prints for each name.
TEST(QuotedFileName, QuotesAsGnuToolsDo) {
  // The texts are C++ literals of shell text: the row for "a\nb" expects the characters
  // 'a'$'\n''b'.
  const struct {
    std::string_view name, shown;
  } cases[] = {
      {"Unit1.fgs", "Unit1.fgs"},
      {"/srv/kas-2/Unit_1.fgs.ini", "/srv/kas-2/Unit_1.fgs.ini"},
      {"Tomaten Kas 1.fgs", "'Tomaten Kas 1.fgs'"},
      {"Gewächshaus.fgs", "Gewächshaus.fgs"},
      {"a~b#c", "a~b#c"},
      {"~unit", "'~unit'"},
      {"#unit", "'#unit'"},
      {"Unit\\1.fgs", "'Unit\\1.fgs'"},
      {"it's.fgs", "\"it's.fgs\""},
      {"it's a.fgs", "\"it's a.fgs\""},
      {"it's}x", "'it'\\''s}x'"},
      {"it's$x", "'it'\\''s$x'"},
      {"'", "\"'\""},
      {"a\nb", "'a'$'\\n''b'"},
      {"a\tb\r", "'a'$'\\t''b'$'\\r'"},
      {"\x1b[31mred", "''$'\\033''[31mred'"},
      {"\n\n", "''$'\\n\\n'"},
      {"x%y@z]{}", "x%y@z]{}"},
      {"x^y", "'x^y'"},
      {"bad\xff.fgs", "'bad'$'\\377''.fgs'"},
      {"cut\xc3", "'cut'$'\\303'"},
      {"c1\xc2\x85", "'c1'$'\\302\\205'"},
      {"$HOME", "'$HOME'"},
      {"a=b", "'a=b'"},
      {"", "''"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(QuotedFileName(c.name), c.shown) << c.name;
}

}  // namespace
}  // namespace migratus::platform
