// The message of a later start: what goes in comes out, and what a hostile or broken sender
// writes is refused whole.
#include "converter/gui/win32/handoff_message.h"

#include <gtest/gtest.h>

namespace migratus::win32 {
namespace {

using namespace std::string_literals;

std::string Bytes(const std::wstring& units) {
  return std::string(reinterpret_cast<const char*>(units.data()), units.size() * sizeof(wchar_t));
}

TEST(HandoffMessage, PathsComeBackAsSent) {
  const std::vector<std::vector<std::wstring>> lists = {
      {L"C:\\Data\\Unit 1.fgs"},
      {L"C:\\Data\\Unit 1.fgs", L"d:/Data/b.VTA", L"\\\\server\\share\\Gew\u00e4chs.fgd",
       L"\\\\?\\C:\\very\\long\\a.vts"},
      // Outside the basic plane: a surrogate pair.
      {L"C:\\\U0001F331.fgs"},
  };
  for (const auto& paths : lists)
    EXPECT_EQ(DecodeFileList(EncodeFileList(paths)), paths);
}

TEST(HandoffMessage, RefusesWhatNoStartSends) {
  const std::string good = EncodeFileList({L"C:\\a.fgs"});
  const std::pair<std::string, std::string> cases[] = {
      {"empty", ""},
      {"half a unit more", good + "x"},
      {"not ended by a null character", Bytes(L"C:\\a.fgs")},
      {"an empty path", Bytes(L"C:\\a.fgs\0\0"s)},
      {"a relative path", Bytes(L"a.fgs\0"s)},
      {"a path on the current drive", Bytes(L"\\a.fgs\0"s)},
      {"a path relative to a drive", Bytes(L"C:a.fgs\0"s)},
      {"a lone high surrogate", Bytes(L"C:\\\xD83C.fgs\0"s)},
      {"a lone low surrogate", Bytes(L"C:\\\xDF31.fgs\0"s)},
      {"a high surrogate at the end", Bytes(L"C:\\a\xD83C\0"s)},
      {"longer than the limit",
       Bytes(L"C:\\" + std::wstring(kMaxHandoffMessage / 2, L'a') + L'\0')},
  };
  for (const auto& [what, message] : cases)
    EXPECT_EQ(DecodeFileList(message), std::nullopt) << what;
  // The limit itself is taken.
  const std::wstring longest = L"C:\\" + std::wstring(kMaxHandoffMessage / 2 - 4, L'a') + L'\0';
  ASSERT_EQ(Bytes(longest).size(), kMaxHandoffMessage);
  EXPECT_NE(DecodeFileList(Bytes(longest)), std::nullopt);
}

}  // namespace
}  // namespace migratus::win32
