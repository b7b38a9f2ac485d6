// The USB adapter between the devices and the host: when what the devices sent reaches the host.

#include "usb_adapter.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Delivered = std::vector<std::pair<std::int64_t, std::uint8_t>>;

// Bytes whole at the adapter at the given times; everything the host has by untilUs.
Delivered through(std::uint32_t latencyMs, const std::vector<std::int64_t>& arrivalsUs,
                  std::int64_t untilUs) {
  UsbAdapter adapter(latencyMs);
  std::uint8_t value = 0;
  for (std::int64_t at : arrivalsUs)
    adapter.arrive(at, value++);
  Delivered delivered;
  adapter.deliver(untilUs, delivered);
  return delivered;
}

// The latency timer runs all the time and starts again with every packet; a packet reaches the
// host at the next 1 ms frame after it left.
TEST(UsbAdapter, HoldsBytesUntilTheLatencyTimerRunsOutThenTheNextFrame) {
  struct Case {
    const char* what;
    std::uint32_t latencyMs;
    std::vector<std::int64_t> arrivalsUs;
    std::vector<std::int64_t> deliveredUs;
  };
  const Case cases[] = {
      {"three answers at 2 ms, timer 16 ms", 16, {2010, 2030, 2050}, {17000, 17000, 17000}},
      {"the same, timer 1 ms", 1, {2010, 2030, 2050}, {4000, 4000, 4000}},
      {"an answer across the timer's expiry goes in two packets",
       16,
       {15990, 16010},
       {17000, 33000}},
      {"an expiry at the very time of a byte sends what came before it",
       1,
       {500, 1000},
       {2000, 3000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Delivered delivered = through(c.latencyMs, c.arrivalsUs, 100000);
    ASSERT_EQ(delivered.size(), c.deliveredUs.size());
    for (std::size_t i = 0; i < delivered.size(); ++i) {
      EXPECT_EQ(delivered[i].first, c.deliveredUs[i]) << "byte " << i;
      EXPECT_EQ(delivered[i].second, i) << "byte " << i;
    }
  }
}

// 62 data bytes make a packet at once, whatever the timer; the timer starts again with it.
TEST(UsbAdapter, AFullBufferGoesAtOnce) {
  std::vector<std::int64_t> arrivals;
  for (std::int64_t i = 0; i < 64; ++i)
    arrivals.push_back(100 + 10 * i);
  const Delivered delivered = through(16, arrivals, 100000);
  ASSERT_EQ(delivered.size(), 64u);
  EXPECT_EQ(delivered[61].first, 1000);   // the 62nd byte, at 710 us
  EXPECT_EQ(delivered[62].first, 17000);  // its timer ran out at 16,710 us
}

TEST(UsbAdapter, TellsWhenTheNextPacketArrivesAndLosesAllWhenPulledOut) {
  UsbAdapter adapter(16);
  EXPECT_EQ(adapter.nextDeliveryUs(), -1);
  adapter.arrive(2010, 0x6F);
  EXPECT_EQ(adapter.nextDeliveryUs(), 17000);
  Delivered delivered;
  adapter.deliver(16999, delivered);
  EXPECT_TRUE(delivered.empty());
  adapter.deliver(17000, delivered);
  EXPECT_EQ(delivered.size(), 1u);
  adapter.arrive(20000, 0x6F);
  adapter.clear();
  EXPECT_EQ(adapter.nextDeliveryUs(), -1);
}

}  // namespace
