#include "mcu_bus.h"

#include <sim_elf.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <optional>
#include <thread>

#include "acknowledged_runs.h"
#include "avr_elf.h"
#include "flash_check.h"
#include "hex_file.h"
#include "mcu_core.h"
#include "mcus_of_line.h"
#include "reply_line.h"
#include "run_record.h"
#include "step_pool.h"

namespace {

constexpr std::uint8_t kCorruptionMask = 0x04;  // one bit of one data byte flipped
constexpr std::size_t kCorruptedOffset = kPageHeaderSize + 100;

// One thread keeps this many MCUs up with the wall clock, answer slots included; a longer line
// takes more, up to the most, and no more than there are processors.
constexpr int kMcusPerThread = 8;
constexpr int kMostThreads = 4;

double toMs(std::int64_t ns) {
  return static_cast<double>(ns) / 1e6;
}

struct MessageSeen {
  MessageKind kind;
  std::uint32_t pageAddress;
  std::int64_t endNs;  // its last byte's stop bit on the line
  int acks = 0;        // acknowledgements that reached the flasher for it
};

}  // namespace

class McuBus::Impl final : public McuListener {
 public:
  Impl(const McuConfig& config, MessageReader& reader, McuPacing pacing)
      : config_(config),
        pacing_(pacing),
        reader_(reader),
        line_(config.devices, kLineByteNs),
        sent_(static_cast<std::size_t>(config.devices)),
        collisions_(static_cast<std::size_t>(config.devices), 0),
        pageWrites_(static_cast<std::size_t>(config.devices)),
        finishAnswers_(static_cast<std::size_t>(config.devices), -1) {}

  ~Impl() = default;

  // simavr has no call that frees what it read.
  static void freeFirmware(elf_firmware_t& firmware) {
    for (std::uint8_t* bytes : {firmware.flash, firmware.eeprom, firmware.fuse, firmware.lockbits})
      std::free(bytes);
  }

  bool start(std::string& error) {
    DeviceFlash app{};
    if (!config_.appPath.empty() && !readHexFile(config_.appPath, app, error))
      return false;
    McuCore::quietSimavr();
    std::vector<McuOfLine> mcus;
    if (!mcusOfLine(config_, mcus, error))
      return false;
    // Each file once; every MCU holds its own copy once loaded.
    std::map<std::string, elf_firmware_t> firmwares;
    const auto freeFirmwares = [&firmwares] {
      for (auto& [path, firmware] : firmwares)
        freeFirmware(firmware);
    };
    for (const McuOfLine& mcu : mcus) {
      if (firmwares.count(mcu.firmwarePath) != 0)
        continue;
      if (!checkAvrElf(mcu.firmwarePath, error)) {
        freeFirmwares();
        return false;
      }
      elf_firmware_t& firmware = firmwares[mcu.firmwarePath];
      firmware = elf_firmware_t{};
      if (elf_read_firmware(mcu.firmwarePath.c_str(), &firmware) != 0) {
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
      setup.lockedApp =
          std::count(config_.lockedApps.begin(), config_.lockedApps.end(), n + 1) != 0;
      for (const McuConfig::StuckBit& stuck : config_.stuckBits)
        if (stuck.mcu == n + 1)
          setup.stuckBits.emplace_back(stuck.address, static_cast<std::uint8_t>(1u << stuck.bit));
      cores_.push_back(std::make_unique<McuCore>(setup, *this));
      if (!cores_.back()->load(firmwares[mcu.firmwarePath], error)) {
        freeFirmwares();
        return false;
      }
      initial_.push_back(cores_.back()->wholeFlash());
      spmPageSizes_.push_back(chip.spmPageSize);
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

  Clock::time_point lineZero() const { return timeZero_ + std::chrono::nanoseconds(originNs_); }
  std::int64_t heardToNs() const { return lineFreeNs_ - originNs_; }
  std::int64_t selfProgrammingEndNs() const {
    std::int64_t end = -1;
    for (const auto& core : cores_)
      end = std::max(end, core->selfProgrammingEndNs());
    return end < 0 ? -1 : end - originNs_;
  }

  void lineInAt(const std::uint8_t* bytes, std::size_t count, std::int64_t startNs,
                std::int64_t readUs, std::vector<Message>& messages) {
    deliver(bytes, count, originNs_ + startNs, readUs, messages);
  }

  // Within one byte time the MCUs never hear each other, nor the flasher them: each runs up to ns
  // on its own (a share of them on each thread of the pool), and then the line settles what they
  // sent, MCU by MCU in their order.
  void runTo(std::int64_t ns) {
    const std::int64_t to = originNs_ + ns;
    if (pool_ && pool_->threads() > 1) {
      const auto shares = static_cast<std::size_t>(pool_->threads());
      pool_->run([this, to, shares](int share) {
        for (auto n = static_cast<std::size_t>(share); n < cores_.size(); n += shares)
          cores_[n]->runTo(to);
      });
    } else {
      for (auto& core : cores_)
        core->runTo(to);
    }
    for (std::size_t n = 0; n < cores_.size(); ++n) {
      for (const auto& [startNs, value] : sent_[n])
        line_.transmit(static_cast<int>(n), startNs, value);
      sent_[n].clear();
      line_.progress(static_cast<int>(n), cores_[n]->progressNs());
    }
    settle(line_.takeSettled());
  }

  // A byte still unsettled ends a byte time after its start at the soonest; one not yet sent, a
  // byte time after the MCU that is least far.
  std::int64_t nextReplyBoundNs() const {
    std::int64_t from = line_.firstPendingStartNs();
    for (const auto& core : cores_)
      from = std::min(from, core->progressNs());
    return from >= INT64_MAX - kLineByteNs - originNs_ ? INT64_MAX : from + kLineByteNs - originNs_;
  }

  std::vector<TimedReply> takeTimedReplies() {
    std::vector<TimedReply> replies;
    for (std::size_t i = 0; i < ready_.size(); ++i)
      replies.push_back(TimedReply{readyEndNs_[i] - originNs_, ready_[i]});
    ready_.clear();
    readyEndNs_.clear();
    return replies;
  }

  // Each MCU hears the flasher's bytes as its line faults let it, each at its time on the line.
  void deliver(const std::uint8_t* bytes, std::size_t count, std::int64_t earliestNs,
               std::int64_t readUs, std::vector<Message>& messages) {
    std::vector<std::vector<std::pair<std::int64_t, std::uint8_t>>> deliveries(cores_.size());
    for (std::size_t i = 0; i < count; ++i) {
      if (messageByte_ == 0) {
        startMessage(bytes[i]);
        for (McuLineFault* fault : faultsHere(LineFaultType::kInsert, 0)) {
          for (std::uint8_t extra : fault->bytes) {
            const std::int64_t atNs = std::max({earliestNs, lineFreeNs_, afterInsertsEndNs_});
            lineFreeNs_ = atNs + kLineByteNs;
            deliveries[static_cast<std::size_t>(fault->mcu - 1)].emplace_back(atNs, extra);
          }
        }
      }
      // A byte inserted after the last message goes before anything that follows it.
      const std::int64_t startNs = std::max({earliestNs, lineFreeNs_, afterInsertsEndNs_});
      lineFreeNs_ = startNs + kLineByteNs;
      const auto damaged = faultsHere(LineFaultType::kDamage, messageByte_);
      const auto dropped = faultsHere(LineFaultType::kDrop, messageByte_);
      for (std::size_t n = 0; n < cores_.size(); ++n) {
        const int mcu = static_cast<int>(n) + 1;
        std::uint8_t value = bytes[i];
        if (mcu == config_.corruptDevice && current_ == MessageKind::kPage &&
            currentPage_ == config_.corruptPage && messageByte_ == kCorruptedOffset)
          value ^= kCorruptionMask;
        for (const McuLineFault* fault : damaged)
          if (fault->mcu == mcu)
            value = fault->value;
        if (std::none_of(dropped.begin(), dropped.end(),
                         [mcu](const McuLineFault* fault) { return fault->mcu == mcu; }))
          deliveries[n].emplace_back(startNs, value);
      }
      ++messageByte_;
      const std::size_t before = messages.size();
      reader_.receive(bytes + i, 1, readUs, messages);
      // Bytes for one MCU after a message: on the line for their byte times, from MS after
      // its last byte (the flasher's next message comes after its reply window).
      if (messages.size() > before) {
        for (McuLineFault* fault : faultsOfMessage(LineFaultType::kInsertAfter)) {
          std::int64_t atNs = lineFreeNs_ + std::int64_t{fault->afterMs} * 1000000;
          for (std::uint8_t extra : fault->bytes) {
            deliveries[static_cast<std::size_t>(fault->mcu - 1)].emplace_back(atNs, extra);
            atNs += kLineByteNs;
          }
          afterInsertsEndNs_ = std::max(afterInsertsEndNs_, atNs);
        }
      }
      // Known before any MCU can answer them: an answer starts after the message's last byte.
      for (std::size_t m = before; m < messages.size(); ++m)
        messages_.push_back(parsed(messages[m], lineFreeNs_));
    }
    for (std::size_t n = 0; n < cores_.size(); ++n)
      cores_[n]->receive(deliveries[n]);
  }

  McuReport stop(const DeviceFlash* expected, const std::string& expectedName) {
    pool_.reset();
    for (auto& core : cores_)
      core->finishStats();
    settle(line_.takeAll());
    McuReport report;
    report.firmware = config_.firmwarePath;
    report.mcu = config_.mcu;
    report.collisions = lineCollisions_;
    report.acknowledgedRuns = acknowledgedRuns();
    for (std::size_t n = 0; n < cores_.size(); ++n)
      report.mcus.push_back(result(n, expected, expectedName, report));
    return report;
  }

  bool waitForApplications(std::chrono::milliseconds limit) {
    const std::int64_t limitNs = std::chrono::nanoseconds(limit).count();
    for (std::int64_t ns = 0; ns <= limitNs; ns += kApplicationStepNs) {
      runTo(ns);
      // On real time, a step ahead of the wall clock and then a wait until it catches up.
      if (pacing_ == McuPacing::kRealTime)
        std::this_thread::sleep_until(timeZero_ + std::chrono::nanoseconds(ns));
      if (std::all_of(cores_.begin(), cores_.end(),
                      [](const auto& core) { return core->inApplication(); })) {
        originNs_ = ns;
        return true;
      }
    }
    return false;
  }

  // From the thread that runs that MCU: the line takes it once the step is over.
  void transmitted(int mcu, std::int64_t startNs, std::uint8_t value) override {
    sent_[static_cast<std::size_t>(mcu)].emplace_back(startNs, value);
  }

 private:
  // The byte that starts the flasher's next message: which message it is, as the reader has it.
  // A fault applies to the first such message only.
  void startMessage(std::uint8_t first) {
    current_ = reader_.startedBy(first);
    currentPage_ = reader_.nextPage();
    for (std::size_t k = 0; k < config_.lineFaults.size(); ++k) {
      const McuLineFault& fault = config_.lineFaults[k];
      int& state = lineFaultState_[k];
      if (state == kFaultActive)
        state = kFaultDone;
      if (state == kFaultPending && current_ && fault.kind == *current_ &&
          (fault.kind != MessageKind::kPage || fault.page == currentPage_))
        state = kFaultActive;
    }
  }

  // The faults of the current message of this type at this byte.
  std::vector<McuLineFault*> faultsHere(LineFaultType type, std::size_t offset) {
    std::vector<McuLineFault*> here;
    for (std::size_t k = 0; k < config_.lineFaults.size(); ++k) {
      McuLineFault& fault = config_.lineFaults[k];
      if (lineFaultState_[k] == kFaultActive && fault.type == type && fault.offset == offset)
        here.push_back(&fault);
    }
    return here;
  }

  // The faults of the current message of this type, wherever they act in it.
  std::vector<McuLineFault*> faultsOfMessage(LineFaultType type) {
    std::vector<McuLineFault*> here;
    for (std::size_t k = 0; k < config_.lineFaults.size(); ++k)
      if (lineFaultState_[k] == kFaultActive && config_.lineFaults[k].type == type)
        here.push_back(&config_.lineFaults[k]);
    return here;
  }

  // A message of the flasher's, whole on the line at endNs: the next byte starts another.
  MessageSeen parsed(const Message& message, std::int64_t endNs) {
    messageByte_ = 0;
    if (message.kind == MessageKind::kPage &&
        static_cast<int>(message.pageAddress / kPageSize) == config_.silentFromPage &&
        silentFromNs_ < 0)
      silentFromNs_ = endNs;
    return MessageSeen{message.kind, message.pageAddress, endNs};
  }

  // Merged bytes: accounted to the message they answer, then on their way to the flasher.
  void settle(const std::vector<MergedByte>& bytes) {
    for (const MergedByte& byte : bytes) {
      if (byte.mcus.size() > 1) {
        ++lineCollisions_;
        for (int mcu : byte.mcus)
          ++collisions_[static_cast<std::size_t>(mcu)];
      }
      const auto after =
          std::upper_bound(messages_.begin(), messages_.end(), byte.startNs,
                           [](std::int64_t ns, const MessageSeen& m) { return ns < m.endNs; });
      MessageSeen* answered = after == messages_.begin() ? nullptr : &*(after - 1);
      if (answered != nullptr) {
        for (std::size_t k = 0; k < byte.mcus.size(); ++k) {
          if (byte.sent[k] != kAck)
            continue;
          const auto mcu = static_cast<std::size_t>(byte.mcus[k]);
          const std::int64_t answerNs = byte.startNs - answered->endNs;
          if (answered->kind == MessageKind::kPage)
            pageWrites_[mcu].push_back(McuPageWrite{answered->pageAddress, toMs(answerNs)});
          else if (answered->kind == MessageKind::kFinish)
            finishAnswers_[mcu] = toMs(answerNs);
        }
      }
      if (silentFromNs_ >= 0 && byte.startNs >= silentFromNs_)
        continue;
      if (answered != nullptr && byte.value == kAck)
        ++answered->acks;
      ready_.push_back(byte.value);
      readyEndNs_.push_back(byte.endNs);
    }
  }

  // As the protocol model counts them, from the acknowledgements that reached the flasher.
  int acknowledgedRuns() const {
    AcknowledgedRuns runs(config_.devices);
    for (const MessageSeen& m : messages_)
      runs.answered(m.kind, m.acks);
    return runs.count();
  }

  McuResult result(std::size_t n, const DeviceFlash* expected, const std::string& expectedName,
                   McuReport& report) const {
    const McuCore& core = *cores_[n];
    const McuCoreStats& stats = core.stats();
    const DeviceFlash flash = core.flash();
    const std::vector<std::uint8_t> whole = core.wholeFlash();
    McuResult r;
    r.number = static_cast<int>(n) + 1;
    r.index = config_.indexes.empty() ? static_cast<int>(n) : config_.indexes[n];
    r.pagesWritten = stats.spmPageWrites / static_cast<int>(kPageSize / spmPageSizes_[n]);
    r.flashDigest = flashDigest(flash);
    r.collisions = collisions_[n];
    r.pageWrites = pageWrites_[n];
    r.finishAnswerMs = finishAnswers_[n];
    r.runsApplication = core.runsApplication();
    r.state = core.state();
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
    if (config_.txenPort != 0) {
      r.rs485HoldMs = toMs(stats.longestHoldNs);
      r.bytesWithoutEnable = stats.bytesWithoutEnable;
      if (stats.bytesWithoutEnable > 0)
        report.failures.push_back(who + " sent " + std::to_string(stats.bytesWithoutEnable) +
                                  " byte(s) without its RS-485 driver enabled throughout");
      if (stats.longestHoldNs > kLineByteNs)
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
    DeviceFlash sent = reader_.carried();
    const bool flashFault = hasFlashFault(static_cast<int>(n) + 1);
    for (const McuConfig::StuckBit& stuck : config_.stuckBits)
      if (stuck.mcu == static_cast<int>(n) + 1)
        sent[stuck.address] = static_cast<std::uint8_t>(sent[stuck.address] | 1u << stuck.bit);
    const std::size_t spmPage = spmPageSizes_[n];
    for (std::size_t at = 0; at < kProgrammedEnd; at += spmPage) {
      const auto held = whole.begin() + static_cast<long>(at);
      const auto before = initial_[n].begin() + static_cast<long>(at);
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
      if (whole[at] != initial_[n][at]) {
        char text[96];
        std::snprintf(text, sizeof text, "changed at 0x%04zx, above the pages (0x%02x, was 0x%02x)",
                      at, whole[at], initial_[n][at]);
        report.failures.push_back(who + ": " + text);
        break;
      }
    }
    // An MCU whose flash cannot take the file is not held to it: the run's errors show it.
    if (expected != nullptr && flashFault) {
      r.verification = "not verified: its flash is faulty (--lock-app or --stuck)";
    } else if (expected != nullptr) {
      const std::string difference = flashDifference(flash, *expected, expectedName);
      // Everything above the pages, to the end of the chip's flash, stays as it was.
      std::size_t rest = kProgrammedEnd;
      while (rest < whole.size() && whole[rest] == initial_[n][rest])
        ++rest;
      char text[160];
      if (!difference.empty()) {
        std::snprintf(text, sizeof text, "%s", difference.c_str());
        r.verified = false;
      } else if (rest < whole.size()) {
        std::snprintf(text, sizeof text, "changed at 0x%04zx, above the pages (0x%02x, was 0x%02x)",
                      rest, whole[rest], initial_[n][rest]);
        r.verified = false;
      } else if (!r.runsApplication) {
        std::snprintf(text, sizeof text, "verified, but not running the application");
        r.verified = false;
      } else {
        std::snprintf(text, sizeof text, "verified");
      }
      r.verification = text;
      if (!r.verified)
        report.failures.push_back(who + ": " + text);
    }
    return r;
  }

  bool hasFlashFault(int mcu) const {
    return std::count(config_.lockedApps.begin(), config_.lockedApps.end(), mcu) != 0 ||
           std::any_of(config_.stuckBits.begin(), config_.stuckBits.end(),
                       [mcu](const McuConfig::StuckBit& stuck) { return stuck.mcu == mcu; });
  }

  static constexpr std::int64_t kApplicationStepNs = 1000000;

  McuConfig config_;
  McuPacing pacing_;
  std::int64_t originNs_ = 0;  // on virtual time: the MCUs' time at the line's time zero
  std::vector<std::unique_ptr<McuCore>> cores_;
  std::vector<std::vector<std::uint8_t>> initial_;  // each MCU's whole flash once loaded
  std::vector<std::uint32_t> spmPageSizes_;
  Clock::time_point timeZero_;
  std::unique_ptr<StepPool> pool_;  // on real time

  // The flasher's side of the line.
  MessageReader& reader_;  // finds where the flasher's messages end
  std::int64_t lineFreeNs_ = 0;
  std::int64_t afterInsertsEndNs_ = 0;  // the end of the bytes --insert-after put on the line
  std::size_t messageByte_ = 0;         // bytes of the message under way
  std::optional<MessageKind> current_;  // which it is, where a line fault can name it
  static constexpr int kFaultPending = 0;
  static constexpr int kFaultActive = 1;  // in the message under way
  static constexpr int kFaultDone = 2;
  std::vector<int> lineFaultState_ = std::vector<int>(config_.lineFaults.size(), kFaultPending);
  int currentPage_ = 0;  // for a page, its index
  std::int64_t silentFromNs_ = -1;

  // The MCUs' side of the line.
  ReplyLine line_;
  std::vector<std::vector<std::pair<std::int64_t, std::uint8_t>>> sent_;  // in the step, per MCU
  std::vector<MessageSeen> messages_;
  std::vector<std::uint8_t> ready_;
  std::vector<std::int64_t> readyEndNs_;  // when each byte of ready_ was whole on the line
  int lineCollisions_ = 0;
  std::vector<int> collisions_;
  std::vector<std::vector<McuPageWrite>> pageWrites_;
  std::vector<double> finishAnswers_;
};

McuBus::McuBus(const McuConfig& config, MessageReader& reader, McuPacing pacing)
    : impl_(std::make_unique<Impl>(config, reader, pacing)) {}
McuBus::~McuBus() = default;

bool McuBus::start(std::string& error) {
  return impl_->start(error);
}

bool McuBus::waitForApplications(std::chrono::milliseconds limit) {
  return impl_->waitForApplications(limit);
}

McuBus::Clock::time_point McuBus::lineZero() const {
  return impl_->lineZero();
}

void McuBus::lineInAt(const std::uint8_t* bytes, std::size_t count, std::int64_t startNs,
                      std::int64_t readUs, std::vector<Message>& messages) {
  impl_->lineInAt(bytes, count, startNs, readUs, messages);
}

std::int64_t McuBus::heardToNs() const {
  return impl_->heardToNs();
}

std::int64_t McuBus::selfProgrammingEndNs() const {
  return impl_->selfProgrammingEndNs();
}

void McuBus::runTo(std::int64_t ns) {
  impl_->runTo(ns);
}

std::int64_t McuBus::nextReplyBoundNs() const {
  return impl_->nextReplyBoundNs();
}

std::vector<McuBus::TimedReply> McuBus::takeTimedReplies() {
  return impl_->takeTimedReplies();
}

McuReport McuBus::stop(const DeviceFlash* expected, const std::string& expectedName) {
  return impl_->stop(expected, expectedName);
}
