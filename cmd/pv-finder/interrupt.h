// Ctrl+C: the system's interrupt of a console program (SIGINT; on Windows the console's Ctrl+C
// and Ctrl+Break).
#pragma once

#include <functional>

namespace pvf {

// The exit status of a run ended by Ctrl+C: 130 (128 + SIGINT) on POSIX systems,
// STATUS_CONTROL_C_EXIT on Windows.
extern const int kInterruptedStatus;

// Runs `action` on a thread of its own at the first Ctrl+C; a second one ends the process at
// once. Called before any other thread starts.
void onInterrupt(std::function<void()> action);

}  // namespace pvf
