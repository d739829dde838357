// Runs one deep scan of a network (with the real TCP probe) and prints its wall time, the
// process's CPU time and its peak resident size. With a time limit, stops the scan there.
//   pv-finder-bench NETWORK [SECONDS]
#include <sys/resource.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "finder.h"
#include "log.h"

namespace {

double cpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

long peakRssKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

class NoOpener : public pvf::UrlOpener {
 public:
  void open(const std::string&) override {}
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s NETWORK [SECONDS]\n", argv[0]);
    return 2;
  }
  const std::string network = argv[1];
  const double limit = argc > 2 ? std::atof(argv[2]) : 0.0;

  auto dialer = pvf::makeTcpDialer();
  NoOpener opener;
  pvf::platform.dialer = dialer.get();
  pvf::platform.opener = &opener;
  pvf::openbrowser = "false";

  pvf::logging::flush();  // creates the logger: process set-up, not part of the scan

  std::mutex mutex;
  std::condition_variable done;
  bool finished = false;
  const double cpuBefore = cpuSeconds();
  const auto start = std::chrono::steady_clock::now();
  std::thread scan([&] {
    pvf::scanNet(network, 3333, 100, 2);
    std::lock_guard lock(mutex);
    finished = true;
    done.notify_all();
  });
  {
    std::unique_lock lock(mutex);
    if (limit > 0) {
      done.wait_for(lock, std::chrono::duration<double>(limit), [&] { return finished; });
    } else {
      done.wait(lock, [&] { return finished; });
    }
  }
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("network=%s complete=%s wall_s=%.3f cpu_s=%.3f peak_rss_kib=%ld\n", network.c_str(),
              finished ? "yes" : "no", wall, cpuSeconds() - cpuBefore, peakRssKiB());
  std::fflush(stdout);
  if (!finished) std::_Exit(0);  // the scan is cut short on purpose
  scan.join();
  return 0;
}
