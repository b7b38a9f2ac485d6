#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "firmware_image.h"
#include "wire_bytes.h"

// The devices on the simulated line. They all see every byte, so one parser stands for all
// of them; they differ only in the faults they are told to show and in their flash.

using DeviceFlash = std::array<std::uint8_t, kImageSize>;

// Replies are the same for every run unless a fault below changes them.
struct BusFaults {
  int entrySilentAttempts = 0;  // the first entry attempts of a run that get no reply
  int entryReplyBytes = -1;     // length of every entry reply; -1: one acknowledgement per device
  std::vector<std::pair<int, int>> naks;  // (device from 1, page index) not acknowledged
  int silentFromPage = -1;                // page index from which no reply comes at all
  int finalCount = -1;                    // acknowledgements in the finish reply; -1: all devices
  bool countNoAck = false;                // the count reply holds no acknowledgement
  std::uint8_t ack = kAck;                // the byte the devices acknowledge with
  std::vector<std::uint8_t> noise;        // appended to every reply the devices send
  int unplugAfterPage = -1;               // page index after whose reply the line goes away
  int floodPage = -1;                     // page index answered with floodBytes acknowledgements
  int floodBytes = 0;
};

struct BusConfig {
  int devices = 3;
  std::array<std::uint8_t, 4> entry{};
  BusFaults faults;
};

enum class MessageKind { kEntry, kFlood, kReset, kCount, kPage, kFinish };
constexpr std::size_t kMessageKinds = static_cast<std::size_t>(MessageKind::kFinish) + 1;

const char* messageKindName(MessageKind kind);

// One message the bus received whole, and what the devices answer to it.
struct Message {
  MessageKind kind;
  std::uint32_t pageAddress;  // kPage only
  std::int64_t firstUs;       // when its first and last bytes arrived
  std::int64_t lastUs;
  std::vector<std::uint8_t> reply;  // empty: silence
  bool unplugAfterReply;
  // Line faults: one acknowledgement more for the message, after its reply; or noise that
  // answers no message at all.
  bool extraAck = false;
  bool babble = false;
};

struct DeviceState {
  DeviceFlash flash;
  int pagesWritten;
};

class DeviceBus {
 public:
  explicit DeviceBus(const BusConfig& config);

  // Takes bytes that arrived at nowUs; appends each message they complete to messages.
  void receive(const std::uint8_t* bytes, std::size_t count, std::int64_t nowUs,
               std::vector<Message>& messages);

  // Called when the line has gone quiet for good; a message cut off is a violation.
  void finish();

  const std::vector<std::string>& violations() const { return violations_; }
  const std::vector<DeviceState>& devices() const { return devices_; }
  // What the page frames carried, whatever the devices' faults made of them.
  const DeviceFlash& carried() const { return carried_; }
  int runsFinished() const { return runsFinished_; }
  std::uint64_t bytesReceived() const { return offset_; }

 private:
  enum class State { kWaitEntry, kLost, kRecovery, kCommand, kPageFrame };

  void take(std::uint8_t byte, std::int64_t nowUs, std::vector<Message>& messages);
  void violation(std::string text);
  void complete(MessageKind kind, std::int64_t nowUs, std::vector<Message>& messages,
                std::vector<std::uint8_t> reply, bool unplug = false);
  std::vector<std::uint8_t> answer(int acks) const;
  void entryComplete(std::int64_t nowUs, std::vector<Message>& messages);
  void pageComplete(std::int64_t nowUs, std::vector<Message>& messages);

  BusConfig config_;
  std::vector<DeviceState> devices_;
  DeviceFlash carried_;
  std::vector<std::string> violations_;
  State state_ = State::kWaitEntry;
  std::size_t matched_ = 0;     // entry bytes matched so far
  int entryAttempt_ = 0;        // within the current run
  bool counted_ = false;        // the count request of this run came
  std::size_t nextPage_ = 0;    // index of the page expected next
  std::size_t floodBytes_ = 0;  // finish commands of the recovery so far
  std::size_t resetBytes_ = 0;  // reset bytes of the recovery so far
  std::array<std::uint8_t, kFrameSize> frame_{};
  std::size_t framePos_ = 0;
  std::int64_t firstUs_ = 0;  // first byte of the message being received
  std::uint64_t offset_ = 0;  // bytes received since start, for the reports
  int runsFinished_ = 0;
};
