// McuBus for a busflash-sim built without simavr (libsimavr-dev): --firmware is refused at once,
// and the protocol model serves as ever.

#include "mcu_bus.h"

class McuBus::Impl {};

McuBus::McuBus(const McuConfig&, MessageReader&, McuPacing) {}
McuBus::~McuBus() = default;

bool McuBus::start(std::string& error) {
  error = "this busflash-sim was built without simavr (libsimavr-dev): --firmware is not available";
  return false;
}

bool McuBus::waitForApplications(std::chrono::milliseconds) {
  return false;
}

McuBus::Clock::time_point McuBus::lineZero() const {
  return {};
}

void McuBus::lineInAt(const std::uint8_t*, std::size_t, std::int64_t, std::int64_t,
                      std::vector<Message>&) {}

std::int64_t McuBus::heardToNs() const {
  return 0;
}

std::int64_t McuBus::selfProgrammingEndNs() const {
  return -1;
}

void McuBus::runTo(std::int64_t) {}

std::int64_t McuBus::nextReplyBoundNs() const {
  return INT64_MAX;
}

std::vector<McuBus::TimedReply> McuBus::takeTimedReplies() {
  return {};
}

McuReport McuBus::stop(const DeviceFlash*, const std::string&) {
  return {};
}
