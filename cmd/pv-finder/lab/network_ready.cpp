// lab-network-ready: waits until the system answers pv-finder's adapter query, with at least one
// adapter. The lab (lab.sh) runs it under the Wine server it has just started in a namespace,
// before pv-finder.exe: Wine answers the query through its network service, which a new server
// loads in the background, and until then the query fails ("File not found").
//   lab-network-ready [SECONDS]   (default 60)
// Exit 0 once the query has answered, 1 when it has not within SECONDS.
#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "interfaces.h"

int main(int argc, char** argv) {
  using Clock = std::chrono::steady_clock;
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
  const Clock::time_point start = Clock::now();
  const Clock::time_point deadline = start + std::chrono::seconds(seconds);
  auto interfaces = pvf::makeSystemInterfaces();
  for (int queries = 1;; ++queries) {
    // The same query, through the same code, as pv-finder's.
    const auto listed = interfaces->list();
    if (listed.ok() && !listed.value.empty()) {
      std::string names;
      for (const auto& adapter : listed.value)
        names += (names.empty() ? "" : ", ") + adapter.name;
      const auto waited =
          std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
      fmt::print("lab-network-ready: adapters after {} ms ({} queries): {}\n", waited, queries,
                 names);
      return 0;
    }
    if (Clock::now() >= deadline) {
      fmt::print(stderr,
                 "lab-network-ready: no answer to the adapter query within {} s ({} "
                 "queries): {}\n",
                 seconds, queries, listed.ok() ? "no adapter listed" : listed.error);
      return 1;
    }
    // The service gives no sign when it is up: ask again shortly.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}
