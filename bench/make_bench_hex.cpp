// Writes the benchmark's HEX files:
//   image.hex  a full 16 KiB image of pseudo-random bytes, 16-byte data records, end record;
//   big.hex    the same records first, then about 64 MiB of data records that lie beyond the
//              image: 16-bit addresses 0x4000-0xFFFF in every 64 KiB segment, segments chosen by
//              extended linear address records. A reader that takes only 16-bit addresses below
//              0x4000 (and ignores the segment records) ends with the same image as from image.hex;
//              so does a full reader cropped to 0x0000-0x3FFF.
// Usage: make_bench_hex OUTPUT_DIR

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>

namespace {

constexpr std::uint32_t kImageSize = 0x4000;
constexpr std::uint32_t kRecordBytes = 16;
constexpr std::uint64_t kBigFileBytes = 64ull << 20;
constexpr std::size_t kRecordLineBytes = 1 + 2 * (4 + kRecordBytes + 1) + 1;  // with '\n'

void putRecord(std::FILE* out, std::uint32_t address, std::uint8_t type, const std::uint8_t* data,
               std::uint32_t count) {
  std::uint8_t sum = static_cast<std::uint8_t>(count + (address >> 8) + address + type);
  std::fprintf(out, ":%02X%04X%02X", static_cast<unsigned>(count), address & 0xFFFFu,
               static_cast<unsigned>(type));
  for (std::uint32_t k = 0; k < count; ++k) {
    std::fprintf(out, "%02X", static_cast<unsigned>(data[k]));
    sum = static_cast<std::uint8_t>(sum + data[k]);
  }
  std::fprintf(out, "%02X\n", static_cast<unsigned>(static_cast<std::uint8_t>(-sum)));
}

void putImage(std::FILE* out, const std::uint8_t* image) {
  for (std::uint32_t a = 0; a < kImageSize; a += kRecordBytes)
    putRecord(out, a, 0, image + a, kRecordBytes);
}

void putEnd(std::FILE* out) {
  putRecord(out, 0, 1, nullptr, 0);
}

void putSegment(std::FILE* out, std::uint16_t segment) {
  const std::uint8_t upper[2] = {static_cast<std::uint8_t>(segment >> 8),
                                 static_cast<std::uint8_t>(segment)};
  putRecord(out, 0, 4, upper, 2);
}

std::FILE* create(const std::string& path) {
  std::FILE* out = std::fopen(path.c_str(), "w");
  if (out == nullptr)
    std::perror(path.c_str());
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: make_bench_hex OUTPUT_DIR\n", stderr);
    return 2;
  }
  const std::string dir = argv[1];
  std::mt19937 random(20240611);
  std::uint8_t image[kImageSize];
  for (std::uint8_t& byte : image)
    byte = static_cast<std::uint8_t>(random());

  std::FILE* out = create(dir + "/image.hex");
  if (out == nullptr)
    return 1;
  putImage(out, image);
  putEnd(out);
  std::fclose(out);

  out = create(dir + "/big.hex");
  if (out == nullptr)
    return 1;
  putImage(out, image);
  std::uint64_t written = (kImageSize / kRecordBytes) * kRecordLineBytes;
  std::uint8_t data[kRecordBytes];
  for (std::uint16_t segment = 0; written < kBigFileBytes; ++segment) {
    if (segment > 0) {
      putSegment(out, segment);
      written += 1 + 2 * (4 + 2 + 1) + 1;
    }
    for (std::uint32_t a = kImageSize; a < 0x10000 && written < kBigFileBytes; a += kRecordBytes) {
      for (std::uint8_t& byte : data)
        byte = static_cast<std::uint8_t>(random());
      putRecord(out, a, 0, data, kRecordBytes);
      written += kRecordLineBytes;
    }
  }
  putEnd(out);
  const bool failed = std::ferror(out) != 0;
  return std::fclose(out) == 0 && !failed ? 0 : 1;
}
