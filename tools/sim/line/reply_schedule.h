#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "message_reader.h"
#include "sim_options.h"

// What the devices answer and when: the replies to the messages the bus completed, after the
// faults of the line (a delay for each kind of message, random replies), each held until due.
// Time is in microseconds on whatever clock the caller keeps.
class ReplySchedule {
 public:
  explicit ReplySchedule(const SimOptions& options) : options_(options) {}

  enum class Taken {
    kQueued,  // its reply waits until due
    kSilent,  // it gets no reply
  };
  Taken take(Message message, std::int64_t nowUs);

  // When the first waiting reply is due; -1 when none waits.
  std::int64_t nextDueUs() const;
  // Takes the first waiting reply when it is due at nowUs.
  bool popDue(std::int64_t nowUs, Message& message);
  // Takes every waiting reply, due or not, and ends any babble: the line has ended.
  std::vector<Message> dropAll();

  // The signal to send the command once this reply has gone out; 0 for none.
  int signalAfter(const Message& message) const;

  // A byte of noise on a babbling line, not an answer to anything.
  static constexpr std::uint8_t kBabbleByte = kNoiseByte;

 private:
  struct Waiting {
    std::int64_t dueUs;
    Message message;
  };

  std::vector<std::uint8_t> randomReply();
  void queue(std::int64_t dueUs, Message message);
  std::int64_t babbleDueUs() const;

  const SimOptions& options_;
  std::deque<Waiting> waiting_;
  std::uint32_t random_ = 0;       // xorshift32 state for --random-replies
  std::int64_t babbleNextUs_ = 0;  // the next byte of --babble; -1 once the entry came
};
