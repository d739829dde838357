// A new, empty temporary folder for tests, on every system (no mkdtemp on Windows).
#pragma once

#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>

namespace migratus::platform::testing {

// Creates a folder named `prefix` and eight random letters in `base` (the system's temporary
// folder by default) and returns its path.
inline std::filesystem::path MakeTemporaryFolder(
    const std::string& prefix,
    const std::filesystem::path& base = std::filesystem::temp_directory_path()) {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  static std::mt19937_64 random(std::random_device{}());
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = prefix;
    for (int i = 0; i < 8; ++i)
      name += kLetters[random() % (sizeof kLetters - 1)];
    std::filesystem::path folder = base / name;
    std::error_code error;
    if (std::filesystem::create_directory(folder, error)) return folder;
    if (error) throw std::runtime_error("cannot create a temporary folder: " + error.message());
  }
  throw std::runtime_error("cannot create a temporary folder: every name is taken");
}

}  // namespace migratus::platform::testing
