#include "mcu_side.h"

#include <algorithm>
#include <utility>

#include "line_end.h"
#include "mcu_verdict.h"

namespace {

constexpr std::int64_t kNsPerUs = 1000;

}  // namespace

McuSide::McuSide(const SimOptions& options, RunRecord& record, McuPacing pacing,
                 Clock::time_point origin)
    : options_(options),
      record_(record),
      reader_(options.bus.entry),
      bus_(options.mcu, reader_, pacing),
      pacing_(pacing),
      origin_(origin) {}

bool McuSide::start(std::chrono::milliseconds appLimit, std::string& error) {
  if (!bus_.start(error))
    return false;
  if (!options_.mcu.appPath.empty() && !bus_.waitForApplications(appLimit)) {
    error.clear();
    return false;
  }
  if (pacing_ == McuPacing::kRealTime)
    pacer_ = std::make_unique<McuPacer>(bus_);
  return true;
}

// The MCUs hear each byte as it goes onto the line; the reader reads it on the way.
void McuSide::onLine(const std::uint8_t* bytes, std::size_t count, std::int64_t startNs,
                     std::int64_t wholeUs) {
  if (pacer_)
    pacer_->lineIn(bytes, count,
                   startNs < 0 ? Clock::time_point{} : origin_ + std::chrono::nanoseconds(startNs),
                   wholeUs, read_);
  else
    bus_.lineInAt(bytes, count, startNs, wholeUs, read_);
}

bool McuSide::receive(const std::uint8_t*, std::size_t, std::int64_t) {
  std::vector<Message> messages = std::move(read_);
  read_.clear();
  for (const Message& message : messages) {
    record_.unsent(message);
    // --unplug-on: the line goes away as the message arrives.
    if (options_.unplugOn == message.kind)
      return true;
  }
  return false;
}

// The soonest a byte not yet taken can be whole on the line, a microsecond from now at the least.
std::int64_t McuSide::nextDueUs(std::int64_t nowUs) const {
  if (pacer_)
    return -1;
  const std::int64_t ns = bus_.nextReplyBoundNs();
  if (ns == INT64_MAX)
    return -1;
  return std::max(nowUs + 1, (ns + kNsPerUs - 1) / kNsPerUs);
}

std::int64_t McuSide::nextStepNs() const {
  if (!pacer_)
    return -1;
  return std::max<std::int64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(pacer_->nextStep() - Clock::now())
          .count(),
      0);
}

// On virtual time the MCUs run up to toUs, and each byte they answered arrives once its stop
// bit is on the line; on the wall clock they run as the pacer has them.
void McuSide::sendDue(std::int64_t toUs, std::int64_t nowUs, LineEnd& line) {
  if (pacer_) {
    std::vector<std::uint8_t> bytes;
    std::vector<Clock::time_point> arrivals;
    pacer_->step(bytes, arrivals);
    std::vector<std::int64_t> wholeUs;
    for (const Clock::time_point at : arrivals)
      wholeUs.push_back(
          std::chrono::duration_cast<std::chrono::microseconds>(at - origin_).count());
    line.answer(bytes, wholeUs);
    return;
  }
  if (toUs <= nowUs)
    return;
  bus_.runTo(toUs * kNsPerUs);
  for (const McuBus::TimedReply& reply : bus_.takeTimedReplies()) {
    if (line.gone())
      continue;
    const std::int64_t whole = std::max(nowUs, (reply.endNs + kNsPerUs - 1) / kNsPerUs);
    line.answer({reply.value}, {whole});
  }
}

McuReport McuSide::stop(const DeviceFlash* expected, const DriverTiming& timing) {
  SimulatorTiming simulator{timing.lateSendNs, 0};
  if (pacer_) {
    pacer_->catchUp();
    simulator.lateSendNs = std::max(simulator.lateSendNs, pacer_->lateSendNs());
    simulator.inputWaitNs = pacer_->inputWaitNs();
  }
  McuReport report = bus_.stop(expected, options_.verifyPath);
  judgeSimulator(simulator, report);
  return report;
}

bool McuSide::report(const DeviceFlash* expected, std::vector<std::string> leftOver,
                     int commandStatus, const DriverTiming& timing) {
  const McuReport mcus = stop(expected, timing);
  return record_.report(
      RunRecord::Outcome{&reader_, nullptr, expected, std::move(leftOver), commandStatus, &mcus});
}
