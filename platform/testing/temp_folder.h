// Temporary folders for tests, on every system (no mkdtemp on Windows): made with a name of
// their own, and removed again within a bounded time.
#pragma once

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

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

namespace detail {

// One pass over `path`: removes what it can, links as links, and adds to `left` what is still
// there afterwards. A folder a test made unreadable or unwritable, and on Windows a read-only
// file, is opened up first.
inline void RemoveOnce(const std::filesystem::path& path,
                       std::vector<std::filesystem::path>& left) {
  namespace fs = std::filesystem;
  std::error_code error;
  const fs::file_status status = fs::symlink_status(path, error);
  if (status.type() == fs::file_type::not_found) return;
  if (status.type() == fs::file_type::directory) {
    fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, error);
    std::vector<fs::path> entries;
    error.clear();
    for (fs::directory_iterator it(path, error), end; !error && it != end; it.increment(error))
      entries.push_back(it->path());
    for (const fs::path& entry : entries)
      RemoveOnce(entry, left);
  }
  if (!fs::remove(path, error) && error) {
    fs::permissions(path, fs::perms::owner_write, fs::perm_options::add, error);
    fs::remove(path, error);
  }
  if (fs::symlink_status(path, error).type() != fs::file_type::not_found) left.push_back(path);
}

}  // namespace detail

// Removes `folder` and everything in it, links not followed. What does not go at once is tried
// again for up to `patience`: on Windows, a file that a program which has just ended held open
// stays listed ("delete pending") until the system has closed its last handle, and a folder
// cannot go before its files. What is still there then is named on standard error and left
// behind. Returns whether everything went.
inline bool RemoveFolderTree(const std::filesystem::path& folder,
                             std::chrono::milliseconds patience = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  std::vector<std::filesystem::path> left;
  for (;;) {
    left.clear();
    detail::RemoveOnce(folder, left);
    if (left.empty()) return true;
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  for (const auto& path : left)
    std::fprintf(stderr, "test clean-up: cannot remove %s\n",
                 reinterpret_cast<const char*>(path.u8string().c_str()));
  return false;
}

// A new temporary folder (MakeTemporaryFolder) that is removed with everything in it
// (RemoveFolderTree) when the object goes.
class TemporaryFolder {
 public:
  explicit TemporaryFolder(const std::string& prefix, const std::filesystem::path& base =
                                                          std::filesystem::temp_directory_path())
      : path_(MakeTemporaryFolder(prefix, base)) {}
  ~TemporaryFolder() { RemoveFolderTree(path_); }
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Makes `folder` the process's current folder while the object lives, then restores the one
// before (a folder cannot be removed on Windows while it is a process's current one).
class ScopedCurrentFolder {
 public:
  explicit ScopedCurrentFolder(const std::filesystem::path& folder)
      : saved_(std::filesystem::current_path()) {
    std::filesystem::current_path(folder);
  }
  ~ScopedCurrentFolder() {
    std::error_code ignored;
    std::filesystem::current_path(saved_, ignored);
  }
  ScopedCurrentFolder(const ScopedCurrentFolder&) = delete;
  ScopedCurrentFolder& operator=(const ScopedCurrentFolder&) = delete;

 private:
  std::filesystem::path saved_;
};

}  // namespace migratus::platform::testing
