/*
 * Plays the flasher's side of the line against ModelDevices and its MessageReader, and checks the
 * messages cut from the bytes, the devices' replies and flash, and the violations reported. A test
 * builds a run as plain bytes, spoils one or sets a fault in BusFaults, and gets back the
 * completed messages in order. In a whole run these are the entry, the count request, 29 pages and
 * the finish, so page p is message 2 + p. finish() marks the end of the line, which is when an
 * incomplete message becomes a violation.
 */
#include "model_devices.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <optional>
#include <string>
#include <vector>

#include "case_name.h"

namespace {

// The devices are configured with these bytes and the tests send them, so both sides agree on the
// entry by sharing this array.
constexpr std::uint8_t kEntry[4] = {0x1B, 0x42, 0x46, 0x4C};

BusConfig busConfig(int devices, BusFaults faults = {}) {
  BusConfig config;
  config.devices = devices;
  std::copy(std::begin(kEntry), std::end(kEntry), config.entry.begin());
  config.faults = std::move(faults);
  return config;
}

// One page as 516 bytes: 0x70, the address's low byte, its high byte, 512 data bytes and a
// checksum. The low byte is fixed at 0x00, so address must be a multiple of 256, and address + 512
// must not pass the end of the image.
std::vector<std::uint8_t> pageFrame(const DeviceFlash& image, std::uint32_t address) {
  std::vector<std::uint8_t> frame = {0x70, 0x00, static_cast<std::uint8_t>(address >> 8)};
  frame.insert(frame.end(), image.begin() + address, image.begin() + address + 512);
  // The sum starts at the high address byte and is cut to 8 bits when pushed. A page of
  // patternImage() holds each byte value twice, which adds up to 65280, or 0 modulo 256, so its
  // checksum equals the high address byte: 0x02 for the page at 0x0200.
  const unsigned sum = std::accumulate(frame.begin() + 2, frame.end(), 0u);
  frame.push_back(static_cast<std::uint8_t>(sum));
  return frame;
}

// i * 7 alone repeats after 256 bytes and would make all pages alike. Adding i / 256 shifts each
// block, so a page stored at the wrong address shows: the one at 0x0000 starts with 0x00, the one
// at 0x0200 with 0x02.
DeviceFlash patternImage() {
  DeviceFlash image;
  for (std::size_t i = 0; i < image.size(); ++i)
    image[i] = static_cast<std::uint8_t>(i * 7 + i / 256);
  return image;
}

// The bytes of a whole run as the flasher sends them.
std::vector<std::uint8_t> wholeRun(const DeviceFlash& image) {
  std::vector<std::uint8_t> bytes(std::begin(kEntry), std::end(kEntry));
  bytes.push_back(0x6E);
  // 0x3A00 / 512 gives 29 pages, the last at 0x3800, and a run of 4 + 1 + 29 * 516 + 1 = 14970
  // bytes.
  for (std::uint32_t address = 0; address < 0x3A00; address += 512) {
    const std::vector<std::uint8_t> frame = pageFrame(image, address);
    bytes.insert(bytes.end(), frame.begin(), frame.end());
  }
  bytes.push_back(0x72);
  return bytes;
}

// Hands the bytes over in reads of chunk bytes, the last one shorter if they do not divide evenly.
// chunk must not be 0, or the loop would not advance. finish() is left to the test, as not each
// one wants the line to end.
std::vector<Message> feed(ModelDevices& bus, const std::vector<std::uint8_t>& bytes,
                          std::size_t chunk) {
  std::vector<Message> messages;
  for (std::size_t at = 0; at < bytes.size(); at += chunk)
    bus.receive(bytes.data() + at, std::min(chunk, bytes.size() - at), 0, messages);
  return messages;
}

struct ChunkCase {
  std::string name;
  std::size_t chunk;
};
// GoogleTest finds this by argument-dependent lookup and prints the name in place of the struct's
// raw bytes.
void PrintTo(const ChunkCase& c, std::ostream* out) {
  *out << c.name;
}

class WholeRun : public testing::TestWithParam<ChunkCase> {};

// However the bytes are split into reads, the devices see the same run.
TEST_P(WholeRun, EveryDeviceAcknowledgesAndStoresEveryPage) {
  const DeviceFlash image = patternImage();
  ModelDevices bus(busConfig(3));
  const std::vector<Message> messages = feed(bus, wholeRun(image), GetParam().chunk);
  bus.finish();
  // The text after << is evaluated only when the check fails, so front() is not called on an empty
  // list.
  EXPECT_TRUE(bus.reader().violations().empty()) << bus.reader().violations().front();
  ASSERT_EQ(messages.size(), 32u);  // entry, count, 29 pages, finish
  // The parentheses matter: braces would make a vector of the two bytes 3 and 0x6F.
  const std::vector<std::uint8_t> threeAcks(3, 0x6F);
  for (const Message& message : messages)
    EXPECT_EQ(message.reply, threeAcks) << messageKindName(message.kind);
  EXPECT_EQ(messages[30].kind, MessageKind::kPage);
  EXPECT_EQ(messages[30].pageAddress, 0x3800u);
  EXPECT_EQ(bus.reader().runsFinished(), 1);
  for (const DeviceState& device : bus.devices()) {
    EXPECT_EQ(device.pagesWritten, 29);
    EXPECT_TRUE(std::equal(image.begin(), image.begin() + 0x3A00, device.flash.begin()));
    EXPECT_TRUE(std::all_of(device.flash.begin() + 0x3A00, device.flash.end(),
                            [](std::uint8_t b) { return b == 0xFF; }));
  }
}

// Frames start at byte 5, so even the frame-sized reads cut across two frames, and a read of 4096
// bytes completes several messages at once.
INSTANTIATE_TEST_SUITE_P(Chunks, WholeRun,
                         testing::Values(ChunkCase{"byte_by_byte", 1}, ChunkCase{"odd", 7},
                                         ChunkCase{"frame_sized", kFrameSize},
                                         ChunkCase{"large", 4096}),
                         CaseName());

struct BadRunCase {
  std::string name;
  std::size_t offset;  // of the byte to change in a whole run
  // Must differ from the byte already there, or the run stays whole.
  std::uint8_t value;
  // Counts the entry and the count request too, so 3 means that the first page was taken.
  std::size_t messagesBefore;  // messages completed before the fault
};
void PrintTo(const BadRunCase& c, std::ostream* out) {
  *out << c.name;
}

class BadRun : public testing::TestWithParam<BadRunCase> {};

// A wrong byte is a violation; the message it spoils gets no answer and writes nothing.
TEST_P(BadRun, IsReportedAndNotAcknowledged) {
  const BadRunCase& c = GetParam();
  std::vector<std::uint8_t> bytes = wholeRun(patternImage());
  bytes[c.offset] = c.value;
  ModelDevices bus(busConfig(2));
  const std::vector<Message> messages = feed(bus, bytes, 100);
  // The rest of the run still follows the wrong byte, but must not add further violations.
  ASSERT_EQ(bus.reader().violations().size(), 1u);
  ASSERT_GE(messages.size(), c.messagesBefore);
  EXPECT_EQ(messages.size(), c.messagesBefore);
  // Without the entry and the count request, what is left is pages. The cast comes before the
  // subtraction because an unsigned 0 - 2 would wrap to a huge number; max() turns the -2 and -1
  // of the first two cases into 0.
  EXPECT_EQ(bus.devices()[0].pagesWritten, std::max(static_cast<int>(c.messagesBefore) - 2, 0));
}

constexpr std::size_t kFirstFrame = 5;  // after the entry sequence and the count request
// The checksum case spoils the second frame, whose real checksum is 0x02; page 0 has 0x00 there
// already, so writing 0x00 would change nothing. page_out_of_order names page 2 where page 1 is
// due. data_changed turns byte 100 of page 0 from 0xBC (700 modulo 256) into 0x00, which the
// checksum at the frame's end brings out.
INSTANTIATE_TEST_SUITE_P(
    Faults, BadRun,
    testing::Values(BadRunCase{"entry_byte", 2, 0x00, 0},
                    BadRunCase{"count_request_missing", 4, 0x70, 1},
                    BadRunCase{"address_low_byte", kFirstFrame + kFrameSize + 1, 0x01, 3},
                    BadRunCase{"page_out_of_order", kFirstFrame + kFrameSize + 2, 0x04, 3},
                    BadRunCase{"checksum", kFirstFrame + 2 * kFrameSize - 1, 0x00, 3},
                    BadRunCase{"data_changed", kFirstFrame + 3 + 100, 0x00, 2}),
    CaseName());

// The reader names each message at its first byte, before the byte is taken: the MCUs' line
// faults act from there.
TEST(Reader, NamesEachMessageAtItsFirstByte) {
  const std::vector<std::uint8_t> bytes = wholeRun(patternImage());
  MessageReader reader(busConfig(1).entry);
  std::vector<Message> messages;
  std::vector<MessageKind> started;
  for (std::size_t at = 0; at < bytes.size(); ++at) {
    const std::optional<MessageKind> kind = reader.startedBy(bytes[at]);
    const std::size_t before = messages.size();
    reader.receive(&bytes[at], 1, 0, messages);
    // Frames start at 5, 521, 1037 and so on. The finish at 5 + 29 * 516 = 14969 meets the same
    // condition, so the check below needs no term of its own for it.
    if (kind)
      started.push_back(*kind);
    // Within a frame nothing starts, though its bytes may look like commands.
    EXPECT_EQ(kind.has_value(), at == 0 || at == 4 || (at > 4 && (at - 5) % 516 == 0))
        << "byte " << at;
    // A message completes under the kind announced last. One-byte messages start and complete in
    // the same pass.
    if (messages.size() > before) {
      EXPECT_EQ(messages.back().kind, started.back()) << "byte " << at;
    }
  }
  ASSERT_EQ(messages.size(), 32u);
  EXPECT_EQ(started.front(), MessageKind::kEntry);
  EXPECT_EQ(started[1], MessageKind::kCount);
  EXPECT_EQ(started.back(), MessageKind::kFinish);
  // After a refused entry the flasher's recovery comes, and then a new entry.
  MessageReader refused(busConfig(1).entry);
  refused.receive(kEntry, 4, 0, messages);
  refused.recoveryFollows();
  // 0x72 is also the finish command; what the reader waits for, not the byte's value, makes it the
  // start of the flood. For the same reason 0x6E starts nothing here.
  EXPECT_EQ(refused.startedBy(0x72), MessageKind::kFlood);
  EXPECT_EQ(refused.startedBy(0x6E), std::nullopt);
}

// What the reader says it waited for, where a byte breaks the run or the line goes quiet: each
// message's words come from its row, the recovery's counts from both of its rows.
struct ExpectedCase {
  const char* name;
  std::vector<std::uint8_t> bytes;  // after the entry sequence
  bool refusedEntry;                // the devices' answer sends the flasher into its recovery
  // Compared whole. Its byte number counts from 0 and includes the entry, so bytes[0] is byte 4 of
  // the line.
  std::string violation;
};

class Expected : public testing::TestWithParam<ExpectedCase> {};

TEST_P(Expected, TheReaderNamesWhatTheRunWaitedFor) {
  const ExpectedCase& c = GetParam();
  MessageReader reader(busConfig(1).entry);
  std::vector<Message> messages;
  reader.receive(kEntry, 4, 0, messages);
  // No bus answers here, so the test itself tells the reader that the entry was refused.
  if (c.refusedEntry)
    reader.recoveryFollows();
  reader.receive(c.bytes.data(), c.bytes.size(), 0, messages);
  // Brings out the violation of the cases that go quiet; after a wrong byte it must add no second
  // one.
  reader.finish();
  ASSERT_EQ(reader.violations().size(), 1u);
  EXPECT_EQ(reader.violations()[0], c.violation);
}

std::vector<std::uint8_t> repeated(std::size_t count, std::uint8_t byte,
                                   std::vector<std::uint8_t> then) {
  std::vector<std::uint8_t> bytes(count, byte);
  bytes.insert(bytes.end(), then.begin(), then.end());
  return bytes;
}

// In flood_too_long the 520 finish commands take bytes 4 to 523, so one more lands on byte 524,
// where a reset byte is due. A quiet line is reported at the byte that would have come next: 4 +
// 520 + 2 = 526 in the reset, 4 + 1 + 4 = 9 in the first frame.
INSTANTIATE_TEST_SUITE_P(
    Reader, Expected,
    testing::Values(
        ExpectedCase{"page_before_count",
                     {0x70},
                     false,
                     "byte 4 of the line: the count request (0x6E) expected, 0x70 received"},
        ExpectedCase{"finish_before_pages",
                     {0x6E, 0x72},
                     false,
                     "byte 5 of the line: the frame of page 0x0000 (0x70) expected, 0x72 received"},
        ExpectedCase{"census_twice",
                     {0x6E, 0x63, 0x63},
                     false,
                     "byte 6 of the line: the frame of page 0x0000 (0x70) expected, 0x63 received"},
        ExpectedCase{"last_census_before_pages",
                     {0x6E, 0x6C},
                     false,
                     "byte 5 of the line: the frame of page 0x0000 (0x70) expected, 0x6C received"},
        ExpectedCase{"count_in_the_flood", repeated(3, 0x72, {0x6E}), true,
                     "byte 7 of the line: finish command 4 of 520 (0x72) expected, 0x6E received"},
        ExpectedCase{"flood_too_long", repeated(521, 0x72, {}), true,
                     "byte 524 of the line: reset byte 1 of 4 (0xF8) expected, 0x72 received"},
        ExpectedCase{"quiet_in_the_reset", repeated(520, 0x72, {0xF8, 0xF8}), true,
                     "byte 526 of the line: the line went quiet after 520 finish commands and 2 "
                     "reset bytes of the recovery (520 and 4 expected)"},
        ExpectedCase{"quiet_in_the_first_frame",
                     {0x6E, 0x70, 0x00, 0x00, 0x11},
                     false,
                     "byte 9 of the line: the line went quiet 4 bytes into the frame of page "
                     "0x0000"}),
    CaseName());

TEST(Recovery, SilentEntryWantsTheFloodAndResetBeforeTheNextEntry) {
  BusFaults faults;
  faults.entrySilentAttempts = 1;
  ModelDevices bus(busConfig(1, faults));
  std::vector<std::uint8_t> bytes(std::begin(kEntry), std::end(kEntry));
  bytes.insert(bytes.end(), 520, 0x72);
  bytes.insert(bytes.end(), 4, 0xF8);
  bytes.insert(bytes.end(), std::begin(kEntry), std::end(kEntry));
  const std::vector<Message> messages = feed(bus, bytes, 64);
  EXPECT_TRUE(bus.reader().violations().empty());
  // The 520 finish commands make one message and the 4 reset bytes another, between the silent
  // entry and the answered one.
  ASSERT_EQ(messages.size(), 4u);
  EXPECT_TRUE(messages[0].reply.empty());
  EXPECT_EQ(messages[1].kind, MessageKind::kFlood);
  EXPECT_EQ(messages[2].kind, MessageKind::kReset);
  EXPECT_EQ(messages[3].reply, std::vector<std::uint8_t>{0x6F});
}

TEST(Recovery, ShortFloodIsAViolation) {
  BusFaults faults;
  faults.entryReplyBytes = 70;
  ModelDevices bus(busConfig(1, faults));
  std::vector<std::uint8_t> bytes(std::begin(kEntry), std::end(kEntry));
  // One short of 520, so the first 0xF8 arrives where a finish command is still due.
  bytes.insert(bytes.end(), 519, 0x72);
  bytes.insert(bytes.end(), 4, 0xF8);
  const std::vector<Message> messages = feed(bus, bytes, 64);
  EXPECT_EQ(messages.front().reply.size(), 70u);
  EXPECT_EQ(bus.reader().violations().size(), 1u);
}

// A bootloader that greets: each device's banner in place of its acknowledgement, and the run
// goes on as entered.
TEST(Faults, EntryBannerAnswersTheEntryAndTheRunGoesOn) {
  BusFaults faults;
  faults.entryBanner = "BL\r\n";
  ModelDevices bus(busConfig(2, faults));
  const std::vector<Message> messages = feed(bus, wholeRun(patternImage()), kFrameSize);
  EXPECT_TRUE(bus.reader().violations().empty());
  ASSERT_EQ(messages.size(), 32u);
  EXPECT_EQ(messages[0].reply,
            (std::vector<std::uint8_t>{'B', 'L', '\r', '\n', 'B', 'L', '\r', '\n'}));
  EXPECT_EQ(messages[1].reply, (std::vector<std::uint8_t>{0x6F, 0x6F}));
  EXPECT_EQ(bus.devices()[1].pagesWritten, 29);
}

TEST(Faults, NakedPageIsNeitherAcknowledgedNorWritten) {
  BusFaults faults;
  // Device 2, page 1. Devices count from 1 here but from 0 in devices(), so the effects show in
  // devices()[1] and in message 2 + 1.
  faults.naks = {{2, 1}};
  faults.noise = {0x0D};
  ModelDevices bus(busConfig(3, faults));
  const std::vector<Message> messages = feed(bus, wholeRun(patternImage()), kFrameSize);
  ASSERT_EQ(messages.size(), 32u);
  EXPECT_EQ(messages[3].reply, (std::vector<std::uint8_t>{0x6F, 0x6F, 0x0D}));
  EXPECT_EQ(bus.devices()[1].pagesWritten, 28);
  // The image has 0x02 at this address, so 0xFF tells that the page was not written.
  EXPECT_EQ(bus.devices()[1].flash[0x200], 0xFF);
  EXPECT_EQ(bus.devices()[0].pagesWritten, 29);
}

TEST(Faults, CutOffFrameIsReportedAtTheEnd) {
  std::vector<std::uint8_t> bytes = wholeRun(patternImage());
  bytes.resize(kFirstFrame + 300);
  ModelDevices bus(busConfig(1));
  feed(bus, bytes, 64);
  // Until finish() the frame may just be waiting for its next read, so nothing is reported yet.
  EXPECT_TRUE(bus.reader().violations().empty());
  bus.finish();
  EXPECT_EQ(bus.reader().violations().size(), 1u);
}

// What the frames carried stays apart from what the devices made of them: the MCUs are checked
// against it, whatever the faults of the model.
TEST(Faults, SilentOrNakedPagesAreStillCarried) {
  BusFaults faults;
  faults.naks = {{1, 2}};
  faults.silentFromPage = 9;
  ModelDevices bus(busConfig(2, faults));
  const DeviceFlash image = patternImage();
  const std::vector<Message> messages = feed(bus, wholeRun(image), 64);
  ASSERT_EQ(messages.size(), 32u);
  EXPECT_TRUE(messages[2 + 9].reply.empty());
  // Pages 0 to 8 come before the silence, and device 1 refuses page 2: 9 - 1 = 8.
  EXPECT_EQ(bus.devices()[0].pagesWritten, 8);
  // 9 * 512 = 0x1200, the first byte of page 9: a silent device does not store the page either.
  EXPECT_EQ(bus.devices()[0].flash[0x1200], 0xFF);
  EXPECT_TRUE(std::equal(image.begin(), image.begin() + 0x3A00, bus.reader().carried().begin()));
  EXPECT_TRUE(std::all_of(bus.reader().carried().begin() + 0x3A00, bus.reader().carried().end(),
                          [](std::uint8_t b) { return b == 0xFF; }));
}

// Silence from a page on lasts: a later run's entry gets no answer either, as on the MCUs' line.
TEST(Faults, SilenceFromAPageLastsIntoTheNextRun) {
  BusFaults faults;
  // The last page, so pages 0 to 27 are still answered and written, and the silence begins just
  // before the finish.
  faults.silentFromPage = 28;
  ModelDevices bus(busConfig(2, faults));
  std::vector<std::uint8_t> bytes = wholeRun(patternImage());
  bytes.insert(bytes.end(), std::begin(kEntry), std::end(kEntry));
  const std::vector<Message> messages = feed(bus, bytes, 64);
  ASSERT_EQ(messages.size(), 33u);
  EXPECT_EQ(messages[2 + 27].reply.size(), 2u);
  EXPECT_TRUE(messages[2 + 28].reply.empty());
  EXPECT_TRUE(messages[31].reply.empty());  // the finish
  EXPECT_EQ(messages[32].kind, MessageKind::kEntry);
  EXPECT_TRUE(messages[32].reply.empty());
  EXPECT_EQ(bus.devices()[0].pagesWritten, 28);
}

}  // namespace
