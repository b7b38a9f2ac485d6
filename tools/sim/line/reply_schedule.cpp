#include "reply_schedule.h"

#include <algorithm>
#include <utility>

ReplySchedule::Taken ReplySchedule::take(Message message, std::int64_t nowUs) {
  if (message.kind == MessageKind::kEntry)
    babbleNextUs_ = -1;  // a babbling device falls quiet in its bootloader
  if (options_.randomSeed && !message.reply.empty())
    message.reply = randomReply();
  if (message.reply.empty() && !message.unplugAfterReply)
    return Taken::kSilent;
  const auto kind = static_cast<std::size_t>(message.kind);
  if (const int extraMs = options_.extraAckMs[kind]; extraMs >= 0) {
    Message extra = message;
    extra.reply = {options_.bus.faults.ack};
    extra.unplugAfterReply = false;
    extra.extraAck = true;
    queue(nowUs + std::int64_t{extraMs} * 1000, std::move(extra));
  }
  const int kindDelay = options_.replyDelayMs[kind];
  const std::int64_t delayMs = kindDelay >= 0 ? kindDelay : options_.delayMs;
  queue(nowUs + delayMs * 1000, std::move(message));
  return Taken::kQueued;
}

// In order of their time: an extra acknowledgement may be due after later replies.
void ReplySchedule::queue(std::int64_t dueUs, Message message) {
  const auto at =
      std::upper_bound(waiting_.begin(), waiting_.end(), dueUs,
                       [](std::int64_t due, const Waiting& w) { return due < w.dueUs; });
  waiting_.insert(at, Waiting{dueUs, std::move(message)});
}

std::int64_t ReplySchedule::babbleDueUs() const {
  return options_.babbleMs == 0 || babbleNextUs_ < 0 ? -1 : babbleNextUs_;
}

std::int64_t ReplySchedule::nextDueUs() const {
  const std::int64_t reply = waiting_.empty() ? -1 : waiting_.front().dueUs;
  const std::int64_t babble = babbleDueUs();
  return babble >= 0 && (reply < 0 || babble < reply) ? babble : reply;
}

bool ReplySchedule::popDue(std::int64_t nowUs, Message& message) {
  if (const std::int64_t babble = babbleDueUs();
      babble >= 0 && babble <= nowUs && (waiting_.empty() || babble < waiting_.front().dueUs)) {
    message = Message{MessageKind::kFlood, 0, babble, babble, {kBabbleByte}, false};
    message.babble = true;
    babbleNextUs_ = babble + std::int64_t{options_.babbleMs} * 1000;
    return true;
  }
  if (waiting_.empty() || waiting_.front().dueUs > nowUs)
    return false;
  message = std::move(waiting_.front().message);
  waiting_.pop_front();
  return true;
}

std::vector<Message> ReplySchedule::dropAll() {
  std::vector<Message> dropped;
  for (Waiting& w : waiting_)
    dropped.push_back(std::move(w.message));
  waiting_.clear();
  babbleNextUs_ = -1;
  return dropped;
}

int ReplySchedule::signalAfter(const Message& message) const {
  const bool after = message.kind == MessageKind::kPage &&
                     static_cast<int>(message.pageAddress / kPageSize) == options_.killAfterPage;
  return after ? options_.killSignal : 0;
}

// 1 to 24 bytes, each an acknowledgement or any byte at all with even odds. The generator is
// our own, so a seed gives the same replies everywhere.
std::vector<std::uint8_t> ReplySchedule::randomReply() {
  if (random_ == 0)
    random_ = *options_.randomSeed;
  auto next = [this] {
    random_ ^= random_ << 13;
    random_ ^= random_ >> 17;
    random_ ^= random_ << 5;
    return random_;
  };
  std::vector<std::uint8_t> reply(1 + next() % 24);
  for (std::uint8_t& byte : reply) {
    const std::uint32_t r = next();
    byte = (r & 0x100) != 0 ? options_.bus.faults.ack : static_cast<std::uint8_t>(r);
  }
  return reply;
}
