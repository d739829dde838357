/*
 * Checks the format of log lines and that concurrent writers do not disturb each other. The
 * fixture points the logger at a string stream before each test, and the tests split the captured
 * text into lines and compare them. The threaded tests join their writers before reading the
 * stream, since reading it during a write would be a data race.
 */
#include "log.h"

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace pvf::logging {
namespace {

// getline yields no extra entry after a final line feed, so an empty entry means a real blank
// line.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    out.push_back(line);
  }
  return out;
}

class LogTest : public ::testing::Test {
 protected:
  void SetUp() override { useSink(std::make_shared<spdlog::sinks::ostream_sink_mt>(out_)); }
  std::ostringstream out_;
};

TEST_F(LogTest, PrefixesLocalTimeAndEndsEachMessageWithOneLineFeed) {
  line("Found 192.168.1.20\n");  // formats that end in a line break must not give blank lines
  logf("Scanning network {}", "192.168.1.0/24");
  line("two breaks\n\n");
  const std::regex stamped(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} (.*))");
  EXPECT_EQ(out_.str().find('\r'), std::string::npos) << "lines end in LF alone, on every system";
  const auto got = lines(out_.str());
  // Three messages give four lines, because the last one keeps one of its two breaks and so leaves
  // a blank line.
  ASSERT_EQ(got.size(), 4u) << out_.str();
  EXPECT_EQ(got[3], "") << "only one trailing line break is dropped";
  const std::string texts[] = {"Found 192.168.1.20", "Scanning network 192.168.1.0/24",
                               "two breaks"};
  for (std::size_t i = 0; i < 3; ++i) {
    std::smatch match;
    ASSERT_TRUE(std::regex_match(got[i], match, stamped)) << got[i];
    EXPECT_EQ(match[1].str(), texts[i]);
  }
}

TEST_F(LogTest, LinesOfDifferentThreadsNeverMix) {
  constexpr int kThreads = 8, kLines = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      // Each thread repeats a letter of its own, from a to h, so mixed output shows.
      const std::string text(100, static_cast<char>('a' + t));
      for (int i = 0; i < kLines; ++i) {
        logf("{} {}", text, i);
      }
    });
  }
  for (auto& thread : threads) {
    thread.join();
  }
  const auto got = lines(out_.str());
  ASSERT_EQ(got.size(), static_cast<std::size_t>(kThreads * kLines));
  // The back-reference demands the first letter 99 more times, which a line holding two threads'
  // text cannot match.
  const std::regex whole(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} ([a-h])\1{99} \d+)");
  for (const std::string& line : got) {
    EXPECT_TRUE(std::regex_match(line, whole)) << line;
  }
}

TEST_F(LogTest, ABlockOfLinesIsNeverSplitByAnotherThread) {
  constexpr int kThreads = 4, kBlocks = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kBlocks; ++i) {
        // Even threads write pairs and odd ones single lines that could fall between them. The
        // qualified name is needed because the helper above hides the logger's function.
        if (t % 2 == 0) {
          logging::lines(std::vector<std::string>{fmt::format("{} {} first", t, i),
                                                  fmt::format("{} {} second", t, i)});
        } else {
          logf("{} {} alone", t, i);
        }
      }
    });
  }
  for (auto& thread : threads) {
    thread.join();
  }
  const auto got = lines(out_.str());
  // Two threads write two lines a turn and two write one: 2 * 200 * 3 = 1200.
  ASSERT_EQ(got.size(), static_cast<std::size_t>(kThreads / 2 * kBlocks * 3));
  for (std::size_t i = 0; i < got.size(); ++i) {
    // The stamp and its blank take 10 + 1 + 8 + 1 = 20 characters.
    const std::string text = got[i].substr(20);
    if (text.ends_with(" first")) {
      ASSERT_LT(i + 1, got.size());
      // Cutting the five letters of "first" keeps the thread and block numbers, so "0 7 first"
      // must be followed by "0 7 second".
      EXPECT_EQ(got[i + 1].substr(20), text.substr(0, text.size() - 5) + "second");
    } else if (text.ends_with(" second")) {
      ASSERT_GT(i, 0u);
      EXPECT_TRUE(got[i - 1].ends_with(" first")) << got[i - 1];
    }
  }
}

}  // namespace
}  // namespace pvf::logging
