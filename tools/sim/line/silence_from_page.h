#pragma once

#include "message_reader.h"

// --silent-from-page: once the frame of that page has been read, nothing the devices send reaches
// the flasher any more, its own answer included. One rule for either engine: the protocol
// model's devices answer nothing from then on, and the MCUs' line drops what they send.
class SilenceFromPage {
 public:
  explicit SilenceFromPage(int page) : page_(page) {}

  // A message read whole; true when the silence starts with it.
  bool starts(const Message& message) {
    if (silent_ || page_ < 0 || message.kind != MessageKind::kPage ||
        static_cast<int>(message.pageAddress / kPageSize) != page_)
      return false;
    silent_ = true;
    return true;
  }
  bool silent() const { return silent_; }

 private:
  int page_;  // -1: never
  bool silent_ = false;
};
