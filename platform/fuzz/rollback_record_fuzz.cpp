// Reads a file beside which arbitrary bytes lie as its rollback record (NAME~), of any size. A
// record's mark names the file by its device and inode, which no stored input can know: the first
// byte of the input says whether the mark at its end is made to name the file, so that whole
// records are tried as well as forged, cut and broken ones. Whatever the bytes, the read gives the
// file as it is afterwards, the file holds its own content or the record's old content and
// nothing else, and a record that was applied is gone.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/files.h"
#include "platform/rollback_mark.h"
#include "platform/testing/temp_folder.h"

namespace {

using migratus::platform::ReadStatus;
using migratus::platform::RollbackMark;

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

// A folder of the run's own, in memory where there is such a file system; removed at exit.
const std::string& Scratch() {
  static const std::string folder = [] {
    namespace testing = migratus::platform::testing;
    static std::filesystem::path made;
    try {
      made = testing::MakeTemporaryFolder("migratus-record-fuzz-", "/dev/shm");
    } catch (const std::exception&) {
      made = testing::MakeTemporaryFolder("migratus-record-fuzz-");
    }
    std::atexit([] { testing::RemoveFolderTree(made); });
    return made.string();
  }();
  return folder;
}

void WriteAll(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  Check(!out.fail());
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string file = Scratch() + "/a.ini", record = file + "~";
  const std::string content = "[Unit]\r\nkey=part-written\r\n";
  WriteAll(file, content);
  std::string bytes =
      size > 0 ? std::string(reinterpret_cast<const char*>(data) + 1, size - 1) : "";
  if (size > 0 && (data[0] & 1) != 0 && bytes.size() >= sizeof(RollbackMark)) {
    struct stat st {};
    Check(::stat(file.c_str(), &st) == 0);
    RollbackMark mark{};
    std::memcpy(&mark, bytes.data() + bytes.size() - sizeof mark, sizeof mark);
    mark.device = st.st_dev;
    mark.inode = st.st_ino;
    std::memcpy(bytes.data() + bytes.size() - sizeof mark, &mark, sizeof mark);
  }
  WriteAll(record, bytes);

  const auto read = migratus::platform::ReadWholeFile(file);
  const std::string now = ReadAll(file);
  // Applied, and so gone: the file holds the record's old content. Otherwise both are as they
  // were.
  if (::access(record.c_str(), F_OK) != 0) {
    Check(bytes.size() >= sizeof(RollbackMark) &&
          now == bytes.substr(0, bytes.size() - sizeof(RollbackMark)));
  } else {
    Check(now == content && ReadAll(record) == bytes);
  }
  Check(read.status == ReadStatus::Ok && read.bytes == now);
  ::unlink(record.c_str());
  return 0;
}
