/*
 * Tests reading values from an INI text and the integer syntax on its own. The same options are
 * read once as 8-bit text and once as UTF-16LE with its byte order mark, and both must give
 * identical results.
 */
#include "converter/core/profile_reader.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "converter/core/test_util.h"

namespace migratus {
namespace {

using testing::Utf16Le;

TEST(ProfileReader, ReadsByTheProfileRulesInEitherEncoding) {
  const std::string text =
      "[Options]\r\n"
      "AlarmStyle=0x1F\r\n"
      "Letters=abc\r\n"
      "Negative= -12 \r\n"
      "HexMax=0xFFFFFFFF\r\n"
      "TooBig=2147483648\r\n"
      "Quoted=\"a b\"\r\n"
      "PagerDelay=7\r\n"
      "Gew\xE4"
      "chshaus= \x80 5 \r\n"
      "Long=" +
      std::string(3000, 'x') + "\r\n";
  for (const std::string& bytes : {text, "\xFF\xFE" + Utf16Le(text)}) {
    ProfileReader reader(DecodeProfileFile(bytes));
    EXPECT_EQ(reader.ReadInteger("Options", "AlarmStyle", 0), 31);
    // A value that is no integer gives the default, just as a missing key does.
    EXPECT_EQ(reader.ReadInteger("Options", "Letters", 5), 5);
    EXPECT_EQ(reader.ReadInteger("Options", "Negative", 0), -12);
    EXPECT_EQ(reader.ReadInteger("Options", "HexMax", 0), -1);
    // 2147483648 is one more than the largest signed 32-bit integer.
    EXPECT_EQ(reader.ReadInteger("Options", "TooBig", 3), 3);
    EXPECT_EQ(reader.ReadInteger("options", "pagerDelay", 0), 7);
    EXPECT_EQ(reader.ReadInteger("Options", "Missing", -1), -1);
    EXPECT_EQ(reader.ReadString("Options", "Quoted", ""), "a b");
    // The literal is split after \xE4 because the "c" that follows is a hexadecimal digit and
    // would extend the escape.
    EXPECT_EQ(reader.ReadString("Options",
                                "gew\xE4"
                                "chshaus",
                                ""),
              "\x80 5");
    EXPECT_EQ(reader.ReadString("Options", "Missing", "dflt"), "dflt");
    EXPECT_EQ(reader.ReadString("Options", "Long", "").size(), 2047u);
    EXPECT_TRUE(reader.ReadBool("Options", "PagerDelay", false));
    EXPECT_FALSE(reader.ReadBool("Options", "Letters", false));
  }
}

TEST(ProfileReader, IntegerSyntax) {
  struct Case {
    const char* text;
    // An empty value stands for text that must be refused. The smallest integer is written as a
    // difference because 2147483648 does not fit an int.
    std::optional<std::int32_t> value;
  } cases[] = {{"0", 0},   {"42", 42},   {"+7", 7},           {"-2147483648", -2147483647 - 1},
               {"0x", {}}, {"0X1f", 31}, {"0x1G", {}},        {"12abc", {}},
               {"", {}},   {" 9 ", 9},   {"0x100000000", {}}, {"1.5", {}}};
  for (const auto& c : cases)
    EXPECT_EQ(ParseProfileInteger(c.text), c.value) << c.text;
}

}  // namespace
}  // namespace migratus
