#include "protocol_table.h"

#include "json_line.h"
#include "protocol_timing.h"

namespace {

const char* shapeName(Shape shape) {
  switch (shape) {
    case Shape::kSequence:
      return "sequence";
    case Shape::kByte:
      return "byte";
    case Shape::kRepeat:
      return "repeat";
    case Shape::kFrame:
      return "frame";
  }
  return "?";
}

const char* answersName(Answers answers) {
  switch (answers) {
    case Answers::kNobody:
      return "nobody";
    case Answers::kAnyByte:
      return "any-byte";
    case Answers::kAckEach:
      return "ack-each";
    case Answers::kCensusEach:
      return "census-each";
  }
  return "?";
}

const char* whenName(When when) {
  switch (when) {
    case When::kAlways:
      return "always";
    case When::kRecovery:
      return "recovery";
    case When::kCensus:
      return "census";
  }
  return "?";
}

// The rows of the run's steps in the table's order; the run starts with the first.
nlohmann::ordered_json stepRows() {
  nlohmann::ordered_json rows = nlohmann::ordered_json::array();
  for (const Step& row : kSteps) {
    const Step* next = nextStep(row);
    rows.push_back({{"kind", row.name},
                    {"shape", shapeName(row.shape)},
                    {"lead", row.shape == Shape::kSequence ? kEntrySequence[0] : row.lead},
                    {"length", row.length},
                    {"pause_ms", row.pauseMs},
                    {"window_ms", row.windowMs},
                    {"answers", answersName(row.answers)},
                    {"times", row.times},
                    {"when", whenName(row.when)},
                    {"next", next != nullptr ? nlohmann::ordered_json(next->name)
                                             : nlohmann::ordered_json()}});
  }
  return rows;
}

}  // namespace

std::string protocolTableJson() {
  return jsonLine({{"baud", kBaudRate},
                   {"steps", stepRows()},
                   {"drain_window_ms", kDrainWindowMs},
                   {"entry_pause_ms", kEntryPauseMs},
                   {"entry_window_ms", kEntryWindowMs},
                   {"reset_pause_ms", kResetPauseMs},
                   {"restart_pause_ms", kRestartPauseMs},
                   {"count_pause_ms", kCountPauseMs},
                   {"count_window_ms", kCountWindowMs},
                   {"page_window_ms", kPageWindowMs},
                   {"finish_pause_ms", kFinishPauseMs},
                   {"finish_window_ms", kFinishWindowMs},
                   {"entry_attempts", kEntryAttempts},
                   {"max_entry_reply", kMaxEntryReply},
                   {"reply_buffer", kReplyBufferSize},
                   {"entry_sequence", kEntrySequence},
                   {"count_request", kCountRequest},
                   {"page_command", kPageCommand},
                   {"finish_command", kFinishCommand},
                   {"reset_byte", kResetByte},
                   {"ack", kAck},
                   {"finish_flood", kFinishFloodCount},
                   {"reset_bytes", kResetByteCount},
                   {"page_size", kPageSize},
                   {"page_header", kPageHeaderSize},
                   {"page_frame", kFrameSize},
                   {"page_count", kPageCount},
                   {"programmed_end", kProgrammedEnd},
                   {"fast_guard_ms", kFastGuardMs},
                   {"census_request", kCensusRequest},
                   {"last_census_request", kLastCensusRequest},
                   {"census_window_ms", kCensusWindowMs},
                   {"census_quiet_ms", kCensusQuietMs},
                   {"census_answer", kCensusAnswerSize},
                   {"census_slot_us", BUSFLASH_CENSUS_SLOT_US}});
}
