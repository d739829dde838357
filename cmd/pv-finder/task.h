// A thread with a small stack, for the many short-lived probe workers: with the default
// stack size (the stack limit, often 8 MiB) setting up and tearing down a hundred of them
// costs more CPU time than all of their probes.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>

namespace pvf {

class Task {
 public:
  static constexpr std::size_t kStackSize = 256 * 1024;

  // Starts body on a thread of its own; throws std::system_error when no thread can be made.
  explicit Task(std::function<void()> body);
  ~Task();  // waits for the body to return
  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;

  void join();

 private:
  struct Thread;  // the system's thread and the body it runs (task_posix.cpp, task_windows.cpp)
  std::unique_ptr<Thread> thread_;
};

}  // namespace pvf
