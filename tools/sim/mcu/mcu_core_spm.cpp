// The SPM timing of McuCore: simavr finishes a page erase or write at once; on the chip it takes
// milliseconds, during which SPMEN stays set (and the RWW section stays busy until re-enabled).

#include <avr_flash.h>
#include <sim_avr.h>

#include <algorithm>

#include "mcu_core.h"

std::uint64_t McuCore::onSpmDone(avr_t* avr, std::uint64_t, void* param) {
  auto* core = static_cast<McuCore*>(param);
  avr_flash_t* flash = core->flashIo_;
  avr_regbit_clear(avr, flash->selfprgen);
  core->spmBusy_ = false;
  avr_raise_interrupt(avr, &flash->flash);  // SPM ready, taken only where SPMIE is set
  return 0;
}

int McuCore::onFlashIoctl(avr_io_t* io, std::uint32_t ctl, void* param) {
  McuCore* core = running_;
  if (ctl != AVR_IOCTL_FLASH_SPM || core == nullptr)
    return core != nullptr ? core->flashIoctl_(io, ctl, param) : -1;
  avr_t* avr = core->avr_;
  avr_flash_t* flash = core->flashIo_;
  const bool erase = avr_regbit_get(avr, flash->pgers) != 0;
  const bool write = avr_regbit_get(avr, flash->pgwrt) != 0;
  const bool rwwEnable = (flash->flags & AVR_SELFPROG_HAVE_RWW) != 0 &&
                         avr_regbit_get(avr, flash->rwwsre) != 0 && !erase && !write;
  if (core->spmBusy_) {
    ++core->stats_.spmWhileBusy;  // the chip ignores it; so do we
    return 0;
  }
  // A locked application section: the erase or write takes its time and leaves the page as it
  // was. The page is Z's (RAMPZ's too above 64 KiB); simavr still does the rest of the SPM.
  const std::uint32_t spmPage = core->setup_.chip->spmPageSize;
  const std::uint32_t z =
      ((static_cast<std::uint32_t>(avr->data[R_ZH]) << 8 | avr->data[R_ZL]) |
       (avr->rampz != 0 ? static_cast<std::uint32_t>(avr->data[avr->rampz]) << 16 : 0u)) &
      ~(spmPage - 1);
  const bool locked = core->setup_.lockedApp && (erase || write) && z < core->resetPc_;
  std::vector<std::uint8_t> kept;
  if (locked)
    kept.assign(avr->flash + z, avr->flash + z + spmPage);
  const int result = core->flashIoctl_(io, ctl, param);
  if (locked)
    std::copy(kept.begin(), kept.end(), avr->flash + z);
  if (erase || write)
    for (const auto& [address, mask] : core->setup_.stuckBits)
      avr->flash[address] |= mask;
  if (erase || write) {
    core->stats_.spmPageWrites += write ? 1 : 0;
    core->spmBusy_ = true;
    avr_regbit_set(avr, flash->selfprgen);
    if ((flash->flags & AVR_SELFPROG_HAVE_RWW) != 0)
      avr_regbit_set(avr, flash->rwwsb);
    const std::uint64_t cycles = core->nsToCycles(core->setup_.spmNs);
    core->spmEndCycle_ = avr->cycle + cycles;
    avr_cycle_timer_register(avr, cycles, onSpmDone, core);  // in place of one under way
  } else if (rwwEnable) {
    avr_regbit_clear(avr, flash->rwwsb);
  }
  return result;
}

// Where its timer stands (simavr counts a timer's delay from the cycle it was registered on).
std::int64_t McuCore::selfProgrammingEndNs() const {
  return spmBusy_ && !halted() ? cyclesToNs(spmEndCycle_) : -1;
}
