// Every byte the flasher puts on the line, and every pause and window between, as literal
// values: the simulator shares the flasher's protocol headers, so a wrong constant there would
// pass every end-to-end scenario. Here the flasher runs in-process on a virtual line, whose
// clock moves only while it writes (10 µs a byte) or waits, so the gaps are exact.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "virtual_run.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr std::int64_t kMs = 1000;  // µs

// A window of W ms lasts W + 1 ms: it ends when its stopwatch first shows more than W.
constexpr std::int64_t kDrainUs = 301 * kMs;
constexpr std::int64_t kEntryToCountUs = (200 + 301) * kMs;
constexpr std::int64_t kCountToFirstFrameUs = (20 + 101) * kMs;
constexpr std::int64_t kFrameToFrameUs = 101 * kMs;
constexpr std::int64_t kFinishToCloseUs = (20 + 21) * kMs;
constexpr std::int64_t kFloodToResetUs = 200 * kMs;
constexpr std::int64_t kResetToNextEntryUs = (400 + 301) * kMs;

// The default entry sequence, unless the build set its own.
#ifdef BUSFLASH_ENTRY_SEQUENCE_OVERRIDDEN
constexpr std::uint8_t kBuildEntry[] = {BUSFLASH_ENTRY_SEQUENCE};
const Bytes kEntry[] = {{kBuildEntry[0]}, {kBuildEntry[1]}, {kBuildEntry[2]}, {kBuildEntry[3]}};
#else
const Bytes kEntry[] = {{0x1B}, {0x42}, {0x46}, {0x4C}};
#endif

using Traced = VirtualRun;

// One run into simulated devices with the given simulator options.
Traced run(const FirmwareImage& image, const std::vector<std::string>& simArgs) {
  return runOnVirtualCarrier(image, simArgs);
}

FirmwareImage patternImage() {
  FirmwareImage image;
  for (std::uint8_t& byte : image.bytes)
    byte = 0xFF;
  image.bytes[0x0000] = 0x12;
  image.bytes[0x0001] = 0x34;
  image.bytes[0x39FF] = 0x00;  // the last byte sent
  image.bytes[0x3A00] = 0x00;  // never sent
  return image;
}

// The write at index, as its bytes.
Bytes bytesOf(const Traced& t, std::size_t index) {
  return index < t.writes.size() ? t.writes[index].bytes : Bytes{};
}

std::int64_t gapBefore(const Traced& t, std::size_t index) {
  return t.writes[index].startUs - t.writes[index - 1].endUs;
}

TEST(WireTrace, AWholeRunHasEveryByteAndEveryGap) {
  const FirmwareImage image = patternImage();
  const Traced t = run(image, {"--devices", "3"});
  ASSERT_EQ(t.status, 0);
  // 4 entry bytes, the count request, 3 writes for each of 29 frames, the finish command.
  ASSERT_EQ(t.writes.size(), 4u + 1u + 29u * 3u + 1u);

  EXPECT_EQ(t.writes[0].startUs - t.openedUs, kDrainUs);
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(bytesOf(t, i), kEntry[i]) << "entry byte " << i;
    EXPECT_EQ(t.writes[i].endUs - t.writes[i].startUs, 10);  // one byte at 1,000,000 baud
  }
  EXPECT_EQ(bytesOf(t, 4), Bytes{0x6E});
  EXPECT_EQ(gapBefore(t, 4), kEntryToCountUs);

  for (std::size_t page = 0; page < 29; ++page) {
    const std::size_t at = 5 + 3 * page;
    const std::uint8_t high = static_cast<std::uint8_t>(2 * page);
    SCOPED_TRACE("page " + std::to_string(page));
    EXPECT_EQ(bytesOf(t, at), (Bytes{0x70, 0x00, high}));
    EXPECT_EQ(bytesOf(t, at + 1), Bytes(image.bytes + 512 * page, image.bytes + 512 * page + 512));
    ASSERT_EQ(bytesOf(t, at + 2).size(), 1u);
    EXPECT_EQ(gapBefore(t, at), page == 0 ? kCountToFirstFrameUs : kFrameToFrameUs);
    EXPECT_EQ(gapBefore(t, at + 1), 0);
    EXPECT_EQ(gapBefore(t, at + 2), 0);
  }
  // The checksum: the address high byte and the 512 data bytes, modulo 256.
  EXPECT_EQ(bytesOf(t, 7), Bytes{0x48});   // 0x00 + 0x12 + 0x34 + 510 x 0xFF
  EXPECT_EQ(bytesOf(t, 10), Bytes{0x02});  // 0x02 + 512 x 0xFF
  EXPECT_EQ(bytesOf(t, 91), Bytes{0x39});  // 0x38 + 511 x 0xFF + 0x00

  const std::size_t finish = t.writes.size() - 1;
  EXPECT_EQ(bytesOf(t, finish), Bytes{0x72});
  EXPECT_EQ(gapBefore(t, finish), kFrameToFrameUs);
  EXPECT_EQ(t.closedUs - t.writes[finish].endUs, kFinishToCloseUs);
}

// The model's answers as the line carries them: the devices answer --delay-ms (2 ms) after the
// frame's last byte, their bytes one byte time (10 us) apart, each read as it is whole.
TEST(WireTrace, TheAnswersToAFrameArriveAByteTimeApart) {
  const Traced t = run(patternImage(), {"--devices", "3"});
  ASSERT_EQ(t.status, 0);
  ASSERT_EQ(t.writes.size(), 4u + 1u + 29u * 3u + 1u);
  for (std::size_t page = 0; page < 29; ++page) {
    SCOPED_TRACE("page " + std::to_string(page));
    const std::int64_t end = t.writes[5 + 3 * page + 2].endUs;
    const std::int64_t next = t.writes[5 + 3 * page + 3].startUs;
    std::vector<std::int64_t> answers;
    for (std::int64_t at : t.readsUs)
      if (at > end && at < next)
        answers.push_back(at - end);
    EXPECT_EQ(answers, (std::vector<std::int64_t>{2 * kMs + 10, 2 * kMs + 20, 2 * kMs + 30}));
  }
}

// An entry nobody answers: 520 finish commands, 200 ms, 4 reset bytes, 400 ms, then the second
// attempt's drain and entry sequence.
TEST(WireTrace, AFailedEntryIsFollowedByTheFloodAndTheResetBytes) {
  const Traced t = run(patternImage(), {"--devices", "3", "--entry-silent", "1"});
  ASSERT_EQ(t.status, 0);
  ASSERT_GT(t.writes.size(), 4u + 520u + 4u + 4u);
  for (std::size_t i = 0; i < 520; ++i) {
    ASSERT_EQ(bytesOf(t, 4 + i), Bytes{0x72}) << "finish command " << i;
    if (i > 0) {
      ASSERT_EQ(gapBefore(t, 4 + i), 0);
    }
  }
  EXPECT_EQ(gapBefore(t, 4), kEntryToCountUs);  // the same 200 ms pause and 300 ms window
  for (std::size_t i = 0; i < 4; ++i)
    EXPECT_EQ(bytesOf(t, 524 + i), Bytes{0xF8}) << "reset byte " << i;
  EXPECT_EQ(gapBefore(t, 524), kFloodToResetUs);
  for (std::size_t i = 0; i < 4; ++i)
    EXPECT_EQ(bytesOf(t, 528 + i), kEntry[i]) << "second entry byte " << i;
  EXPECT_EQ(gapBefore(t, 528), kResetToNextEntryUs);
  EXPECT_EQ(bytesOf(t, 532), Bytes{0x6E});
}

// --unplug-on: the devices fall silent as the message arrives and the line goes 10 ms later, as
// busflash-sim's terminal closes: the flasher, reading the first frame's answers as they come,
// finds the line gone then, and gives up.
TEST(WireTrace, UnpluggedOnAMessageTheLineGoesTenMillisecondsLater) {
  const Traced t = run(patternImage(), {"--devices", "3", "--unplug-on", "page"});
  EXPECT_NE(t.status, 0);
  ASSERT_EQ(t.writes.size(), 4u + 1u + 3u);  // the entry bytes, the count request, one frame
  const std::int64_t gone = t.endUs - t.writes[7].endUs;
  EXPECT_GE(gone, 10 * kMs);
  EXPECT_LT(gone, 101 * kMs);  // before the frame's window would have ended
}

// --census: the census request right after the count's window, its own window of 22 ms with no
// pause, then the first frame; the last census request right after the last page's window, its
// window, then the finish. The model answers 2 ms after each request, 4 bytes a device.
TEST(WireTrace, TheCensusAsksAfterTheCountAndAfterTheLastPage) {
  RunOptions census;
  census.census = true;
  const Traced t = runOnVirtualCarrier(patternImage(), {"--devices", "3"}, census);
  ASSERT_EQ(t.status, 0);
  ASSERT_EQ(t.writes.size(), 4u + 1u + 1u + 29u * 3u + 1u + 1u);
  constexpr std::int64_t kCensusWindowUs = 23 * kMs;
  EXPECT_EQ(bytesOf(t, 5), Bytes{0x63});
  EXPECT_EQ(gapBefore(t, 5), kCountToFirstFrameUs);
  EXPECT_EQ(bytesOf(t, 6), (Bytes{0x70, 0x00, 0x00}));
  EXPECT_EQ(gapBefore(t, 6), kCensusWindowUs);
  const std::size_t last = t.writes.size() - 2;
  EXPECT_EQ(bytesOf(t, last), Bytes{0x6C});
  EXPECT_EQ(gapBefore(t, last), kFrameToFrameUs);
  EXPECT_EQ(bytesOf(t, last + 1), Bytes{0x72});
  EXPECT_EQ(gapBefore(t, last + 1), kCensusWindowUs);
  for (const std::size_t request : {std::size_t{5}, last}) {
    std::vector<std::int64_t> answers;
    for (std::int64_t at : t.readsUs)
      if (at > t.writes[request].endUs && at < t.writes[request + 1].startUs)
        answers.push_back(at - t.writes[request].endUs);
    ASSERT_EQ(answers.size(), 12u) << request;
    EXPECT_EQ(answers.front(), 2 * kMs + 10);
    EXPECT_EQ(answers.back(), 2 * kMs + 120);
  }
}

}  // namespace
