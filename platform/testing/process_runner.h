// Runs a program for end-to-end tests and captures what it prints, on every system.
#pragma once

#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/types.h>
#endif

namespace migratus::platform::testing {

struct ProcessOutcome {
  int status = -1;  // exit status; -1 when the program could not be started or did not end normally
  std::string out;
  std::string err;
};

// Runs `argv` (argv[0] is the program's path) with exactly the environment `env` ("NAME=value"
// entries), its standard input empty and its standard output and error captured through files
// in `capture_folder`; waits for it to end.
ProcessOutcome RunProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                          const std::string& capture_folder);

#ifdef _WIN32
// Runs `program` as RunProcess does, with the command line `command_line` (UTF-8, the program's
// name first) as it is, for tests of how a program splits its command line.
ProcessOutcome RunCommandLine(const std::string& program, const std::string& command_line,
                              const std::vector<std::string>& env,
                              const std::string& capture_folder);
#endif

#ifndef _WIN32
// Starts `argv` as RunProcess does, with its standard output and error going to the files
// `out_path` and `err_path`, without waiting for it (for tests that signal it). Returns the
// process, or -1 when it could not be started.
pid_t StartProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                   const std::string& out_path, const std::string& err_path);
#endif

// This process's environment, without the entries whose names start with one of `prefixes`.
std::vector<std::string> EnvironmentWithout(const std::vector<std::string>& prefixes);

}  // namespace migratus::platform::testing
