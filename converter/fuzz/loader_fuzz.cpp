// An input kind's loader and export on arbitrary bytes of any length (see loader_fuzz.h for what
// must hold). The build makes one target per kind, naming its extension in
// MIGRATUS_FUZZ_EXTENSION.
#include <cstddef>
#include <cstdint>

#include "converter/fuzz/loader_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  migratus::fuzz::ConvertInput(MIGRATUS_FUZZ_EXTENSION, data, size);
  return 0;
}
