// The POSIX backend of process_runner.h: posix_spawn with the output redirected to files.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "platform/testing/process_runner.h"

extern char** environ;

namespace migratus::platform::testing {
namespace {

// A file that was never created reads as an empty string, and a failed unlink is ignored, so this
// never reports an error.
std::string TakeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  unlink(path.c_str());
  return bytes;
}

}  // namespace

pid_t StartProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                   const std::string& out_path, const std::string& err_path) {
  // These copies own the characters that c_argv and c_env point into, so they must stay unchanged
  // until posix_spawn returns.
  std::vector<std::string> args = argv, entries = env;
  std::vector<char*> c_argv, c_env;
  for (auto& a : args)
    c_argv.push_back(a.data());
  for (auto& e : entries)
    c_env.push_back(e.data());
  // Both arrays end with a null pointer. With an empty `env` the child gets an empty environment,
  // not this process's.
  c_argv.push_back(nullptr);
  c_env.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // O_TRUNC drops what an earlier run left under the same name.
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  pid_t pid = -1;
  // posix_spawn returns an error number and may leave pid unspecified on failure, hence the reset
  // to -1. It takes c_argv[0] as a path and does not search PATH.
  if (posix_spawn(&pid, c_argv[0], &actions, nullptr, c_argv.data(), c_env.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

ProcessOutcome RunProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                          const std::string& capture_folder) {
  // The names are fixed, so runs that share a capture folder must not overlap.
  const std::string out_path = capture_folder + "/process-stdout";
  const std::string err_path = capture_folder + "/process-stderr";
  ProcessOutcome outcome;
  pid_t pid = StartProcess(argv, env, out_path, err_path);
  int status = 0;
  // A child ended by a signal fails WIFEXITED and keeps status -1, just like one that never
  // started.
  if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status))
    outcome.status = WEXITSTATUS(status);
  // Reading comes after waitpid, when the child has written all its output.
  outcome.out = TakeFile(out_path);
  outcome.err = TakeFile(err_path);
  return outcome;
}

std::vector<std::string> EnvironmentWithout(const std::vector<std::string>& prefixes) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    bool dropped = false;
    // The prefix is compared with the whole "NAME=value" entry: "HOME" also drops "HOMEPAGE=x",
    // while "HOME=" drops only HOME.
    for (const auto& prefix : prefixes)
      dropped = dropped || entry.starts_with(prefix);
    if (!dropped) env.push_back(std::move(entry));
  }
  return env;
}

}  // namespace migratus::platform::testing
