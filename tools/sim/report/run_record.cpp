#include "run_record.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "flash_check.h"
#include "json_line.h"

RunRecord::RunRecord(const SimOptions& options, std::FILE* timing)
    : options_(options), timing_(timing), acknowledgedRuns_(options.bus.devices) {
  if (timing_ != nullptr)
    std::fputs("kind,page,first_us,last_us,reply_us\n", timing_);
}

void say(const std::string& text) {
  std::fprintf(stderr, "busflash-sim: %s\n", text.c_str());
}

void RunRecord::answered(const Message& message, std::int64_t replyUs) {
  note(message);
  timingLine(message, replyUs);
}

void RunRecord::silent(const Message& message) {
  note(message);
  timingLine(message, -1);
}

void RunRecord::unsent(const Message& message) {
  timingLine(message, -1);
}

void RunRecord::commandEnded(std::int64_t nowUs) {
  if (timing_ != nullptr)
    std::fprintf(timing_, "exit,0x0000,%lld,%lld,\n", static_cast<long long>(nowUs),
                 static_cast<long long>(nowUs));
}

void RunRecord::timingLine(const Message& message, std::int64_t replyUs) {
  if (timing_ == nullptr)
    return;
  std::fprintf(timing_, "%s,0x%04X,%lld,%lld,", messageKindName(message.kind),
               static_cast<unsigned>(message.pageAddress), static_cast<long long>(message.firstUs),
               static_cast<long long>(message.lastUs));
  if (replyUs >= 0)
    std::fprintf(timing_, "%lld\n", static_cast<long long>(replyUs));
  else
    std::fputs("\n", timing_);
}

void RunRecord::note(const Message& message) {
  if (message.extraAck)
    acknowledgedRuns_.extraAck();
  else
    acknowledgedRuns_.answered(
        message.kind,
        static_cast<int>(std::count(message.reply.begin(), message.reply.end(), kAck)));
}

namespace {

// True when the whole text reached the file: a full disk shows only when it is closed.
bool writeFile(const std::string& path, const std::string& text) {
  std::FILE* file = std::fopen(path.c_str(), "w");
  if (file == nullptr)
    return false;
  const bool written = std::fputs(text.c_str(), file) >= 0;
  return std::fclose(file) == 0 && written;
}

}  // namespace

// The model's devices, a line each on standard error; their JSON in json. False when one does not
// hold what expected says.
bool RunRecord::reportDevices(const Outcome& outcome, nlohmann::ordered_json& json) const {
  bool verified = true;
  const std::vector<DeviceState>& devices = *outcome.devices;
  json = nlohmann::ordered_json::array();
  for (std::size_t d = 0; d < devices.size(); ++d) {
    char line[200];
    const std::uint32_t digest = flashDigest(devices[d].flash);
    std::snprintf(line, sizeof line, "device %zu: %d pages written, flash FNV-1a 0x%08x", d + 1,
                  devices[d].pagesWritten, digest);
    std::string text = line;
    nlohmann::ordered_json state = nullptr;
    if (outcome.expected != nullptr) {
      const std::string difference =
          flashDifference(devices[d].flash, *outcome.expected, options_.verifyPath);
      state = difference.empty();
      if (difference.empty()) {
        text += ", verified";
      } else {
        text += ", " + difference;
        verified = false;
      }
    }
    say(text);
    std::snprintf(line, sizeof line, "0x%08x", digest);
    json.push_back({{"index", devices[d].index},
                    {"tag", devices[d].tag},
                    {"pages_written", devices[d].pagesWritten},
                    {"flash_fnv1a", line},
                    {"verified", state}});
  }
  return verified;
}

bool RunRecord::report(const Outcome& outcome) {
  const MessageReader& bus = *outcome.reader;
  for (const std::string& left : outcome.leftOver)
    say(left);
  bool failed = !outcome.leftOver.empty();
  // With MCUs the model only read the messages: what they did is their own report.
  const std::vector<std::string> violations =
      outcome.mcus == nullptr ? bus.violations() : std::vector<std::string>{};
  const int acknowledged =
      outcome.mcus == nullptr ? acknowledgedRuns_.count() : outcome.mcus->acknowledgedRuns;
  say(std::to_string(bus.runsFinished()) + " run(s) finished, " +
      std::to_string(violations.size()) + " protocol violation(s)");
  nlohmann::ordered_json devices;
  if (outcome.mcus == nullptr) {
    say(std::to_string(acknowledged) + " run(s) acknowledged throughout by every device");
    failed = !reportDevices(outcome, devices) || failed || !violations.empty();
  } else {
    for (const std::string& line : mcuReportLines(*outcome.mcus))
      say(line);
    failed = failed || !outcome.mcus->failures.empty();
    devices = mcuReportJson(*outcome.mcus);
  }
  if (!options_.summaryPath.empty()) {
    nlohmann::ordered_json line = {
        {"bytes_received", bus.bytesReceived()},
        {"runs_finished", bus.runsFinished()},
        {"acknowledged_runs", acknowledged},
        {"violations", violations},
        {"left_on_terminal", outcome.leftOver},
        {"command_status", nullptr},
        {"passed", !failed},
    };
    if (outcome.commandStatus >= 0)
      line["command_status"] = outcome.commandStatus;
    line[outcome.mcus == nullptr ? "devices" : "mcus"] = devices;
    if (!writeFile(options_.summaryPath, jsonLine(line))) {
      say("cannot write the summary " + options_.summaryPath + ": " + std::strerror(errno));
      summaryLost_ = true;
      return false;
    }
  }
  return !failed;
}
