#include "mcu_line.h"

#include <algorithm>
#include <optional>

#include "acknowledged_runs.h"

namespace {

// --corrupt: one bit of one data byte of the page's frame, in every run.
constexpr std::uint8_t kCorruptionMask = 0x04;
constexpr std::size_t kCorruptedOffset = kPageHeaderSize + 100;

double toMs(std::int64_t ns) {
  return static_cast<double>(ns) / 1e6;
}

}  // namespace

McuLine::McuLine(const McuConfig& config, MessageReader& reader)
    : mcus_(config.devices),
      silence_(config.silentFromPage),
      reader_(reader),
      byteNs_(lineByteNs(config)),
      replies_(config.devices, byteNs_),
      collisionsOf_(static_cast<std::size_t>(config.devices), 0),
      pageWrites_(static_cast<std::size_t>(config.devices)),
      finishAnswers_(static_cast<std::size_t>(config.devices), -1) {
  if (config.corruptDevice > 0) {
    McuLineFault corrupt;
    corrupt.type = LineFaultType::kFlip;
    corrupt.mcu = config.corruptDevice;
    corrupt.kind = MessageKind::kPage;
    corrupt.page = config.corruptPage;
    corrupt.offset = kCorruptedOffset;
    corrupt.value = kCorruptionMask;
    corrupt.everyTime = true;
    faults_.push_back(corrupt);
  }
  faults_.insert(faults_.end(), config.lineFaults.begin(), config.lineFaults.end());
  faultStates_.assign(faults_.size(), FaultState::kPending);
}

// The byte that starts the flasher's next message: which message it is, as the reader has it,
// and so which faults act in it.
void McuLine::startMessage(std::uint8_t first) {
  const std::optional<MessageKind> kind = reader_.startedBy(first);
  const int page = reader_.nextPage();
  for (std::size_t k = 0; k < faults_.size(); ++k) {
    const McuLineFault& fault = faults_[k];
    FaultState& state = faultStates_[k];
    if (state == FaultState::kActive)
      state = fault.everyTime ? FaultState::kPending : FaultState::kDone;
    if (state == FaultState::kPending && kind && fault.kind == *kind &&
        (fault.kind != MessageKind::kPage || fault.page == page))
      state = FaultState::kActive;
  }
}

// The faults of the current message of this type at this byte.
std::vector<const McuLineFault*> McuLine::faultsHere(LineFaultType type, std::size_t offset) const {
  std::vector<const McuLineFault*> here;
  for (const McuLineFault* fault : faultsOfMessage(type))
    if (fault->offset == offset)
      here.push_back(fault);
  return here;
}

// The faults of the current message of this type, wherever they act in it.
std::vector<const McuLineFault*> McuLine::faultsOfMessage(LineFaultType type) const {
  std::vector<const McuLineFault*> here;
  for (std::size_t k = 0; k < faults_.size(); ++k)
    if (faultStates_[k] == FaultState::kActive && faults_[k].type == type)
      here.push_back(&faults_[k]);
  return here;
}

// What MCU mcu (from 1) hears of the byte under way: bits flipped, then a byte damaged.
std::uint8_t McuLine::heardBy(int mcu, std::uint8_t value) const {
  for (std::size_t k = 0; k < faults_.size(); ++k) {
    const McuLineFault& fault = faults_[k];
    if (faultStates_[k] != FaultState::kActive || fault.mcu != mcu || fault.offset != messageByte_)
      continue;
    if (fault.type == LineFaultType::kFlip)
      value ^= fault.value;
    else if (fault.type == LineFaultType::kDamage)
      value = fault.value;
  }
  return value;
}

void McuLine::carry(const std::uint8_t* bytes, std::size_t count, std::int64_t startNs,
                    std::int64_t readNs, Deliveries& deliveries, std::vector<Message>& messages) {
  for (std::size_t i = 0; i < count; ++i) {
    if (messageByte_ == 0) {
      startMessage(bytes[i]);
      for (const McuLineFault* fault : faultsHere(LineFaultType::kInsert, 0)) {
        for (std::uint8_t extra : fault->bytes) {
          const std::int64_t atNs = std::max({startNs, lineFreeNs_, afterInsertsEndNs_});
          lineFreeNs_ = atNs + byteNs_;
          deliveries[static_cast<std::size_t>(fault->mcu - 1)].emplace_back(atNs, extra);
        }
      }
    }
    // A byte inserted after the last message goes before anything that follows it.
    const std::int64_t atNs = std::max({startNs, lineFreeNs_, afterInsertsEndNs_});
    lineFreeNs_ = atNs + byteNs_;
    const auto dropped = faultsHere(LineFaultType::kDrop, messageByte_);
    for (int mcu = 1; mcu <= mcus_; ++mcu) {
      if (std::none_of(dropped.begin(), dropped.end(),
                       [mcu](const McuLineFault* fault) { return fault->mcu == mcu; }))
        deliveries[static_cast<std::size_t>(mcu - 1)].emplace_back(atNs, heardBy(mcu, bytes[i]));
    }
    ++messageByte_;
    const std::size_t before = messages.size();
    reader_.receive(bytes + i, 1, readNs / 1000, messages);
    // Bytes for one MCU after a message: on the line for their byte times, from MS after
    // its last byte (the flasher's next message comes after its reply window).
    if (messages.size() > before) {
      for (const McuLineFault* fault : faultsOfMessage(LineFaultType::kInsertAfter)) {
        std::int64_t extraNs = lineFreeNs_ + std::int64_t{fault->afterMs} * 1000000;
        for (std::uint8_t extra : fault->bytes) {
          deliveries[static_cast<std::size_t>(fault->mcu - 1)].emplace_back(extraNs, extra);
          extraNs += byteNs_;
        }
        afterInsertsEndNs_ = std::max(afterInsertsEndNs_, extraNs);
      }
    }
    // Known before any MCU can answer them: an answer starts after the message's last byte.
    for (std::size_t m = before; m < messages.size(); ++m)
      messageEnded(messages[m]);
  }
}

// A message of the flasher's, whole on the line where it is free now: the next byte starts
// another.
void McuLine::messageEnded(const Message& message) {
  messageByte_ = 0;
  if (silence_.starts(message))
    silentFromNs_ = lineFreeNs_;
  messages_.push_back(MessageSeen{message.kind, message.pageAddress, lineFreeNs_});
}

void McuLine::transmit(int mcu, std::int64_t startNs, std::int64_t endNs, std::uint8_t value) {
  replies_.transmit(mcu, startNs, endNs, value);
}

void McuLine::progress(int mcu, std::int64_t ns) {
  replies_.progress(mcu, ns);
}

void McuLine::settle() {
  settle(replies_.takeSettled());
}

void McuLine::settleAll() {
  settle(replies_.takeAll());
}

std::vector<McuLineByte> McuLine::takeReplies() {
  std::vector<McuLineByte> replies = std::move(ready_);
  ready_.clear();
  return replies;
}

// Merged bytes: accounted to the message they answer, then on their way to the flasher.
void McuLine::settle(const std::vector<MergedByte>& bytes) {
  for (const MergedByte& byte : bytes) {
    if (byte.mcus.size() > 1) {
      ++collisions_;
      for (int mcu : byte.mcus)
        ++collisionsOf_[static_cast<std::size_t>(mcu)];
    }
    const auto after =
        std::upper_bound(messages_.begin(), messages_.end(), byte.startNs,
                         [](std::int64_t ns, const MessageSeen& m) { return ns < m.endNs; });
    MessageSeen* answered = after == messages_.begin() ? nullptr : &*(after - 1);
    if (answered != nullptr) {
      for (std::size_t k = 0; k < byte.mcus.size(); ++k) {
        if (byte.sent[k] != kAck)
          continue;
        const auto mcu = static_cast<std::size_t>(byte.mcus[k]);
        const std::int64_t answerNs = byte.startNs - answered->endNs;
        if (answered->kind == MessageKind::kPage)
          pageWrites_[mcu].push_back(McuPageWrite{answered->pageAddress, toMs(answerNs)});
        else if (answered->kind == MessageKind::kFinish)
          finishAnswers_[mcu] = toMs(answerNs);
      }
    }
    if (silentFromNs_ >= 0 && byte.startNs >= silentFromNs_)
      continue;
    if (answered != nullptr && byte.value == kAck)
      ++answered->acks;
    ready_.push_back(McuLineByte{byte.endNs, byte.value});
  }
}

int McuLine::acknowledgedRuns() const {
  AcknowledgedRuns runs(mcus_);
  for (const MessageSeen& m : messages_)
    runs.answered(m.kind, m.acks);
  return runs.count();
}
