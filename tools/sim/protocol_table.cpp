#include "protocol_table.h"

#include <cstdio>

#include "bootloader_protocol.h"
#include "protocol_timing.h"
#include "run_options.h"

namespace {

// A page frame on the wire: its header, the page's bytes and the checksum byte.
constexpr std::size_t kPageFrameSize = kPageHeaderSize + kPageSize + sizeof(PageFrame::checksum);

}  // namespace

std::string protocolTableJson() {
  char text[1024];
  std::snprintf(text, sizeof text,
                "{\"baud\":%u,\"drain_window_ms\":%u,\"entry_pause_ms\":%u,\"entry_window_ms\":%u,"
                "\"reset_pause_ms\":%u,\"restart_pause_ms\":%u,\"count_pause_ms\":%u,"
                "\"count_window_ms\":%u,\"page_window_ms\":%u,\"finish_pause_ms\":%u,"
                "\"finish_window_ms\":%u,\"entry_attempts\":%d,\"max_entry_reply\":%d,"
                "\"reply_buffer\":%u,\"entry_sequence\":[%u,%u,%u,%u],\"count_request\":%u,"
                "\"page_command\":%u,\"finish_command\":%u,\"reset_byte\":%u,\"ack\":%u,"
                "\"finish_flood\":%zu,\"reset_bytes\":%zu,\"page_size\":%zu,\"page_header\":%zu,"
                "\"page_frame\":%zu,\"page_count\":%zu,\"programmed_end\":%u,"
                "\"fast_guard_ms\":%u}\n",
                kBaudRate, kDrainWindowMs, kEntryPauseMs, kEntryWindowMs, kResetPauseMs,
                kRestartPauseMs, kCountPauseMs, kCountWindowMs, kPageWindowMs, kFinishPauseMs,
                kFinishWindowMs, kEntryAttempts, kMaxEntryReply, kReplyBufferSize,
                kEntrySequence[0], kEntrySequence[1], kEntrySequence[2], kEntrySequence[3],
                kCountRequest, kPageCommand, kFinishCommand, kResetByte, kAck, kFinishFloodCount,
                kResetByteCount, kPageSize, kPageHeaderSize, kPageFrameSize, kPageCount,
                kProgrammedEnd, kFastGuardMs);
  return text;
}
