#include "mcu_core.h"

#include <avr_eeprom.h>
#include <avr_flash.h>
#include <avr_ioport.h>
#include <avr_uart.h>
#include <sim_avr.h>
#include <sim_core.h>
#include <sim_elf.h>
#include <sim_interrupts.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <numeric>

namespace {

template <typename T>
T* findIo(avr_t* avr, const char* kind) {
  for (avr_io_t* io = avr->io_port; io != nullptr; io = io->next)
    if (std::strcmp(io->kind, kind) == 0)
      return reinterpret_cast<T*>(io);
  return nullptr;
}

// simavr lists a chip's UARTs last first: UART 1 of the ATmega644P and ATmega1284P comes before
// UART 0, the line's: the UART is found by its name.
avr_uart_t* findUart(avr_t* avr, char name) {
  for (avr_io_t* io = avr->io_port; io != nullptr; io = io->next)
    if (std::strcmp(io->kind, "uart") == 0 && reinterpret_cast<avr_uart_t*>(io)->name == name)
      return reinterpret_cast<avr_uart_t*>(io);
  return nullptr;
}

// Messages of simavr: errors only, and only the first few, since firmware gone astray can make
// one a cycle.
constexpr int kSimavrMessages = 20;
std::atomic<int> simavrMessages{0};

void logSimavr(avr_t*, const int level, const char* format, va_list args) {
  if (level > LOG_ERROR)
    return;
  const int n = ++simavrMessages;
  if (n > kSimavrMessages)
    return;
  char text[256];
  std::vsnprintf(text, sizeof text, format, args);
  const std::size_t length = std::strlen(text);
  if (length > 0 && text[length - 1] == '\n')
    text[length - 1] = '\0';
  std::fprintf(stderr, "busflash-sim: simavr: %s%s\n", text,
               n == kSimavrMessages ? " (no more simavr messages)" : "");
}

// simavr always takes an interrupt through the table at 0; with IVSEL set in MCUCR the chip
// takes it through the table at the start of the boot section, where a bootloader keeps its own.
constexpr std::uint8_t kIvsel = 0x02;

void sleepNowhere(avr_t*, avr_cycle_count_t) {}

}  // namespace

// The simavr flash module's ioctl calls back with only its own io block: this tells it whose.
thread_local McuCore* McuCore::running_ = nullptr;

McuCore::McuCore(const McuCoreSetup& setup, McuListener& listener)
    : setup_(setup), listener_(listener) {
  // 1e9 / f in lowest terms (125 / 2 at 16 MHz), and the largest counts it multiplies safely.
  const std::uint64_t common = std::gcd<std::uint64_t>(1000000000u, setup.frequencyHz);
  nsPerCycleNum_ = 1000000000u / common;
  nsPerCycleDen_ = setup.frequencyHz / common;
  mostCycles_ = UINT64_MAX / nsPerCycleNum_;
  mostNs_ = (UINT64_MAX - nsPerCycleNum_) / nsPerCycleDen_;
}

McuCore::~McuCore() {
  if (avr_ != nullptr)
    avr_terminate(avr_);
}

void McuCore::quietSimavr() {
  avr_global_logger_set(logSimavr);
}

bool McuCore::load(elf_firmware_t& firmware, const std::vector<FlashSection>& besideText,
                   std::string& error) {
  const McuChip& chip = *setup_.chip;
  avr_ = avr_make_mcu_by_name(chip.name);
  if (avr_ == nullptr) {
    error = std::string("simavr knows no MCU ") + chip.name;
    return false;
  }
  avr_init(avr_);
  avr_->log = LOG_ERROR;
  if (avr_->flashend + 1 != chip.flashSize || avr_->vector_size != chip.vectorSize) {
    error = std::string("simavr's ") + chip.name + " differs from the chip table in its flash or " +
            "its vectors";
    return false;
  }
  // Firmware built for a larger chip: simavr would abort the whole run on loading it.
  if (firmware.flashbase + firmware.flashsize > chip.flashSize) {
    char text[160];
    std::snprintf(text, sizeof text,
                  "%s: the firmware's code from 0x%04x on lies beyond its 0x%04x bytes of flash",
                  chip.name, firmware.flashbase, chip.flashSize);
    error = text;
    return false;
  }
  std::snprintf(firmware.mmcu, sizeof firmware.mmcu, "%s", chip.name);
  firmware.frequency = setup_.frequencyHz;
  avr_load_firmware(avr_, &firmware);
  codeStart_ = firmware.flashbase;
  for (const FlashSection& section : besideText) {
    if (section.address + section.bytes.size() > chip.flashSize) {
      error = std::string(chip.name) + ": the firmware has code beyond its flash";
      return false;
    }
    std::copy(section.bytes.begin(), section.bytes.end(), avr_->flash + section.address);
    codeStart_ = std::min(codeStart_, section.address);
  }
  avr_->frequency = setup_.frequencyHz;
  // The pacing is ours: simavr must neither sleep nor print the UART's bytes.
  avr_->sleep = sleepNowhere;
  if (setup_.app != nullptr) {
    const std::uint32_t end = std::min<std::uint32_t>(codeStart_, kImageSize);
    avr_loadcode(avr_, const_cast<std::uint8_t*>(setup_.app->data()), end, 0);
  }
  // Asked for no copy, the EEPROM module hands out its own bytes (its setter prints to stdout).
  avr_eeprom_desc_t eeprom{nullptr, 0, 1};
  avr_ioctl(avr_, AVR_IOCTL_EEPROM_GET, &eeprom);
  if (eeprom.ee == nullptr) {
    error = std::string(chip.name) + " has no EEPROM in simavr";
    return false;
  }
  eeprom.ee[0] = setup_.index;
  if (setup_.tag >= 0) {
    eeprom.ee[1] = static_cast<std::uint8_t>(setup_.tag);
    eeprom.ee[2] = static_cast<std::uint8_t>(setup_.tag >> 8);
  }
  powerUpSram();
  const char uart = static_cast<char>('0' + chip.lineUart);
  std::uint32_t flags = 0;
  avr_ioctl(avr_, AVR_IOCTL_UART_SET_FLAGS(uart), &flags);
  uartIn_ = avr_io_getirq(avr_, AVR_IOCTL_UART_GETIRQ(uart), UART_IRQ_INPUT);
  avr_irq_t* out = avr_io_getirq(avr_, AVR_IOCTL_UART_GETIRQ(uart), UART_IRQ_OUTPUT);
  uart_ = findUart(avr_, uart);
  flashIo_ = findIo<avr_flash_t>(avr_, "flash");
  if (uartIn_ == nullptr || out == nullptr || uart_ == nullptr || flashIo_ == nullptr) {
    error = std::string(chip.name) + " has no UART " + uart + " or no self-programming in simavr";
    return false;
  }
  avr_irq_register_notify(out, onOutput, this);
  if (setup_.txenPort != 0) {
    avr_irq_t* pin = avr_io_getirq(avr_, AVR_IOCTL_IOPORT_GETIRQ(setup_.txenPort), setup_.txenBit);
    if (pin == nullptr) {
      error = std::string(chip.name) + " has no port " + setup_.txenPort;
      return false;
    }
    avr_irq_register_notify(pin, onEnablePin, this);
  }
  // SPM erase and write finish at once in simavr; on the chip they take milliseconds, during
  // which SPMEN stays set (and the RWW section stays busy until re-enabled).
  flashIoctl_ = flashIo_->io.ioctl;
  flashIo_->io.ioctl = onFlashIoctl;
  // A bootloader's ELF starts at its boot section, and so does the chip with BOOTRST.
  resetPc_ = firmware.flashbase;
  if (!checkBootFuses(firmware, error))
    return false;
  // simavr signals each vector it takes, once it has set the program counter to it.
  for (int v = 0; v < avr_->interrupts.vector_count; ++v)
    avr_irq_register_notify(avr_->interrupts.vector[v]->irq + AVR_INT_IRQ_RUNNING, onVectorTaken,
                            this);
  avr_->reset_pc = resetPc_;
  avr_->pc = resetPc_;
  avr_reset(avr_);
  // A reset while the core runs (the watchdog's) clears every cycle timer: advanceTo puts its
  // own back.
  chipReset_ = avr_->reset;
  avr_->reset = onReset;
  return true;
}

// A chip's SRAM powers up in a pattern of its own, which simavr's zeros are not: each MCU gets
// one from its place on the line, the same in every run. A reset keeps SRAM as it is.
void McuCore::powerUpSram() {
  std::uint32_t state = 0x9E3779B9u ^ static_cast<std::uint32_t>(setup_.number + 1) * 0x85EBCA6Bu;
  for (std::uint32_t address = avr_->ioend + 1; address <= avr_->ramend; ++address) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    avr_->data[address] = static_cast<std::uint8_t>(state);
  }
}

// Where the ELF's own fuses make the chip start; the simulation starts at the ELF's code, so a
// disagreement would work here and fail on the chip. BOOTSZ1:0 and BOOTRST stand in bits 2-0 of
// the chip's boot fuse; an ELF without fuses is taken at its base (its .text: code kept below the
// boot section lies in a section of its own).
bool McuCore::checkBootFuses(const elf_firmware_t& firmware, std::string& error) const {
  const McuChip& chip = *setup_.chip;
  if (firmware.fuse == nullptr || firmware.fusesize <= static_cast<std::uint32_t>(chip.bootFuse))
    return true;
  const std::uint8_t fuse = firmware.fuse[chip.bootFuse];
  const bool bootReset = (fuse & 0x01) == 0;
  const std::uint32_t bootBytes = chip.smallestBootSize << (3 - ((fuse >> 1) & 0x03));
  const std::uint32_t start = chip.flashSize - bootBytes;
  if (!bootReset && resetPc_ == 0)
    return true;
  if (bootReset && start == resetPc_)
    return true;
  char text[200];
  std::snprintf(text, sizeof text,
                "%s: its fuses start the chip at 0x%04x (%s fuse 0x%02x), its code starts at "
                "0x%04x",
                chip.name, bootReset ? start : 0u, chip.bootFuse == 2 ? "extended" : "high", fuse,
                resetPc_);
  error = text;
  return false;
}

void McuCore::measureAgainst(Clock::time_point timeZero) {
  timeZero_ = timeZero;
  realTime_ = true;
}

// Rounded down, and up; one division where the product fits (every run of less than years).
std::int64_t McuCore::cyclesToNs(std::uint64_t cycles) const {
  if (cycles <= mostCycles_)
    return static_cast<std::int64_t>(cycles * nsPerCycleNum_ / nsPerCycleDen_);
  const std::uint64_t f = setup_.frequencyHz;
  return static_cast<std::int64_t>(cycles / f * 1000000000u + cycles % f * 1000000000u / f);
}

std::uint64_t McuCore::nsToCycles(std::int64_t ns) const {
  const auto n = static_cast<std::uint64_t>(std::max<std::int64_t>(ns, 0));
  if (n <= mostNs_)
    return (n * nsPerCycleDen_ + nsPerCycleNum_ - 1) / nsPerCycleNum_;
  const std::uint64_t f = setup_.frequencyHz;
  return n / 1000000000u * f + (n % 1000000000u * f + 999999999u) / 1000000000u;
}

std::int64_t McuCore::nowNs() const {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - timeZero_).count();
}

// Due at the end of a slice, it comes back every cycle after: a sleeping core's jump to its next
// timer may not carry it past the slice, even when its sleep began on the slice's last cycle.
std::uint64_t McuCore::onPace(avr_t* avr, std::uint64_t, void*) {
  return avr->cycle + 1;
}

// Raised with 1 as the interrupt is taken, with 0 at its RETI.
void McuCore::onVectorTaken(avr_irq_t*, std::uint32_t value, void* param) {
  auto* core = static_cast<McuCore*>(param);
  avr_t* avr = core->avr_;
  if (value != 0 && (avr->data[core->setup_.chip->mcucrAddress] & kIvsel) != 0)
    avr->pc += core->resetPc_;
}

void McuCore::onReset(avr_t* avr) {
  McuCore* core = running_;
  if (core == nullptr)
    return;
  if (core->chipReset_ != nullptr)
    core->chipReset_(avr);
  core->spmBusy_ = false;  // a reset ends a page erase or write
  core->resetWhileRunning_ = true;
}

// On real time it keeps how far ahead of the wall clock the core ran, and the time running it took;
// virtual time shows nothing of the host.
McuCore::Clock::time_point McuCore::runTo(std::int64_t ns, Clock::time_point began) {
  if (!realTime_) {
    takeInput();
    advanceTo(ns);
    return {};
  }
  if (began == Clock::time_point{})
    began = Clock::now();
  takeInput();
  const bool ran = advanceTo(ns);
  const Clock::time_point ended = Clock::now();
  if (ran) {
    const std::int64_t wallNs =
        std::chrono::duration_cast<std::chrono::nanoseconds>(ended - timeZero_).count();
    stats_.maxAheadNs = std::max(stats_.maxAheadNs, cyclesToNs(avr_->cycle) - wallNs);
  }
  stats_.cpuSeconds += std::chrono::duration<double>(ended - began).count();
  return ended;
}

// Runs the core from where it is up to ns; true when it ran at all.
bool McuCore::advanceTo(std::int64_t ns) {
  if (halted() || ns <= cyclesToNs(avr_->cycle))
    return false;
  // The flash module's ioctl finds the core through this.
  running_ = this;
  const std::uint64_t target = nsToCycles(ns);
  runBetweenTimers();
  avr_cycle_timer_register(avr_, target - avr_->cycle, onPace, this);
  fixUartTiming();
  while (avr_->cycle < target) {
    step();
    if (avr_->state == cpu_Done || avr_->state == cpu_Crashed)
      break;
    // Without its pace the core, asleep, would jump to its next timer far past the target; the
    // bytes on their way still arrive.
    if (resetWhileRunning_) {
      resetWhileRunning_ = false;
      runBetweenTimers();
      if (avr_->cycle < target)
        avr_cycle_timer_register(avr_, target - avr_->cycle, onPace, this);
      scheduleInput();
    }
  }
  avr_cycle_timer_cancel(avr_, onPace, this);
  inApplication_ = avr_->pc < codeStart_;
  running_ = nullptr;
  return true;
}

// simavr's instruction runs the ones after it too, for as long as no cycle timer falls due, no
// interrupt is pending and the core stays awake: its run cycle limit says how far at most, and a
// reset puts it back to one instruction. Whatever reacts to the core between two instructions is
// a cycle timer or an interrupt, so the steps are the same, in far fewer calls.
void McuCore::runBetweenTimers() {
  avr_->run_cycle_limit = UINT64_MAX;
}

// One step as simavr's own (its raw run) takes it: an instruction, with those that follow it up
// to the next cycle timer (above), or a sleep up to that timer; then the timers due, and the
// interrupts. The timers' pass is made only when the first of them is due: between two timers it
// is a look at the list's head. simavr puts a step of its own in place of the raw run for a moment
// (the watchdog's reset does): that one runs.
void McuCore::step() {
  avr_t* avr = avr_;
  if (avr->run != avr_callback_run_raw) {
    avr->run(avr);
    return;
  }
  avr_flashaddr_t pc = avr->pc;
  if (avr->state == cpu_Running)
    pc = avr_run_one(avr);
  avr_cycle_count_t sleep;
  const avr_cycle_timer_slot_t* first = avr->cycle_timers.timer;
  if (first == nullptr || first->when <= avr->cycle) {
    sleep = avr_cycle_timer_process(avr);
  } else {
    sleep = first->when - avr->cycle;
    avr->run_cycle_count = std::max<avr_cycle_count_t>(1, std::min(sleep, avr->run_cycle_limit));
  }
  avr->pc = pc;
  if (avr->state == cpu_Sleeping) {
    if (avr->sreg[S_I] == 0) {
      avr->state = cpu_Done;  // asleep with interrupts off: nothing wakes it
      return;
    }
    avr->cycle += 1 + sleep;  // no host sleep: the pacing is ours
  }
  if ((avr->state == cpu_Running || avr->state == cpu_Sleeping) && avr->interrupt_state != 0)
    avr_service_interrupts(avr);
}

bool McuCore::halted() const {
  return avr_->state == cpu_Done || avr_->state == cpu_Crashed;
}

// A halted core transmits nothing more: it no longer holds the line back.
std::int64_t McuCore::progressNs() const {
  return halted() ? INT64_MAX : cyclesToNs(avr_->cycle);
}

void McuCore::finishStats() {
  stats_.simulatedNs = cyclesToNs(avr_->cycle);
}

DeviceFlash McuCore::flash() const {
  DeviceFlash flash{};
  std::copy_n(avr_->flash, flash.size(), flash.begin());
  return flash;
}

int McuCore::tag() const {
  avr_eeprom_desc_t eeprom{nullptr, 0, 1};
  avr_ioctl(avr_, AVR_IOCTL_EEPROM_GET, &eeprom);
  return eeprom.ee == nullptr ? -1 : eeprom.ee[1] | eeprom.ee[2] << 8;
}

std::vector<std::uint8_t> McuCore::wholeFlash() const {
  return std::vector<std::uint8_t>(avr_->flash, avr_->flash + avr_->flashend + 1);
}

std::string McuCore::state() const {
  switch (avr_->state) {
    case cpu_Running:
      return "running";
    case cpu_Sleeping:
      return "sleeping";
    case cpu_Done:
      return "stopped (asleep with interrupts off)";
    case cpu_Crashed:
      return "crashed";
    default:
      return "stopped";
  }
}

bool McuCore::runsApplication() const {
  return (avr_->state == cpu_Running || avr_->state == cpu_Sleeping) && avr_->pc < codeStart_;
}
