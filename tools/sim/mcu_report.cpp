#include "mcu_report.h"

#include <algorithm>
#include <cstdio>

#include "mcu_config.h"
#include "text.h"

namespace {

std::string format(const char* pattern, double a, double b = 0, double c = 0) {
  char text[96];
  std::snprintf(text, sizeof text, pattern, a, b, c);
  return text;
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
  lines.push_back(std::to_string(report.collisions) + " collision(s) on the line");
  lines.push_back(std::to_string(report.acknowledgedRuns) +
                  " run(s) acknowledged throughout by every device");
  for (const std::string& failure : report.failures)
    lines.push_back(failure);
  return lines;
}

std::string mcuReportJson(const McuReport& report) {
  std::string json =
      "{\"firmware\": " + jsonString(report.firmware) + ", \"mcu\": " + jsonString(report.mcu) +
      ", \"collisions\": " + std::to_string(report.collisions) +
      ", \"acknowledged_runs\": " + std::to_string(report.acknowledgedRuns) +
      ", \"max_behind_allowed_ms\": " + format("%.3f", kMaxBehindNs / 1e6) +
      ", \"timing_void\": " + (report.timingVoid ? "true" : "false") + ", \"failures\": [";
  for (std::size_t i = 0; i < report.failures.size(); ++i)
    json += (i ? ", " : "") + jsonString(report.failures[i]);
  json += "], \"mcus\": [";
  for (std::size_t i = 0; i < report.mcus.size(); ++i) {
    const McuResult& m = report.mcus[i];
    char digest[16];
    std::snprintf(digest, sizeof digest, "0x%08x", m.flashDigest);
    json += std::string(i ? ", " : "") + "{\"number\": " + std::to_string(m.number) +
            ", \"index\": " + std::to_string(m.index) +
            ", \"pages_written\": " + std::to_string(m.pagesWritten) +
            ", \"flash_fnv1a\": " + jsonString(digest) +
            ", \"collisions\": " + std::to_string(m.collisions) + ", \"page_writes_ms\": [";
    for (std::size_t w = 0; w < m.pageWrites.size(); ++w)
      json += format(w ? ", [%.0f, %.3f]" : "[%.0f, %.3f]", m.pageWrites[w].address,
                     m.pageWrites[w].ms);
    json += "], \"finish_answer_ms\": " + format("%.3f", m.finishAnswerMs) +
            ", \"runs_application\": " + (m.runsApplication ? "true" : "false") +
            ", \"state\": " + jsonString(m.state) +
            ", \"verified\": " + (m.verified ? "true" : "false") +
            ", \"verification\": " + jsonString(m.verification) +
            ", \"max_behind_ms\": " + format("%.3f", m.maxBehindMs) +
            ", \"max_ahead_ms\": " + format("%.3f", m.maxAheadMs) +
            ", \"cpu_s\": " + format("%.3f", m.cpuSeconds) +
            ", \"simulated_s\": " + format("%.3f", m.simulatedSeconds) +
            ", \"late_inputs\": " + std::to_string(m.lateInputs) +
            ", \"spm_while_busy\": " + std::to_string(m.spmWhileBusy) +
            ", \"baud\": " + std::to_string(m.baud) +
            ", \"rs485_hold_ms\": " + format("%.4f", m.rs485HoldMs) +
            ", \"bytes_without_enable\": " + std::to_string(m.bytesWithoutEnable) + "}";
  }
  return json + "]}\n";
}
