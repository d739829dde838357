// Sets environment variables for one test and restores them afterwards (POSIX).
#pragma once

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace migratus::platform::testing {

// Takes a snapshot of the named variables on construction and writes it back through Set on
// destruction. Set is static and records nothing, so a variable changed without being named to the
// constructor keeps its new value.
class EnvironmentGuard {
 public:
  explicit EnvironmentGuard(std::vector<std::string> names) : names_(std::move(names)) {
    for (const std::string& name : names_) {
      const char* value = std::getenv(name.c_str());
      // The text is copied because a later setenv may invalidate the pointer; nullopt keeps an
      // unset variable distinct from an empty one.
      saved_.push_back(value != nullptr ? std::optional<std::string>(value) : std::nullopt);
    }
  }
  ~EnvironmentGuard() {
    for (std::size_t i = 0; i < names_.size(); ++i)
      Set(names_[i], saved_[i]);
  }
  EnvironmentGuard(const EnvironmentGuard&) = delete;
  EnvironmentGuard& operator=(const EnvironmentGuard&) = delete;

  // Sets `name` to `value`; nullopt removes it.
  static void Set(const std::string& name, const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }

 private:
  std::vector<std::string> names_;
  std::vector<std::optional<std::string>> saved_;
};

}  // namespace migratus::platform::testing
