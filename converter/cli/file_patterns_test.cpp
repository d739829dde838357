// The expansion of patterns in migratus-cli's file arguments (Windows command lines), with a
// listing of the test's own.
#include "converter/cli/file_patterns.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace migratus::cli {
namespace {

using platform::CommandLineArgument;

// What the folders hold: the names each pattern matches, in no particular order. Records the
// patterns it was asked for.
struct FakeListing {
  std::map<std::string, std::vector<std::string>> matches;
  std::vector<std::string> asked;
  FileLister lister() {
    return [this](const std::string& pattern) {
      asked.push_back(pattern);
      auto found = matches.find(pattern);
      return found == matches.end() ? std::vector<std::string>{} : found->second;
    };
  }
};

TEST(FilePatterns, PatternsBecomeTheirFilesInPlaceSortedAfterTheirFolder) {
  FakeListing listing;
  listing.matches = {
      {"C:\\Data\\Unit ?.vta", {"Unit 2.vta", "Unit 1.vta"}},
      {"sub/*.FGS", {"b.fgs", "A.fgs"}},
      {"D:*.vts", {"x.vts"}},
      {"\\\\?\\C:\\long\\*.fgd", {"y.fgd"}},
  };
  const std::vector<CommandLineArgument> files = {
      {"first.fgs", false},
      {"C:\\Data\\Unit ?.vta", true},
      {"*.fgs", false},  // quoted: a name as it is, never listed
      {"sub/*.FGS", true},
      {"D:*.vts", true},
      {"\\\\?\\C:\\long\\*.fgd", true},
  };
  EXPECT_EQ(ExpandPatterns(files, listing.lister()),
            (std::vector<std::string>{"first.fgs", "C:\\Data\\Unit 1.vta", "C:\\Data\\Unit 2.vta",
                                      "*.fgs", "sub/A.fgs", "sub/b.fgs", "D:x.vts",
                                      "\\\\?\\C:\\long\\y.fgd"}));
  EXPECT_EQ(listing.asked, (std::vector<std::string>{"C:\\Data\\Unit ?.vta", "sub/*.FGS", "D:*.vts",
                                                     "\\\\?\\C:\\long\\*.fgd"}));
}

TEST(FilePatterns, APatternThatMatchesNothingOrHasWildcardFoldersIsAUsageError) {
  struct Case {
    std::string pattern;
    std::string message;
  } cases[] = {
      {"*.fgs", "no file matches '*.fgs'"},
      {"C:\\Data\\Unit ?.vta", "no file matches 'C:\\Data\\Unit ?.vta'"},
      {"C:\\Dat?\\*.vta", "'C:\\Dat?\\*.vta': only the last part of a path may hold * or ?"},
      {"*/a.fgs", "'*/a.fgs': only the last part of a path may hold * or ?"},
  };
  for (const auto& c : cases) {
    FakeListing listing;
    listing.matches["C:\\Dat?\\*.vta"] = {"a.vta"};  // never asked: the folder is a pattern
    listing.matches["*/a.fgs"] = {"a.fgs"};
    try {
      ExpandPatterns({{"a.vta", false}, {c.pattern, true}}, listing.lister());
      ADD_FAILURE() << "no usage error for " << c.pattern;
    } catch (const UsageError& error) {
      EXPECT_EQ(error.what(), c.message);
      EXPECT_EQ(error.path(), c.pattern);
    }
  }
}

}  // namespace
}  // namespace migratus::cli
