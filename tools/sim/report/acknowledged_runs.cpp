#include "acknowledged_runs.h"

void AcknowledgedRuns::answered(MessageKind kind, int acks) {
  const bool all = acks == devices_;
  switch (kind) {
    case MessageKind::kEntry:
      acknowledged_ = true;
      finishCounted_ = false;
      pages_ = 0;
      break;
    case MessageKind::kCount:
      acknowledged_ = acknowledged_ && all;
      break;
    case MessageKind::kPage:
      acknowledged_ = acknowledged_ && all;
      pages_ += all ? 1 : 0;
      break;
    case MessageKind::kFinish:
      finishCounted_ = acknowledged_ && all && pages_ == kPageCount;
      runs_ += finishCounted_ ? 1 : 0;
      acknowledged_ = false;
      break;
    default:
      break;
  }
}

void AcknowledgedRuns::extraAck() {
  if (finishCounted_)
    --runs_;
  finishCounted_ = false;
  acknowledged_ = false;
}
