// pv-finder: finds the bridge devices on the local networks and opens their configuration
// pages. main() installs the system's platform and runs the finder (operations.cpp).

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "finder.h"
#include "flags.h"
#include "interrupt.h"
#include "log.h"
#include "socket.h"

#ifdef _WIN32
#include "platform/windows_support.h"
#else
#include <signal.h>
#endif

int main(int argc, char** argv) {
#ifdef _WIN32
  // The arguments in UTF-8, read as UTF-16 from the system (argv is in the ANSI code page).
  const std::vector<std::string> args = migratus::platform::windows::CommandLineArguments();
#else
  ::signal(SIGPIPE, SIG_IGN);
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
#endif
  const std::string program = pvf::flags::programName(argc > 0 ? argv[0] : "pv-finder");

  // Ctrl+C: what was found so far, then the end.
  pvf::onInterrupt([] {
    pvf::reportInterrupt();
    pvf::logging::flush();
    std::fflush(nullptr);
    std::_Exit(pvf::kInterruptedStatus);
  });

  int status = 1;
  try {
    const pvf::SocketLibrary sockets;
    auto interfaces = pvf::makeSystemInterfaces();
    auto dialer = pvf::makeTcpDialer();
    auto opener = pvf::makeSystemOpener();
    pvf::platform = {interfaces.get(), dialer.get(), opener.get(), [&](std::string& error) {
                       return pvf::mdns::makeMdnsBrowser(*interfaces, error);
                     }};
    status = pvf::run(args, program);
  } catch (const std::exception& error) {  // no thread could be started, say
    pvf::logging::line(error.what());
  }
  // End at once: no task still running (a browser start, say) is waited for.
  pvf::logging::flush();
  std::fflush(nullptr);
  std::_Exit(status);
}
