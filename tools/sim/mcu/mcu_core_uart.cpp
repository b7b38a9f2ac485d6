// The UART of McuCore as the line has it: the flasher's bytes into its receiver at their time on
// the line, what it transmits out to the listener at its own rate, and the RS-485 driver's pin
// watched over every byte it sends.

#include <avr_uart.h>
#include <sim_avr.h>

#include <algorithm>

#include "mcu_core.h"

namespace {

constexpr std::uint64_t kInstructionCycles = 8;  // an instruction and the taking of an interrupt

}  // namespace

void McuCore::receive(const std::vector<std::pair<std::int64_t, std::uint8_t>>& bytes) {
  arriving_.insert(arriving_.end(), bytes.begin(), bytes.end());
}

// How far behind real time an MCU runs shows where it meets the line: a byte it sends leaves
// this late.
//
// A byte written to UDR goes out once the one before it has: the shift register takes it, and
// one bit time later the data register is free for the next (UDRE), a byte before the transmit
// is complete (TXC). simavr frees it only with TXC.
void McuCore::onOutput(avr_irq_t*, std::uint32_t value, void* param) {
  auto* core = static_cast<McuCore*>(param);
  avr_t* avr = core->avr_;
  const std::int64_t written = core->cyclesToNs(avr->cycle);
  if (core->realTime_)
    core->stats_.maxBehindNs = std::max(core->stats_.maxBehindNs, core->nowNs() - written);
  const std::int64_t frameNs = core->cyclesToNs(core->uart_->cycles_per_byte);
  const std::int64_t start = std::max(written, core->txFreeNs_);
  core->txFreeNs_ = start + frameNs;
  const std::uint64_t bitCycles = core->uart_->cycles_per_byte / 10;
  // In place of one under way (simavr's register cancels it first).
  avr_cycle_timer_register(avr, core->nsToCycles(start) + bitCycles - avr->cycle,
                           onTransmitBufferFree, core);
  if (core->setup_.txenPort != 0) {
    if (core->enabled_)
      core->sentWhileEnabled_.emplace_back(start, start + frameNs);
    else
      ++core->stats_.bytesWithoutEnable;
  }
  core->listener_.transmitted(core->setup_.number, start, start + frameNs,
                              static_cast<std::uint8_t>(value));
}

std::uint64_t McuCore::onTransmitBufferFree(avr_t* avr, std::uint64_t, void* param) {
  auto* core = static_cast<McuCore*>(param);
  avr_raise_interrupt(avr, &core->uart_->udrc);
  return 0;
}

// The driver must be on for every bit of every byte the MCU sends, and off soon after, or it
// holds the pair against the next device's answer.
void McuCore::onEnablePin(avr_irq_t*, std::uint32_t value, void* param) {
  auto* core = static_cast<McuCore*>(param);
  const bool on = (value != 0) == core->setup_.txenActiveHigh;
  if (on == core->enabled_)
    return;
  const std::int64_t now = core->cyclesToNs(core->avr_->cycle);
  core->enabled_ = on;
  if (on) {
    core->enabledSinceNs_ = now;
    core->sentWhileEnabled_.clear();
    return;
  }
  std::int64_t lastEnd = core->enabledSinceNs_;
  for (const auto& [start, end] : core->sentWhileEnabled_) {
    if (end > now)
      ++core->stats_.bytesWithoutEnable;  // cut off before its stop bit
    lastEnd = std::max(lastEnd, end);
  }
  core->stats_.longestHoldNs = std::max(core->stats_.longestHoldNs, now - lastEnd);
}

// simavr takes a byte time (its own, counting a parity bit that 8N1 lacks) from input to the
// receive flag; each byte goes in at its start bit, so that the flag rises at its stop bit.
std::uint64_t McuCore::onInputDue(avr_t* avr, std::uint64_t when, void* param) {
  auto* core = static_cast<McuCore*>(param);
  while (!core->input_.empty() && core->input_.front().first <= avr->cycle) {
    core->fixUartTiming();
    avr_raise_irq(core->uartIn_, core->input_.front().second);
    core->input_.pop_front();
  }
  return core->input_.empty() ? 0 : std::max<std::uint64_t>(core->input_.front().first, when + 1);
}

// Byte times as the line has them: start, data, parity if any and stop bits at the rate UBRR
// and U2X give.
void McuCore::fixUartTiming() {
  avr_t* avr = avr_;
  avr_uart_t* uart = uart_;
  const std::uint32_t ubrr = avr_regbit_get(avr, uart->ubrrl) | avr_regbit_get(avr, uart->ubrrh)
                                                                    << 8;
  const std::uint32_t bitCycles = (ubrr + 1) * (avr_regbit_get(avr, uart->u2x) ? 8 : 16);
  static const int kDataBits[] = {5, 6, 7, 8, 8, 8, 8, 9};
  const int data =
      kDataBits[avr_regbit_get(avr, uart->ucsz) | avr_regbit_get(avr, uart->ucsz2) << 2];
  const int parity = (avr->data[uart->r_ucsrc] & 0x30) != 0 ? 1 : 0;  // UPMn1:0
  const int stop = 1 + avr_regbit_get(avr, uart->usbs);
  const std::uint32_t cyclesPerByte =
      bitCycles * static_cast<std::uint32_t>(1 + data + parity + stop);
  uart->cycles_per_byte = cyclesPerByte;
  // The division only when the rate changed: this runs for every step and every byte.
  if (bitCycles != uartBitCycles_) {
    uartBitCycles_ = bitCycles;
    stats_.baud = setup_.frequencyHz / bitCycles;
  }
}

void McuCore::takeInput() {
  if (arriving_.empty())
    return;
  for (const auto& [ns, value] : arriving_) {
    std::uint64_t cycle = nsToCycles(ns);
    // A core stops only between instructions, a few cycles past where it was run to, and the
    // line's next byte may start right there: it goes in at once.
    if (cycle < avr_->cycle && avr_->cycle - cycle <= kInstructionCycles)
      cycle = avr_->cycle;
    if (cycle < avr_->cycle) {
      ++stats_.lateInputs;
      cycle = avr_->cycle;
    }
    input_.emplace_back(cycle, value);
  }
  arriving_.clear();
  scheduleInput();
}

void McuCore::scheduleInput() {
  if (input_.empty())
    avr_cycle_timer_cancel(avr_, onInputDue, this);
  else
    avr_cycle_timer_register(
        avr_, std::max<std::uint64_t>(input_.front().first, avr_->cycle + 1) - avr_->cycle,
        onInputDue, this);
}
