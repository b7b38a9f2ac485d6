#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "devices.h"
#include "sim_options.h"
#include "usb_adapter.h"

// The driver's end of the line, where the devices' answers leave for the flasher, with the
// faults of the transport written once for either clock: the USB adapter's latency timer
// (--adapter-latency), bytes waiting at start (--junk-at-start), and the line going away, at once
// after an answer (--unplug-after-page) or shortly after a message (--unplug-on). Time is in
// microseconds on the driver's clock.
class LineEnd final : public Devices::Line {
 public:
  // What carries the bytes: a pseudo-terminal, or a virtual line.
  class Wire {
   public:
    // Bytes for the flasher, each there to read from its time.
    virtual void toFlasher(const std::vector<std::pair<std::int64_t, std::uint8_t>>& bytes) = 0;
    // The line goes away: what waited to be read goes with it.
    virtual void pullOut() = 0;
    virtual void signal(int number) = 0;

   protected:
    ~Wire() = default;
  };

  LineEnd(const SimOptions& options, Wire& wire);

  // The devices at the far end; then what waits on the line at nowUs before the flasher comes.
  void start(Devices& devices, std::int64_t nowUs);
  // The devices hear the flasher's bytes until the line goes silent.
  bool listening() const { return !gone(); }
  bool closed() const { return closed_; }

  bool gone() const override { return closed_ || closeAtUs_ >= 0; }
  void answer(const std::vector<std::uint8_t>& bytes,
              const std::vector<std::int64_t>& wholeUs) override;
  void signal(int number) override { wire_.signal(number); }
  // The line goes away now.
  void unplug() override;
  // --unplug-on: the devices fall silent as the message arrives at nowUs, and the line goes a
  // little later.
  void unplugSoon(std::int64_t nowUs);
  // At the end of the run: a line about to go, goes.
  void closeIfDue();

  // Brings the line up to nowUs: the adapter's packets reach the flasher, the line goes when due.
  void advance(std::int64_t nowUs);
  // When advance has something to do next; -1 when nothing waits.
  std::int64_t nextUs() const;

 private:
  const SimOptions& options_;
  Wire& wire_;
  Devices* devices_ = nullptr;
  std::optional<UsbAdapter> adapter_;
  bool closed_ = false;
  std::int64_t closeAtUs_ = -1;
};
