/*
 * Checks a command-line option parser that follows the conventions of Go's flag package, together
 * with its usage text, program name and leftover-argument message. Each parsing test builds a
 * table that ties option names to local variables, calls parse, then looks at the outcome, the
 * variables and the arguments that remain. The bulk of the syntax is covered by one parameterised
 * test whose rows are plain data. Separate tests cover the slash forms of Windows, mostly by
 * passing the platform choice as an argument, so that both behaviours are checked on either kind
 * of host. The last test feeds what parse leaves over into leftoverError.
 */
#include "flags.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace pvf::flags {
namespace {

// Storage the option table points into. The initial values act as the option defaults and must
// stay equal to those in Case: a row that leaves an option out expects its default to survive the
// parse.
struct Values {
  std::string service = "_http._tcp";
  std::int64_t wait = 10;
  bool deep = false;
};

// One row of the table, filled by position, so the field order matters: a row that expects another
// wait must first spell out the message and the service. Fields left off the end keep their
// defaults, which is why error rows stop after the message.
struct Case {
  std::vector<std::string> args;
  Outcome outcome;
  std::string message;  // for errors
  std::string service = "_http._tcp";
  std::int64_t wait = 10;
  bool deep = false;
  std::vector<std::string> remaining = {};
};

// The suite is instantiated without a name generator, so googletest numbers the cases by position;
// a row inserted in the middle shifts the numbers of those after it.
class FlagsTest : public ::testing::TestWithParam<Case> {};

TEST_P(FlagsTest, ParsesLikeTheTable) {
  const Case& c = GetParam();
  // Fresh for each row, so that a value written by one parse can't satisfy another. It must
  // outlive the parse call, which writes through the pointers in the table.
  Values values;
  const Option table[] = {
      {"service", &values.service, "Service."},
      {"wait", &values.wait, "Wait."},
      {"deep", &values.deep, "Deep."},
  };
  const Result result = parse(table, c.args);
  EXPECT_EQ(result.outcome, c.outcome);
  // Compared before the early return, so rows for success and help also require an empty message.
  EXPECT_EQ(result.message, c.message);
  // After help or an error the variables aren't checked: in "-wait 5 -h" the 5 may already be
  // stored when -h is met.
  if (c.outcome != Outcome::kParsed) return;
  EXPECT_EQ(values.service, c.service);
  EXPECT_EQ(values.wait, c.wait);
  EXPECT_EQ(values.deep, c.deep);
  EXPECT_EQ(result.remaining, c.remaining);
}

// The less obvious rows: a value is split off at the first "=", so "--service=a=b" gives "a=b". A
// string option takes the next argument even if it looks like an option, so "-service -deep" gives
// "-deep" and leaves deep false. When an option is repeated the last one wins.
// 0x1_0000_0000_0000_0000 is 2^64, one past what even an unsigned 64-bit number holds. The
// smallest value is written as -9223372036854775807 - 1 because 9223372036854775808 alone doesn't
// fit a signed 64-bit literal.
INSTANTIATE_TEST_SUITE_P(
    Table, FlagsTest,
    ::testing::Values(
        Case{{}, Outcome::kParsed, ""},
        Case{{"-service", "_x._udp"}, Outcome::kParsed, "", "_x._udp"},
        Case{{"-service=_x._udp"}, Outcome::kParsed, "", "_x._udp"},
        Case{{"--service", "_x._udp"}, Outcome::kParsed, "", "_x._udp"},
        Case{{"--service=a=b"}, Outcome::kParsed, "", "a=b"},
        Case{{"-service", ""}, Outcome::kParsed, "", ""},
        Case{{"-service="}, Outcome::kParsed, "", ""},
        Case{{"-service", "-deep"}, Outcome::kParsed, "", "-deep"},
        Case{{"-wait", "0"}, Outcome::kParsed, "", "_http._tcp", 0},
        Case{{"-wait=-3"}, Outcome::kParsed, "", "_http._tcp", -3},
        Case{{"-wait", "0x10"}, Outcome::kParsed, "", "_http._tcp", 16},
        Case{{"-deep"}, Outcome::kParsed, "", "_http._tcp", 10, true},
        Case{{"--deep=true"}, Outcome::kParsed, "", "_http._tcp", 10, true},
        Case{{"-deep", "-deep=false"}, Outcome::kParsed, "", "_http._tcp", 10, false},
        Case{{"-deep=T"}, Outcome::kParsed, "", "_http._tcp", 10, true},
        // A boolean takes no separate value: "false" is the first non-option argument.
        Case{{"-deep", "false", "-wait", "1"},
             Outcome::kParsed,
             "",
             "_http._tcp",
             10,
             true,
             {"false", "-wait", "1"}},
        Case{{"--", "-wait", "1"}, Outcome::kParsed, "", "_http._tcp", 10, false, {"-wait", "1"}},
        Case{{"x", "-wait", "1"},
             Outcome::kParsed,
             "",
             "_http._tcp",
             10,
             false,
             {"x", "-wait", "1"}},
        Case{{"-", "-wait", "1"},
             Outcome::kParsed,
             "",
             "_http._tcp",
             10,
             false,
             {"-", "-wait", "1"}},
        Case{{"-h"}, Outcome::kHelp, ""}, Case{{"-help"}, Outcome::kHelp, ""},
        Case{{"--help"}, Outcome::kHelp, ""}, Case{{"-wait", "5", "-h"}, Outcome::kHelp, ""},
        Case{{"-bogus"}, Outcome::kError, "flag provided but not defined: -bogus"},
        Case{{"-bogus=1"}, Outcome::kError, "flag provided but not defined: -bogus"},
        Case{{"-Wait", "1"}, Outcome::kError, "flag provided but not defined: -Wait"},
        Case{{"-wait"}, Outcome::kError, "flag needs an argument: -wait"},
        Case{
            {"-wait", "ten"}, Outcome::kError, "invalid value \"ten\" for flag -wait: parse error"},
        Case{
            {"-wait", "1.5"}, Outcome::kError, "invalid value \"1.5\" for flag -wait: parse error"},
        // Integers as Go reads them: base prefixes, a leading 0 for octal, underscores between
        // digits, 64 bits.
        Case{{"-wait", "0o17"}, Outcome::kParsed, "", "_http._tcp", 15},
        Case{{"-wait", "0O17"}, Outcome::kParsed, "", "_http._tcp", 15},
        Case{{"-wait", "017"}, Outcome::kParsed, "", "_http._tcp", 15},
        Case{{"-wait", "0X1f"}, Outcome::kParsed, "", "_http._tcp", 31},
        Case{{"-wait", "0b101"}, Outcome::kParsed, "", "_http._tcp", 5},
        Case{{"-wait", "-0x10"}, Outcome::kParsed, "", "_http._tcp", -16},
        Case{{"-wait", "+7"}, Outcome::kParsed, "", "_http._tcp", 7},
        Case{{"-wait", "1_000"}, Outcome::kParsed, "", "_http._tcp", 1000},
        Case{{"-wait", "0x_1_0"}, Outcome::kParsed, "", "_http._tcp", 16},
        Case{{"-wait", "0_17"}, Outcome::kParsed, "", "_http._tcp", 15},
        Case{{"-wait", "00"}, Outcome::kParsed, "", "_http._tcp", 0},
        Case{{"-wait", "9223372036854775807"},
             Outcome::kParsed,
             "",
             "_http._tcp",
             9223372036854775807},
        Case{{"-wait", "-9223372036854775808"},
             Outcome::kParsed,
             "",
             "_http._tcp",
             -9223372036854775807 - 1},
        Case{{"-wait", "99999999999999999999"},
             Outcome::kError,
             "invalid value \"99999999999999999999\" for flag -wait: value out of range"},
        Case{{"-wait", "9223372036854775808"},
             Outcome::kError,
             "invalid value \"9223372036854775808\" for flag -wait: value out of range"},
        Case{{"-wait", "-9223372036854775809"},
             Outcome::kError,
             "invalid value \"-9223372036854775809\" for flag -wait: value out of range"},
        Case{{"-wait", "0x1_0000_0000_0000_0000"},
             Outcome::kError,
             "invalid value \"0x1_0000_0000_0000_0000\" for flag -wait: value out of range"},
        // The range is found before a bad character after it, as Go does.
        Case{{"-wait", "99999999999999999999x"},
             Outcome::kError,
             "invalid value \"99999999999999999999x\" for flag -wait: value out of range"},
        Case{{"-wait", "1__0"},
             Outcome::kError,
             "invalid value \"1__0\" for flag -wait: parse error"},
        Case{{"-wait", "_1"}, Outcome::kError, "invalid value \"_1\" for flag -wait: parse error"},
        Case{{"-wait", "1_"}, Outcome::kError, "invalid value \"1_\" for flag -wait: parse error"},
        Case{{"-wait", "0x"}, Outcome::kError, "invalid value \"0x\" for flag -wait: parse error"},
        Case{{"-wait", "08"}, Outcome::kError, "invalid value \"08\" for flag -wait: parse error"},
        Case{
            {"-wait", "0b2"}, Outcome::kError, "invalid value \"0b2\" for flag -wait: parse error"},
        Case{{"-wait", "-"}, Outcome::kError, "invalid value \"-\" for flag -wait: parse error"},
        Case{
            {"-wait", "+-5"}, Outcome::kError, "invalid value \"+-5\" for flag -wait: parse error"},
        Case{{"-wait", " 5"}, Outcome::kError, "invalid value \" 5\" for flag -wait: parse error"},
        Case{{"-wait", ""}, Outcome::kError, "invalid value \"\" for flag -wait: parse error"},
        Case{{"-deep=maybe"},
             Outcome::kError,
             "invalid boolean value \"maybe\" for -deep: parse error"},
        Case{{"---wait", "1"}, Outcome::kError, "bad flag syntax: ---wait"},
        Case{{"-=1"}, Outcome::kError, "bad flag syntax: -=1"}));

TEST(FlagsUsage, ListsOptionsInNameOrderWithHelpAndDefaults) {
  std::string text = "local.";
  std::int64_t wait = 10;
  bool deep = false;
  // An empty string, like a false boolean, gets no "(default ...)" note, while "local." is shown
  // in quotes and 10 without them.
  std::string open = "";
  // Deliberately out of name order, so the sorted output can't come from the table order. There is
  // no column for defaults: they come from the variables pointed to.
  const Option table[] = {
      {"wait", &wait, "Duration."},
      {"domain", &text, "Domain."},
      {"deep", &deep, "Deep."},
      {"open", &open, "Open."},
  };
  EXPECT_EQ(usage("pv-finder", table, "Epilogue.\n"),
            "Usage of pv-finder:\n"
            "  -deep\n    \tDeep.\n"
            "  -domain string\n    \tDomain. (default \"local.\")\n"
            "  -open string\n    \tOpen.\n"
            "  -wait int\n    \tDuration. (default 10)\n"
            "Epilogue.\n");
}

TEST(FlagsUsage, NamesTheProgramWithoutItsFolder) {
  struct Case {
    const char* path;
    const char* posix;
    const char* windows;
  };
  // A backslash is an ordinary character in a POSIX file name, so the "C:\\Tools" path stays whole
  // there. On Windows both separators count and the extension is dropped in either letter case,
  // but a bare ".exe" is kept, as removing it would leave an empty name.
  const Case cases[] = {
      {"pv-finder", "pv-finder", "pv-finder"},
      {"/usr/bin/pv-finder", "pv-finder", "pv-finder"},
      {"./pv-finder", "pv-finder", "pv-finder"},
      {"C:\\Tools\\pv-finder.exe", "C:\\Tools\\pv-finder.exe", "pv-finder"},
      {"C:/Tools/PV-FINDER.EXE", "PV-FINDER.EXE", "PV-FINDER"},
      {"pv-finder.exe", "pv-finder.exe", "pv-finder"},
      {".exe", ".exe", ".exe"},
  };
  for (const Case& c : cases) {
#ifdef _WIN32
    EXPECT_EQ(programName(c.path), c.windows) << c.path;
#else
    EXPECT_EQ(programName(c.path), c.posix) << c.path;
#endif
  }
}

TEST(Flags, SlashQuestionMarkAsksForTheUsageOnWindowsOnly) {
  std::int64_t wait = 10;
  const Option table[] = {{"wait", &wait, "Wait."}};
  // The second list shows that the word is still recognised after an option and its value, not
  // just in first place.
  const std::vector<std::string> alone{"/?"}, after{"-wait", "3", "/?"};
  EXPECT_EQ(parse(table, alone, true).outcome, Outcome::kHelp);
  EXPECT_EQ(parse(table, after, true).outcome, Outcome::kHelp);
  // Elsewhere it is an argument like any other: the options end there.
  const Result plain = parse(table, alone, false);
  EXPECT_EQ(plain.outcome, Outcome::kParsed);
  EXPECT_EQ(plain.remaining, alone);
#ifdef _WIN32
  // Without the third argument the platform of the build decides.
  EXPECT_EQ(parse(table, alone).outcome, Outcome::kHelp);
#else
  EXPECT_EQ(parse(table, alone).outcome, Outcome::kParsed);
#endif
}

TEST(Flags, SlashHAndSlashHelpAskForTheUsageOnWindowsOnly) {
  std::int64_t wait = 10;
  const Option table[] = {{"wait", &wait, "Wait."}};
  for (const char* word : {"/h", "/help", "/H", "/Help", "/HELP", "/?"}) {
    const std::vector<std::string> alone{word}, after{"-wait", "3", word};
    EXPECT_EQ(parse(table, alone, true).outcome, Outcome::kHelp) << word;
    EXPECT_EQ(parse(table, after, true).outcome, Outcome::kHelp) << word;
    const Result plain = parse(table, alone, false);
    EXPECT_EQ(plain.outcome, Outcome::kParsed) << word;
    EXPECT_EQ(plain.remaining, alone) << word;
  }
  // Not help words: they end the options, to be refused by the program.
  for (const char* word : {"/hx", "/helps", "/", "/-h"}) {
    // The whole word has to match: "/hx" and "/helps" merely begin with a help word, and "/-h"
    // doesn't mix the two styles.
    const std::vector<std::string> args{word};
    EXPECT_EQ(parse(table, args, true).outcome, Outcome::kParsed) << word;
  }
}

TEST(Flags, WordsLeftAfterTheOptionsAreRefusedWithTheReason) {
  // A string rather than a boolean, so "-open false" consumes both words and leaves nothing over.
  std::string open = "all";
  std::int64_t wait = 10;
  bool deep = false;
  const Option table[] = {
      {"open", &open, "Open."}, {"wait", &wait, "Wait."}, {"deep", &deep, "Deep."}};
  struct Case {
    std::vector<std::string> args;
    const char* error;  // empty: nothing left over
  };
  // Only the first leftover is named. For "/open=false" the name between the slash and the "=" is
  // "open", which is in the table, so the message suggests -open; "/bogus" matches no option and
  // gets the general wording. In "-- -wait" the "--" is dropped and -wait stays as a plain
  // argument, so it gets no hint either.
  const Case cases[] = {
      {{}, ""},
      {{"-wait", "1", "-open", "false"}, ""},
      {{"-wait", "1", "-open", "false", "extra"},
       R"(unexpected argument "extra": only options are understood)"},
      {{"/open", "false"}, R"(unexpected argument "/open": options start with "-" (-open))"},
      {{"-deep", "/wait", "1"}, R"(unexpected argument "/wait": options start with "-" (-wait))"},
      {{"/deep"}, R"(unexpected argument "/deep": options start with "-" (-deep))"},
      {{"/open=false"}, R"(unexpected argument "/open=false": options start with "-" (-open))"},
      {{"/bogus"}, R"(unexpected argument "/bogus": only options are understood)"},
      {{"/"}, R"(unexpected argument "/": only options are understood)"},
      {{"-"}, R"(unexpected argument "-": only options are understood)"},
      {{"--", "-wait"}, R"(unexpected argument "-wait": only options are understood)"},
      {{"-wait", "1", "--"}, ""},
  };
  for (const Case& c : cases) {
    // Passing false fixes the non-Windows rules, so the rows give the same result on every host.
    const Result result = parse(table, c.args, false);
    // Stops the test here, since the leftovers are meaningful only after a successful parse; a
    // mismatch in the message below lets the other rows run.
    ASSERT_EQ(result.outcome, Outcome::kParsed) << ::testing::PrintToString(c.args);
    EXPECT_EQ(leftoverError(table, result.remaining), c.error) << ::testing::PrintToString(c.args);
  }
}

}  // namespace
}  // namespace pvf::flags
