// The cost of building each export: the whole export code path (load, build the document,
// write the file atomically under a scratch folder on /dev/shm when there is one), and the
// document alone, replaying the same writes into an IniDocument, fresh and over an existing
// export (in place). The inputs are the bundled examples; the schedules also come in long
// forms made by repeating the example's records.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "converter/core/GLB.h"
#include "converter/core/conversion_run.h"
#include "converter/core/ini_document.h"
#include "converter/core/value_text.h"
#include "platform/testing/memory_settings_store.h"
#include "platform/testing/temp_folder.h"

namespace {

using migratus::InputKind;

std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteBytes(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

// The scratch folder, the working folder of the process, and an in-memory settings store, so
// that nothing outside the scratch folder is touched.
class Scratch {
 public:
  Scratch() {
    std::string base = ::access("/dev/shm", W_OK) == 0
                           ? std::string("/dev/shm")
                           : std::filesystem::temp_directory_path().string();
    std::string pattern = base + "/migratus-bench-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    folder_ = pattern;
    migratus::WorkingFolder = folder_ + "/";
    migratus::SetFormatSettings({'.', '/', ':'});
  }
  ~Scratch() { migratus::platform::testing::RemoveFolderTree(folder_); }
  std::string File(const std::string& name) const { return folder_ + "/" + name; }

 private:
  migratus::platform::testing::MemorySettingsStore store_;
  std::string folder_;
};

Scratch& TheScratch() {
  static Scratch scratch;
  return scratch;
}

// The bundled example of a kind: the examples folder's file of its extension.
std::string ExampleOf(const InputKind& kind) {
  for (const auto& entry : std::filesystem::directory_iterator(MIGRATUS_EXAMPLES_DIR))
    if (entry.path().extension() == kind.extension) return entry.path().string();
  throw std::runtime_error("no example of " + std::string(kind.extension));
}

// The size of a schedule's entry, 0 for settings.
std::size_t RecordOf(const InputKind& kind) {
  return kind.content == InputKind::Content::Schedule ? kind.record_size : 0;
}

// The input file of a kind, a schedule repeated to `records` records (0: the example as is).
std::string MakeInput(const InputKind& kind, std::int64_t records) {
  std::string bytes = ReadBytes(ExampleOf(kind));
  const std::size_t record = RecordOf(kind);
  if (records > 0 && record > 0) {
    std::string example = bytes.substr(0, bytes.size() / record * record);
    bytes.clear();
    while (bytes.size() < static_cast<std::size_t>(records) * record)
      bytes += example;
    bytes.resize(static_cast<std::size_t>(records) * record);
  }
  std::string path =
      TheScratch().File("input" + std::to_string(records) + std::string(kind.extension));
  WriteBytes(path, bytes);
  return path;
}

struct Write {
  std::string section;
  std::string key;
  std::string value;
};

// The writes of an export, in order, read back from the export file it produced (each key is
// written once, in file order, so replaying the lines replays the export's writes).
std::vector<Write> WritesOf(const std::string& text) {
  std::vector<Write> writes;
  std::string section;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find("\r\n", start);
    std::string_view line(text.data() + start, end - start);
    if (!line.empty() && line.front() == '[') {
      section = line.substr(1, line.size() - 2);
    } else {
      auto eq = line.find('=');
      writes.push_back(
          {section, std::string(line.substr(0, eq)), std::string(line.substr(eq + 1))});
    }
    start = end + 2;
  }
  return writes;
}

// The whole export path of a kind's conversion, fresh: the export file is removed before each run.
void BM_ConvertFresh(benchmark::State& state, const InputKind& kind) {
  std::string input = MakeInput(kind, state.range(0));
  std::string output = migratus::ExportPathOf(input);
  for (auto _ : state) {
    state.PauseTiming();
    ::unlink(output.c_str());
    state.ResumeTiming();
    benchmark::DoNotOptimize(kind.convert(input, output));
  }
  state.counters["export_bytes"] = static_cast<double>(std::filesystem::file_size(output));
}

// The same over the export file of the previous run (in place).
void BM_ConvertInPlace(benchmark::State& state, const InputKind& kind) {
  std::string input = MakeInput(kind, state.range(0));
  std::string output = migratus::ExportPathOf(input);
  ::unlink(output.c_str());
  kind.convert(input, output);
  for (auto _ : state)
    benchmark::DoNotOptimize(kind.convert(input, output));
  state.counters["export_bytes"] = static_cast<double>(std::filesystem::file_size(output));
}

// The document alone: the export's writes into a new document, then its text.
void BM_DocumentFresh(benchmark::State& state, const InputKind& kind) {
  std::string input = MakeInput(kind, state.range(0));
  std::string output = migratus::ExportPathOf(input);
  ::unlink(output.c_str());
  kind.convert(input, output);
  const auto writes = WritesOf(ReadBytes(output));
  for (auto _ : state) {
    migratus::IniDocument document;
    for (const Write& w : writes)
      document.Set(w.section, w.key, w.value);
    benchmark::DoNotOptimize(document.Text());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * writes.size()));
}

// The document alone over the existing export: parse, the same writes, the text.
void BM_DocumentInPlace(benchmark::State& state, const InputKind& kind) {
  std::string input = MakeInput(kind, state.range(0));
  std::string output = migratus::ExportPathOf(input);
  ::unlink(output.c_str());
  kind.convert(input, output);
  const std::string existing = ReadBytes(output);
  const auto writes = WritesOf(existing);
  for (auto _ : state) {
    migratus::IniDocument document(existing);
    for (const Write& w : writes)
      document.Set(w.section, w.key, w.value);
    benchmark::DoNotOptimize(document.Text());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * writes.size()));
}

void Register() {
  for (const InputKind& kind : migratus::InputKinds()) {
    std::string name(kind.extension.substr(1));
    auto args = [&](benchmark::internal::Benchmark* b) {
      b->Arg(0);
      if (RecordOf(kind) > 0) b->Arg(1000)->Arg(10000);
    };
    args(benchmark::RegisterBenchmark(("ConvertFresh/" + name).c_str(), BM_ConvertFresh, kind));
    args(benchmark::RegisterBenchmark(("ConvertInPlace/" + name).c_str(), BM_ConvertInPlace, kind));
    args(benchmark::RegisterBenchmark(("DocumentFresh/" + name).c_str(), BM_DocumentFresh, kind));
    args(benchmark::RegisterBenchmark(("DocumentInPlace/" + name).c_str(), BM_DocumentInPlace,
                                      kind));
  }
}

}  // namespace

int main(int argc, char** argv) {
  TheScratch();
  Register();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
