// The Win32 backend's open statuses and handle lifetime, on names that need no serial hardware.

#include "serial_port.h"

#include <gtest/gtest.h>

#include "case_name.h"

#include <string>

namespace {

// A regular file: it opens, but a file has no communications state.
std::string makeTemporaryFile() {
  char folder[MAX_PATH];
  char path[MAX_PATH];
  if (GetTempPathA(MAX_PATH, folder) == 0 || GetTempFileNameA(folder, "bfl", 0, path) == 0)
    return {};
  return path;
}

struct OpenCase {
  const char* name;
  std::string port;
  int status;
  bool held;           // whether open leaves a handle for close or the destructor
  const char* reason;  // openRefusal() after "PORT: "
};

constexpr const char* kNoSuchPort = "no such serial port (busflash --list shows the ports)";

class Win32Open : public testing::TestWithParam<OpenCase> {};

TEST_P(Win32Open, ReturnsTheStatusOfTheStepThatFailed) {
  const OpenCase& c = GetParam();
  SerialPort port;
  EXPECT_EQ(port.open(c.port.c_str(), 1000000), c.status);
  EXPECT_EQ(openRefusal(), c.port + ": " + c.reason);
  EXPECT_EQ(port.handle != kNoHandle, c.held);
  EXPECT_EQ(port.close(), c.held ? 1 : 0);
  EXPECT_EQ(port.close(), 0) << "a second close does nothing";
  EXPECT_EQ(port.handle, static_cast<HANDLE>(kNoHandle));
}

INSTANTIATE_TEST_SUITE_P(
    Names, Win32Open,
    testing::Values(OpenCase{"missing_com_port", "COM97", kSerialNoDevice, false, kNoSuchPort},
                    OpenCase{"missing_com_port_device_form", "\\\\.\\COM97", kSerialNoDevice, false,
                             kNoSuchPort},
                    OpenCase{"missing_folder", "C:\\no-such-folder\\COM1", kSerialOpenFailed, false,
                             kNoSuchPort},
                    OpenCase{"folder", "C:\\windows", kSerialOpenFailed, false,
                             "is a folder, not a serial port"},
                    OpenCase{"regular_file", makeTemporaryFile(), kSerialNoSettings, true,
                             "is not a serial port (a file)"}),
    CaseName());

// A handle left by a failed open is closed once, by the destructor.
TEST(Win32Lifetime, DestructorClosesAHandleStillHeld) {
  HANDLE held = nullptr;
  {
    SerialPort port;
    ASSERT_EQ(port.open(makeTemporaryFile().c_str(), 1000000), kSerialNoSettings);
    held = port.handle;
    DWORD flags = 0;
    ASSERT_TRUE(GetHandleInformation(held, &flags));
  }
  DWORD flags = 0;
  EXPECT_FALSE(GetHandleInformation(held, &flags));
}

TEST(Win32Lifetime, NothingHeldBeforeOpen) {
  SerialPort port;
  EXPECT_EQ(port.handle, static_cast<HANDLE>(kNoHandle));
  EXPECT_EQ(port.close(), 0);
}

}  // namespace
