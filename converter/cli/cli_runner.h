// Runs the real migratus-cli for end-to-end tests; on POSIX optionally as an unprivileged user.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/testing/process_runner.h"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace migratus::testing {

using CliOutcome = platform::testing::ProcessOutcome;

// The migratus-cli under test: the build's own (on Windows the one beside the test program, as
// the build's path is a POSIX one there).
inline std::string CliProgram() {
#ifdef _WIN32
  return platform::ProgramFolder() + "migratus-cli.exe";
#else
  return MIGRATUS_CLI_PATH;
#endif
}

// `text` as the program prints it: on Windows the C runtime ends each line with CR LF.
inline std::string Printed(const std::string& text) {
#ifdef _WIN32
  std::string crlf;
  for (char c : text)
    crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  return crlf;
#else
  return text;
#endif
}

// The test's own environment less what would change the program's locale or settings store,
// plus `env` ("NAME=value" entries).
inline std::vector<std::string> CliEnvironment(const std::vector<std::string>& env) {
  std::vector<std::string> all =
      platform::testing::EnvironmentWithout({"LANG=", "LC_", "MIGRATUS_"});
  all.insert(all.end(), env.begin(), env.end());
  return all;
}

// Runs migratus-cli with `args` and the environment CliEnvironment(env); `output_dir` receives
// the captured output for the time of the run. `program` is the migratus-cli to run.
inline CliOutcome RunCli(const std::vector<std::string>& args, const std::vector<std::string>& env,
                         const std::string& output_dir, const std::string& program = CliProgram()) {
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), args.begin(), args.end());
  return platform::testing::RunProcess(argv, CliEnvironment(env), output_dir);
}

#ifdef _WIN32
// Runs migratus-cli as RunCli does, with `args` as they stand on its command line after the
// program's name: quotes and all, as cmd.exe hands them on.
inline CliOutcome RunCliCommandLine(const std::string& args, const std::vector<std::string>& env,
                                    const std::string& output_dir) {
  return platform::testing::RunCommandLine(CliProgram(), "\"" + CliProgram() + "\" " + args,
                                           CliEnvironment(env), output_dir);
}
#endif

#ifndef _WIN32
// The unprivileged user the permission cases run as (nobody).
inline constexpr uid_t kUnprivilegedId = 65534;

// A user to run the program as (through setpriv, which needs root): user and group IDs, and the
// supplementary groups ("3000,3001"; empty for none).
struct RunAs {
  uid_t uid;
  gid_t gid;
  std::string groups;
};

// The command line that runs `program` with `args`, as `run_as` when given.
inline std::vector<std::string> CliCommand(const std::optional<RunAs>& run_as,
                                           const std::vector<std::string>& args,
                                           const std::string& program) {
  std::vector<std::string> argv;
  if (run_as) {
    argv = {"/usr/bin/setpriv", "--reuid=" + std::to_string(run_as->uid),
            "--regid=" + std::to_string(run_as->gid),
            run_as->groups.empty() ? "--clear-groups" : "--groups=" + run_as->groups, "--"};
  }
  argv.push_back(program);
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

// Runs migratus-cli as RunCli does; with `run_as`, as that user through setpriv, so that file
// permissions apply as they do for a user.
inline CliOutcome RunCliAs(const std::optional<RunAs>& run_as, const std::vector<std::string>& args,
                           const std::vector<std::string>& env, const std::string& output_dir,
                           const std::string& program = CliProgram()) {
  return platform::testing::RunProcess(CliCommand(run_as, args, program), CliEnvironment(env),
                                       output_dir);
}

// Starts migratus-cli as RunCli does, without waiting for it (for tests that signal it), its
// standard output and error going to the files `out_path` and `err_path`; returns the process,
// or -1 when it could not be started.
inline pid_t StartCli(const std::vector<std::string>& args, const std::vector<std::string>& env,
                      const std::string& out_path, const std::string& err_path,
                      const std::string& program = CliProgram()) {
  return platform::testing::StartProcess(CliCommand(std::nullopt, args, program),
                                         CliEnvironment(env), out_path, err_path);
}
#endif

}  // namespace migratus::testing
