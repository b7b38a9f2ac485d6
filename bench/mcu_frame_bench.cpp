// What one page frame costs the simulator per MCU: N MCUs running our bootloader take a frame,
// write its page and answer, on virtual time, run on in the pieces the real-time pacer uses.
// This is the work a real-time run must fit between the frame and the first answer. Usage:
//   mcu_frame_bench --firmware=BOOTLOADER.elf [Google Benchmark flags]

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "mcu_bus.h"
#include "wire_bytes.h"

namespace {

std::string firmwarePath;

constexpr std::int64_t kMs = 1000000;
constexpr std::int64_t kPieceNs = 500000;  // the pacer's longest run ahead
constexpr int kPages = 29;

// A bus whose MCUs have entered and been counted, ready for their first page frame.
struct CountedBus {
  MessageReader reader{
      {kEntrySequence[0], kEntrySequence[1], kEntrySequence[2], kEntrySequence[3]}};
  McuConfig config;
  std::unique_ptr<McuBus> bus;
  std::vector<Message> messages;
  std::int64_t ns = 0;
  int page = 0;

  bool start(int devices, std::string& error) {
    config.firmwarePath = firmwarePath;
    config.devices = devices;
    bus = std::make_unique<McuBus>(config, reader, McuPacing::kVirtual);
    if (!bus->start(error))
      return false;
    const std::uint8_t count = kCountRequest;
    return send(kEntrySequence, sizeof kEntrySequence, 50 * kMs, devices) &&
           send(&count, 1, 5 * kMs, devices);
  }

  // Puts the bytes on the line 1 ms from where it is and runs the MCUs piece by piece until all
  // have answered, or for at most limitNs.
  bool send(const std::uint8_t* bytes, std::size_t count, std::int64_t limitNs, int devices) {
    ns += kMs;
    bus->lineInAt(bytes, count, ns, ns / 1000, messages);
    const std::int64_t end = ns + limitNs;
    int answers = 0;
    while (answers < devices && ns < end) {
      ns += kPieceNs;
      bus->runTo(ns);
      answers += static_cast<int>(bus->takeTimedReplies().size());
    }
    return answers == devices;
  }

  bool sendPage() {
    std::vector<std::uint8_t> frame(kFrameSize, 0);
    frame[0] = kPageCommand;
    frame[2] = static_cast<std::uint8_t>(page * 2);
    std::uint8_t sum = frame[2];
    for (std::size_t i = 3; i < kFrameSize - 1; ++i) {
      frame[i] = static_cast<std::uint8_t>(i * 7 + page);
      sum = static_cast<std::uint8_t>(sum + frame[i]);
    }
    frame[kFrameSize - 1] = sum;
    ++page;
    return send(frame.data(), frame.size(), 60 * kMs, config.devices);
  }
};

void pageFrame(benchmark::State& state) {
  const int devices = static_cast<int>(state.range(0));
  std::unique_ptr<CountedBus> bus;
  std::string error;
  for (auto _ : state) {
    if (!bus || bus->page == kPages) {
      state.PauseTiming();
      bus = std::make_unique<CountedBus>();
      const bool started = bus->start(devices, error);
      state.ResumeTiming();
      if (!started) {
        state.SkipWithError(error.empty() ? "the MCUs did not enter and count" : error.c_str());
        return;
      }
    }
    if (!bus->sendPage()) {
      state.SkipWithError("not every MCU answered a page frame");
      return;
    }
  }
  state.counters["mcus"] = devices;
  state.counters["per_mcu"] = benchmark::Counter(
      devices, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

BENCHMARK(pageFrame)->Arg(1)->Arg(8)->Arg(32)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  for (int i = 1; i < argc; ++i)
    if (std::strncmp(argv[i], "--firmware=", 11) == 0)
      firmwarePath = argv[i] + 11;
  if (firmwarePath.empty()) {
    std::fprintf(stderr, "usage: mcu_frame_bench --firmware=BOOTLOADER.elf [benchmark flags]\n");
    return 2;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
