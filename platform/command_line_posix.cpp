// The POSIX backend of command_line.h: argv as it is, its patterns expanded by the shell.
#include "platform/command_line.h"

namespace migratus::platform {

std::vector<CommandLineArgument> ProgramArguments(int argc, char** argv) {
  std::vector<CommandLineArgument> args;
  for (int i = 1; i < argc; ++i)
    args.push_back({argv[i], false});
  return args;
}

}  // namespace migratus::platform
