// Opens pages on tasks of their own: whoever finds a device hands its page over and goes on at
// once, however long the system takes to open it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "opener.h"

namespace pvf {

class PageLauncher {
 public:
  using Clock = std::chrono::steady_clock;

  struct Counts {
    int opened = 0;   // accepted by the system
    int failed = 0;   // refused by the system, each said in a "Cannot open" line
    int pending = 0;  // handed over, not yet settled
  };

  // Opens pages with `opener` (which must outlive the launcher), at most `openers` at a time.
  PageLauncher(UrlOpener& opener, int openers);
  // Drops the pages not yet started and waits for those being opened.
  ~PageLauncher();
  PageLauncher(const PageLauncher&) = delete;
  PageLauncher& operator=(const PageLauncher&) = delete;

  // Queues the page and returns at once.
  void launch(std::string page);
  // Waits until every page handed over is opened or has failed, or until the deadline; true
  // when none is left.
  bool settle(Clock::time_point deadline);
  Counts counts();

 private:
  void work();
  void stop();

  UrlOpener& opener_;
  std::mutex mutex_;
  std::condition_variable queued_;   // a page was queued, or the launcher is stopping
  std::condition_variable settled_;  // a page was opened or failed
  std::deque<std::string> pages_;
  Counts counts_;
  bool stopping_ = false;
  std::vector<std::thread> openers_;  // last: start after the members they use
};

}  // namespace pvf
