#pragma once

#include <array>
#include <cstdint>

#include "message_reader.h"

// The runs acknowledged throughout: every message of a run that the devices acknowledge (the
// rows of wire_steps.h: the count request, all 29 pages and the finish command) brought exactly
// one acknowledgement per device to the flasher. Only then may the flasher
// report success. The same count for the protocol model's replies and for what simulated MCUs
// put on the line.
class AcknowledgedRuns {
 public:
  explicit AcknowledgedRuns(int devices) : devices_(devices) {}

  // A message, and the acknowledgements that reached the flasher for it.
  void answered(MessageKind kind, int acks);
  // One acknowledgement too many, after the reply it belongs to: its run is not acknowledged,
  // even when the finish has counted it already.
  void extraAck();

  int count() const { return runs_; }

 private:
  int devices_;
  bool acknowledged_ = false;  // every device acknowledged everything of the current run
  std::array<std::uint32_t, kMessageKinds> times_{};  // by kind: acknowledged by every device
  bool finishCounted_ = false;  // the last finish counted a run, and no entry came since
  int runs_ = 0;
};
