#include "mcu_bus.h"

#include <climits>

#include "mcu_fleet.h"
#include "mcu_line.h"
#include "mcu_verdict.h"

// The line's time zero is the MCUs' time originNs: on virtual time, where they all ran their
// application after --app.
class McuBus::Impl {
 public:
  Impl(const McuConfig& mcus, MessageReader& messages, McuPacing pacing)
      : config(mcus), reader(messages), fleet(mcus, pacing), line(mcus, messages) {}

  McuConfig config;
  MessageReader& reader;
  McuFleet fleet;
  McuLine line;
  std::int64_t originNs = 0;
};

McuBus::McuBus(const McuConfig& config, MessageReader& reader, McuPacing pacing)
    : impl_(std::make_unique<Impl>(config, reader, pacing)) {}
McuBus::~McuBus() = default;

bool McuBus::start(std::string& error) {
  return impl_->fleet.start(error);
}

bool McuBus::waitForApplications(std::chrono::milliseconds limit) {
  return impl_->fleet.waitForApplications(limit, impl_->line, impl_->originNs);
}

McuBus::Clock::time_point McuBus::lineZero() const {
  return impl_->fleet.timeZero() + std::chrono::nanoseconds(impl_->originNs);
}

// Each MCU hears the flasher's bytes as its line faults let it, each at its time on the line.
void McuBus::lineInAt(const std::uint8_t* bytes, std::size_t count, std::int64_t startNs,
                      std::int64_t readUs, std::vector<Message>& messages) {
  McuLine::Deliveries deliveries(impl_->fleet.size());
  impl_->line.carry(bytes, count, impl_->originNs + startNs, readUs * 1000, deliveries, messages);
  impl_->fleet.receive(deliveries);
}

std::int64_t McuBus::heardToNs() const {
  return impl_->line.freeNs() - impl_->originNs;
}

std::int64_t McuBus::selfProgrammingEndNs() const {
  const std::int64_t end = impl_->fleet.selfProgrammingEndNs();
  return end < 0 ? -1 : end - impl_->originNs;
}

void McuBus::runTo(std::int64_t ns) {
  impl_->fleet.runTo(impl_->originNs + ns, impl_->line);
}

// A byte still unsettled ends a byte time after its start at the soonest; one not yet sent, a
// byte time after the MCU that is least far.
std::int64_t McuBus::nextReplyBoundNs() const {
  const std::int64_t from =
      std::min(impl_->line.firstPendingStartNs(), impl_->fleet.leastProgressNs());
  const std::int64_t origin = impl_->originNs;
  const std::int64_t byteNs = impl_->line.byteNs();
  return from >= INT64_MAX - byteNs - origin ? INT64_MAX : from + byteNs - origin;
}

std::vector<McuBus::TimedReply> McuBus::takeTimedReplies() {
  std::vector<TimedReply> replies = impl_->line.takeReplies();
  for (TimedReply& reply : replies)
    reply.endNs -= impl_->originNs;
  return replies;
}

McuReport McuBus::stop(const DeviceFlash* expected, const std::string& expectedName) {
  Impl& bus = *impl_;
  bus.fleet.stop();
  bus.line.settleAll();
  McuReport report;
  report.firmware = bus.config.firmwarePath;
  report.mcu = bus.config.mcu;
  report.collisions = bus.line.collisions();
  report.acknowledgedRuns = bus.line.acknowledgedRuns();
  for (std::size_t n = 0; n < bus.fleet.size(); ++n) {
    McuFacts facts = bus.fleet.facts(n);
    const int mcu = static_cast<int>(n);
    facts.collisions = bus.line.collisionsOf(mcu);
    facts.pageWrites = bus.line.pageWrites(mcu);
    facts.finishAnswerMs = bus.line.finishAnswerMs(mcu);
    report.mcus.push_back(
        judgeMcu(facts, bus.config, bus.reader.carried(), expected, expectedName, report));
  }
  return report;
}
