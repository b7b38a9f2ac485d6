#include "mcu_fleet.h"

#include <sim_elf.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <map>
#include <thread>

#include "avr_elf.h"
#include "hex_file.h"
#include "hex_firmware.h"
#include "mcus_of_line.h"

namespace {

// One thread keeps this many MCUs up with the wall clock, answer slots included; a longer line
// takes more, up to the most, and no more than there are processors.
constexpr int kMcusPerThread = 8;
constexpr int kMostThreads = 4;
constexpr std::int64_t kApplicationStepNs = 1000000;

// simavr has no call that frees what it read.
void freeFirmware(elf_firmware_t& firmware) {
  for (std::uint8_t* bytes : {firmware.flash, firmware.eeprom, firmware.fuse, firmware.lockbits})
    std::free(bytes);
}

}  // namespace

McuFleet::McuFleet(const McuConfig& config, McuPacing pacing) : config_(config), pacing_(pacing) {}

bool McuFleet::start(std::string& error) {
  DeviceFlash app{};
  if (!config_.appPath.empty() && !readHexFile(config_.appPath, app, error))
    return false;
  McuCore::quietSimavr();
  std::vector<McuOfLine> mcus;
  if (!mcusOfLine(config_, mcus, error))
    return false;
  // Each file once; every MCU holds its own copy once loaded.
  std::map<std::string, elf_firmware_t> firmwares;
  std::map<std::string, std::vector<FlashSection>> besideText;
  const auto freeFirmwares = [&firmwares] {
    for (auto& [path, firmware] : firmwares)
      freeFirmware(firmware);
  };
  for (const McuOfLine& mcu : mcus) {
    if (firmwares.count(mcu.firmwarePath) != 0)
      continue;
    elf_firmware_t& firmware = firmwares[mcu.firmwarePath];
    firmware = elf_firmware_t{};
    const bool hex = isHexFirmware(mcu.firmwarePath);
    if (hex ? !readHexFirmware(mcu.firmwarePath, firmware, error)
            : !checkAvrElf(mcu.firmwarePath, error)) {
      freeFirmwares();
      return false;
    }
    if (!hex)
      besideText[mcu.firmwarePath] = flashSectionsBesideText(mcu.firmwarePath);
    if (!hex && elf_read_firmware(mcu.firmwarePath.c_str(), &firmware) != 0) {
      error = "cannot read the firmware " + mcu.firmwarePath;
      freeFirmwares();
      return false;
    }
    if (firmware.flashsize == 0) {
      error = "the firmware " + mcu.firmwarePath + " holds no code for the flash";
      freeFirmwares();
      return false;
    }
  }
  for (int n = 0; n < config_.devices; ++n) {
    const McuOfLine& mcu = mcus[static_cast<std::size_t>(n)];
    const McuChip& chip = *mcu.chip;
    McuCoreSetup setup;
    setup.number = n;
    setup.index = static_cast<std::uint8_t>(
        config_.indexes.empty() ? n : config_.indexes[static_cast<std::size_t>(n)]);
    setup.tag = config_.tags.empty() ? -1 : config_.tags[static_cast<std::size_t>(n)];
    setup.chip = &chip;
    setup.frequencyHz = config_.frequencyHz;
    // The chips of a line spread over their datasheet's range of SPM times: the first is the
    // slowest, the last the fastest.
    setup.spmNs = config_.devices == 1
                      ? chip.spmSlowestNs
                      : chip.spmSlowestNs -
                            (chip.spmSlowestNs - chip.spmFastestNs) * n / (config_.devices - 1);
    setup.app = config_.appPath.empty() ? nullptr : &app;
    setup.txenPort = config_.txenPort;
    setup.txenBit = config_.txenBit;
    setup.txenActiveHigh = config_.txenActiveHigh;
    setup.lockedApp = std::count(config_.lockedApps.begin(), config_.lockedApps.end(), n + 1) != 0;
    for (const McuConfig::StuckBit& stuck : config_.stuckBits)
      if (stuck.mcu == n + 1)
        setup.stuckBits.emplace_back(stuck.address, static_cast<std::uint8_t>(1u << stuck.bit));
    cores_.push_back(std::make_unique<McuCore>(setup, *this));
    if (!cores_.back()->load(firmwares[mcu.firmwarePath], besideText[mcu.firmwarePath], error)) {
      freeFirmwares();
      return false;
    }
    initial_.push_back(cores_.back()->wholeFlash());
    spmPageSizes_.push_back(chip.spmPageSize);
    sent_.emplace_back();
  }
  freeFirmwares();
  if (pacing_ == McuPacing::kVirtual)
    return true;
  const int threads = std::min({StepPool::processors(), kMostThreads,
                                (config_.devices + kMcusPerThread - 1) / kMcusPerThread});
  pool_ = std::make_unique<StepPool>(std::max(threads, 1));
  timeZero_ = Clock::now();
  for (auto& core : cores_)
    core->measureAgainst(timeZero_);
  return true;
}

bool McuFleet::waitForApplications(std::chrono::milliseconds limit, McuLine& line,
                                   std::int64_t& atNs) {
  const std::int64_t limitNs = std::chrono::nanoseconds(limit).count();
  for (std::int64_t ns = 0; ns <= limitNs; ns += kApplicationStepNs) {
    runTo(ns, line);
    // On real time, a step ahead of the wall clock and then a wait until it catches up.
    if (pacing_ == McuPacing::kRealTime)
      std::this_thread::sleep_until(timeZero_ + std::chrono::nanoseconds(ns));
    if (std::all_of(cores_.begin(), cores_.end(),
                    [](const auto& core) { return core->inApplication(); })) {
      atNs = ns;
      return true;
    }
  }
  return false;
}

void McuFleet::receive(const McuLine::Deliveries& deliveries) {
  for (std::size_t n = 0; n < cores_.size(); ++n)
    cores_[n]->receive(deliveries[n]);
}

// Within one byte time the MCUs never hear each other, nor the flasher them: each runs up to ns
// on its own, and then the line takes what they sent, MCU by MCU in their order. On the pool each
// thread takes the next MCU not yet taken, so that a thread the machine slows down (a shared
// processor) runs fewer of them.
void McuFleet::runTo(std::int64_t ns, McuLine& line) {
  if (pool_ && pool_->threads() > 1) {
    std::atomic<std::size_t> next{0};
    pool_->run([this, ns, &next](int) {
      McuCore::Clock::time_point at{};  // one clock reading between two cores
      for (std::size_t n = next++; n < cores_.size(); n = next++)
        at = cores_[n]->runTo(ns, at);
    });
  } else {
    McuCore::Clock::time_point at{};
    for (auto& core : cores_)
      at = core->runTo(ns, at);
  }
  for (std::size_t n = 0; n < cores_.size(); ++n) {
    for (const Sent& byte : sent_[n])
      line.transmit(static_cast<int>(n), byte.startNs, byte.endNs, byte.value);
    sent_[n].clear();
    line.progress(static_cast<int>(n), cores_[n]->progressNs());
  }
  line.settle();
}

std::int64_t McuFleet::selfProgrammingEndNs() const {
  std::int64_t end = -1;
  for (const auto& core : cores_)
    end = std::max(end, core->selfProgrammingEndNs());
  return end;
}

std::int64_t McuFleet::leastProgressNs() const {
  std::int64_t least = INT64_MAX;
  for (const auto& core : cores_)
    least = std::min(least, core->progressNs());
  return least;
}

void McuFleet::transmitted(int mcu, std::int64_t startNs, std::int64_t endNs, std::uint8_t value) {
  sent_[static_cast<std::size_t>(mcu)].push_back(Sent{startNs, endNs, value});
}

void McuFleet::stop() {
  pool_.reset();
  for (auto& core : cores_)
    core->finishStats();
}

McuFacts McuFleet::facts(std::size_t n) const {
  const McuCore& core = *cores_[n];
  McuFacts facts;
  facts.number = static_cast<int>(n) + 1;
  facts.index = config_.indexes.empty() ? static_cast<int>(n) : config_.indexes[n];
  facts.tag = core.tag();
  facts.stats = core.stats();
  facts.flash = core.flash();
  facts.whole = core.wholeFlash();
  facts.initial = initial_[n];
  facts.spmPageSize = spmPageSizes_[n];
  facts.runsApplication = core.runsApplication();
  facts.state = core.state();
  return facts;
}
