#include "message_reader.h"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace {

std::string hexByte(std::uint8_t byte) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", byte);
  return text;
}

// "the count request (0x6E)": a byte of the line's table, in its words.
std::string lineByteText(std::uint8_t byte) {
  return std::string(findLineByte(byte)->role) + " (" + hexByte(byte) + ")";
}

// "finish command": a line byte's role without its article.
std::string roleOf(std::uint8_t byte) {
  const std::string role = findLineByte(byte)->role;
  return role.rfind("the ", 0) == 0 ? role.substr(4) : role;
}

std::string hexAddress(std::uint32_t address) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%04X", address);
  return text;
}

// The reader takes a run's messages by their shape: the entry sequence, then single bytes and
// page frames; the recovery's rows are repeated bytes. A row of another shape needs its reading
// here first.
constexpr bool shapesRead() {
  for (Follows at = followingKind(followsOf(firstStep()), true); at != Follows::kNone;
       at = followingKind(at, true)) {
    const Shape shape = kSteps[static_cast<std::size_t>(at)].shape;
    if (shape != Shape::kByte && shape != Shape::kFrame)
      return false;
  }
  for (Follows at = followsOf(recoveryStep()); at != followsOf(firstStep());
       at = kSteps[static_cast<std::size_t>(at)].next)
    if (kSteps[static_cast<std::size_t>(at)].shape != Shape::kRepeat)
      return false;
  return true;
}
static_assert(shapesRead(), "a row of the run whose shape the reader does not read");

}  // namespace

MessageReader::MessageReader(const std::array<std::uint8_t, 4>& entry) : entry_(entry) {
  carried_.fill(kErasedByte);
}

void MessageReader::receive(const std::uint8_t* bytes, std::size_t count, std::int64_t nowUs,
                            std::vector<Message>& messages) {
  for (std::size_t i = 0; i < count; ++i) {
    take(bytes[i], nowUs, messages);
    ++offset_;
  }
}

// What the recovery had sent when the line went quiet: "after 520 finish commands and 0 reset
// bytes of the recovery (520 and 4 expected)"; empty when it had not begun.
std::string MessageReader::recoveryCut() const {
  std::string sent;
  std::string lengths;
  bool begun = false;
  bool reached = false;
  for (const Step* row = &recoveryStep(); row != &firstStep(); row = nextStep(*row)) {
    reached = reached || row == recovery_;
    const std::uint32_t bytes = row == recovery_ ? repeated_ : reached ? 0 : row->length;
    begun = begun || bytes > 0;
    const char* separator = sent.empty() ? "" : " and ";
    sent += separator + std::to_string(bytes) + " " + roleOf(row->lead) + "s";
    lengths += separator + std::to_string(row->length);
  }
  return begun ? "after " + sent + " of the recovery (" + lengths + " expected)" : "";
}

void MessageReader::finish() {
  if (state_ == State::kPageFrame)
    violation("the line went quiet " + std::to_string(framePos_) +
              " bytes into the frame of page " +
              hexAddress(static_cast<std::uint32_t>(nextPage_ * kPageSize)));
  else if (state_ == State::kRecovery && !recoveryCut().empty())
    violation("the line went quiet " + recoveryCut());
  else if (state_ == State::kWaitEntry && matched_ > 0)
    violation("the line went quiet after " + std::to_string(matched_) +
              " bytes of the entry sequence");
}

void MessageReader::violation(std::string text) {
  violations_.push_back("byte " + std::to_string(offset_) + " of the line: " + std::move(text));
}

void MessageReader::complete(MessageKind kind, std::int64_t nowUs, std::vector<Message>& messages) {
  const std::uint32_t address =
      kind == MessageKind::kPage ? static_cast<std::uint32_t>((nextPage_ - 1) * kPageSize) : 0;
  messages.push_back(Message{kind, address, firstUs_, nowUs, {}});
}

// The entry's lead is the run's own entry sequence's first byte.
std::uint8_t MessageReader::leadOf(const Step& step) const {
  return step.shape == Shape::kSequence ? entry_[0] : step.lead;
}

// The row this byte starts among those the run may take next: the last row again while it has
// not come as often as it does in a run, else the row after it, or one past a row sent with
// --census only.
const Step* MessageReader::following(std::uint8_t byte) const {
  if (repeats_ < last_->times)
    return leadOf(*last_) == byte ? last_ : nullptr;
  for (const Step* next = nextStep(*last_); next != nullptr; next = nextStep(*next)) {
    if (leadOf(*next) == byte)
      return next;
    if (next->when != When::kCensus)
      break;
  }
  return nullptr;
}

// The row every run takes next.
const Step& MessageReader::awaited() const {
  if (repeats_ < last_->times)
    return *last_;
  const Step* next = nextStep(*last_);
  while (next->when == When::kCensus)
    next = nextStep(*next);
  return *next;
}

// What the run waits for, in words: "the count request (0x6E)".
std::string MessageReader::expected() const {
  if (state_ == State::kRecovery)
    return roleOf(recovery_->lead) + " " + std::to_string(repeated_ + 1) + " of " +
           std::to_string(recovery_->length) + " (" + hexByte(recovery_->lead) + ")";
  const Step& next = awaited();
  if (next.shape == Shape::kFrame)
    return "the frame of page " + hexAddress(static_cast<std::uint32_t>(nextPage_ * kPageSize)) +
           " (" + hexByte(next.lead) + ")";
  return lineByteText(next.lead);
}

std::optional<MessageKind> MessageReader::startedBy(std::uint8_t byte) const {
  switch (state_) {
    case State::kWaitEntry:
    case State::kLost:
      if (matched_ == 0 && byte == entry_[0])
        return MessageKind::kEntry;
      return std::nullopt;
    case State::kRecovery:
      if (repeated_ == 0 && byte == recovery_->lead)
        return recovery_->kind;
      return std::nullopt;
    case State::kRun:
      if (const Step* next = following(byte))
        return next->kind;
      if (byte == entry_[0])
        return MessageKind::kEntry;
      return std::nullopt;
    case State::kPageFrame:
      return std::nullopt;
  }
  return std::nullopt;
}

void MessageReader::recoveryFollows() {
  state_ = State::kRecovery;
  recovery_ = &recoveryStep();
  repeated_ = 0;
}

void MessageReader::take(std::uint8_t byte, std::int64_t nowUs, std::vector<Message>& messages) {
  const std::array<std::uint8_t, 4>& entry = entry_;
  switch (state_) {
    case State::kWaitEntry:
    case State::kLost:
      if (byte == entry[matched_]) {
        if (matched_ == 0)
          firstUs_ = nowUs;
        if (++matched_ == entry.size())
          entryComplete(nowUs, messages);
        return;
      }
      if (state_ == State::kWaitEntry) {
        violation("entry sequence byte " + std::to_string(matched_ + 1) + " expected (" +
                  hexByte(entry[matched_]) + "), " + hexByte(byte) + " received");
        state_ = State::kLost;
        entryAttempt_ = 0;
      }
      // Lost: look for the entry sequence again, as a device that fell out of step would.
      matched_ = byte == entry[0] ? 1 : 0;
      if (matched_ == 1)
        firstUs_ = nowUs;
      return;

    case State::kRecovery:
      if (byte != recovery_->lead)
        break;
      if (repeated_++ == 0)
        firstUs_ = nowUs;
      if (repeated_ == recovery_->length) {
        complete(recovery_->kind, nowUs, messages);
        recovery_ = nextStep(*recovery_);
        repeated_ = 0;
        if (recovery_->when != When::kRecovery) {  // the entry again
          state_ = State::kWaitEntry;
          matched_ = 0;
        }
      }
      return;

    case State::kRun:
      firstUs_ = nowUs;
      if (const Step* next = following(byte)) {
        if (next->shape == Shape::kFrame) {
          frame_[0] = byte;
          framePos_ = 1;
          state_ = State::kPageFrame;
        } else {
          stepDone(*next, nowUs, messages);
        }
        return;
      }
      if (byte == entry[0]) {  // a new run begins; the devices listen for the entry again
        state_ = State::kWaitEntry;
        matched_ = 1;
        entryAttempt_ = 0;
        return;
      }
      break;

    case State::kPageFrame: {
      frame_[framePos_++] = byte;
      const std::uint8_t high = static_cast<std::uint8_t>(nextPage_ * kPageSize >> 8);
      if (framePos_ == 2 && byte != 0x00) {
        violation("page address low byte 0x00 expected, " + hexByte(byte) + " received");
        state_ = State::kLost;
        matched_ = 0;
      } else if (framePos_ == 3 && byte != high) {
        violation("page address high byte " + hexByte(high) + " (page " +
                  hexAddress(static_cast<std::uint32_t>(nextPage_ * kPageSize)) + ") expected, " +
                  hexByte(byte) + " received");
        state_ = State::kLost;
        matched_ = 0;
      } else if (framePos_ == kFrameSize) {
        pageComplete(nowUs, messages);
      }
      return;
    }
  }

  violation(expected() + " expected, " + hexByte(byte) + " received");
  state_ = State::kLost;
  matched_ = byte == entry[0] ? 1 : 0;
  entryAttempt_ = 0;
}

// A row read whole; after the run's last, the devices listen for the entry again.
void MessageReader::stepDone(const Step& step, std::int64_t nowUs, std::vector<Message>& messages) {
  repeats_ = &step == last_ ? repeats_ + 1 : 1;
  last_ = &step;
  state_ = State::kRun;
  complete(step.kind, nowUs, messages);
  if (nextStep(step) == nullptr) {
    ++runsFinished_;
    state_ = State::kWaitEntry;
    matched_ = 0;
    entryAttempt_ = 0;
  }
}

void MessageReader::entryComplete(std::int64_t nowUs, std::vector<Message>& messages) {
  ++entryAttempt_;
  // Into the run, unless the devices' answer sends the flasher into its recovery.
  nextPage_ = 0;
  matched_ = 0;
  last_ = &firstStep();
  repeats_ = 0;
  stepDone(firstStep(), nowUs, messages);
}

void MessageReader::pageComplete(std::int64_t nowUs, std::vector<Message>& messages) {
  const std::uint32_t address = static_cast<std::uint32_t>(nextPage_ * kPageSize);
  const std::uint8_t expected = frameChecksum(frame_[2], frame_.data() + kPageHeaderSize);
  if (frame_[kFrameSize - 1] != expected) {
    violation("page " + hexAddress(address) + ": checksum " + hexByte(expected) + " expected, " +
              hexByte(frame_[kFrameSize - 1]) + " received");
    state_ = State::kLost;
    matched_ = 0;
    return;
  }
  std::copy_n(frame_.begin() + kPageHeaderSize, kPageSize, carried_.begin() + address);
  ++nextPage_;
  stepDone(step(MessageKind::kPage), nowUs, messages);
}
