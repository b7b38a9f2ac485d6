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

TEST_F(PortScan, MissingFoldersListNothing) {
  fs::remove_all(root);
  EXPECT_EQ(list(), "");
}

}  // namespace
