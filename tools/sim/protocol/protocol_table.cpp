#include "protocol_table.h"

#include "bootloader_protocol.h"
#include "json_line.h"
#include "protocol_timing.h"
#include "run_options.h"

std::string protocolTableJson() {
  return jsonLine({{"baud", kBaudRate},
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
