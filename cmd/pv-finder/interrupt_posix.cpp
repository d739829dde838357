#include <pthread.h>
#include <signal.h>

#include <thread>
#include <utility>

#include "interrupt.h"

namespace pvf {

const int kInterruptedStatus = 128 + SIGINT;

void onInterrupt(std::function<void()> action) {
  sigset_t interrupt;
  sigemptyset(&interrupt);
  sigaddset(&interrupt, SIGINT);
  // Blocked here, and so in every thread started after: only the watcher takes it.
  pthread_sigmask(SIG_BLOCK, &interrupt, nullptr);
  std::thread([interrupt, action = std::move(action)] {
    int received = 0;
    while (sigwait(&interrupt, &received) != 0) {
    }
    // A second Ctrl+C ends the process as the system ends it, whatever the first still does.
    ::signal(SIGINT, SIG_DFL);
    pthread_sigmask(SIG_UNBLOCK, &interrupt, nullptr);
    action();
  }).detach();
}

}  // namespace pvf
