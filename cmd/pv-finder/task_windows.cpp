/*
 * Runs a task's body on a thread from _beginthreadex, which sets up the C runtime's data for it.
 * The thread gets a pointer to the body in the heap-held Task::Thread, which join frees only once
 * the wait has ended.
 */
#include <windows.h>

#include <process.h>

#include <system_error>

#include "task.h"

namespace pvf {
namespace {

unsigned __stdcall runBody(void* argument) {
  (*static_cast<std::function<void()>*>(argument))();
  return 0;
}

}  // namespace

struct Task::Thread {
  std::function<void()> body;
  HANDLE handle = nullptr;
};

Task::Task(std::function<void()> body) : thread_(std::make_unique<Thread>()) {
  thread_->body = std::move(body);
  // The stack size is the reservation, not only the first commit, as on POSIX systems.
  const std::uintptr_t handle = ::_beginthreadex(nullptr, kStackSize, runBody, &thread_->body,
                                                 STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (handle == 0) throw std::system_error(errno, std::generic_category(), "_beginthreadex");
  thread_->handle = reinterpret_cast<HANDLE>(handle);
}

Task::~Task() {
  join();
}

void Task::join() {
  // Joined already: the handle is closed and must not be used again.
  if (!thread_) return;
  ::WaitForSingleObject(thread_->handle, INFINITE);
  ::CloseHandle(thread_->handle);
  thread_.reset();
}

}  // namespace pvf
