#include "acknowledged_runs.h"

// A run begins with its first row; each row every device acknowledges counts, as often as the
// run sends it, and the run's last row closes it. Rows sent with an option only do not count.
void AcknowledgedRuns::answered(MessageKind kind, int acks) {
  const Step& row = step(kind);
  if (&row == &firstStep()) {
    acknowledged_ = true;
    finishCounted_ = false;
    times_.fill(0);
    return;
  }
  if (row.answers != Answers::kAckEach || row.when != When::kAlways)
    return;
  const bool all = acks == devices_;
  acknowledged_ = acknowledged_ && all;
  times_[static_cast<std::size_t>(kind)] += all ? 1 : 0;
  if (nextStep(row) != nullptr)
    return;
  finishCounted_ = acknowledged_;
  for (const Step& other : kSteps)
    if (other.answers == Answers::kAckEach && other.when == When::kAlways)
      finishCounted_ =
          finishCounted_ && times_[static_cast<std::size_t>(other.kind)] == other.times;
  runs_ += finishCounted_ ? 1 : 0;
  acknowledged_ = false;
}

void AcknowledgedRuns::extraAck() {
  if (finishCounted_)
    --runs_;
  finishCounted_ = false;
  acknowledged_ = false;
}
