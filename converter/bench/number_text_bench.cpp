// NumberText on the values exports typically hold, and on values whose 16th significant digit
// is an exact half (the slow path: the shortest 15-digit form must be rounded away from zero).
#include <benchmark/benchmark.h>

#include <cstddef>
#include <vector>

#include "converter/core/value_text.h"

namespace {

// Whole numbers, hundredths, float-widened tenths, tiny and huge values, as the exports write.
const std::vector<double> kTypical = {0,       1,      25,        255,     6375,  -1,     1.2,
                                      23.45,   -0.5,   6.5,       12.75,   0.001, 0.0001, 1e-5,
                                      1e15,    1.5e15, 65535,     -32768,  0.1f,  23.45f, 1.3f,
                                      327.67f, 99.99,  1234.5678, 3.14159, 1e300, -2.5e-7};

// Exact binary values whose 16th significant digit is a 5 with nothing after it.
const std::vector<double> kExactHalves = {123456789012345.5,  999999999999999.5, 100000000000000.5,
                                          -314159265358979.5, 562949953421311.5, 12345678901234.25,
                                          1234567890123.125,  -987654321098765.5};

void Run(benchmark::State& state, const std::vector<double>& values, char separator) {
  std::size_t bytes = 0;
  for (auto _ : state) {
    for (double value : values) {
      auto text = migratus::NumberText(value, separator);
      bytes += text.size();
      benchmark::DoNotOptimize(text);
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * values.size()));
  benchmark::DoNotOptimize(bytes);
}

void BM_NumberText_Typical(benchmark::State& state) {
  Run(state, kTypical, '.');
}
void BM_NumberText_TypicalComma(benchmark::State& state) {
  Run(state, kTypical, ',');
}
void BM_NumberText_ExactHalves(benchmark::State& state) {
  Run(state, kExactHalves, '.');
}

BENCHMARK(BM_NumberText_Typical);
BENCHMARK(BM_NumberText_TypicalComma);
BENCHMARK(BM_NumberText_ExactHalves);

}  // namespace

BENCHMARK_MAIN();
