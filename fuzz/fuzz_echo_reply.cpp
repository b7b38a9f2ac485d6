// Fuzzes echoReply: the first input byte is the acknowledgement byte, the rest is the reply.
// The echo and the count are checked against a direct model of the rule: bytes 0x20-0x7F are
// shown as themselves, every other byte as '.', then " | "; the count is the number of bytes
// equal to the acknowledgement byte.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bootloader_protocol.h"
#include "stdout_capture.h"

namespace {

void fail(const char* what, const std::string& expected, const std::string& actual) {
  std::fprintf(stderr, "echoReply %s differs from the model\nexpected: \"%s\"\nactual:   \"%s\"\n",
               what, expected.c_str(), actual.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static StdoutCapture capture;
  if (size == 0)
    return 0;
  const std::uint8_t ack = data[0];
  const std::uint8_t* reply = data + 1;
  const std::size_t length = size - 1;

  std::string shown;
  int acks = 0;
  for (std::size_t i = 0; i < length; ++i) {
    acks += reply[i] == ack ? 1 : 0;
    shown += (reply[i] < 0x20 || reply[i] > 0x7F) ? '.' : static_cast<char>(reply[i]);
  }
  shown += " | ";

  capture.clear();
  const int count = echoReply(reply, length, ack);
  const std::string out = capture.text();
  if (out != shown)
    fail("echo", shown, out);
  if (count != acks)
    fail("count", std::to_string(acks), std::to_string(count));
  return 0;
}
