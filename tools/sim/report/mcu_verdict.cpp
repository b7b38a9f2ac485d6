#include "mcu_verdict.h"

#include <algorithm>
#include <cstdio>

#include "flash_check.h"

namespace {

double toMs(std::int64_t ns) {
  return static_cast<double>(ns) / 1e6;
}

// Its flash cannot take the file: its application section is locked, or a bit stays 1.
bool hasFlashFault(const McuConfig& config, int mcu) {
  return std::count(config.lockedApps.begin(), config.lockedApps.end(), mcu) != 0 ||
         std::any_of(config.stuckBits.begin(), config.stuckBits.end(),
                     [mcu](const McuConfig::StuckBit& stuck) { return stuck.mcu == mcu; });
}

}  // namespace

McuResult judgeMcu(const McuFacts& facts, const McuConfig& config, const DeviceFlash& framesCarried,
                   const DeviceFlash* expected, const std::string& expectedName,
                   McuReport& report) {
  const McuCoreStats& stats = facts.stats;
  const DeviceFlash& flash = facts.flash;
  const std::vector<std::uint8_t>& whole = facts.whole;
  const std::vector<std::uint8_t>& initial = facts.initial;
  McuResult r;
  r.number = facts.number;
  r.index = facts.index;
  r.tag = facts.tag;
  r.pagesWritten = stats.spmPageWrites / static_cast<int>(kPageSize / facts.spmPageSize);
  r.flashDigest = flashDigest(flash);
  r.collisions = facts.collisions;
  r.pageWrites = facts.pageWrites;
  r.finishAnswerMs = facts.finishAnswerMs;
  r.runsApplication = facts.runsApplication;
  r.state = facts.state;
  r.maxBehindMs = toMs(stats.maxBehindNs);
  r.maxAheadMs = toMs(std::max<std::int64_t>(stats.maxAheadNs, 0));
  r.cpuSeconds = stats.cpuSeconds;
  r.simulatedSeconds = toMs(stats.simulatedNs) / 1000;
  r.lateInputs = stats.lateInputs;
  r.spmWhileBusy = stats.spmWhileBusy;
  r.baud = stats.baud;
  const std::string who = "MCU " + std::to_string(r.number);
  if (stats.maxBehindNs > kMaxBehindNs) {
    report.timingVoid = true;
    report.failures.push_back(who + " fell " + std::to_string(r.maxBehindMs) +
                              " ms behind real time: its timing means nothing");
  }
  if (config.txenPort != 0) {
    r.rs485HoldMs = toMs(stats.longestHoldNs);
    r.bytesWithoutEnable = stats.bytesWithoutEnable;
    if (stats.bytesWithoutEnable > 0)
      report.failures.push_back(who + " sent " + std::to_string(stats.bytesWithoutEnable) +
                                " byte(s) without its RS-485 driver enabled throughout");
    if (stats.longestHoldNs > lineByteNs(config))
      report.failures.push_back(who + " held its RS-485 driver " +
                                std::to_string(r.rs485HoldMs * 1000) +
                                " us past its answer, into the next device's slot");
  }
  // Never, as the line delivers them: one would have shifted what the MCU did.
  if (stats.lateInputs > 0)
    report.failures.push_back(who + " took " + std::to_string(stats.lateInputs) +
                              " byte(s) after their time on the line");
  if (stats.spmWhileBusy > 0)
    report.failures.push_back(who + " started " + std::to_string(stats.spmWhileBusy) +
                              " SPM operation(s) while one was still running");
  // Whatever the run, the MCU holds in each SPM page either what it held before or what the
  // flasher's frames carried, or it is erased (a write the end of the run cut short); above the
  // pages, what it held before. A bootloader that wrote anything else wrote what the flasher
  // never sent.
  // A stuck bit is 1 in whatever the MCU holds of what was sent.
  DeviceFlash sent = framesCarried;
  const bool flashFault = hasFlashFault(config, r.number);
  for (const McuConfig::StuckBit& stuck : config.stuckBits)
    if (stuck.mcu == r.number)
      sent[stuck.address] = static_cast<std::uint8_t>(sent[stuck.address] | 1u << stuck.bit);
  const std::size_t spmPage = facts.spmPageSize;
  for (std::size_t at = 0; at < kProgrammedEnd; at += spmPage) {
    const auto held = whole.begin() + static_cast<long>(at);
    const auto before = initial.begin() + static_cast<long>(at);
    const auto carried = sent.begin() + static_cast<long>(at);
    if (!std::equal(held, held + static_cast<long>(spmPage), before) &&
        !std::equal(held, held + static_cast<long>(spmPage), carried) &&
        !std::all_of(held, held + static_cast<long>(spmPage),
                     [](std::uint8_t b) { return b == 0xFF; })) {
      char text[96];
      std::snprintf(text, sizeof text, "0x%04zx holds bytes the flasher never sent", at);
      report.failures.push_back(who + ": " + text);
      break;
    }
  }
  for (std::size_t at = kProgrammedEnd; at < whole.size(); ++at) {
    if (whole[at] != initial[at]) {
      char text[96];
      std::snprintf(text, sizeof text, "changed at 0x%04zx, above the pages (0x%02x, was 0x%02x)",
                    at, whole[at], initial[at]);
      report.failures.push_back(who + ": " + text);
      break;
    }
  }
  if (expected != nullptr) {
    const std::string difference = flashDifference(flash, *expected, expectedName);
    // Everything above the pages, to the end of the chip's flash, stays as it was.
    std::size_t rest = kProgrammedEnd;
    while (rest < whole.size() && whole[rest] == initial[rest])
      ++rest;
    char text[160];
    if (!difference.empty()) {
      std::snprintf(text, sizeof text, "%s", difference.c_str());
      r.verified = false;
    } else if (rest < whole.size()) {
      std::snprintf(text, sizeof text, "changed at 0x%04zx, above the pages (0x%02x, was 0x%02x)",
                    rest, whole[rest], initial[rest]);
      r.verified = false;
    } else if (!r.runsApplication) {
      std::snprintf(text, sizeof text, "verified, but not running the application");
      r.verified = false;
    } else {
      std::snprintf(text, sizeof text, "verified");
    }
    r.verification = text;
    // A faulty flash explains the difference, but the MCU does not hold the file: another
    // device's answer may have covered for its silence (two on one index), and busflash said
    // nothing.
    if (!r.verified && flashFault)
      r.verification += " (its flash is faulty: --lock-app or --stuck)";
    if (!r.verified)
      report.failures.push_back(who + ": " + r.verification);
  }
  return r;
}

void judgeSimulator(const SimulatorTiming& timing, McuReport& report) {
  report.lateSendMs = toMs(timing.lateSendNs);
  report.inputWaitMs = toMs(timing.inputWaitNs);
  if (timing.lateSendNs > kMaxBehindNs) {
    report.timingVoid = true;
    report.failures.push_back("the simulator let a byte go to the flasher " +
                              std::to_string(report.lateSendMs) +
                              " ms after its time: its timing means nothing");
  }
  if (timing.inputWaitNs > kMaxBehindNs) {
    report.timingVoid = true;
    report.failures.push_back("the flasher's bytes waited " + std::to_string(report.inputWaitMs) +
                              " ms on the terminal before the simulator read them: its timing "
                              "means nothing");
  }
}
