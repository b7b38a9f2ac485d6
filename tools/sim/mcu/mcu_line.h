#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "mcu_config.h"
#include "mcu_report.h"
#include "message_reader.h"
#include "reply_merge.h"
#include "silence_from_page.h"

// A byte the MCUs put on the line, merged as the line merges them.
struct McuLineByte {
  std::int64_t endNs;  // its stop bit's end: when the flasher's receiver has it
  std::uint8_t value;
};

// The line between the flasher and N MCUs, in nanoseconds of the MCUs' time throughout. The
// flasher's bytes reach each MCU as its faults let them (--damage, --drop, --insert,
// --insert-after, --corrupt), each at its time on the line; what the MCUs send is merged as the
// shared pair merges it, accounted to the message it answers, and silenced from --silent-from-page
// on.
class McuLine {
 public:
  // What each MCU receives: bytes with the times their start bits reach it.
  using Deliveries = std::vector<std::vector<std::pair<std::int64_t, std::uint8_t>>>;

  // reader reads the flasher's messages as the bytes go onto the line.
  McuLine(const McuConfig& config, MessageReader& reader);

  // The flasher's bytes on the line from startNs, or once it is free, one byte time each, and
  // read whole at readNs: appends what each MCU receives, and the messages the reader completed.
  void carry(const std::uint8_t* bytes, std::size_t count, std::int64_t startNs,
             std::int64_t readNs, Deliveries& deliveries, std::vector<Message>& messages);
  // Where the flasher's bytes given so far end: more can start there at the soonest.
  std::int64_t freeNs() const { return lineFreeNs_; }
  // A byte's time on the line, at its rate.
  std::int64_t byteNs() const { return byteNs_; }

  // From the MCUs: a byte MCU mcu (from 0) sent from startNs to endNs, and how far it has run.
  void transmit(int mcu, std::int64_t startNs, std::int64_t endNs, std::uint8_t value);
  void progress(int mcu, std::int64_t ns);
  // Settles what no later byte can overlap any more; at the end, everything.
  void settle();
  void settleAll();
  // Where the first byte not yet settled starts; INT64_MAX when none waits.
  std::int64_t firstPendingStartNs() const { return replies_.firstPendingStartNs(); }
  // The settled bytes that reach the flasher, in order.
  std::vector<McuLineByte> takeReplies();

  // The books, for the report.
  int collisions() const { return collisions_; }
  int collisionsOf(int mcu) const { return collisionsOf_[static_cast<std::size_t>(mcu)]; }
  const std::vector<McuPageWrite>& pageWrites(int mcu) const {
    return pageWrites_[static_cast<std::size_t>(mcu)];
  }
  double finishAnswerMs(int mcu) const { return finishAnswers_[static_cast<std::size_t>(mcu)]; }
  // As the protocol model counts them, from the acknowledgements that reached the flasher.
  int acknowledgedRuns() const;

 private:
  struct MessageSeen {
    MessageKind kind;
    std::uint32_t pageAddress;
    std::int64_t endNs;  // its last byte's stop bit on the line
    int acks = 0;        // acknowledgements that reached the flasher for it
  };
  enum class FaultState { kPending, kActive, kDone };

  void startMessage(std::uint8_t first);
  std::vector<const McuLineFault*> faultsHere(LineFaultType type, std::size_t offset) const;
  std::vector<const McuLineFault*> faultsOfMessage(LineFaultType type) const;
  std::uint8_t heardBy(int mcu, std::uint8_t value) const;
  void messageEnded(const Message& message);
  void settle(const std::vector<MergedByte>& bytes);

  int mcus_;
  SilenceFromPage silence_;
  MessageReader& reader_;
  std::vector<McuLineFault> faults_;  // --corrupt first, then the line's faults as given
  std::vector<FaultState> faultStates_;

  // The flasher's side.
  std::int64_t byteNs_;
  std::int64_t lineFreeNs_ = 0;
  std::int64_t afterInsertsEndNs_ = 0;  // the end of the bytes --insert-after put on the line
  std::size_t messageByte_ = 0;         // bytes of the message under way
  std::int64_t silentFromNs_ = -1;      // where the silence starts on the line

  // The MCUs' side.
  ReplyMerge replies_;
  std::vector<MessageSeen> messages_;
  std::vector<McuLineByte> ready_;
  int collisions_ = 0;
  std::vector<int> collisionsOf_;
  std::vector<std::vector<McuPageWrite>> pageWrites_;
  std::vector<double> finishAnswers_;
};
