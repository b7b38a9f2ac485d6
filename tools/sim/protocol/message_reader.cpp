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

std::string hexAddress(std::uint32_t address) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%04X", address);
  return text;
}

}  // namespace

const char* messageKindName(MessageKind kind) {
  switch (kind) {
    case MessageKind::kEntry:
      return "entry";
    case MessageKind::kFlood:
      return "flood";
    case MessageKind::kReset:
      return "reset";
    case MessageKind::kCount:
      return "count";
    case MessageKind::kPage:
      return "page";
    case MessageKind::kFinish:
      return "finish";
    case MessageKind::kCensus:
      return "census";
    case MessageKind::kLastCensus:
      return "last-census";
  }
  return "?";
}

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

void MessageReader::finish() {
  if (state_ == State::kPageFrame)
    violation("the line went quiet " + std::to_string(framePos_) +
              " bytes into the frame of page " +
              hexAddress(static_cast<std::uint32_t>(nextPage_ * kPageSize)));
  else if (state_ == State::kRecovery && (floodBytes_ > 0 || resetBytes_ > 0))
    violation("the line went quiet after " + std::to_string(floodBytes_) + " finish commands and " +
              std::to_string(resetBytes_) + " reset bytes of the recovery (" +
              std::to_string(kFinishFloodCount) + " and " + std::to_string(kResetByteCount) +
              " expected)");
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

std::optional<MessageKind> MessageReader::startedBy(std::uint8_t byte) const {
  switch (state_) {
    case State::kWaitEntry:
    case State::kLost:
      if (matched_ == 0 && byte == entry_[0])
        return MessageKind::kEntry;
      return std::nullopt;
    case State::kRecovery:
      if (floodBytes_ == 0 && byte == kFinishCommand)
        return MessageKind::kFlood;
      if (floodBytes_ == kFinishFloodCount && resetBytes_ == 0 && byte == kResetByte)
        return MessageKind::kReset;
      return std::nullopt;
    case State::kCommand:
      if (!counted_ && byte == kCountRequest)
        return MessageKind::kCount;
      if (counted_ && nextPage_ < kPageCount && byte == kPageCommand)
        return MessageKind::kPage;
      if (counted_ && nextPage_ == kPageCount && byte == kFinishCommand)
        return MessageKind::kFinish;
      if (const std::optional<MessageKind> census = censusStartedBy(byte))
        return census;
      if (byte == entry_[0])
        return MessageKind::kEntry;
      return std::nullopt;
    case State::kPageFrame:
      return std::nullopt;
  }
  return std::nullopt;
}

// A census request, where busflash --census sends one: after the count, before the first page,
// and after the last page, before the finish; once each.
std::optional<MessageKind> MessageReader::censusStartedBy(std::uint8_t byte) const {
  if (!counted_ || census_)
    return std::nullopt;
  if (nextPage_ == 0 && byte == kCensusRequest)
    return MessageKind::kCensus;
  if (nextPage_ == kPageCount && byte == kLastCensusRequest)
    return MessageKind::kLastCensus;
  return std::nullopt;
}

void MessageReader::recoveryFollows() {
  state_ = State::kRecovery;
  floodBytes_ = 0;
  resetBytes_ = 0;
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
      if (floodBytes_ < kFinishFloodCount) {
        if (byte != kFinishCommand)
          break;
        if (floodBytes_++ == 0)
          firstUs_ = nowUs;
        if (floodBytes_ == kFinishFloodCount)
          complete(MessageKind::kFlood, nowUs, messages);
        return;
      }
      if (byte != kResetByte)
        break;
      if (resetBytes_++ == 0)
        firstUs_ = nowUs;
      if (resetBytes_ == kResetByteCount) {
        complete(MessageKind::kReset, nowUs, messages);
        state_ = State::kWaitEntry;
        matched_ = 0;
      }
      return;

    case State::kCommand:
      firstUs_ = nowUs;
      if (!counted_ && byte == kCountRequest) {
        counted_ = true;
        complete(MessageKind::kCount, nowUs, messages);
        return;
      }
      if (const std::optional<MessageKind> census = censusStartedBy(byte)) {
        census_ = true;
        complete(*census, nowUs, messages);
        return;
      }
      if (counted_ && nextPage_ < kPageCount && byte == kPageCommand) {
        census_ = false;
        frame_[0] = byte;
        framePos_ = 1;
        state_ = State::kPageFrame;
        return;
      }
      if (counted_ && nextPage_ == kPageCount && byte == kFinishCommand) {
        census_ = false;
        complete(MessageKind::kFinish, nowUs, messages);
        ++runsFinished_;
        state_ = State::kWaitEntry;
        matched_ = 0;
        entryAttempt_ = 0;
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

  std::string expected;
  if (state_ == State::kRecovery)
    expected = floodBytes_ < kFinishFloodCount
                   ? "finish command " + std::to_string(floodBytes_ + 1) + " of " +
                         std::to_string(kFinishFloodCount) + " (" + hexByte(kFinishCommand) + ")"
                   : "reset byte " + std::to_string(resetBytes_ + 1) + " of " +
                         std::to_string(kResetByteCount) + " (" + hexByte(kResetByte) + ")";
  else if (!counted_)
    expected = lineByteText(kCountRequest);
  else if (nextPage_ < kPageCount)
    expected = "the frame of page " +
               hexAddress(static_cast<std::uint32_t>(nextPage_ * kPageSize)) + " (" +
               hexByte(kPageCommand) + ")";
  else
    expected = lineByteText(kFinishCommand);
  violation(expected + " expected, " + hexByte(byte) + " received");
  state_ = State::kLost;
  matched_ = byte == entry[0] ? 1 : 0;
  entryAttempt_ = 0;
}

void MessageReader::entryComplete(std::int64_t nowUs, std::vector<Message>& messages) {
  ++entryAttempt_;
  // Into the run, unless the devices' answer sends the flasher into its recovery.
  state_ = State::kCommand;
  counted_ = false;
  census_ = false;
  nextPage_ = 0;
  matched_ = 0;
  complete(MessageKind::kEntry, nowUs, messages);
}

void MessageReader::pageComplete(std::int64_t nowUs, std::vector<Message>& messages) {
  const std::uint32_t address = static_cast<std::uint32_t>(nextPage_ * kPageSize);
  unsigned sum = frame_[2];
  for (std::size_t k = 0; k < kPageSize; ++k)
    sum += frame_[kPageHeaderSize + k];
  const std::uint8_t expected = static_cast<std::uint8_t>(sum);
  if (frame_[kFrameSize - 1] != expected) {
    violation("page " + hexAddress(address) + ": checksum " + hexByte(expected) + " expected, " +
              hexByte(frame_[kFrameSize - 1]) + " received");
    state_ = State::kLost;
    matched_ = 0;
    return;
  }
  std::copy_n(frame_.begin() + kPageHeaderSize, kPageSize, carried_.begin() + address);
  ++nextPage_;
  state_ = State::kCommand;
  complete(MessageKind::kPage, nowUs, messages);
}
