// Holding off the signals that end the program (SIGINT, SIGTERM, SIGHUP) while a file is in a
// state that must not be left behind.
#pragma once

#include <mutex>
#include <string>

namespace migratus::platform::posix {

// While a shield lives, SIGINT, SIGTERM and SIGHUP do not act at once.
//   - Held: each one that arrives is kept and takes effect, in order of arrival, when the shield
//     goes, as it would have when it arrived: the program's own handler runs (a handler that
//     resets itself, as the CLI's Ctrl+C does, is reset again, so that a second Ctrl+C still
//     ends the program), an ignored signal stays ignored, and one that ends the program ends it.
//   - Once a temporary name is guarded (GuardName), a signal that would end the program removes
//     that name in its folder first and ends the program at once; one that the program handles
//     itself is still held.
// One shield at a time: one on another thread waits for the first to go; one inside another
// on the same thread adds nothing (the outer one holds every signal).
class SignalShield {
 public:
  SignalShield();
  ~SignalShield();
  SignalShield(const SignalShield&) = delete;
  SignalShield& operator=(const SignalShield&) = delete;

  // Removes `name` in `folder` when a signal ends the program (see above). The name must exist
  // and belong to the program. Inside another shield it changes nothing.
  void GuardName(int folder, const std::string& name);

 private:
  std::unique_lock<std::mutex> lock_;
};

}  // namespace migratus::platform::posix
