// Runs the real migratus-cli for end-to-end tests, optionally as an unprivileged user.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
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

// A user to run the program as (through setpriv, which needs root): user and group IDs, and the
// supplementary groups ("3000,3001"; empty for none).
struct RunAs {
  uid_t uid;
  gid_t gid;
  std::string groups;
};

// Starts migratus-cli with `args` as RunCliAs does, its standard output and error going to the
// files `out_path` and `err_path`; returns the process, or -1 when it could not be started.
inline pid_t StartCliAs(const std::optional<RunAs>& run_as, const std::vector<std::string>& args,
                        std::vector<std::string> env, const std::string& out_path,
                        const std::string& err_path,
                        const std::string& program = MIGRATUS_CLI_PATH) {
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    if (!entry.starts_with("LANG=") && !entry.starts_with("LC_") && !entry.starts_with("MIGRATUS_"))
      env.push_back(entry);
  }
  std::vector<std::string> argv;
  if (run_as) {
    argv = {"/usr/bin/setpriv", "--reuid=" + std::to_string(run_as->uid),
            "--regid=" + std::to_string(run_as->gid),
            run_as->groups.empty() ? "--clear-groups" : "--groups=" + run_as->groups, "--"};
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

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  pid_t pid = -1;
  if (posix_spawn(&pid, c_argv[0], &actions, nullptr, c_argv.data(), c_env.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// Runs migratus-cli with `args`; `env` adds entries ("NAME=value") to the environment, from
// which the locale and settings-store variables of the test's own environment are removed.
// `output_dir` receives the captured output. With `run_as`, the program runs as that user
// through setpriv, so that file permissions apply as they do for a user; `program` is the
// migratus-cli to run.
inline CliOutcome RunCliAs(const std::optional<RunAs>& run_as, const std::vector<std::string>& args,
                           std::vector<std::string> env, const std::string& output_dir,
                           const std::string& program = MIGRATUS_CLI_PATH) {
  std::string out_path = output_dir + "/cli-stdout", err_path = output_dir + "/cli-stderr";
  CliOutcome outcome;
  pid_t pid = StartCliAs(run_as, args, std::move(env), out_path, err_path, program);
  if (pid > 0) {
    int status = 0;
    waitpid(pid, &status, 0);
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  outcome.out = ReadBytes(out_path);
  outcome.err = ReadBytes(err_path);
  unlink(out_path.c_str());
  unlink(err_path.c_str());
  return outcome;
}

// Runs migratus-cli as RunCliAs does, as nobody when `unprivileged`.
inline CliOutcome RunCli(const std::vector<std::string>& args, std::vector<std::string> env,
                         const std::string& output_dir, bool unprivileged = false,
                         const std::string& program = MIGRATUS_CLI_PATH) {
  std::optional<RunAs> run_as;
  if (unprivileged) run_as = RunAs{kUnprivilegedId, kUnprivilegedId, ""};
  return RunCliAs(run_as, args, std::move(env), output_dir, program);
}

}  // namespace migratus::testing
