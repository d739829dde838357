// Helpers shared by the converter's tests: a temporary folder, whole-file reads and writes, and
// the golden files.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>

#include "converter/core/GLB.h"
#include "converter/core/export_file.h"
#include "converter/core/profile_reader.h"
#include "platform/files.h"
#include "platform/testing/temp_folder.h"

namespace migratus::testing {

class TempDir {
 public:
  TempDir() : folder_("migratus-test-") {}

  const std::filesystem::path& path() const { return folder_.path(); }
  // The UTF-8 path of `name` (UTF-8) in the folder.
  std::string File(const std::string& name) const {
    return platform::Utf8Of(path() / platform::FileSystemPath(name));
  }

 private:
  platform::testing::TemporaryFolder folder_;
};

inline void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(platform::FileSystemPath(path), std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

inline std::string ReadBytes(const std::string& path) {
  std::ifstream in(platform::FileSystemPath(path), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

#ifdef MIGRATUS_CORE_TESTDATA
// The bytes of a golden file of testdata/ beside the tests; raises when it is missing, so that a
// test never compares with an empty text.
inline std::string Golden(const std::string& name) {
  // Appended piece by piece: GCC 12 at -O3 warns of bounds in `std::string(a) + "/" + b`
  // where there is no fault.
  std::string path = MIGRATUS_CORE_TESTDATA;
  path += '/';
  path += name;
  std::ifstream in(platform::FileSystemPath(path), std::ios::binary);
  if (!in) throw std::runtime_error("missing golden file " + path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
#endif

// Writes through a real export file and returns the text it holds then.
template <typename Fn>
std::string Exported(Fn&& write) {
  TempDir dir;
  ExportFile file(dir.File("x.ini"));
  write(file);
  file.Close();
  return ReadBytes(dir.File("x.ini"));
}

// A file read by the profile reading rules; a missing file reads as empty.
inline ProfileReader ReadProfile(const std::string& path) {
  return ProfileReader(DecodeProfileFile(ReadBytes(path)));
}

// Makes `folder` (with a trailing separator) the working folder with no options object yet, so
// that the options file a doser export may create lands there; restores both afterwards.
class ScopedWorkingFolder {
 public:
  explicit ScopedWorkingFolder(const std::string& folder) : saved_(WorkingFolder) {
    WorkingFolder = folder + static_cast<char>(std::filesystem::path::preferred_separator);
    ResetOptionsForTesting();
  }
  ~ScopedWorkingFolder() {
    ResetOptionsForTesting();
    WorkingFolder = saved_;
  }
  ScopedWorkingFolder(const ScopedWorkingFolder&) = delete;
  ScopedWorkingFolder& operator=(const ScopedWorkingFolder&) = delete;

 private:
  std::string saved_;
};

// The bytes of a little-endian integer of `width` bytes.
inline std::string LittleEndian(long long value, int width) {
  std::string bytes;
  for (int i = 0; i < width; ++i)
    bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
  return bytes;
}

// The UTF-16LE bytes of 16-bit units.
inline std::string Utf16Le(std::u16string_view units) {
  std::string bytes;
  for (char16_t u : units)
    bytes += {static_cast<char>(u & 0xFF), static_cast<char>(u >> 8)};
  return bytes;
}

// UTF-16LE bytes of an 8-bit text in which the only byte from 0x80 to 0x9F is the euro sign.
inline std::string Utf16Le(std::string_view eight_bit) {
  std::u16string units;
  for (char c : eight_bit) {
    auto b = static_cast<unsigned char>(c);
    units += b == 0x80 ? u'\u20AC' : static_cast<char16_t>(b);
  }
  return Utf16Le(std::u16string_view(units));
}

}  // namespace migratus::testing
