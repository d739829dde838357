#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "opener.h"

extern char** environ;

namespace pvf {
namespace {

using namespace std::chrono_literals;

// How long xdg-open is given to say whether it opened the page. Some desktops' xdg-open waits
// for a browser it started until that browser ends: still running by then, it has the page.
constexpr auto kVerdictWait = 10s;

// Why xdg-open failed, from its wait status (its exit statuses as its manual gives them).
std::string failure(int status) {
  if (WIFSIGNALED(status)) return fmt::format("xdg-open was ended by signal {}", WTERMSIG(status));
  const int code = WEXITSTATUS(status);
  const char* reason = code == 1   ? "error in the command line"
                       : code == 2 ? "the page was not found"
                       : code == 3 ? "a required tool could not be found"
                       : code == 4 ? "the action failed"
                                   : "failed";
  return fmt::format("xdg-open: {} (exit status {})", reason, code);
}

// The spawn's attributes and file actions, released however the spawn ends.
struct SpawnSetup {
  SpawnSetup() {
    if (const int error = posix_spawn_file_actions_init(&actions); error != 0) {
      throw std::system_error(error, std::generic_category(), "xdg-open");
    }
    if (const int error = posix_spawnattr_init(&attributes); error != 0) {
      posix_spawn_file_actions_destroy(&actions);
      throw std::system_error(error, std::generic_category(), "xdg-open");
    }
  }
  ~SpawnSetup() {
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
};

class XdgOpener : public UrlOpener {
 public:
  void open(const std::string& url) override {
    SpawnSetup setup;
    posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
    // A session of its own, so that the browser outlives the finder and its signals; none of
    // the finder's blocked or ignored signals (Ctrl+C is taken by a thread of its own).
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&setup.attributes, &none);
    posix_spawnattr_setsigdefault(&setup.attributes, &defaults);
    posix_spawnattr_setflags(&setup.attributes,
                             POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    std::string program = "xdg-open";
    std::string argument = url;
    char* argv[] = {program.data(), argument.data(), nullptr};
    pid_t pid = 0;
    const int status =
        posix_spawnp(&pid, "xdg-open", &setup.actions, &setup.attributes, argv, environ);
    if (status != 0) throw std::system_error(status, std::generic_category(), "xdg-open");
    // The child is reaped whenever it ends; its status is waited for a while.
    auto ended = std::make_shared<std::promise<int>>();
    std::future<int> verdict = ended->get_future();
    std::thread([pid, ended] {
      int waitStatus = 0;
      pid_t reaped = 0;
      while ((reaped = ::waitpid(pid, &waitStatus, 0)) < 0 && errno == EINTR) {
      }
      ended->set_value(reaped == pid ? waitStatus : 0);
    }).detach();
    if (verdict.wait_for(kVerdictWait) != std::future_status::ready) return;
    const int waitStatus = verdict.get();
    if (WIFEXITED(waitStatus) && WEXITSTATUS(waitStatus) == 0) return;
    throw std::runtime_error(failure(waitStatus));
  }
  // Several at a time: one xdg-open waiting for its browser holds up no other page.
  int concurrentOpens() const override { return 4; }
};

}  // namespace

std::unique_ptr<UrlOpener> makeSystemOpener() {
  return std::make_unique<XdgOpener>();
}

}  // namespace pvf
