#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "firmware_image.h"
#include "wire_steps.h"

// The reader of the flasher's messages on the line, for both engines: which message starts and
// where each ends, what the page frames carried, and what breaks the protocol, all by the rows
// of the run's steps (wire_steps.h): each row's lead byte, length and shape, how often it comes
// and what may follow it. Every device on the line sees every byte, so one reader stands for all
// of them; what they answer is the engine's.

using DeviceFlash = std::array<std::uint8_t, kImageSize>;

// One message read whole, and, from the protocol model, what the devices answer to it.
struct Message {
  MessageKind kind;
  std::uint32_t pageAddress;  // kPage only
  std::int64_t firstUs;       // when its first and last bytes arrived
  std::int64_t lastUs;
  std::vector<std::uint8_t> reply;  // empty: silence
  bool unplugAfterReply = false;
  // Line faults: one acknowledgement more for the message, after its reply; or noise that
  // answers no message at all.
  bool extraAck = false;
  bool babble = false;
};

class MessageReader {
 public:
  explicit MessageReader(const std::array<std::uint8_t, 4>& entry);

  // Takes bytes that arrived at nowUs; appends each message they complete to messages.
  void receive(const std::uint8_t* bytes, std::size_t count, std::int64_t nowUs,
               std::vector<Message>& messages);
  // The message this byte starts, were it to come next; nothing when it starts none.
  std::optional<MessageKind> startedBy(std::uint8_t byte) const;
  // After an entry: the devices' answer sends the flasher into its recovery, not into the run.
  void recoveryFollows();

  // Called when the line has gone quiet for good; a message cut off is a violation.
  void finish();

  const std::vector<std::string>& violations() const { return violations_; }
  // What the page frames carried, whatever the devices made of them.
  const DeviceFlash& carried() const { return carried_; }
  // The attempt within its run of the last entry read, from 1.
  int entryAttempt() const { return entryAttempt_; }
  // The index of the page frame the run expects next.
  int nextPage() const { return static_cast<int>(nextPage_); }
  int runsFinished() const { return runsFinished_; }
  std::uint64_t bytesReceived() const { return offset_; }

 private:
  enum class State { kWaitEntry, kLost, kRecovery, kRun, kPageFrame };

  std::uint8_t leadOf(const Step& step) const;
  const Step* following(std::uint8_t byte) const;
  const Step& awaited() const;
  std::string expected() const;
  std::string recoveryCut() const;
  void take(std::uint8_t byte, std::int64_t nowUs, std::vector<Message>& messages);
  void violation(std::string text);
  void complete(MessageKind kind, std::int64_t nowUs, std::vector<Message>& messages);
  void stepDone(const Step& step, std::int64_t nowUs, std::vector<Message>& messages);
  void entryComplete(std::int64_t nowUs, std::vector<Message>& messages);
  void pageComplete(std::int64_t nowUs, std::vector<Message>& messages);

  std::array<std::uint8_t, 4> entry_;
  DeviceFlash carried_;
  std::vector<std::string> violations_;
  State state_ = State::kWaitEntry;
  std::size_t matched_ = 0;                 // entry bytes matched so far
  int entryAttempt_ = 0;                    // within the current run
  const Step* last_ = &firstStep();         // the step of this run read last
  std::uint32_t repeats_ = 0;               // how often in a row
  std::size_t nextPage_ = 0;                // index of the page expected next
  const Step* recovery_ = &recoveryStep();  // the recovery's row being read
  std::uint32_t repeated_ = 0;              // its bytes so far
  std::array<std::uint8_t, kFrameSize> frame_{};
  std::size_t framePos_ = 0;
  std::int64_t firstUs_ = 0;  // first byte of the message being received
  std::uint64_t offset_ = 0;  // bytes received since start, for the reports
  int runsFinished_ = 0;
};
