#include "hex_file.h"

#include <srecord/input/file/intel.h>
#include <srecord/quit.h>
#include <srecord/record.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>

namespace {

struct ReadFailed {};

// srecord reports through a quit object: a fatal error is kept and ends the read with an
// exception, where srecord's own would end the process. Warnings (lines that are not records,
// passed over) are dropped.
class KeepFatalError final : public srecord::quit {
 public:
  std::string error;

  // srecord's reader formats its errors itself and hands them on as a message before exit.
  void message_v(const char* format, va_list args) override {
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    error = text;
  }
  void warning_v(const char*, va_list) override {}
  void exit(int) override {
    // Once only: srecord's clean-up after the first failure may report again.
    if (!failed_) {
      failed_ = true;
      throw ReadFailed{};
    }
  }

 private:
  bool failed_ = false;
};

}  // namespace

bool readHexBytes(const std::string& path,
                  const std::function<void(std::uint32_t address, std::uint8_t value)>& byte,
                  std::string& error) {
  // Looked at first, so that a missing file is told in our words; not opened, so that a pipe
  // is read once, by srecord.
  if (::access(path.c_str(), R_OK) != 0) {
    error = "cannot open " + path;
    return false;
  }
  KeepFatalError quit;
  srecord::input::pointer file;
  try {
    file = srecord::input_file_intel::create(path);
    file->set_quit(quit);
    srecord::record record;
    while (file->read(record)) {
      if (record.get_type() != srecord::record::type_data)
        continue;
      // Addresses are absolute here: srecord has followed the extended segment and linear
      // address records.
      for (std::size_t i = 0; i < record.get_length(); ++i)
        byte(static_cast<std::uint32_t>(record.get_address() + i),
             static_cast<std::uint8_t>(record.get_data(i)));
    }
  } catch (const ReadFailed&) {
    error = "cannot read Intel HEX: " + quit.error;
    return false;
  }
  return true;
}

bool readHexFile(const std::string& path, DeviceFlash& image, std::string& error) {
  image.fill(kErasedByte);
  // Only the bytes inside the image are in it.
  return readHexBytes(
      path,
      [&image](std::uint32_t address, std::uint8_t value) {
        if (address < kImageSize)
          image[address] = value;
      },
      error);
}
