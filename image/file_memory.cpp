#include "file_memory.h"

#include <cstring>

#include "firmware_image.h"

namespace {

constexpr std::uint32_t kImagePages = kImageSize / kMemoryPageSize;
constexpr std::uint32_t kPoolPages = 1024;
constexpr std::uint32_t kSlots = 2 * kPoolPages;  // hash slots: half of them free, short probes
constexpr std::uint16_t kFreeSlot = 0xFFFF;
constexpr std::uint64_t kNoKey = ~std::uint64_t{0};
constexpr std::uint32_t kWords = kMemoryPageSize / 64;

struct Page {
  std::uint64_t written[kWords];    // a bit a byte
  std::uint64_t rewritten[kWords];  // written again with other data
  std::uint8_t bytes[kMemoryPageSize];
};

// The image's pages first, indexed by their number; then the pool.
Page pages[kImagePages + kPoolPages];
std::uint64_t poolKeys[kPoolPages];  // each pool page's number (its address / 256)
std::uint16_t slots[kSlots];         // a pool page's index, or kFreeSlot
std::uint32_t poolUsed;
// Records come in address order, many to a page: the last page found is found again at once.
std::uint64_t lastKey = kNoKey;
Page* lastPage;

void clearMarks(Page& page) {
  std::memset(page.written, 0, sizeof page.written);
  std::memset(page.rewritten, 0, sizeof page.rewritten);
}

// The page of key, a new one when it has none; nullptr once the pool is full.
Page* findPage(std::uint64_t key) {
  if (key < kImagePages)
    return &pages[key];
  if (key == lastKey)
    return lastPage;
  std::uint32_t slot = static_cast<std::uint32_t>((key * 0x9E3779B97F4A7C15u) >> 40) % kSlots;
  while (slots[slot] != kFreeSlot && poolKeys[slots[slot]] != key)
    slot = (slot + 1) % kSlots;
  Page* page = nullptr;
  if (slots[slot] != kFreeSlot) {
    page = &pages[kImagePages + slots[slot]];
  } else if (poolUsed < kPoolPages) {
    slots[slot] = static_cast<std::uint16_t>(poolUsed);
    poolKeys[poolUsed] = key;
    page = &pages[kImagePages + poolUsed++];
    clearMarks(*page);
  }
  lastKey = key;
  lastPage = page;
  return page;
}

// The bits of word (0 to kWords - 1) that stand for offsets first to end (exclusive).
std::uint64_t wordMask(std::uint32_t word, std::uint32_t first, std::uint32_t end) {
  const std::uint32_t low = first > word * 64 ? first : word * 64;
  const std::uint32_t high = end < word * 64 + 64 ? end : word * 64 + 64;
  if (low >= high)
    return 0;
  const std::uint32_t bits = high - low;
  return (bits == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << bits) - 1) << (low - word * 64);
}

}  // namespace

void clearFileMemory() {
  for (std::uint32_t p = 0; p < kImagePages; ++p)
    clearMarks(pages[p]);
  std::memset(slots, 0xFF, sizeof slots);
  poolUsed = 0;
  lastKey = kNoKey;
  lastPage = nullptr;
}

RunWritten writeRun(std::uint64_t address, const std::uint8_t* bytes, std::uint32_t count) {
  RunWritten w;
  Page* page = findPage(address / kMemoryPageSize);
  if (page == nullptr) {
    w.fresh = count;
    return w;
  }
  const std::uint32_t first = static_cast<std::uint32_t>(address % kMemoryPageSize);
  const std::uint32_t end = first + count;
  std::uint64_t seen = 0;
  for (std::uint32_t word = 0; word < kWords; ++word)
    seen |= page->written[word] & wordMask(word, first, end);
  if (seen == 0) {  // the usual case: nothing of the run was written before
    for (std::uint32_t word = 0; word < kWords; ++word)
      page->written[word] |= wordMask(word, first, end);
    std::memcpy(page->bytes + first, bytes, count);
    w.fresh = count;
    return w;
  }
  for (std::uint32_t k = 0; k < count; ++k) {
    const std::uint32_t at = first + k;
    const std::uint64_t bit = std::uint64_t{1} << (at % 64);
    std::uint64_t& written = page->written[at / 64];
    std::uint64_t& rewritten = page->rewritten[at / 64];
    if ((written & bit) == 0) {
      written |= bit;
      ++w.fresh;
    } else if (page->bytes[at] != bytes[k] && (rewritten & bit) == 0) {
      rewritten |= bit;
      w.firstRewritten = w.rewritten++ == 0 ? k : w.firstRewritten;
      w.lastRewritten = k;
    }
    page->bytes[at] = bytes[k];
  }
  return w;
}
