/*
 * Runs the stored action on the first Ctrl+C or Ctrl+Break and terminates the process on a second.
 */
#include <windows.h>

#include <atomic>
#include <utility>

#include "interrupt.h"

namespace pvf {

const int kInterruptedStatus = static_cast<int>(STATUS_CONTROL_C_EXIT);

namespace {

std::function<void()>& interruptAction() {
  static std::function<void()> action;
  return action;
}

// The console calls this on a thread of its own.
BOOL WINAPI onControl(DWORD event) {
  static std::atomic<bool> interrupted{false};
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  // exchange lets exactly one event through, even when two handler threads arrive together.
  if (interrupted.exchange(true)) {
    ::TerminateProcess(::GetCurrentProcess(), STATUS_CONTROL_C_EXIT);
  }
  interruptAction()();
  return TRUE;
}

}  // namespace

void onInterrupt(std::function<void()> action) {
  // Stored before the handler is registered, which may call it immediately.
  interruptAction() = std::move(action);
  ::SetConsoleCtrlHandler(onControl, TRUE);
}

}  // namespace pvf
