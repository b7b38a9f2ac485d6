// --fast on virtual time, where every gap is exact: a run into three devices against the
// default run, and where each of its windows ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "protocol_timing.h"
#include "virtual_run.h"

namespace {

constexpr std::int64_t kMs = 1000;  // µs

using Timed = VirtualRun;

// One run into simulated devices, every byte 0xFF.
Timed run(const std::vector<std::string>& simArgs, const RunOptions& runOptions) {
  FirmwareImage image;
  std::fill(std::begin(image.bytes), std::end(image.bytes), std::uint8_t{0xFF});
  return runOnVirtualCarrier(image, simArgs, runOptions);
}

RunOptions fast(int expect) {
  RunOptions options;
  options.expect = expect;
  options.fast = true;
  return options;
}

// The last byte read before usUntil.
std::int64_t lastReadBefore(const Timed& t, std::int64_t usUntil) {
  std::int64_t last = -1;
  for (std::int64_t at : t.readsUs)
    if (at < usUntil)
      last = at;
  return last;
}

TEST(FastTiming, TakesAtMostAQuarterOfTheDefaultRun) {
  const Timed byDefault = run({"--devices", "3"}, RunOptions{});
  const Timed quick = run({"--devices", "3"}, fast(3));
  ASSERT_EQ(byDefault.status, 0);
  ASSERT_EQ(quick.status, 0);
  const std::int64_t defaultUs = byDefault.closedUs - byDefault.openedUs;
  const std::int64_t fastUs = quick.closedUs - quick.openedUs;
  EXPECT_LE(fastUs * 4, defaultUs) << "--fast " << fastUs << " us, default " << defaultUs << " us";
}

// Each page window ends once its last answer is in and the guard has passed with nothing more:
// the next frame starts no sooner than the guard after that answer, and within a millisecond
// more. The finish keeps its pause and full window.
TEST(FastTiming, EachPageWindowEndsWithinTheGuardAfterItsLastAnswer) {
  const Timed t = run({"--devices", "3"}, fast(3));
  ASSERT_EQ(t.status, 0);
  ASSERT_EQ(t.writes.size(), 4u + 1u + 29u * 3u + 1u);
  for (std::size_t page = 0; page < 29; ++page) {
    SCOPED_TRACE("page " + std::to_string(page));
    const VirtualCarrier::Write& checksum = t.writes[5 + 3 * page + 2];
    const VirtualCarrier::Write& next = t.writes[5 + 3 * page + 3];
    const std::int64_t answer = lastReadBefore(t, next.startUs);
    ASSERT_GT(answer, checksum.endUs);
    EXPECT_GE(next.startUs - answer, std::int64_t{kFastGuardMs} * kMs);
    EXPECT_LE(next.startUs - answer, std::int64_t{kFastGuardMs + 1} * kMs);
  }
  EXPECT_EQ(t.closedUs - t.writes.back().endUs, (20 + 21) * kMs);
}

// The entry reply is judged by its length: one byte a device ends its window after the guard,
// a longer reply waits the longer guard for the rest of it before the count request goes out.
TEST(FastTiming, TheEntryWindowWaitsLongerForAReplyLongerThanExpected) {
  struct Case {
    std::vector<std::string> sim;
    std::uint32_t guardMs;
  };
  const Case cases[] = {
      {{"--devices", "3"}, kFastGuardMs},
      {{"--devices", "3", "--entry-reply-bytes", "10"}, kFastEntrySurplusGuardMs},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sim.back());
    const Timed t = run(c.sim, fast(3));
    ASSERT_EQ(t.status, 0);
    const VirtualCarrier::Write& count = t.writes[4];
    const std::int64_t answer = lastReadBefore(t, count.startUs);
    ASSERT_GT(answer, t.writes[3].endUs);
    EXPECT_GE(count.startUs - answer, std::int64_t{c.guardMs} * kMs);
    EXPECT_LE(count.startUs - answer, std::int64_t{c.guardMs + 1} * kMs);
  }
}

// The drain ends on quiet, but a line that keeps babbling gets the whole of it.
TEST(FastTiming, TheDrainEndsOnQuietUnlessTheLineBabbles) {
  struct Case {
    std::vector<std::string> sim;
    std::int64_t atLeastUs;
    std::int64_t atMostUs;
  };
  const Case cases[] = {
      {{"--devices", "3"}, 20 * kMs, 21 * kMs},
      {{"--devices", "3", "--junk-at-start", "1000"}, 20 * kMs, 21 * kMs},
      {{"--devices", "3", "--babble", "5"}, 300 * kMs, 301 * kMs},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sim.back());
    const Timed t = run(c.sim, fast(3));
    ASSERT_EQ(t.status, 0);
    EXPECT_GE(t.writes[0].startUs - t.openedUs, c.atLeastUs);
    EXPECT_LE(t.writes[0].startUs - t.openedUs, c.atMostUs);
  }
}

// --census with --fast: a census window ends as the counted devices' last answer byte is read,
// with no guard after it (the census's slots are known to end), and the last census request waits
// until 20 ms have passed since the last frame, so that a device out of step hears a quiet line.
TEST(FastTiming, ACensusWindowEndsWithItsLastAnswerAndTheLastComesAfterAQuietLine) {
  RunOptions options = fast(3);
  options.census = true;
  const Timed t = run({"--devices", "3"}, options);
  ASSERT_EQ(t.status, 0);
  ASSERT_EQ(t.writes.size(), 4u + 1u + 1u + 29u * 3u + 1u + 1u);
  const std::size_t last = t.writes.size() - 2;
  for (const std::size_t request : {std::size_t{5}, last}) {
    SCOPED_TRACE("request " + std::to_string(request));
    const VirtualCarrier::Write& next = t.writes[request + 1];
    const std::int64_t answer = lastReadBefore(t, next.startUs);
    ASSERT_GT(answer, t.writes[request].endUs);
    EXPECT_GE(next.startUs, answer);
    EXPECT_LT(next.startUs - answer, kMs);
  }
  const std::int64_t quiet = t.writes[last].startUs - t.writes[last - 1].endUs;
  EXPECT_GE(quiet, 20 * kMs);
  EXPECT_LE(quiet, 21 * kMs);
}

}  // namespace
