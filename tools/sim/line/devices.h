#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "message_reader.h"

class LineEnd;

// How closely a driver on the wall clock kept to it, as the driver saw it: its own stalls, which no
// device is to be blamed for. Zero on virtual time.
struct DriverTiming {
  std::int64_t lateSendNs = 0;  // the latest a byte for the flasher went out after its time
};

// The devices at the far end of the line, as either engine has them: the protocol model, or
// simulated MCUs running real firmware. The line end (line_end.h) hands them the flasher's bytes
// and takes their answers, a carrier (busflash-sim's pseudo-terminal, or the virtual line) moves
// the bytes and keeps the clock, in microseconds; the devices answer and keep the run's record.
class Devices {
 public:
  virtual ~Devices() = default;

  // The flasher's bytes go onto the line, the first from startNs on the line's clock, and are whole
  // at the far end at wholeUs. On the wall clock the devices place them themselves, and startNs
  // is the carrier's last look at the terminal that found nothing (ns on its clock; -1: none): the
  // bytes came after it, and have waited since. Devices that hear the line as it carries them,
  // the MCUs, take them here.
  virtual void onLine(const std::uint8_t* bytes, std::size_t count, std::int64_t startNs,
                      std::int64_t wholeUs) = 0;
  // The same bytes, whole at the far end at nowUs. True when the line must go away at once.
  virtual bool receive(const std::uint8_t* bytes, std::size_t count, std::int64_t nowUs) = 0;

  // The soonest the devices can have an answer due, after nowUs; -1 when none will come.
  virtual std::int64_t nextDueUs(std::int64_t nowUs) const = 0;
  // On the wall clock: the nanoseconds until the devices must run on; -1 when they need no step.
  virtual std::int64_t nextStepNs() const { return -1; }
  // Sends the line end what is due up to toUs, the carrier's clock being at nowUs.
  virtual void sendDue(std::int64_t toUs, std::int64_t nowUs, LineEnd& end) = 0;

  // The line has gone: no waiting answer goes out.
  virtual void lineGone() = 0;
  // The line has gone quiet for good; a message cut off is a violation.
  virtual void finish() = 0;
  // The protocol violations found since the last call, to show.
  virtual std::vector<std::string> newViolations() = 0;

  // Writes the run's report and summary (expected: what --verify names, or nullptr; leftOver:
  // what the flasher left on the terminal; commandStatus -1 for none; timing: how the driver kept
  // to the wall clock). True when every check passed and the summary, if asked for, was written
  // whole.
  virtual bool report(const DeviceFlash* expected, std::vector<std::string> leftOver,
                      int commandStatus, const DriverTiming& timing) = 0;
};
