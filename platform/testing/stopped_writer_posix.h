// For tests on POSIX systems: a child process that replaces a file and stops in the middle of
// writing it, so that a test can signal or kill it there.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/files.h"

namespace migratus::platform::testing {

// The CLI's Ctrl+C handler: the first one is noted, the handler resets itself.
inline volatile sig_atomic_t g_child_interrupted = 0;
extern "C" inline void NoteInterrupt(int) {
  g_child_interrupted = 1;
}
inline void HandleInterruptAsTheCliDoes() {
  struct sigaction action {};
  action.sa_handler = NoteInterrupt;
  action.sa_flags = SA_RESETHAND | SA_RESTART;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGINT, &action, nullptr);
}
inline constexpr int kChildInterrupted = 3;

// A child that replaces `path` with `new_content`: it writes the first half, tells the parent,
// waits for the parent's word and writes the rest. It exits 0 (kChildInterrupted after the
// CLI's handler ran) unless a signal ends it.
class StoppedWriter {
 public:
  StoppedWriter(const std::string& path, const std::string& new_content, bool cli_handler) {
    int ready[2], go[2];
    if (::pipe(ready) != 0 || ::pipe(go) != 0) throw std::runtime_error("pipe failed");
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(go[1]);
      if (cli_handler) HandleInterruptAsTheCliDoes();
      auto error = ReplaceFile(path, [&](const ByteSink& sink) {
        const std::size_t half = new_content.size() / 2;
        if (!sink(std::string_view(new_content).substr(0, half))) return false;
        char byte = 1;
        if (::write(ready[1], &byte, 1) != 1) return false;
        while (::read(go[0], &byte, 1) < 0 && errno == EINTR) {
        }
        return sink(std::string_view(new_content).substr(half));
      });
      ::_exit(error ? 1 : g_child_interrupted ? kChildInterrupted : 0);
    }
    ::close(ready[1]);
    ::close(go[0]);
    go_ = go[1];
    char byte = 0;
    stopped_ = ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
  }
  ~StoppedWriter() {
    if (go_ >= 0) ::close(go_);
    if (pid_ > 0 && !waited_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  bool Stopped() const { return stopped_; }
  pid_t pid() const { return pid_; }
  // Lets the child go on and returns its wait status. A child that a signal has ended already
  // makes the word fail, not the test program end.
  int GoOnAndWait() {
    ::signal(SIGPIPE, SIG_IGN);
    char byte = 1;
    (void)!::write(go_, &byte, 1);
    return Wait();
  }
  int Wait() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    waited_ = true;
    return status;
  }

 private:
  pid_t pid_ = -1;
  int go_ = -1;
  bool stopped_ = false;
  bool waited_ = false;
};

}  // namespace migratus::platform::testing
