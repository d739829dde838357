// A queue between tasks with the semantics the finder's flow is written in: a fixed capacity
// (zero means every item is handed over directly to a receiver), closing, and receiving until
// the queue is closed and empty.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

namespace pvf {

template <class T>
class Chan {
 public:
  using Clock = std::chrono::steady_clock;

  explicit Chan(std::size_t capacity) : capacity_(capacity) {}
  Chan(const Chan&) = delete;
  Chan& operator=(const Chan&) = delete;

  // Waits for room and queues the item; with capacity zero also waits until a receiver has
  // taken it. Returns false when the queue is closed.
  bool send(T item) { return sendUntil(std::move(item), Clock::time_point::max()); }

  // As send(), but gives up at the deadline. An item not yet taken by then is withdrawn, so
  // an unbuffered hand-over either reaches a receiver or has no effect.
  bool sendUntil(T item, Clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    const std::size_t room = capacity_ == 0 ? 1 : capacity_;
    if (!waitUntil(lock, deadline, [&] { return closed_ || items_.size() < room; })) return false;
    if (closed_) return false;
    items_.push_back(std::move(item));
    const std::uint64_t ticket = ++sent_;
    received_.notify_one();
    if (capacity_ == 0) {
      if (!waitUntil(lock, deadline, [&] { return taken_ >= ticket || closed_; }) ||
          taken_ < ticket) {
        // Still queued: it is the last item, as only one unbuffered item waits at a time.
        items_.pop_back();
        --sent_;
        room_.notify_one();
        return false;
      }
    }
    return true;
  }

  // The next item, or nothing once the queue is closed and empty.
  std::optional<T> receive() {
    std::unique_lock lock(mutex_);
    received_.wait(lock, [&] { return closed_ || !items_.empty(); });
    if (items_.empty()) return std::nullopt;
    T item = std::move(items_.front());
    items_.pop_front();
    ++taken_;
    room_.notify_all();
    return item;
  }

  // Closes the queue; items already queued can still be received. Returns false when the
  // queue was closed before.
  bool close() {
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    closed_ = true;
    received_.notify_all();
    room_.notify_all();
    return true;
  }

 private:
  template <class Pred>
  bool waitUntil(std::unique_lock<std::mutex>& lock, Clock::time_point deadline, Pred pred) {
    if (deadline == Clock::time_point::max()) {
      room_.wait(lock, pred);
      return true;
    }
    return room_.wait_until(lock, deadline, pred);
  }

  const std::size_t capacity_;
  std::mutex mutex_;
  std::condition_variable received_;  // an item was queued, or the queue closed
  std::condition_variable room_;      // an item was taken, or the queue closed
  std::deque<T> items_;
  std::uint64_t sent_ = 0;
  std::uint64_t taken_ = 0;
  bool closed_ = false;
};

}  // namespace pvf
