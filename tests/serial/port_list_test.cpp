#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "port_scan.h"

namespace fs = std::filesystem;

namespace {

// A made-up tty class folder and by-id folder, laid out as the kernel and udev lay them out.
class PortScan : public testing::Test {
 protected:
  void SetUp() override {
    root = fs::path(testing::TempDir()) / ("busflash-ports-" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "drivers" / "serial");
    fs::create_directories(root / "by-id");
  }
  void TearDown() override { fs::remove_all(root); }

  void addTty(const std::string& name, bool withDriver, const char* type = nullptr) {
    const fs::path dir = root / "class" / name;
    fs::create_directories(dir / "device");
    if (withDriver)
      fs::create_directory_symlink(root / "drivers" / "serial", dir / "device" / "driver");
    if (type != nullptr)
      std::ofstream(dir / "type") << type << "\n";
  }

  void addById(const std::string& name, const std::string& target) {
    fs::create_symlink(target, root / "by-id" / name);
  }

  std::string list() {
    testing::internal::CaptureStdout();
    printSerialPorts((root / "class").c_str(), (root / "by-id").c_str());
    return testing::internal::GetCapturedStdout();
  }

  fs::path root;
};

TEST_F(PortScan, ListsDevicesWithADriverInNumberOrderWithTheirByIdNames) {
  addTty("tty0", false);
  addTty("console", false);
  addTty("ttyS0", true, "4");
  addTty("ttyS1", true, "0");  // a legacy port with no hardware
  addTty("ttyUSB10", true);
  addTty("ttyUSB2", true);
  addById("usb-Maker_Adapter_A1-if00-port0", "../../ttyUSB2");
  addById("usb-Maker_Adapter_B7-if00-port0", "../../ttyUSB10");
  const std::string byId = (root / "by-id").string();
  EXPECT_EQ(list(), "/dev/ttyS0\n/dev/ttyUSB2  " + byId +
                        "/usb-Maker_Adapter_A1-if00-port0\n/dev/ttyUSB10  " + byId +
                        "/usb-Maker_Adapter_B7-if00-port0\n");
}

// A USB device's folder with its ids, and a port below it whose driver is named.
fs::path addUsbDevice(const fs::path& root, const std::string& usb, const char* vendor,
                      const char* product) {
  const fs::path dir = root / "devices" / "usb1" / usb;
  fs::create_directories(dir);
  std::ofstream(dir / "idVendor") << vendor << "\n";
  std::ofstream(dir / "idProduct") << product << "\n";
  return dir;
}

void linkDevice(const fs::path& root, const std::string& tty, const fs::path& device,
                const std::string& driver) {
  fs::create_directories(device);
  fs::create_directories(root / "drivers" / driver);
  fs::create_directory_symlink(root / "drivers" / driver, device / "driver");
  fs::create_directories(root / "class" / tty);
  fs::create_directory_symlink(device, root / "class" / tty / "device");
}

// As the kernel lays them out: a usb-serial port below its interface, with ftdi_sio's latency
// timer; an ACM port that is the interface; a built-in UART with no USB device above it.
TEST_F(PortScan, ShowsAUsbAdaptersIdsDriverAndLatencyTimer) {
  const fs::path ftdi = addUsbDevice(root, "1-1", "0403", "6001") / "1-1:1.0" / "ttyUSB0";
  linkDevice(root, "ttyUSB0", ftdi, "ftdi_sio");
  std::ofstream(ftdi / "latency_timer") << "16\n";
  linkDevice(root, "ttyACM0", addUsbDevice(root, "1-2", "2341", "0043") / "1-2:1.0", "cdc_acm");
  linkDevice(root, "ttyS0", root / "devices" / "pnp0" / "00:04", "serial");
  std::ofstream(root / "class" / "ttyS0" / "type") << "4\n";
  addById("usb-FTDI_FT232R_USB_UART_A1-if00-port0", "../../ttyUSB0");
  const std::string byId = (root / "by-id").string();
  EXPECT_EQ(list(),
            "/dev/ttyACM0  [USB 2341:0043, driver cdc_acm]\n"
            "/dev/ttyS0\n"
            "/dev/ttyUSB0  " +
                byId +
                "/usb-FTDI_FT232R_USB_UART_A1-if00-port0"
                "  [USB 0403:6001, driver ftdi_sio, latency timer 16 ms]\n");
}

TEST_F(PortScan, MissingFoldersListNothing) {
  fs::remove_all(root);
  EXPECT_EQ(list(), "");
}

}  // namespace
