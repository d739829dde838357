// What the doser's tests share: the fixture, the lines of an export text, and schedule files as
// the suite writes them.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "converter/core/test_util.h"
#include "converter/core/value_text.h"
#include "platform/testing/memory_settings_store.h"

namespace migratus::testing {

// Every doser test works in its own folder, which is also the working folder, so that the
// program options that a settings export may create land there; the options object and the
// machine hive start afresh.
class DoserTest : public ::testing::Test {
 protected:
  TempDir dir;
  testing::ScopedWorkingFolder working_folder{dir.path().string()};
  platform::testing::MemorySettingsStore store;
  ScopedFormatSettings dot{{'.', '/', ':'}};
};

// The key=value lines of an export text, in order, without the section header.
inline std::vector<std::pair<std::string, std::string>> Lines(const std::string& text) {
  std::vector<std::pair<std::string, std::string>> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find("\r\n", start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 2;
    if (line.empty() || line.front() == '[') continue;
    std::size_t eq = line.find('=');
    lines.emplace_back(line.substr(0, eq), line.substr(eq + 1));
  }
  return lines;
}

inline std::map<std::string, std::string> Values(const std::string& text) {
  auto lines = Lines(text);
  return {lines.begin(), lines.end()};
}

struct Entry {
  long long day = 1;
  int part_a = 0, part_b = 0, part_c = 0, day_sp = 0, night_sp = 0;
  std::array<int, 5> parts{};  // parts 4 to 8
};

inline std::string Current(const Entry& e) {
  std::string r = LittleEndian(e.day, 4) + LittleEndian(e.part_a, 1) + LittleEndian(e.part_b, 1) +
                  LittleEndian(e.part_c, 1) + LittleEndian(e.day_sp, 2) +
                  LittleEndian(e.night_sp, 2);
  for (int p : e.parts)
    r += LittleEndian(p, 1);
  EXPECT_EQ(r.size(), 16u);
  return r;
}

inline std::string Legacy(const Entry& e, int spare = 0x77) {
  std::string r = LittleEndian(e.day, 4) + LittleEndian(e.part_a, 1) + LittleEndian(e.part_b, 1) +
                  LittleEndian(e.part_c, 1) + LittleEndian(e.day_sp, 2) +
                  LittleEndian(e.night_sp, 2) + LittleEndian(spare, 1);
  EXPECT_EQ(r.size(), 12u);
  return r;
}

// A grow of `count` weeks as the suite writes it.
inline std::vector<Entry> Weeks(int count, bool with_parts) {
  std::vector<Entry> entries;
  for (int i = 0; i < count; ++i) {
    Entry e;
    e.day = 1 + 7 * i;
    e.part_a = 40;
    e.part_b = 35;
    e.part_c = 25;
    e.day_sp = 120 + 10 * i;
    e.night_sp = 100 + 10 * i;
    if (with_parts) e.parts = {10, 20, 30, 40, 0};
    entries.push_back(e);
  }
  return entries;
}

inline std::string CurrentFile(const std::vector<Entry>& entries) {
  std::string bytes;
  for (const Entry& e : entries)
    bytes += Current(e);
  return bytes;
}

inline std::string LegacyFile(const std::vector<Entry>& entries) {
  std::string bytes;
  for (const Entry& e : entries)
    bytes += Legacy(e);
  return bytes;
}

}  // namespace migratus::testing
