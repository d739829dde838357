/*
 * Worker threads take pages from one shared queue, oldest first, and open them with the mutex
 * released, so a slow open holds up neither launch nor the other workers. A page stays pending
 * from launch until its open returns or throws, and settle waits for that count to reach zero. The
 * mutex guards the queue, the counts and the stop flag.
 */
#include "page_launcher.h"

#include <exception>
#include <utility>

#include "log.h"

namespace pvf {

PageLauncher::PageLauncher(UrlOpener& opener, int openers) : opener_(opener) {
  try {
    for (int i = 0; i < openers; ++i) {
      openers_.emplace_back([this] { work(); });
    }
  } catch (...) {
    // The destructor does not run when the constructor throws, and destroying a joinable thread
    // terminates the program.
    stop();
    throw;
  }
}

PageLauncher::~PageLauncher() {
  stop();
}

void PageLauncher::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    // Dropped pages count as neither opened nor failed: with 5 pending and 3 still queued, 2
    // remain.
    counts_.pending -= static_cast<int>(pages_.size());
    pages_.clear();
  }
  queued_.notify_all();
  for (std::thread& opener : openers_) {
    opener.join();
  }
}

void PageLauncher::launch(std::string page) {
  {
    std::lock_guard lock(mutex_);
    pages_.push_back(std::move(page));
    ++counts_.pending;
  }
  queued_.notify_one();
}

bool PageLauncher::settle(Clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  return settled_.wait_until(lock, deadline, [this] { return counts_.pending == 0; });
}

PageLauncher::Counts PageLauncher::counts() {
  std::lock_guard lock(mutex_);
  return counts_;
}

void PageLauncher::work() {
  std::unique_lock lock(mutex_);
  while (true) {
    queued_.wait(lock, [this] { return stopping_ || !pages_.empty(); });
    if (stopping_) return;
    const std::string page = std::move(pages_.front());
    pages_.pop_front();
    lock.unlock();
    std::string failure;
    try {
      opener_.open(page);
    } catch (const std::exception& error) {
      failure = error.what();
    }
    if (!failure.empty()) logging::logf("Cannot open {}: {}", page, failure);
    lock.lock();
    --counts_.pending;
    ++(failure.empty() ? counts_.opened : counts_.failed);
    settled_.notify_all();
  }
}

}  // namespace pvf
