// Runs the real migratus-cli for end-to-end tests, optionally as an unprivileged user.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "converter/core/test_util.h"

extern char** environ;

namespace migratus::testing {

struct CliOutcome {
  int status = -1;  // exit status; -1 when the program could not be started or was killed
  std::string out;
  std::string err;
};

// The unprivileged user the permission cases run as (nobody).
inline constexpr uid_t kUnprivilegedId = 65534;

// Runs migratus-cli with `args`; `env` adds entries ("NAME=value") to the environment, from
// which the locale and settings-store variables of the test's own environment are removed.
// `output_dir` receives the captured output. With `unprivileged`, the program runs as nobody
// through setpriv, so that file permissions apply as they do for a user; `program` is the
// migratus-cli to run.
inline CliOutcome RunCli(const std::vector<std::string>& args, std::vector<std::string> env,
                         const std::string& output_dir, bool unprivileged = false,
                         const std::string& program = MIGRATUS_CLI_PATH) {
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    if (!entry.starts_with("LANG=") && !entry.starts_with("LC_") && !entry.starts_with("MIGRATUS_"))
      env.push_back(entry);
  }
  std::vector<std::string> argv;
  if (unprivileged) {
    const std::string id = std::to_string(kUnprivilegedId);
    argv = {"/usr/bin/setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups", "--"};
  }
  argv.push_back(program);
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> c_argv, c_env;
  for (auto& a : argv)
    c_argv.push_back(a.data());
  for (auto& e : env)
    c_env.push_back(e.data());
  c_argv.push_back(nullptr);
  c_env.push_back(nullptr);

  std::string out_path = output_dir + "/cli-stdout", err_path = output_dir + "/cli-stderr";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  CliOutcome outcome;
  pid_t pid;
  if (posix_spawn(&pid, c_argv[0], &actions, nullptr, c_argv.data(), c_env.data()) == 0) {
    int status = 0;
    waitpid(pid, &status, 0);
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  posix_spawn_file_actions_destroy(&actions);
  outcome.out = ReadBytes(out_path);
  outcome.err = ReadBytes(err_path);
  unlink(out_path.c_str());
  unlink(err_path.c_str());
  return outcome;
}

}  // namespace migratus::testing
