// Throughput of loadIntelHex on the files make_bench_hex writes. Usage:
//   intel_hex_bench --hex-dir=DIR [Google Benchmark flags]
// Bytes processed are the file's bytes, so the reported rate is HEX text read per second.

#include <benchmark/benchmark.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "intel_hex.h"

namespace {

std::string hexDir = ".";

void loadFile(benchmark::State& state, const std::string& name) {
  const std::string path = hexDir + "/" + name;
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  if (error) {
    state.SkipWithError(("cannot read " + path).c_str());
    return;
  }
  // Both files hold the same image: the big one's extra records all lie beyond it.
  if (loadIntelHex((hexDir + "/image.hex").c_str()) != kHexLoaded) {
    state.SkipWithError("cannot load image.hex");
    return;
  }
  static FirmwareImage expected;
  expected = firmwareImage();
  for (auto _ : state) {
    const int status = loadIntelHex(path.c_str());
    benchmark::DoNotOptimize(status);
    benchmark::ClobberMemory();
  }
  if (std::memcmp(expected.bytes, firmwareImage().bytes, kImageSize) != 0)
    state.SkipWithError((name + " did not load the expected image").c_str());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
  state.counters["file_bytes"] = static_cast<double>(size);
}

void BM_LoadFullImage(benchmark::State& state) {
  loadFile(state, "image.hex");
}
void BM_LoadBigFile(benchmark::State& state) {
  loadFile(state, "big.hex");
}

BENCHMARK(BM_LoadFullImage)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LoadBigFile)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  constexpr const char* kDirFlag = "--hex-dir=";
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], kDirFlag, std::strlen(kDirFlag)) == 0)
      hexDir = argv[i] + std::strlen(kDirFlag);
    else
      argv[kept++] = argv[i];
  }
  argc = kept;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv))
    return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
