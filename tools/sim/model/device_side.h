#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "device_bus.h"
#include "reply_schedule.h"
#include "run_record.h"
#include "sim_options.h"

// The devices at the far end of the line, whatever carries its bytes (a pseudo-terminal, or a
// line on virtual time in the tests): the bus model, the line's faults and the run's record.
// The caller moves the bytes and keeps the clock, in microseconds. With --firmware the model
// only reads the messages, for their timing: real firmware answers for itself.
class DeviceSide {
 public:
  DeviceSide(const SimOptions& options, RunRecord& record)
      : options_(options), bus_(options.bus), schedule_(options), record_(record) {}

  // Takes the bytes that arrived at nowUs. True when the line must go away at once.
  bool receive(const std::uint8_t* bytes, std::size_t count, std::int64_t nowUs);
  // Takes the messages reader() completed from bytes that arrived at nowUs, where the bytes go
  // to simulated MCUs first. True when the line must go away at once.
  bool take(const std::vector<Message>& messages, std::int64_t nowUs);

  // When the next reply is due; -1 when none waits.
  std::int64_t nextDueUs() const { return schedule_.nextDueUs(); }
  // The next reply due at nowUs, to put on the line.
  bool popDue(std::int64_t nowUs, Message& reply) { return schedule_.popDue(nowUs, reply); }

  // What follows a reply that went on the line at nowUs.
  struct AfterReply {
    int signal;   // to send the flasher; 0 for none
    bool unplug;  // the line goes away now
  };
  AfterReply sent(const Message& reply, std::int64_t nowUs);

  // The line has gone: no waiting reply will go out.
  void lineGone();
  // The line has gone quiet for good; a message cut off is a violation.
  void finish();

  // The protocol violations found since the last call, to show.
  std::vector<std::string> newViolations();

  const DeviceBus& bus() const { return bus_; }
  // The one reader of the flasher's bytes, for the MCUs to hand them to.
  DeviceBus& reader() { return bus_; }

 private:
  bool modelAnswers() const { return options_.mcu.firmwarePath.empty(); }

  const SimOptions& options_;
  DeviceBus bus_;
  ReplySchedule schedule_;
  RunRecord& record_;
  std::size_t violationsShown_ = 0;
};
