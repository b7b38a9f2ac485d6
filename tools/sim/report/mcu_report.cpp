#include "mcu_report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "mcu_config.h"

namespace {

std::string format(const char* pattern, double a, double b = 0, double c = 0) {
  char text[192];
  std::snprintf(text, sizeof text, pattern, a, b, c);
  return text;
}

// A measurement to the digits it is good for.
double rounded(double value, int digits) {
  const double scale = std::pow(10.0, digits);
  return std::round(value * scale) / scale;
}

}  // namespace

std::vector<std::string> mcuReportLines(const McuReport& report) {
  std::vector<std::string> lines;
  for (const McuResult& m : report.mcus) {
    char head[160];
    std::snprintf(head, sizeof head,
                  "MCU %d (index %d): %d pages written, flash FNV-1a 0x%08x, %d collision(s), ",
                  m.number, m.index, m.pagesWritten, m.flashDigest, m.collisions);
    std::string line = head;
    if (!m.pageWrites.empty()) {
      double low = m.pageWrites.front().ms;
      double high = low;
      for (const McuPageWrite& w : m.pageWrites) {
        low = std::min(low, w.ms);
        high = std::max(high, w.ms);
      }
      line += format("page answers %.2f-%.2f ms, ", low, high);
    }
    if (m.finishAnswerMs >= 0)
      line += format("finish answer %.3f ms, ", m.finishAnswerMs);
    line += m.runsApplication ? "runs the application" : "not in the application (" + m.state + ")";
    line += format(", behind real time by %.3f ms at most, ahead by %.3f ms", m.maxBehindMs,
                   m.maxAheadMs);
    line += format(", %.2f s CPU for %.2f s simulated", m.cpuSeconds, m.simulatedSeconds);
    if (m.rs485HoldMs >= 0)
      line += format(", RS-485 driver released %.2f us after a stop bit at most, ",
                     m.rs485HoldMs * 1000) +
              std::to_string(m.bytesWithoutEnable) + " byte(s) without it";
    if (!m.verification.empty())
      line += ", " + m.verification;
    lines.push_back(line);
  }
  lines.push_back(
      format("the simulator: bytes to the flasher %.3f ms after their time at most, "
             "the flasher's bytes read %.3f ms after they came at most",
             report.lateSendMs, report.inputWaitMs));
  lines.push_back(std::to_string(report.collisions) + " collision(s) on the line");
  lines.push_back(std::to_string(report.acknowledgedRuns) +
                  " run(s) acknowledged throughout by every device");
  for (const std::string& failure : report.failures)
    lines.push_back(failure);
  return lines;
}

nlohmann::ordered_json mcuReportJson(const McuReport& report) {
  nlohmann::ordered_json mcus = nlohmann::ordered_json::array();
  for (const McuResult& m : report.mcus) {
    char digest[16];
    std::snprintf(digest, sizeof digest, "0x%08x", m.flashDigest);
    nlohmann::ordered_json writes = nlohmann::ordered_json::array();
    for (const McuPageWrite& w : m.pageWrites)
      writes.push_back({w.address, rounded(w.ms, 3)});
    mcus.push_back({{"number", m.number},
                    {"index", m.index},
                    {"tag", m.tag},
                    {"pages_written", m.pagesWritten},
                    {"flash_fnv1a", digest},
                    {"collisions", m.collisions},
                    {"page_writes_ms", writes},
                    {"finish_answer_ms", rounded(m.finishAnswerMs, 3)},
                    {"runs_application", m.runsApplication},
                    {"state", m.state},
                    {"verified", m.verified},
                    {"verification", m.verification},
                    {"max_behind_ms", rounded(m.maxBehindMs, 3)},
                    {"max_ahead_ms", rounded(m.maxAheadMs, 3)},
                    {"cpu_s", rounded(m.cpuSeconds, 3)},
                    {"simulated_s", rounded(m.simulatedSeconds, 3)},
                    {"late_inputs", m.lateInputs},
                    {"spm_while_busy", m.spmWhileBusy},
                    {"baud", m.baud},
                    {"rs485_hold_ms", rounded(m.rs485HoldMs, 4)},
                    {"bytes_without_enable", m.bytesWithoutEnable}});
  }
  return {{"firmware", report.firmware},
          {"mcu", report.mcu},
          {"collisions", report.collisions},
          {"acknowledged_runs", report.acknowledgedRuns},
          {"max_behind_allowed_ms", rounded(kMaxBehindNs / 1e6, 3)},
          {"timing_void", report.timingVoid},
          {"simulator_late_ms", rounded(report.lateSendMs, 3)},
          {"input_wait_ms", rounded(report.inputWaitMs, 3)},
          {"failures", report.failures},
          {"mcus", mcus}};
}
