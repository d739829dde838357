// Replays fuzz inputs without libFuzzer: every file named on the command line, and every file in
// every folder named there (in name order), is passed once to LLVMFuzzerTestOneInput. Linked into
// each fuzz target of a normal build (see MigratusFuzz.cmake), so that the test command replays
// each committed corpus. Fails when there is no input or one cannot be read.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

int main(int argc, char** argv) {
  std::vector<std::filesystem::path> files;
  for (int i = 1; i < argc; ++i) {
    std::filesystem::path arg = argv[i];
    if (std::filesystem::is_directory(arg)) {
      for (const auto& entry : std::filesystem::directory_iterator(arg))
        if (entry.is_regular_file()) files.push_back(entry.path());
    } else {
      files.push_back(arg);
    }
  }
  std::sort(files.begin(), files.end());
  if (files.empty()) {
    std::fprintf(stderr, "no inputs to replay\n");
    return 1;
  }
  for (const auto& file : files) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "cannot read %s\n",
                   reinterpret_cast<const char*>(file.u8string().c_str()));
      return 1;
    }
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  }
  std::printf("replayed %zu input(s)\n", files.size());
  // Done: the file a test runner gave to tell a finished run from one that was killed (as
  // GoogleTest does with it).
  if (const char* marker = std::getenv("TEST_PREMATURE_EXIT_FILE"); marker != nullptr && *marker)
    std::remove(marker);
  return 0;
}
