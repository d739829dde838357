// Another program's save at the worst moment: right before ReplaceFile compares a file with the
// identity it was read with (see SetBeforeIdentityCheckForTesting in files.h).
#pragma once

#include <functional>
#include <utility>

#include "platform/files.h"

namespace migratus::platform::testing {

// Runs `hook` at each such comparison while it lives.
class ScopedBeforeIdentityCheck {
 public:
  explicit ScopedBeforeIdentityCheck(std::function<void()> hook) {
    SetBeforeIdentityCheckForTesting(std::move(hook));
  }
  ~ScopedBeforeIdentityCheck() { SetBeforeIdentityCheckForTesting(nullptr); }
  ScopedBeforeIdentityCheck(const ScopedBeforeIdentityCheck&) = delete;
  ScopedBeforeIdentityCheck& operator=(const ScopedBeforeIdentityCheck&) = delete;
};

}  // namespace migratus::platform::testing
