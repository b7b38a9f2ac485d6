#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "bus_config.h"
#include "message_reader.h"
#include "silence_from_page.h"

// The protocol model's devices: what they answer to each message the reader completes, with the
// faults they are told to show, and what each writes to its flash.
class ModelDevices {
 public:
  explicit ModelDevices(const BusConfig& config);

  // Takes bytes that arrived at nowUs; appends each message they complete, with its answer.
  void receive(const std::uint8_t* bytes, std::size_t count, std::int64_t nowUs,
               std::vector<Message>& messages);
  // Called when the line has gone quiet for good.
  void finish() { reader_.finish(); }

  const MessageReader& reader() const { return reader_; }
  const std::vector<DeviceState>& devices() const { return devices_; }

 private:
  void answer(Message& message);
  std::vector<std::uint8_t> acks(int count) const;
  std::vector<std::uint8_t> entryReply() const;
  int writePage(int page);
  // The answers of the devices that answer, one slot an index: devices that share one merge.
  int slots(const std::vector<bool>& answering) const;
  std::vector<std::uint8_t> census(bool last) const;

  BusConfig config_;
  MessageReader reader_;
  SilenceFromPage silence_;
  std::vector<DeviceState> devices_;
};
