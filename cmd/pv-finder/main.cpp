// pv-finder: finds the bridge devices on the local networks and opens their configuration
// pages. main() installs the system's platform and runs the finder (operations.cpp).

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "finder.h"
#include "log.h"

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  std::string program = argc > 0 ? argv[0] : "pv-finder";
  if (const auto slash = program.rfind('/'); slash != std::string::npos) {
    program.erase(0, slash + 1);
  }

  auto interfaces = pvf::makeSystemInterfaces();
  auto dialer = pvf::makeTcpDialer();
  auto opener = pvf::makeXdgOpener();
  pvf::platform = {interfaces.get(), dialer.get(), opener.get(), [&](std::string& error) {
                     return pvf::mdns::makeMdnsBrowser(*interfaces, error);
                   }};
  int status = 1;
  try {
    status = pvf::run(args, program);
  } catch (const std::exception& error) {  // no thread could be started, say
    pvf::logging::line(error.what());
  }
  // End at once: no task still running (a browser start, say) is waited for.
  pvf::logging::flush();
  std::fflush(nullptr);
  std::_Exit(status);
}
