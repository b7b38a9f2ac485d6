#include "reply_schedule.h"

#include <utility>

ReplySchedule::Taken ReplySchedule::take(Message message, std::int64_t nowUs) {
  if (options_.unplugOn == message.kind)
    return Taken::kUnplug;
  if (options_.randomSeed && !message.reply.empty())
    message.reply = randomReply();
  if (message.reply.empty() && !message.unplugAfterReply)
    return Taken::kSilent;
  const int kindDelay = options_.replyDelayMs[static_cast<std::size_t>(message.kind)];
  const std::int64_t delayMs = kindDelay >= 0 ? kindDelay : options_.delayMs;
  waiting_.push_back(Waiting{nowUs + delayMs * 1000, std::move(message)});
  return Taken::kQueued;
}

std::int64_t ReplySchedule::nextDueUs() const {
  return waiting_.empty() ? -1 : waiting_.front().dueUs;
}

bool ReplySchedule::popDue(std::int64_t nowUs, Message& message) {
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
