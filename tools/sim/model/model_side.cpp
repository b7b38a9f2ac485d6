#include "model_side.h"

#include <algorithm>
#include <utility>

#include "line_end.h"

namespace {

constexpr std::int64_t kByteUs = 10;  // a byte's ten bits at 1,000,000 baud

}  // namespace

bool ModelSide::receive(const std::uint8_t* bytes, std::size_t count, std::int64_t nowUs) {
  std::vector<Message> messages;
  model_.receive(bytes, count, nowUs, messages);
  for (const Message& message : messages) {
    // --unplug-on: the line goes away as the message arrives, unanswered.
    if (options_.unplugOn == message.kind) {
      record_.unsent(message);
      lineGone();
      return true;
    }
    if (schedule_.take(message, nowUs) == ReplySchedule::Taken::kSilent)
      record_.silent(message);
  }
  return false;
}

// Each reply goes out when due, or now when the driver comes late; its bytes are whole on the
// line a byte time apart.
void ModelSide::sendDue(std::int64_t toUs, std::int64_t nowUs, LineEnd& line) {
  Message reply;
  for (std::int64_t due = schedule_.nextDueUs(); due >= 0 && due <= toUs && !line.gone();
       due = schedule_.nextDueUs()) {
    const std::int64_t at = std::max(nowUs, due);
    schedule_.popDue(at, reply);
    std::vector<std::int64_t> wholeUs;
    for (std::size_t i = 0; i < reply.reply.size(); ++i)
      wholeUs.push_back(at + static_cast<std::int64_t>(i + 1) * kByteUs);
    line.answer(reply.reply, wholeUs);
    if (reply.babble)
      continue;
    record_.answered(reply, at);
    if (const int signal = schedule_.signalAfter(reply); signal != 0)
      line.signal(signal);
    if (reply.unplugAfterReply)
      line.unplug();
  }
}

void ModelSide::lineGone() {
  for (const Message& message : schedule_.dropAll())
    record_.unsent(message);
}

std::vector<std::string> ModelSide::newViolations() {
  const std::vector<std::string>& all = model_.reader().violations();
  std::vector<std::string> fresh(all.begin() + static_cast<std::ptrdiff_t>(violationsShown_),
                                 all.end());
  violationsShown_ = all.size();
  return fresh;
}

bool ModelSide::report(const DeviceFlash* expected, std::vector<std::string> leftOver,
                       int commandStatus, const DriverTiming&) {
  return record_.report(RunRecord::Outcome{&model_.reader(), &model_.devices(), expected,
                                           std::move(leftOver), commandStatus, nullptr});
}
