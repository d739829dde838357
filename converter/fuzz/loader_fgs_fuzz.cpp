// The ".fgs" loader and its export on arbitrary bytes of any length (see loader_fuzz.h for
// what must hold).
#include <cstddef>
#include <cstdint>

#include "converter/fuzz/loader_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  migratus::fuzz::ConvertInput(migratus::InputKind::DoserSettings, ".fgs", data, size);
  return 0;
}
