// Helpers shared by the converter's fuzz targets: a per-process scratch folder, whole-file reads
// and writes, a byte reader for decoding structured inputs, and the failure trap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "platform/files.h"
#include "platform/testing/temp_folder.h"

namespace migratus::fuzz {

// Stops the process so that libFuzzer (or the replay) records the input as a finding.
inline void Check(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    __builtin_trap();
  }
}

// A scratch folder made once per process (on /dev/shm when there is one, so that the durable
// writes of the converter cost little) and removed at exit.
inline const std::string& ScratchFolder() {
  static const std::string folder = [] {
    std::filesystem::path folder;
    try {
      folder = migratus::platform::testing::MakeTemporaryFolder("migratus-fuzz-", "/dev/shm");
    } catch (const std::exception&) {
      try {
        folder = migratus::platform::testing::MakeTemporaryFolder("migratus-fuzz-");
      } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        std::abort();
      }
    }
    static std::filesystem::path removal;
    removal = folder;
    std::atexit([] { migratus::platform::testing::RemoveFolderTree(removal); });
    return migratus::platform::Utf8Of(folder);
  }();
  return folder;
}

inline void WriteWholeFile(const std::string& path, std::string_view bytes) {
  std::ofstream out(migratus::platform::FileSystemPath(path), std::ios::binary | std::ios::trunc);
  Check(out.is_open(), "cannot create a scratch file");
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  Check(!out.fail(), "cannot write a scratch file");
}

// Reads a whole file; false when it does not exist or cannot be read.
inline bool ReadWholeFile(const std::string& path, std::string& bytes) {
  bytes.clear();
  std::ifstream in(migratus::platform::FileSystemPath(path), std::ios::binary);
  if (!in) return false;
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

// Takes bytes from the front of a fuzz input; reads past the end give zeros.
class ByteReader {
 public:
  ByteReader(const std::uint8_t* data, std::size_t size)
      : rest_(reinterpret_cast<const char*>(data), size) {}

  bool Empty() const { return rest_.empty(); }
  std::uint8_t Byte() {
    if (rest_.empty()) return 0;
    auto b = static_cast<std::uint8_t>(rest_.front());
    rest_.remove_prefix(1);
    return b;
  }
  std::uint16_t Word() {
    std::uint16_t low = Byte();
    return static_cast<std::uint16_t>(low | (Byte() << 8));
  }
  std::string_view Bytes(std::size_t count) {
    std::string_view taken = rest_.substr(0, count);
    rest_.remove_prefix(taken.size());
    return taken;
  }

 private:
  std::string_view rest_;
};

}  // namespace migratus::fuzz
