#include "platform/name_order.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace migratus::platform {
namespace {

TEST(NameOrder, NamesAreOrderedAsExplorerListsThem) {
  // In order: letter case aside, numbers by their value, other characters by their code, ties by
  // bytes.
  const std::vector<std::string> ordered = {
      "0.fgs",       "7.fgs",
      "007a.fgs",    "7a.fgs",
      "_notes.fgs",  "A.fgs",
      "a.fgs",       "Unit 1.vta",
      "Unit 02.vta", "Unit 2.vta",
      "unit 2.vta",  "Unit 3.vta",
      "Unit 10.vta", "Unit 99999999999999999999.vta",
      "Unit B.vta",  "unit c.vta",
      "Unit Z.vta",
  };
  for (std::size_t i = 0; i < ordered.size(); ++i) {
    for (std::size_t j = 0; j < ordered.size(); ++j) {
      EXPECT_EQ(NameBefore(ordered[i], ordered[j]), i < j) << ordered[i] << " / " << ordered[j];
    }
  }
  std::vector<std::string> shuffled(ordered.rbegin(), ordered.rend());
  std::rotate(shuffled.begin(), shuffled.begin() + 7, shuffled.end());
  std::sort(shuffled.begin(), shuffled.end(), NameBefore);
  EXPECT_EQ(shuffled, ordered);
}

// Where the systems differ. Letters beyond ASCII: by their code on POSIX systems; on Windows as
// Explorer has them, among their base letters and letter case aside. A blank before a number, on
// POSIX systems, by its code.
TEST(NameOrder, LettersBeyondAscii) {
#ifdef _WIN32
  const std::vector<std::string> ordered = {"Apfel.fgs",
                                            "\xc3\x84rger.fgs",
                                            "Birne.fgs",
                                            "Tank.fgs",
                                            "\xc3\xbc"
                                            "ber.fgs",
                                            "Zoo.fgs"};
#else
  const std::vector<std::string> ordered = {"Apfel.fgs",
                                            "Birne.fgs",
                                            "Tank.fgs",
                                            "Zoo.fgs",
                                            "\xc3\x84rger.fgs",
                                            "\xc3\xbc"
                                            "ber.fgs"};
#endif
  for (std::size_t i = 0; i < ordered.size(); ++i)
    for (std::size_t j = 0; j < ordered.size(); ++j)
      EXPECT_EQ(NameBefore(ordered[i], ordered[j]), i < j) << ordered[i] << " / " << ordered[j];
}

}  // namespace
}  // namespace migratus::platform
