#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "devices.h"
#include "line_end.h"
#include "sim_options.h"

// The carrier of a serial line on virtual time, with the simulated devices at its far end. The
// virtual backend of the serial port, clock and pause (virtual_port.cpp) drives it in place of a
// terminal: what the flasher writes reaches the line end a byte every 10 µs, as at 1,000,000
// baud, and what the devices answer comes back as its time comes. Time moves only while the
// flasher writes or waits, so a whole run takes milliseconds and every timing edge falls the same
// way each time. With simulated MCUs on the line, they answer in the model's place, run on the
// same clock: up to wherever the line has got, and while a read waits, up to the line end's next
// event. What happens on the line (the adapter, junk at start, unplugging) is the line end's, as
// on busflash-sim's terminal.
class VirtualCarrier final : public Carrier {
 public:
  // portName: the one name open takes; limitUs: virtual time after which the run counts as hung.
  // Simulated MCUs at the far end run on virtual time.
  VirtualCarrier(Devices& devices, const SimOptions& options, std::string portName,
                 std::int64_t limitUs);
  VirtualCarrier(const VirtualCarrier&) = delete;
  VirtualCarrier& operator=(const VirtualCarrier&) = delete;

  // The serial port's operations, with its statuses.
  int open(const char* name);
  int close();
  int write(const std::uint8_t* bytes, std::size_t count);
  // One byte within limitMs (0: no limit).
  int read(std::uint8_t* byte, std::uint32_t limitMs);
  void pause(std::int64_t us);
  std::int64_t nowUs() const { return now_; }

  // Ends the run: the flasher's last bytes are in; what the devices still owe is not sent.
  void finish();
  bool unplugged() const { return end_.closed(); }

  // What the line end hands over.
  void toFlasher(const std::vector<std::pair<std::int64_t, std::uint8_t>>& bytes) override;
  void pullOut() override { incoming_.clear(); }
  void signal(int number) override;

  // Every write the flasher made, as the line carried it.
  struct Write {
    std::int64_t startUs;
    std::int64_t endUs;  // its last byte has left: the write returns
    std::vector<std::uint8_t> bytes;
  };
  const std::vector<Write>& writes() const { return writes_; }
  // When the flasher read each byte it read.
  const std::vector<std::int64_t>& readsUs() const { return readsUs_; }
  // When the port was last opened and closed; -1 before.
  std::int64_t openedUs() const { return openedUs_; }
  std::int64_t closedUs() const { return closedUs_; }

 private:
  void advanceTo(std::int64_t t);

  LineEnd end_;
  std::string portName_;
  std::int64_t limitUs_;
  std::int64_t now_ = 0;
  bool open_ = false;
  std::deque<std::pair<std::int64_t, std::uint8_t>> incoming_;  // arrival time, byte
  std::vector<Write> writes_;
  std::vector<std::int64_t> readsUs_;
  std::int64_t openedUs_ = -1;
  std::int64_t closedUs_ = -1;
};

// The line the test backend drives; set before the flasher runs.
extern VirtualCarrier* virtualCarrier;
