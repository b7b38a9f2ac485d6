#include "device_side.h"

bool DeviceSide::receive(const std::uint8_t* bytes, std::size_t count, std::int64_t nowUs) {
  std::vector<Message> messages;
  bus_.receive(bytes, count, nowUs, messages);
  for (Message& message : messages) {
    if (!modelAnswers()) {
      record_.unsent(message);
      if (options_.unplugOn == message.kind) {
        lineGone();
        return true;
      }
      continue;
    }
    switch (schedule_.take(message, nowUs)) {
      case ReplySchedule::Taken::kQueued:
        break;
      case ReplySchedule::Taken::kSilent:
        record_.silent(message);
        break;
      case ReplySchedule::Taken::kUnplug:
        record_.unsent(message);
        lineGone();
        return true;
    }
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
