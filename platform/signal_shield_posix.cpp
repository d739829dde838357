#include "platform/signal_shield_posix.h"

#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <iterator>

namespace migratus::platform::posix {
namespace {

constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr std::size_t kCount = std::size(kEndingSignals);

// What a signal would do now if the shield were not there.
enum Action : int { kEnds, kIgnored, kHandled };

// The state the handler reads and writes; only lock-free atomics and plain memory written
// before the handler is installed.
std::mutex g_shield_mutex;
struct sigaction g_saved[kCount];
std::atomic<int> g_action[kCount];
constexpr std::size_t kKept = 16;
std::atomic<int> g_kept_count{0};
std::atomic<int> g_kept[kKept];
std::atomic<int> g_temp_folder{-1};
char g_temp_name[NAME_MAX + 1];

std::size_t IndexOf(int signal_number) {
  for (std::size_t i = 0; i < kCount; ++i)
    if (kEndingSignals[i] == signal_number) return i;
  return 0;
}

void Keep(int signal_number) {
  int slot = g_kept_count.fetch_add(1);
  if (slot < static_cast<int>(kKept)) g_kept[slot] = signal_number;
}

extern "C" void OnEndingSignal(int signal_number) {
  const int saved_errno = errno;
  const std::size_t i = IndexOf(signal_number);
  switch (g_action[i].load()) {
    case kIgnored:
      break;
    case kHandled:
      Keep(signal_number);
      // The program's handler resets itself when it runs: the next one ends the program.
      if ((g_saved[i].sa_flags & SA_RESETHAND) != 0) g_action[i] = kEnds;
      break;
    case kEnds:
      if (int folder = g_temp_folder.load(); folder >= 0) {
        ::unlinkat(folder, g_temp_name, 0);
        struct sigaction fallback {};
        fallback.sa_handler = SIG_DFL;
        sigemptyset(&fallback.sa_mask);
        ::sigaction(signal_number, &fallback, nullptr);
        // Blocked while this handler runs: it ends the program as the handler returns.
        ::raise(signal_number);
      } else {
        Keep(signal_number);
      }
      break;
  }
  errno = saved_errno;
}

Action ActionOf(const struct sigaction& action) {
  if ((action.sa_flags & SA_SIGINFO) == 0) {
    if (action.sa_handler == SIG_DFL) return kEnds;
    if (action.sa_handler == SIG_IGN) return kIgnored;
  }
  return kHandled;
}

void Install() {
  g_kept_count = 0;
  struct sigaction ours {};
  ours.sa_handler = OnEndingSignal;
  ours.sa_flags = SA_RESTART;
  sigemptyset(&ours.sa_mask);
  for (int signal_number : kEndingSignals)
    sigaddset(&ours.sa_mask, signal_number);
  for (std::size_t i = 0; i < kCount; ++i) {
    ::sigaction(kEndingSignals[i], nullptr, &g_saved[i]);
    g_action[i] = ActionOf(g_saved[i]);
    ::sigaction(kEndingSignals[i], &ours, nullptr);
  }
}

}  // namespace

// A shield inside another on the same thread adds nothing: the outer one holds every signal
// until it goes.
thread_local int t_depth = 0;

SignalShield::SignalShield() {
  if (t_depth++ > 0) return;
  lock_ = std::unique_lock(g_shield_mutex);
  Install();
}

void SignalShield::GuardName(int folder, const std::string& name) {
  if (!lock_.owns_lock()) return;
  const std::size_t length = std::min(name.size(), sizeof g_temp_name - 1);
  std::memcpy(g_temp_name, name.data(), length);
  g_temp_name[length] = '\0';
  g_temp_folder = folder;
}

SignalShield::~SignalShield() {
  if (--t_depth > 0) return;
  // The program's own dispositions come back with the signals blocked, so that none is lost
  // between the two; the kept ones then act in the order they came.
  sigset_t ending, previous;
  sigemptyset(&ending);
  for (int signal_number : kEndingSignals)
    sigaddset(&ending, signal_number);
  ::pthread_sigmask(SIG_BLOCK, &ending, &previous);
  for (std::size_t i = 0; i < kCount; ++i)
    ::sigaction(kEndingSignals[i], &g_saved[i], nullptr);
  g_temp_folder = -1;
  const int kept = std::min(g_kept_count.exchange(0), static_cast<int>(kKept));
  int signals[kKept];
  for (int i = 0; i < kept; ++i)
    signals[i] = g_kept[i];
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  lock_.unlock();
  for (int i = 0; i < kept; ++i)
    ::raise(signals[i]);
}

}  // namespace migratus::platform::posix
