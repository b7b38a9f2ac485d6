#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "carrier.h"
#include "devices.h"
#include "sim_options.h"
#include "usb_adapter.h"

// The line between the flasher and the devices, both ways, for either clock: the flasher's bytes
// reach the devices through it, their answers leave through it, and it says when anything happens
// next, so that a carrier only moves the bytes and keeps the clock. The faults of the transport
// are written here once: the USB adapter's latency timer (--adapter-latency), bytes waiting at
// start (--junk-at-start), and the line going away, at once after an answer
// (--unplug-after-page) or shortly after a message (--unplug-on). Time is in microseconds on the
// carrier's clock.
class LineEnd final {
 public:
  LineEnd(const SimOptions& options, Carrier& carrier);

  // The devices at the far end; then what waits on the line at nowUs before the flasher comes.
  void start(Devices& devices, std::int64_t nowUs);
  // The devices hear the flasher's bytes until the line goes silent.
  bool listening() const { return !gone(); }
  bool closed() const { return closed_; }

  // The flasher's bytes go onto the line, the first from startNs on the carrier's clock (-1: not
  // known; see Devices::onLine), and are whole at the far end at wholeUs.
  void onLine(const std::uint8_t* bytes, std::size_t count, std::int64_t startNs,
              std::int64_t wholeUs);
  // The same bytes, whole at the far end at nowUs: the devices read them, and the line goes a
  // little later when they complete the message --unplug-on names.
  void fromFlasher(const std::uint8_t* bytes, std::size_t count, std::int64_t nowUs);
  // The protocol violations the devices found since the last call.
  std::vector<std::string> newViolations() { return devices_->newViolations(); }

  // When the devices' next answer can be due, after nowUs; -1 when none will come.
  std::int64_t nextAnswerUs(std::int64_t nowUs) const { return devices_->nextDueUs(nowUs); }
  // When the line itself has something to do next (the adapter's packet, the line going); -1
  // when nothing waits.
  std::int64_t nextUs() const;
  // The sooner of the two.
  std::int64_t nextEventUs(std::int64_t nowUs) const;
  // On the wall clock: the nanoseconds until the devices must run on; -1 when they need none.
  std::int64_t nextStepNs() const { return devices_->nextStepNs(); }
  // Brings the line up to toUs, the carrier's clock being at nowUs: the answers due go out, the
  // adapter's packets reach the flasher, the line goes when due.
  void runTo(std::int64_t toUs, std::int64_t nowUs);

  // Where the devices' answers go.
  // Nothing more goes out: the line has gone, or is about to.
  bool gone() const { return closed_ || closeAtUs_ >= 0; }
  // Bytes towards the flasher, each with the time it is whole on the line.
  void answer(const std::vector<std::uint8_t>& bytes, const std::vector<std::int64_t>& wholeUs);
  // After an answer: a signal for the flasher, or the line pulled out now.
  void signal(int number) { carrier_.signal(number); }
  void unplug();

  // At the end of the run: a line about to go, goes.
  void closeIfDue();
  // The line has gone quiet for good: a message cut off is a violation.
  void finish();
  // What the devices still owe is not sent.
  void dropOwed() { devices_->lineGone(); }

 private:
  // --unplug-on: the devices fall silent as the message arrives at nowUs, and the line goes a
  // little later.
  void unplugSoon(std::int64_t nowUs);
  // The adapter's packets reach the flasher, the line goes when due.
  void advance(std::int64_t nowUs);

  const SimOptions& options_;
  Carrier& carrier_;
  Devices* devices_ = nullptr;
  std::optional<UsbAdapter> adapter_;
  bool closed_ = false;
  std::int64_t closeAtUs_ = -1;
};
