#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "device_bus.h"
#include "mcu_config.h"
#include "mcu_report.h"

// N simulated microcontrollers running real firmware on one line. It knows nothing of the
// terminal: bytes the flasher wrote go in with the time they were read, and the bytes the MCUs
// answer come out, merged as the line merges them, once their time on the line has come; a file
// descriptor becomes readable whenever some are waiting.
class McuBus {
 public:
  using Clock = std::chrono::steady_clock;

  explicit McuBus(const McuConfig& config);
  ~McuBus();
  McuBus(const McuBus&) = delete;
  McuBus& operator=(const McuBus&) = delete;

  // Loads the firmware (and --app) into every MCU and starts them: time zero is now.
  bool start(std::string& error);

  // Waits until every MCU runs its application, as after --app; false after the limit.
  bool waitForApplications(std::chrono::milliseconds limit);

  // A read of the flasher's bytes begins: until lineIn, no MCU runs to where they could be due.
  void readStarts();
  // The bytes of that read, none perhaps: they go onto the line in order, one byte time each,
  // from the adapter's latency after the read began.
  void lineIn(const std::uint8_t* bytes, std::size_t count);

  // Readable (an eventfd) while takeReplies has bytes to give.
  int wakeFd() const;
  // arrivals, when given, gets when each byte was whole on the line.
  std::vector<std::uint8_t> takeReplies(std::vector<Clock::time_point>* arrivals = nullptr);

  // Stops every MCU and reports; expected, when given, is what each must hold below 0x3A00.
  McuReport stop(const DeviceFlash* expected, const std::string& expectedName);

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};
