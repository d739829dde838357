// Runs a program for end-to-end tests and captures what it prints, on every system.
#pragma once

#include <string>
#include <vector>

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

// This process's environment, without the entries whose names start with one of `prefixes`.
std::vector<std::string> EnvironmentWithout(const std::vector<std::string>& prefixes);

}  // namespace migratus::platform::testing
