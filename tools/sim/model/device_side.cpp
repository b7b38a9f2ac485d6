#include "device_side.h"

bool DeviceSide::receive(const std::uint8_t* bytes, std::size_t count, std::int64_t nowUs) {
  std::vector<Message> messages;
  bus_.receive(bytes, count, nowUs, messages);
  return take(messages, nowUs);
}

bool DeviceSide::take(const std::vector<Message>& messages, std::int64_t nowUs) {
  for (const Message& message : messages) {
    // --unplug-on, for either engine: the line goes away as the message arrives, unanswered.
    if (options_.unplugOn == message.kind) {
      record_.unsent(message);
      lineGone();
      return true;
    }
    if (!modelAnswers())
      record_.unsent(message);
    else if (schedule_.take(message, nowUs) == ReplySchedule::Taken::kSilent)
      record_.silent(message);
  }
  return false;
}

DeviceSide::AfterReply DeviceSide::sent(const Message& reply, std::int64_t nowUs) {
  if (reply.babble)
    return AfterReply{0, false};
  record_.answered(reply, nowUs);
  return AfterReply{schedule_.signalAfter(reply), reply.unplugAfterReply};
}

void DeviceSide::lineGone() {
  for (const Message& message : schedule_.dropAll())
    record_.unsent(message);
}

void DeviceSide::finish() {
  bus_.finish();
}

// The model expects its own replies; real firmware answers as it does, and is judged by them.
std::vector<std::string> DeviceSide::newViolations() {
  if (!modelAnswers())
    return {};
  const std::vector<std::string>& all = bus_.violations();
  std::vector<std::string> fresh(all.begin() + static_cast<std::ptrdiff_t>(violationsShown_),
                                 all.end());
  violationsShown_ = all.size();
  return fresh;
}
